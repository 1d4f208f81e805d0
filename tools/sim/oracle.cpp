/*
 * Judges a simulated run as a stream of events, fed one at a time in time order. For each event
 * the checkers first hear the time, then the shared world model is brought up to date and the
 * event is passed to them; accepts and timeouts reach the checkers before the world changes. What
 * happens inside one library call is gathered per end in a call record, which is judged and reset
 * when the call's closing event arrives. Each delivered packet is predicted on arrival and queued
 * until its receive call closes. Separately, an event can be rendered as one trace line.
 */
#include "sim/oracle.h"

#include <algorithm>

#include <fmt/format.h>

#include "sim/checkers.h"
#include "varize.h"

namespace varize::sim {
namespace {

// Indexed by the variant index of the event body, so the order must follow the alternatives of
// EventBody. The assertion below checks only the number of names: two swapped entries would still
// compile and mislabel the trace.
const char *const kKindNames[] = {
    "sent",      "dropped",    "duplicated", "delivered",   "rx",           "done",
    "accepted",  "timeout",    "state",      "added",       "enabled",      "srp_start",
    "srp_stop",  "srp_answer", "answered",   "path_place",  "path_release", "path_fail",
    "console",   "fault",      "counters",   "totals",      "paths",        "resources",
    "cut",       "reply_end",  "faults_over", "in_flight",  "finish",       "disabled",
};
static_assert(sizeof kKindNames / sizeof *kKindNames == std::variant_size_v<EventBody>);

// What an event adds to the trace line after its end and link.
struct Details {
    std::string operator()(const ev::Sent &x) const {
        return fmt::format(" type {}{}", x.type, x.failed ? " (send_pkt failed)" : "");
    }
    std::string operator()(const ev::Dropped &x) const {
        // Whatever is neither loss nor cut prints as a failed send, so a new drop cause needs its
        // own branch here.
        return fmt::format(" cause {}", x.cause == drop_loss  ? "loss"
                                        : x.cause == drop_cut ? "cut"
                                                              : "send failed");
    }
    std::string operator()(const ev::Delivered &x) const {
        return fmt::format(" type {} interval {}{}", x.type, x.interval,
                           x.corrupted ? " corrupted" : "");
    }
    std::string operator()(const ev::RxDone &x) const { return fmt::format(" result {}", x.result); }
    std::string operator()(const ev::SrpStart &x) const {
        return fmt::format(" result {}", x.result);
    }
    std::string operator()(const ev::State &x) const { return fmt::format(" -> {}", x.state); }
    std::string operator()(const ev::PathPlace &x) const {
        return fmt::format(" port 0x{:x} use {}", x.port, x.use_count);
    }
    std::string operator()(const ev::PathRelease &x) const {
        return fmt::format(" port 0x{:x} use {}", x.port, x.use_count);
    }
    std::string operator()(const ev::Fault &x) const {
        return fmt::format(" kind {}", int(x.kind));
    }
    std::string operator()(const ev::Cut &x) const { return x.dark ? " dark" : " back"; }
    std::string operator()(const ev::Counters &x) const {
        return fmt::format(" state {} sdp {}/{} srp {}/{}", x.state, x.sdp_tx, x.sdp_rx, x.srp_tx,
                           x.srp_rx);
    }
    std::string operator()(const ev::Resources &x) const {
        return fmt::format(" phase {} timers {} blocks {}", x.phase, x.timers, x.blocks);
    }
    std::string operator()(const ev::Console &x) const {
        return x.text.empty() ? "" : ": " + x.text;
    }
    // The fallback for events with nothing to add. A non-template overload wins when its type
    // matches, so an event type without one compiles and prints no details.
    template <class T>
    std::string operator()(const T &) const {
        return "";
    }
};

}  // namespace

// A delivery at 1200 ms to end 3 on link 0 starts as "t=1200 delivered end 3 link 0", followed by
// its type and interval. A negative link marks an event that belongs to no link, and that part is
// left out.
std::string describe(const Event &ev) {
    std::string s = fmt::format("t={} {} end {}", ev.t, kKindNames[ev.body.index()], ev.end);
    if (ev.link >= 0) s += fmt::format(" link {}", ev.link);
    return s + std::visit(Details{}, ev.body);
}

// The transition table of a link. An event with no entry for the state leaves it unchanged: a
// timeout in TX_ONLY changes nothing, while one in CONNECTED falls back to TX_ONLY because the
// end's own sending still counts. States not listed, such as that of a link that does not exist,
// never move.
uint32_t next_state(uint32_t state, uint32_t event) {
    switch (state) {
    case SDP_STATE_INIT:
        if (event == SDP_EVENT_TX) return SDP_STATE_TX_ONLY;
        if (event == SDP_EVENT_RX) return SDP_STATE_RX_ONLY;
        return state;
    case SDP_STATE_TX_ONLY: return event == SDP_EVENT_RX ? uint32_t(SDP_STATE_CONNECTED) : state;
    case SDP_STATE_RX_ONLY:
        if (event == SDP_EVENT_TX) return SDP_STATE_CONNECTED;
        if (event == SDP_EVENT_TIMEOUT) return SDP_STATE_INIT;
        return state;
    case SDP_STATE_CONNECTED:
        return event == SDP_EVENT_TIMEOUT ? uint32_t(SDP_STATE_TX_ONLY) : state;
    default: return state;
    }
}

World::World(const OracleConfig &c) : cfg(c) {
    ends.resize(cfg.links.size());
    for (size_t e = 0; e < ends.size(); ++e) ends[e].links.resize(cfg.links[e]);
}

// Requires a valid end and link, since both index without a check; update calls it only after the
// link lookup has succeeded. It uses the peer record as it stands at delivery and changes nothing
// in the world.
SdpPrediction World::predict(const Event &ev, const ev::Delivered &d) const {
    // The end hands the library its bytes followed by zeros.
    std::vector<uint8_t> buf(SDP_MAX_PKT_LEN + 64, 0);
    // The copy is bounded by both sizes, so an overlong delivery is cut at the buffer's end and a
    // short one keeps its zero tail.
    std::copy_n(d.bytes.begin(), std::min(d.bytes.size(), buf.size()), buf.begin());
    const WorldLink &l = ends[ev.end].links[size_t(ev.link)];
    SdpReceiver rx;
    rx.instance = l.exists;
    // An end or link with no configured ifindex is predicted with 0.
    rx.ifindex = ev.end < cfg.local_if.size() && size_t(ev.link) < cfg.local_if[ev.end].size()
                     ? cfg.local_if[ev.end][size_t(ev.link)]
                     : 0;
    // Event times are virtual milliseconds, and the end's clock is its start second plus that
    // time. With a start of 100, t=61234 gives 161 s and 234000 us.
    uint64_t us = ev.t * 1000;
    uint32_t start = ev.end < cfg.start_sec.size() ? cfg.start_sec[ev.end] : 0;
    rx.now_sec = start + uint32_t(us / 1000000);
    rx.now_usec = uint32_t(us % 1000000);
    rx.peer = &l.peer;
    return predict_sdp_rx(buf.data(), rx);
}

// Null for an end outside the world, for a negative link and for a link the end does not have, so
// callers can pass any event.
WorldLink *World::link(const Event &ev) {
    if (ev.end >= ends.size() || ev.link < 0 || size_t(ev.link) >= ends[ev.end].links.size())
        return nullptr;
    return &ends[ev.end].links[size_t(ev.link)];
}

// Member order matters: world and cx are built from members declared above them, and the checkers
// from cx. The initialisers use the member cfg, because the parameter c has been moved from by
// then.
struct Oracles::Judge {
    explicit Judge(OracleConfig c)
        : cfg(std::move(c)), world(cfg), cx{cfg, world, stats, violations} {
        for (auto make : {dead_timer_checker, state_checker, srp_checker, path_checker,
                          conservation_checker, resource_checker, console_checker,
                          liveness_checker})
            checkers.push_back(make(cx));
    }
    void update(const Event &ev);
    void close(const Event &ev, bool is_rx, int32_t result);
    template <class T>
    void tell(const Event &ev, const T &x) {
        for (auto &c : checkers) c->on(ev, x);
    }

