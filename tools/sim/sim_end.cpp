// One end of the simulated fabric (see sim_end.h).  Every library call the
// end makes is one group of reply items, closed by an "rx" item (a
// delivery, with sdp_rx_pkt's result) or a "done" item (anything else);
// what the library printed during the call and the failures injected into
// it come before the close, so the conductor can tell what explains what.
// Work that a callback asks for (start a request, move host ports) is done
// after the library call has returned, never from inside it.
#include "sim/sim_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "engine/ends.h"
#include "engine/records.h"
#include "engine/satellite.h"
#include "shared/framing.h"
#include "shared/packet_header.h"
#include "sim/lib_alloc.h"
#include "sim/model_sdp.h"
#include "sim/rng.h"
#include "varize.h"
#include "varize_platform.h"

namespace varize::sim {
namespace {

using engine::Json;

constexpr uint32_t kRingEntries = 16;

struct Link {
    uint32_t local_if = 0;
    uint32_t peer_if = 0;
    sdp_inst *inst = nullptr;
    uint32_t shown_state = SDP_STATE_NONE;
    bool srp_added = false;
    bool off = false;  // SDP disabled by the host for a while
};

std::vector<uint32_t> local_ifs(const std::vector<EndLink> &links) {
    std::vector<uint32_t> ifs;
    for (const EndLink &l : links) ifs.push_back(l.local_if);
    return ifs;
}

class SimEnd final : private engine::SatelliteObserver {
public:
    explicit SimEnd(const SimEndConfig &c, engine::ConsoleCapture &console)
        : cfg_(c),
          console_(console),
          rng_(c.seed, 1),
          sat_(*this, local_ifs(c.links), c.satellite ? c.card.host_ports : std::vector<CardPort>{}) {
        for (const EndLink &l : c.links) {
            Link k;
            k.local_if = l.local_if;
            k.peer_if = l.peer_if;
            links_.push_back(k);
        }
    }

    Json command(const Json &cmd, const std::vector<uint8_t> &in, std::vector<uint8_t> &out);
    void teardown();
    void cleanup() {}

    int sdp_handler(sdp_info *first, sdp_info *second);
    int32_t send(uint32_t ifindex, const uint8_t *pkt, uint32_t len);
    int32_t srp_handler(uint32_t ifindex, srp_msg *msg);

private:
    int64_t now() const { return int64_t(platform_now_ms()); }
    int link_of(uint32_t ifindex) const {
        for (size_t i = 0; i < links_.size(); ++i)
            if (links_[i].local_if == ifindex) return int(i);
        return -1;
    }

    // One event, after what the library printed before it.
    template <class T>
    void emit(int link, const T &body) {
        drain();
        put(link, body);
    }
    template <class T>
    void put(int link, const T &body) {
        put_event(out_, platform_now_ms(), link, body);
    }
    void put_marker(uint8_t kind) {
        engine::RecordHead h;
        h.kind = kind;
        h.at = platform_now_ms();
        engine::put_record(out_, h, nullptr, 0);
    }
    void drain() {
        console_.drain(true, [this](std::string line) {
            put(-1, ev::Console{std::move(line)});
        });
    }
    void note_states();

    // A library call: a host-service failure may be armed for it; the
    // failures that fired are reported before the call's closing item.
    void arm(bool allow_alloc);
    void disarm();
    void close_call() { close_call(-1, ev::CallDone{}); }
    template <class T>
    void close_call(int link, const T &closing);

    void run_timers(uint64_t t);
    void toggle();
    void set_enabled(size_t l, bool on);
    void deliver(uint32_t ifindex, const uint8_t *bytes, size_t len);
    void init();
    void enable();
    void follow_up();
    void report();
    void resources(int phase);

