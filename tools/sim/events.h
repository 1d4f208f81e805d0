// What the simulator's oracles are fed: one record per kind of event, with
// named fields.  The conductor makes those about the links (sent, dropped,
// delivered, cut, ...); the ends report the rest, each a record of its
// reply (engine/records.h) whose body is the event's fields as they lie in
// memory (a console line: its text).
#ifndef VARIZE_TOOLS_SIM_EVENTS_H
#define VARIZE_TOOLS_SIM_EVENTS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/records.h"
#include "sim/model_srp.h"

namespace varize::sim {

enum DropCause { drop_loss = 0, drop_cut = 1, drop_send_failed = 2, drop_causes = 3 };

// The kinds of host-service failure an end injects, as it reports them.
enum class ServiceFault : int32_t { timer_new = 0, timer_start = 1, alloc = 2 };

namespace ev {
// The conductor's, about the link an end sends on or receives from.
struct Sent {  // by the sender's link
    uint32_t type;
    bool failed;  // send_pkt failed
    std::vector<uint8_t> bytes;
};
struct Dropped { DropCause cause; };             // by the sender's link
struct Duplicated {};                            // one more copy in flight
struct Delivered {  // to the receiver
    uint32_t type;
    uint32_t interval;  // in the header as delivered
    bool corrupted;
    std::vector<uint8_t> bytes;  // as delivered
};
// An end's, about its library calls: each call ends with RxDone (a
// delivery) or CallDone (anything else).
struct RxDone { int32_t result; };  // sdp_rx_pkt's
struct CallDone {};
// The SDP handler got a packet, or was told of a silence; the digests
// (sim/model_sdp.h) of the two records it was handed.
struct Accepted { uint64_t first, second; };
struct Timeout { uint64_t first, second; };
struct State { uint32_t state; };
struct Added { bool sdp; bool srp; };
struct Enabled {};
struct SrpStart { int32_t result; SrpRequestFields req; };  // what the host asked
struct SrpStop {};
struct SrpAnswer { uint32_t accepted; };              // a satellite took an answer
struct Answered {  // a parent answered, or left it
    bool dropped;
    int32_t result;
    SrpResponseFields rsp;
};
struct PathPlace {
    uint32_t port;       // host port ifindex
    uint32_t use_count;  // of the uplink, after
    int64_t shared;      // far end a two-hop path crosses (dev * 256 + hif), -1: one hop
};
struct PathRelease { uint32_t port; uint32_t use_count; };
struct PathFail { uint32_t port; int32_t result; };
struct Console { std::string text; };
struct Fault { ServiceFault kind; };  // an injected failure that fired
struct Counters { uint32_t state, sdp_tx, sdp_rx, srp_tx, srp_rx; };
struct Totals { uint32_t sdp_tx, sdp_rx, srp_tx, srp_rx; };
struct Paths { uint32_t with_path, ports; };
struct Resources {
    int32_t phase;  // 0 before start, 1 steady, 2 after teardown
    int64_t timers, blocks;
    bool watched;  // blocks are counted
};
// The conductor's again.
struct Cut { bool dark; };  // the receiver's direction goes dark, or is back
struct ReplyEnd {};         // an end's reply is all in
struct FaultsOver {};
struct InFlight { uint64_t packets; };  // the sender's, at the end
struct Finish {};
struct Disabled {};  // an end's: SDP disabled on the link (it runs no timer there)
}  // namespace ev

// In this order; Kind names the alternatives.
using EventBody =
    std::variant<ev::Sent, ev::Dropped, ev::Duplicated, ev::Delivered, ev::RxDone, ev::CallDone,
                 ev::Accepted, ev::Timeout, ev::State, ev::Added, ev::Enabled, ev::SrpStart,
                 ev::SrpStop, ev::SrpAnswer, ev::Answered, ev::PathPlace, ev::PathRelease,
                 ev::PathFail, ev::Console, ev::Fault, ev::Counters, ev::Totals, ev::Paths,
                 ev::Resources, ev::Cut, ev::ReplyEnd, ev::FaultsOver, ev::InFlight, ev::Finish,
                 ev::Disabled>;

enum class Kind {
    sent, dropped, duplicated, delivered, rx, done, accepted, timeout, state, added, enabled,
    srp_start, srp_stop, srp_answer, answered, path_place, path_release, path_fail, console,
    fault, counters, totals, paths, resources, cut, reply_end, faults_over, in_flight, finish,
    disabled,
};
static_assert(std::variant_size_v<EventBody> == size_t(Kind::disabled) + 1, "one kind each");

template <class T, class V>
struct IndexIn;
template <class T, class... Ts>
struct IndexIn<T, std::variant<Ts...>> {
    static constexpr size_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>...};
        size_t i = 0;
        while (!same[i]) ++i;
        return i;
    }();
};
template <class T>
constexpr Kind kind_of() {
    return Kind(IndexIn<T, EventBody>::value);
}

struct Event {
    uint64_t t = 0;
    uint32_t end = 0;
    int32_t link = -1;
    EventBody body;
    Kind kind() const { return Kind(body.index()); }
};

std::string describe(const Event &ev);

// As a record: kind 1 + the alternative's index.
constexpr uint8_t kSendFailed = 1;         // flag of a packet record
constexpr uint8_t kDeliveryMarker = 255;  // a delivery starts
inline uint8_t event_record(Kind k) { return uint8_t(int(k) + 1); }

template <class T>
void put_event(std::vector<uint8_t> &out, uint64_t at, int32_t link, const T &body) {
    engine::RecordHead h;
    h.kind = event_record(kind_of<T>());
    h.link = link;
    h.at = at;
    if constexpr (std::is_same_v<T, ev::Console>) {
        engine::put_record(out, h, body.text.data(), body.text.size());
    } else {
        static_assert(std::is_trivially_copyable_v<T>, "copied as it lies in memory");
        engine::put_record(out, h, &body, sizeof body);
    }
}

namespace detail {
template <size_t I>
EventBody decode_body(const uint8_t *body, size_t len) {
    using T = std::variant_alternative_t<I, EventBody>;
    if constexpr (std::is_same_v<T, ev::Console>) {
        return ev::Console{std::string(reinterpret_cast<const char *>(body), len)};
    } else if constexpr (!std::is_trivially_copyable_v<T>) {
        return T{};  // the conductor's own: never from an end
    } else {
        T x{};
        if (len == sizeof x) std::memcpy(&x, body, sizeof x);
        return x;
    }
}
template <size_t... I>
EventBody decode_body(size_t i, const uint8_t *body, size_t len, std::index_sequence<I...>) {
    using Decode = EventBody (*)(const uint8_t *, size_t);
    static constexpr Decode table[] = {&decode_body<I>...};
    return table[i](body, len);
}
}  // namespace detail

// The event of an end's record; false for a kind that is none.
inline bool record_to_event(const engine::RecordHead &h, const uint8_t *body, Event &e) {
    size_t i = size_t(h.kind) - 1;
    if (h.kind == 0 || i >= std::variant_size_v<EventBody>) return false;
    e.link = h.link;
    e.body = detail::decode_body(i, body, h.len,
                                 std::make_index_sequence<std::variant_size_v<EventBody>>{});
    return true;
}

}  // namespace varize::sim

#endif