    OracleConfig cfg;
    World world;
    OracleStats stats;
    std::vector<Violation> violations;
    Context cx;
    std::vector<std::unique_ptr<Checker>> checkers;
    // The latest event time seen so far; it never goes back.
    uint64_t now = 0;
};

// The shared facts an event changes, before the checkers see it.
void Oracles::Judge::update(const Event &ev) {
    // Handled before the range check on the end, because this event concerns the whole run and has
    // to count whatever end it carries.
    if (std::holds_alternative<ev::FaultsOver>(ev.body)) world.faults_over = int64_t(ev.t);
    if (ev.end >= world.ends.size()) return;
    WorldEnd &e = world.ends[ev.end];
    WorldLink *l = world.link(ev);
    // Injected faults collect in the current call, so they can explain only what happens before
    // that call closes.
    if (auto *x = std::get_if<ev::Fault>(&ev.body)) e.call.faults.push_back(x->kind);
    if (auto *x = std::get_if<ev::SrpAnswer>(&ev.body)) e.call.srp_handled = x->accepted;
    if (std::holds_alternative<ev::Answered>(ev.body)) e.call.srp_handled = 0;
    if (!l) return;
    if (auto *x = std::get_if<ev::Sent>(&ev.body)) {
        if (x->type == SDP_PKT_TYPE_SDP) {
            if (x->failed) ++e.call.failed_sdp_sends;
            // A failed send moves the state just as a successful one does; the failure is only
            // counted in the call.
            l->state = next_state(l->state, SDP_EVENT_TX);
        } else if (x->type == SDP_PKT_TYPE_SRP_REQUEST && x->failed) {
            ++e.call.failed_srp_sends;
        }
    } else if (auto *d = std::get_if<ev::Delivered>(&ev.body)) {
        // Read in network byte order from bytes 28 to 31: 00 00 01 02 gives 258. A delivery
        // shorter than 32 bytes leaves it 0.
        uint32_t u32_8 = 0;  // the third TLV's value of a response
        if (d->bytes.size() >= 32)
            for (size_t i = 28; i < 32; ++i) u32_8 = u32_8 << 8 | d->bytes[i];
        // First in, first out per end: each receive call that closes takes the oldest entry. The
        // prediction has to be made now, since later events may change the peer record it depends
        // on.
        e.pending.push_back(
            {ev.link, d->type, d->interval, d->corrupted, world.predict(ev, *d), u32_8});
        // What the rules accept moves the link, whatever the library does.
        if (e.pending.back().pred.verdict == Verdict::accept)
            l->state = next_state(l->state, SDP_EVENT_RX);
    } else if (std::holds_alternative<ev::Accepted>(ev.body)) {
        e.call.accepted = true;
        e.call.accepted_link = ev.link;
        // The rules leave this packet open, so its effect waits until the library reports that it
        // accepted it. The front entry is the packet in question, because close removes it only
        // when the receive call ends. The record the library now holds cannot be predicted, hence
        // peer_known is cleared. A packet the rules clearly accept has already moved the state at
        // delivery and must not do so again.
        if (!e.pending.empty() && e.pending.front().pred.verdict == Verdict::either) {
            l->state = next_state(l->state, SDP_EVENT_RX);
            l->peer_known = false;
        }
    } else if (std::holds_alternative<ev::Timeout>(ev.body)) {
        // After the silence the record is known again, because it is empty: this ends the
        // uncertainty an open verdict left behind.
        l->state = next_state(l->state, SDP_EVENT_TIMEOUT);
        l->peer = cleared_record();
        l->peer_known = true;
    } else if (auto *a = std::get_if<ev::Added>(&ev.body)) {
        // A link added without SDP gets the state NONE, from which no event moves it.
        l->exists = a->sdp;
        l->srp = a->srp;
        l->state = l->exists ? uint32_t(SDP_STATE_INIT) : uint32_t(SDP_STATE_NONE);
        l->peer = cleared_record();
        l->peer_known = true;
    } else if (std::holds_alternative<ev::Enabled>(ev.body)) {
        l->enabled = true;
        l->peer.tx_interval = 0;  // enabling forgets the peer's interval
    } else if (std::holds_alternative<ev::Disabled>(ev.body)) {
        l->enabled = false;  // and so does disabling
        l->peer.tx_interval = 0;
    }
}

// A library call ended: the checkers judge it whole, then it is forgotten.
void Oracles::Judge::close(const Event &ev, bool is_rx, int32_t result) {
    if (ev.end >= world.ends.size()) return;
    WorldEnd &e = world.ends[ev.end];
    Call &c = e.call;
    c.is_rx = is_rx;
    c.result = result;
    // Only a receive call consumes a delivery. Other calls leave the queue alone, so packets still
    // waiting keep their place.
    if (is_rx && !e.pending.empty()) {
        c.has_delivery = true;
        c.delivery = e.pending.front();
        e.pending.pop_front();
    }
    // The checkers run before the peer record is replaced, so they can compare the call with the
    // record that was valid when it began.
    for (auto &k : checkers) k->closed(ev, c);
    WorldLink *l = world.link(ev);
    if (l && c.has_delivery && c.delivery.pred.verdict == Verdict::accept) {
        // Only a clear accept installs the predicted record. After an open verdict the old record
        // stays, marked as unknown by update.
        l->peer = c.delivery.pred.record;
        l->peer_known = true;
    }
    stats.faults_fired += c.faults.size();
    // Without this reset, the faults and failed sends of one call would also excuse the next.
    c = Call{};
}

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Judge to delete it, and the header only declares it. A move passes on the pointer, so the
// checkers' references into Judge stay valid.
Oracles::Oracles(OracleConfig config) : j_(std::make_unique<Judge>(std::move(config))) {}
Oracles::Oracles(Oracles &&) noexcept = default;
Oracles &Oracles::operator=(Oracles &&) noexcept = default;
Oracles::~Oracles() = default;
const std::vector<Violation> &Oracles::violations() const { return j_->violations; }
const OracleStats &Oracles::stats() const { return j_->stats; }

void Oracles::feed(const Event &ev) {
    Judge &j = *j_;
    // An event that goes back in time is reported under number 0, which is none of the numbered
    // oracles, and is then judged like the others.
    if (ev.t < j.now)
        j.violations.push_back(
            {0, fmt::format("event at {} ms after one at {} ms", ev.t, j.now), ev.t});
    j.now = std::max(j.now, ev.t);
    // Time comes before the event itself, so a checker that acts on a passed deadline still sees
    // the world as it was before this event.
    for (auto &c : j.checkers) c->time(ev.t);
    // The end of the run goes to the checkers' finish and changes no shared facts.
    if (std::holds_alternative<ev::Finish>(ev.body)) {
        for (auto &c : j.checkers) c->finish(ev.t);
        return;
    }
    // The handler's records are judged against the world before they change it.
    bool first_tell = std::holds_alternative<ev::Accepted>(ev.body) ||
                      std::holds_alternative<ev::Timeout>(ev.body);
    if (!first_tell) j.update(ev);
    // The closing events stop here: they are judged through the call record and are not passed to
    // the checkers one by one.
    if (auto *x = std::get_if<ev::RxDone>(&ev.body)) return j.close(ev, true, x->result);
    if (std::holds_alternative<ev::CallDone>(ev.body)) return j.close(ev, false, 0);
    // An event from an end outside the world has no facts to be judged against and is dropped,
    // except the end of the faults, which the checkers must hear.
    if (ev.end >= j.world.ends.size() && !std::holds_alternative<ev::FaultsOver>(ev.body)) return;
    std::visit([&](const auto &x) {
        // The event kinds handled above are excluded at compile time, so the checkers need no
        // handler for them.
        if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, ev::RxDone> &&
                      !std::is_same_v<std::decay_t<decltype(x)>, ev::CallDone> &&
                      !std::is_same_v<std::decay_t<decltype(x)>, ev::Finish>)
            j.tell(ev, x);
    }, ev.body);
    if (first_tell) j.update(ev);
}

}  // namespace varize::sim