    // What the satellite's host does, as events.
    bool connected(size_t l) const override {
        return links_[l].inst && links_[l].inst->state == SDP_STATE_CONNECTED;
    }
    bool may_request(size_t l) const override { return connected(l) && links_[l].srp_added; }
    void placed(const engine::SatPort &p, size_t uplink, const satpath_path &path) override;
    void place_failed(const engine::SatPort &p, size_t uplink, int result) override {
        emit(int(uplink), ev::PathFail{p.port.ifindex, result});
    }
    void released(const engine::SatPort &p, size_t uplink) override {
        emit(int(uplink), ev::PathRelease{p.port.ifindex, sat_.use_count(uplink)});
    }
    void fill_request(size_t l, srp_request &req) override;
    void request_started(size_t l, int result) override {
        emit(int(l), ev::SrpStart{result, asked_});
        close_call();
    }
    void request_stopped(size_t l, int) override {
        emit(int(l), ev::SrpStop{});
        if (!answering_) close_call();
    }

    SimEndConfig cfg_;
    engine::ConsoleCapture &console_;
    Rng rng_;
    FaultCounter faults_;  // numbers its fault events as the conductor does
    engine::Satellite sat_;  // refers to this end: the end never moves
    std::vector<Link> links_;
    std::vector<size_t> went_up_, went_down_;
    std::vector<uint8_t> out_;  // the reply's records
    uint8_t rx_buf_[SDP_MAX_PKT_LEN + 64];
    sat_debug_ring *ring_ = nullptr;
    bool quiet_ = false;      // host-service failures are over
    bool answering_ = false;  // inside the SRP handler
    SrpRequestFields asked_{};  // the request last started
    uint64_t accepted_ = 0;     // packets the handler got
    int armed_ = -1;
};

SimEnd *the_end = nullptr;

int on_sdp(sdp_info *first, sdp_info *second) { return the_end->sdp_handler(first, second); }
int32_t on_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    return the_end->send(ifindex, pkt, len);
}
int32_t on_srp(uint32_t ifindex, srp_msg *msg) { return the_end->srp_handler(ifindex, msg); }

constexpr platform_fault kFaultOf[] = {PLATFORM_FAULT_TIMER_NEW, PLATFORM_FAULT_TIMER_START,
                                       PLATFORM_FAULT_MALLOC};

void SimEnd::arm(bool allow_alloc) {
    armed_ = -1;
    if (quiet_ || !rng_.chance(cfg_.service_fail)) return;
    int kinds = allow_alloc && sim_alloc_available() ? 3 : 2;
    armed_ = int(rng_.below(uint64_t(kinds)));
    platform_fail_next(kFaultOf[armed_]);
}

void SimEnd::disarm() {
    if (armed_ < 0) return;
    if (!platform_fault_pending(kFaultOf[armed_]))
        put(-1, ev::Fault{ServiceFault(armed_)});
    platform_clear_faults();
    armed_ = -1;
}

// Closes a library call: ev::RxDone for a delivery, else ev::CallDone.
template <class T>
void SimEnd::close_call(int link, const T &closing) {
    note_states();
    drain();
    disarm();
    put(link, closing);
}

void SimEnd::note_states() {
    for (size_t i = 0; i < links_.size(); ++i) {
        Link &l = links_[i];
        if (!l.inst || l.inst->state == l.shown_state) continue;
        bool was_up = l.shown_state == SDP_STATE_CONNECTED;
        l.shown_state = l.inst->state;
        bool up = l.shown_state == SDP_STATE_CONNECTED;
        emit(int(i), ev::State{l.shown_state});
        if (up && !was_up) went_up_.push_back(i);
        if (was_up && !up) went_down_.push_back(i);
    }
}

int32_t SimEnd::send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    note_states();
    bool fail = !quiet_ && rng_.chance(cfg_.send_fail) &&
                kept(cfg_.pick, faults_.next("send-fail", fmt::format("e{}", cfg_.end)));
    drain();
    engine::RecordHead h;
    h.ifindex = ifindex;
    h.flags = fail ? kSendFailed : 0;
    h.at = platform_now_ms();
    engine::put_record(out_, h, pkt, len);
    return fail ? -1 : 0;
}

int SimEnd::sdp_handler(sdp_info *first, sdp_info *second) {
    int l = -1;
    bool timeout = false;
    for (size_t k = 0; k < links_.size(); ++k) {
        if (!links_[k].inst) continue;
        if (first == &links_[k].inst->peer) l = int(k), timeout = true;
        else if (second == &links_[k].inst->peer) l = int(k);
    }
    if (l < 0) return 0;
    uint64_t a = record_digest(*first), b = record_digest(*second);
    if (timeout) emit(l, ev::Timeout{a, b});
    else if (!cfg_.host_fault || ++accepted_ % cfg_.host_fault) emit(l, ev::Accepted{a, b});
    note_states();
    return 0;
}

int32_t SimEnd::srp_handler(uint32_t ifindex, srp_msg *msg) {
    note_states();
    int l = link_of(ifindex);
    if (l < 0) return 0;
    if (!cfg_.satellite && msg->type == SDP_PKT_TYPE_SRP_REQUEST) {
        // Like every fault, dropped answers end with the quiet tail.
        if (!quiet_ && rng_.chance(cfg_.answer_drop) &&
            kept(cfg_.pick, faults_.next("answer-drop", fmt::format("e{}", cfg_.end)))) {
            emit(l, ev::Answered{true, 0, {}});
            return 0;
        }
        srp_response rsp{};
        rsp.u32_6 = uint32_t(l + 1);
        rsp.u32_7 = ifindex;
        rsp.u32_8 = 1;  // accepted
        rsp.u32_9 = msg->req.u32_1;
        rsp.u8_13 = 1;
        std::snprintf(reinterpret_cast<char *>(rsp.bytes256_14), sizeof rsp.bytes256_14,
                      "welcome on parent %u port 0x%x", cfg_.number, ifindex);
        int32_t r = srp_send_response(&rsp, ifindex);
        SrpResponseFields f{{rsp.u32_6, rsp.u32_7, rsp.u32_8, rsp.u32_9, rsp.u32_10, rsp.u32_11,
                             rsp.u32_12, rsp.u8_13, 0, rsp.u32_15, rsp.u32_16},
                            {}};
        std::memcpy(f.bytes256_14, rsp.bytes256_14, sizeof f.bytes256_14);
        emit(l, ev::Answered{false, r, f});
        return 0;
    }
    if (cfg_.satellite && msg->type == SDP_PKT_TYPE_SRP_RESPONSE) {
        emit(l, ev::SrpAnswer{msg->rsp.u32_8});
        answering_ = true;
        sat_.answered(size_t(l));
        answering_ = false;
    }
    return 0;
}

void SimEnd::placed(const engine::SatPort &p, size_t uplink, const satpath_path &path) {
    // A two-hop path crosses an internal link whose far end (hop 0) is
    // pinned to the uplink on its first use and shared by every path that
    // crosses it.
    int64_t shared = path.num_hops == 2 ? int64_t(path.hops[0].dev) * 256 + path.hops[0].hif : -1;
    emit(int(uplink), ev::PathPlace{p.port.ifindex, sat_.use_count(uplink), shared});
}

void SimEnd::fill_request(size_t l, srp_request &req) {
    const Link &k = links_[l];
    req.u64_2 = 0x5341540000000000ull | cfg_.number;
    req.u32_1 = uint32_t(l + 1);
    const auto mac = interface_address(k.local_if);
    std::memcpy(req.bytes6_4, mac.data(), mac.size());
    std::snprintf(reinterpret_cast<char *>(req.bytes36_3), sizeof req.bytes36_3, "satellite %u",
                  cfg_.number);
    std::string data = fmt::format("join: satellite {} uplink 0x{:x}", cfg_.number, k.local_if);
    req.data_len = uint32_t(data.size());
    std::memcpy(req.data, data.data(), data.size());
    asked_ = SrpRequestFields{req.u32_1, req.u64_2, {}, {}, req.data_len, {}};
    std::memcpy(asked_.bytes36_3, req.bytes36_3, sizeof asked_.bytes36_3);
    std::memcpy(asked_.bytes6_4, req.bytes6_4, sizeof asked_.bytes6_4);
    std::memcpy(asked_.data, req.data, std::min<size_t>(data.size(), sizeof asked_.data));
    arm(false);  // the start is a library call of its own
}

// What the last library call asked for, done now that it has returned.
void SimEnd::follow_up() {
    while (!went_down_.empty() || !went_up_.empty()) {
        std::vector<size_t> down, up;
        down.swap(went_down_);
        up.swap(went_up_);
        for (size_t l : down) sat_.uplink_lost(l);
        for (size_t l : up) sat_.uplink_back(l);
    }
    // A request is started on every connected uplink not yet answered; one
    // that failed to start is tried again after the next call.
    if (cfg_.satellite) sat_.start_due();
    drain();
}

void SimEnd::resources(int phase) {
    emit(-1, ev::Resources{phase, platform_timer_count(), sim_alloc_live(),
                         sim_alloc_available() != 0});
}

void SimEnd::init() {
    resources(0);
    sim_alloc_watch(1);
    ring_ = sat_debug_init(kRingEntries);
    sim_alloc_watch(0);
    sdp_state.dbg_log = ring_;
    sdp_cfg c{};
    c.u64_4 = (cfg_.satellite ? 0x5341540000000000ull : 0x5053570000000000ull) | cfg_.number;
    c.u32_1 = cfg_.satellite ? 1 : 0;
    c.u32_3 = cfg_.satellite ? cfg_.card.card : 0;
    std::snprintf(c.serial_17, sizeof c.serial_17, "%s-%04u", cfg_.satellite ? "SAT" : "PSW",
                  cfg_.number);
    std::snprintf(c.serial_14, sizeof c.serial_14, "%s",
                  cfg_.satellite ? "satellite" : "parent-switch");
    sdp_init(&c, on_sdp, on_send, nullptr);
    srp_init(on_srp, on_send, nullptr);
    close_call();
    for (size_t i = 0; i < links_.size(); ++i) {
        Link &l = links_[i];
        // A host tries again an add that failed: injected failures fire once.
        for (int attempt = 0; attempt < 8 && !l.inst; ++attempt) {
            arm(true);
            sim_alloc_watch(1);
            l.inst = sdp_if_add(l.local_if, nullptr);
            sim_alloc_watch(0);
            if (l.inst) l.shown_state = l.inst->state;
            close_call();
        }
        for (int attempt = 0; attempt < 8 && !l.srp_added; ++attempt) {
            arm(true);
            sim_alloc_watch(1);
            l.srp_added = srp_if_add(l.local_if, 0, cfg_.srp_period_ms) == 0;
            sim_alloc_watch(0);
            close_call();
        }
        if (l.inst) l.shown_state = l.inst->state;
        emit(int(i), ev::Added{l.inst != nullptr, l.srp_added});
    }
    // The new interval reaches the instances made above.
    sdp_change_timeout(cfg_.interval_ms, cfg_.multiplier);
    if (cfg_.satellite) sat_.build_db(1, cfg_.card.card);
}

// A failure injected into the enabling leaves the link without its hello
// timer; the host enables it again, as one that reads the error would.
void SimEnd::enable() {
    for (size_t i = 0; i < links_.size(); ++i) {
        if (!links_[i].inst) continue;
        set_enabled(i, true);
    }
}

// A host that now and then disables SDP on one of its links and later
// enables it again (as an operator taking a port down would).
void SimEnd::toggle() {
    if (quiet_ || cfg_.toggle <= 0 || links_.empty() || !rng_.chance(cfg_.toggle)) return;
    size_t l = size_t(rng_.below(links_.size()));
    if (links_[l].inst) set_enabled(l, links_[l].off);
}

// An enabling that an injected failure hurt is tried again, as enable().
void SimEnd::set_enabled(size_t l, bool on) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        arm(false);
        int fired = -1;
        sdp_if_update(links_[l].local_if, on ? 1 : 0);
        if (armed_ >= 0 && !platform_fault_pending(kFaultOf[armed_])) fired = armed_;
        close_call();
        if (fired < 0 || !on) break;
    }
    links_[l].off = !on;
    if (on) emit(int(l), ev::Enabled{});
    else emit(int(l), ev::Disabled{});
}

void SimEnd::report() {
    for (size_t i = 0; i < links_.size(); ++i) {
        const Link &l = links_[i];
        uint32_t key = l.local_if;
        const srp_inst *s = srp_state.inst_tree
                                ? static_cast<const srp_inst *>(avl_find(srp_state.inst_tree, &key))
                                : nullptr;
        emit(int(i), ev::Counters{l.inst ? l.inst->state : 0, l.inst ? l.inst->tx_count : 0,
                                l.inst ? l.inst->rx_count : 0, s ? s->tx_count : 0,
                                s ? s->rx_count : 0});
    }
    emit(-1, ev::Totals{sdp_state.tx_total, sdp_state.rx_total, srp_state.tx_total,
                      srp_state.rx_total});
    emit(-1, ev::Paths{uint32_t(sat_.ports_with_path()), uint32_t(sat_.ports().size())});
    resources(1);
}

void SimEnd::teardown() {
    for (Link &l : links_) {
        if (l.inst) sdp_if_delete(l.local_if);
        if (l.srp_added) srp_if_del(l.local_if);
        l.inst = nullptr;
        l.srp_added = false;
    }
    sdp_state.dbg_log = nullptr;
    std::free(ring_);
    ring_ = nullptr;
    close_call();
    resources(2);
}

// The timers due up to t, as one library call.
void SimEnd::run_timers(uint64_t t) {
    int64_t next = platform_next_deadline();
    if (next < 0 || uint64_t(next) > t) {
        platform_run_until(t);  // nothing fires: only the clock moves
        return;
    }
    arm(false);
    platform_run_until(t);
    close_call();
    toggle();
    follow_up();
}

void SimEnd::deliver(uint32_t ifindex, const uint8_t *bytes, size_t len) {
    // The receivers may read as far as the header's length says; a
    // corrupted length must not take them past the buffer.
    std::memset(rx_buf_, 0, sizeof rx_buf_);
    std::memcpy(rx_buf_, bytes, std::min(len, sizeof rx_buf_));
    uint8_t *pkt = rx_buf_;
    put_marker(kDeliveryMarker);
    arm(false);
    int r = sdp_rx_pkt(pkt, ifindex);
    close_call(link_of(ifindex), ev::RxDone{r});
    follow_up();
}

Json SimEnd::command(const Json &cmd, const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
    const std::string op = cmd.value("op", "");
    uint64_t t = cmd.value("t", uint64_t(0));
    if (op == "advance" || op == "deliver") run_timers(t);
    if (op == "deliver") {
        for (const Json &rx : cmd["rx"]) {
            const auto &b = rx["pkt"].get_binary();
            deliver(rx.value("if", 0u), b.data(), b.size());
        }
    }
    if (op == "window") {
        engine::RecordReader r(in.data(), in.size());
        engine::RecordHead h;
        const uint8_t *body;
        while (r.next(h, body)) {
            run_timers(h.at);
            deliver(h.ifindex, body, h.len);
        }
    }
    if (op == "window") run_timers(t);
    if (op == "act") {
        const std::string what = cmd.value("what", "");
        run_timers(t);
        if (what == "init") init();
        else if (what == "enable") enable();
        else if (what == "quiet") {
            quiet_ = true;
            for (size_t l = 0; l < links_.size(); ++l)
                if (links_[l].off) set_enabled(l, true);
        }
        else if (what == "report") report();
        else if (what == "teardown") teardown();
        follow_up();
    }
    drain();
    Json reply;
    reply["out"] = Json::array();
    reply["next"] = platform_next_deadline();
    out.swap(out_);
    out_.clear();
    return reply;
}

}  // namespace

void serve_sim_end(const SimEndConfig &config, engine::Channel &channel) {
    engine::serve_end_process<SimEnd>(channel, "varize-sim-console", config.start_sec,
                                      [&config](engine::ConsoleCapture &console) {
                                          return the_end = new SimEnd(config, console);
                                      });
}

}  // namespace varize::sim
