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
#include "framing.h"
#include "packet_header.h"
#include "sim/lib_alloc.h"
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
    bool requesting = false;
    bool joined = false;  // answered since it last became CONNECTED
};

struct Port {
    CardPort port;
    size_t home;      // uplink it uses when that is up
    int uplink = -1;  // the uplink it uses now, -1: no path
};

class SimEnd {
public:
    explicit SimEnd(const SimEndConfig &c, engine::ConsoleCapture &console)
        : cfg_(c), console_(console), rng_(c.seed, 1) {
        for (const EndLink &l : c.links) {
            Link k;
            k.local_if = l.local_if;
            k.peer_if = l.peer_if;
            links_.push_back(k);
        }
        if (c.satellite)
            for (size_t i = 0; i < c.card.host_ports.size(); ++i)
                ports_.push_back({c.card.host_ports[i], c.links.empty() ? 0 : i % c.links.size()});
    }

    Json command(const Json &cmd);
    void teardown();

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

    void item(Json j) { out_.push_back(std::move(j)); }
    void ev(const char *kind, int link, Json extra = Json::object()) {
        drain();
        Json j{{"e", kind}, {"l", link}};
        for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
        item(std::move(j));
    }
    void drain() {
        console_.drain(true, [this](std::string line) { item(Json{{"e", "c"}, {"x", std::move(line)}}); });
    }
    void note_states();

    // A library call: a host-service failure may be armed for it; the
    // failures that fired are reported before the call's closing item.
    void arm(bool allow_alloc);
    void disarm();
    void close_call(Json closing);

    void init();
    void enable();
    void follow_up();
    void report();
    void resources(int phase);

    uint32_t use_count(uint32_t uplink_if) const;
    bool place(Port &p, size_t uplink);
    void release(Port &p);
    void rehome_after_loss(size_t lost);
    void rehome_after_return(size_t back);
    void start_request(size_t l);

    SimEndConfig cfg_;
    engine::ConsoleCapture &console_;
    Rng rng_;
    std::vector<Link> links_;
    std::vector<Port> ports_;
    std::vector<size_t> went_up_, went_down_;
    Json out_ = Json::array();
    sat_debug_ring *ring_ = nullptr;
    satpath_db db_{};  // refers into itself: the end never moves
    bool db_built_ = false;
    bool quiet_ = false;  // host-service failures are over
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
    if (!platform_fault_pending(kFaultOf[armed_])) item(Json{{"e", "flt"}, {"k", armed_}});
    platform_clear_faults();
    armed_ = -1;
}

void SimEnd::close_call(Json closing) {
    note_states();
    drain();
    disarm();
    item(std::move(closing));
}

void SimEnd::note_states() {
    for (size_t i = 0; i < links_.size(); ++i) {
        Link &l = links_[i];
        if (!l.inst || l.inst->state == l.shown_state) continue;
        bool was_up = l.shown_state == SDP_STATE_CONNECTED;
        l.shown_state = l.inst->state;
        bool up = l.shown_state == SDP_STATE_CONNECTED;
        drain();
        item(Json{{"e", "st"}, {"l", i}, {"s", l.shown_state}});
        if (up && !was_up) went_up_.push_back(i);
        if (was_up && !up) went_down_.push_back(i);
    }
}

int32_t SimEnd::send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    note_states();
    bool fail = !quiet_ && rng_.chance(cfg_.send_fail);
    Json j{{"pkt", Json::binary(std::vector<uint8_t>(pkt, pkt + len))}, {"if", ifindex}};
    if (fail) j["x"] = 1;
    drain();
    item(std::move(j));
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
    ev(timeout ? "to" : "acc", l);
    note_states();
    return 0;
}

int32_t SimEnd::srp_handler(uint32_t ifindex, srp_msg *msg) {
    note_states();
    int l = link_of(ifindex);
    if (l < 0) return 0;
    if (!cfg_.satellite && msg->type == SDP_PKT_TYPE_SRP_REQUEST) {
        if (rng_.chance(cfg_.answer_drop)) {
            ev("ans", l, Json{{"drop", 1}});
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
        ev("ans", l, Json{{"drop", 0}, {"r", r}});
        return 0;
    }
    if (cfg_.satellite && msg->type == SDP_PKT_TYPE_SRP_RESPONSE) {
        Link &k = links_[size_t(l)];
        ev("srs", l, Json{{"ok", msg->rsp.u32_8}});
        if (k.requesting) {
            srp_stop_request(ifindex);
            k.requesting = false;
            k.joined = true;
            ev("sst", l);
        }
    }
    return 0;
}

uint32_t SimEnd::use_count(uint32_t uplink_if) const {
    for (uint32_t d = 0; d < db_.num_devs && d < SATPATH_MAX_DEVS; ++d)
        for (const satpath_nif &n : db_.devs[d].nifs)
            if (n.ifindex == uplink_if) return n.pinned_count;
    return 0;
}

bool SimEnd::place(Port &p, size_t uplink) {
    satpath_path path{};
    const Link &l = links_[uplink];
    int r = satpath_find_path(&db_, l.local_if, p.port.ifindex, 1, &path);
    if (r != 0) {
        ev("pf", int(uplink), Json{{"p", p.port.ifindex}, {"r", r}});
        return false;
    }
    satpath_use_path(&db_, &path);
    p.uplink = int(uplink);
    // A two-hop path crosses an internal link whose far end (hop 0) is
    // pinned to the uplink on its first use and shared by every path that
    // crosses it.
    int64_t shared = path.num_hops == 2 ? int64_t(path.hops[0].dev) * 256 + path.hops[0].hif : -1;
    ev("pp", int(uplink), Json{{"p", p.port.ifindex}, {"u", use_count(l.local_if)}, {"h", shared}});
    return true;
}

void SimEnd::release(Port &p) {
    if (p.uplink < 0) return;
    int was = p.uplink;
    satpath_release_sat_if(&db_, p.port.ifindex);
    p.uplink = -1;
    ev("pr", was, Json{{"p", p.port.ifindex}, {"u", use_count(links_[size_t(was)].local_if)}});
}

bool connected(const Link &l) { return l.inst && l.inst->state == SDP_STATE_CONNECTED; }

// The ports of a lost uplink are shared out over the uplinks still up.
void SimEnd::rehome_after_loss(size_t lost) {
    std::vector<size_t> up;
    for (size_t i = 0; i < links_.size(); ++i)
        if (i != lost && connected(links_[i])) up.push_back(i);
    size_t turn = 0;
    for (Port &p : ports_) {
        if (p.uplink != int(lost)) continue;
        release(p);
        if (!up.empty()) place(p, up[turn++ % up.size()]);
    }
}

// An uplink back: its own ports come home, and ports without a path get one.
void SimEnd::rehome_after_return(size_t back) {
    for (Port &p : ports_) {
        if (p.home == back && p.uplink != int(back)) {
            release(p);
            place(p, back);
        } else if (p.uplink < 0) {
            place(p, back);
        }
    }
}

void SimEnd::start_request(size_t l) {
    Link &k = links_[l];
    srp_request req{};
    req.u64_2 = 0x5341540000000000ull | cfg_.number;
    req.u32_1 = uint32_t(l + 1);
    const auto mac = interface_address(k.local_if);
    std::memcpy(req.bytes6_4, mac.data(), mac.size());
    std::snprintf(reinterpret_cast<char *>(req.bytes36_3), sizeof req.bytes36_3, "satellite %u",
                  cfg_.number);
    std::string data = fmt::format("join: satellite {} uplink 0x{:x}", cfg_.number, k.local_if);
    req.data_len = uint32_t(data.size());
    std::memcpy(req.data, data.data(), data.size());
    arm(false);
    int r = srp_start_request(k.local_if, &req);
    k.requesting = r == 0;
    close_call(Json{{"e", "srq"}, {"l", l}, {"r", r}});
}

// What the last library call asked for, done now that it has returned.
void SimEnd::follow_up() {
    while (!went_down_.empty() || !went_up_.empty()) {
        std::vector<size_t> down, up;
        down.swap(went_down_);
        up.swap(went_up_);
        for (size_t l : down) {
            Link &k = links_[l];
            k.joined = false;
            if (k.requesting) {
                srp_stop_request(k.local_if);
                k.requesting = false;
                close_call(Json{{"e", "sst"}, {"l", l}});
            }
            if (db_built_) rehome_after_loss(l);
        }
        for (size_t l : up)
            if (db_built_ && connected(links_[l])) rehome_after_return(l);
    }
    // A request is started on every connected uplink not yet answered; one
    // that failed to start is tried again after the next call.
    if (cfg_.satellite)
        for (size_t l = 0; l < links_.size(); ++l)
            if (connected(links_[l]) && links_[l].srp_added && !links_[l].requesting &&
                !links_[l].joined)
                start_request(l);
    drain();
}

void SimEnd::resources(int phase) {
    drain();
    item(Json{{"e", "res"},
              {"k", phase},
              {"tm", platform_timer_count()},
              {"bl", sim_alloc_live()},
              {"watch", sim_alloc_available()}});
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
    std::snprintf(c.serial_14, sizeof c.serial_14, "%s", cfg_.satellite ? "satellite" : "parent-switch");
    sdp_init(&c, on_sdp, on_send, nullptr);
    srp_init(on_srp, on_send, nullptr);
    close_call(Json{{"e", "done"}});
    for (size_t i = 0; i < links_.size(); ++i) {
        Link &l = links_[i];
        // A host tries again an add that failed: injected failures fire once.
        for (int attempt = 0; attempt < 8 && !l.inst; ++attempt) {
            arm(true);
            sim_alloc_watch(1);
            l.inst = sdp_if_add(l.local_if, nullptr);
            sim_alloc_watch(0);
            if (l.inst) l.shown_state = l.inst->state;
            close_call(Json{{"e", "done"}});
        }
        for (int attempt = 0; attempt < 8 && !l.srp_added; ++attempt) {
            arm(true);
            sim_alloc_watch(1);
            l.srp_added = srp_if_add(l.local_if, 0, cfg_.srp_period_ms) == 0;
            sim_alloc_watch(0);
            close_call(Json{{"e", "done"}});
        }
        if (l.inst) l.shown_state = l.inst->state;
        ev("add", int(i), Json{{"ok", l.inst ? 1 : 0}, {"srp", l.srp_added ? 1 : 0},
                               {"s", l.inst ? l.inst->state : 0}});
    }
    // The new interval reaches the instances made above.
    sdp_change_timeout(cfg_.interval_ms, cfg_.multiplier);
    if (cfg_.satellite) {
        db_built_ = satpath_build_db(&db_, 1, cfg_.card.card) == 0;
        ev("db", -1, Json{{"ok", db_built_ ? 1 : 0}, {"ports", ports_.size()}});
    }
}

// A failure injected into the enabling leaves the link without its hello
// timer; the host enables it again, as one that reads the error would.
void SimEnd::enable() {
    for (size_t i = 0; i < links_.size(); ++i) {
        if (!links_[i].inst) continue;
        for (int attempt = 0; attempt < 8; ++attempt) {
            arm(false);
            int fired = -1;
            sdp_if_update(links_[i].local_if, 1);
            if (armed_ >= 0 && !platform_fault_pending(kFaultOf[armed_])) fired = armed_;
            close_call(Json{{"e", "done"}});
            if (fired < 0) break;
        }
        ev("en", int(i));
    }
}

void SimEnd::report() {
    for (size_t i = 0; i < links_.size(); ++i) {
        const Link &l = links_[i];
        uint32_t key = l.local_if;
        const srp_inst *s = srp_state.inst_tree
                                ? static_cast<const srp_inst *>(avl_find(srp_state.inst_tree, &key))
                                : nullptr;
        ev("cnt", int(i), Json{{"s", l.inst ? l.inst->state : 0},
                               {"tx", l.inst ? l.inst->tx_count : 0},
                               {"rx", l.inst ? l.inst->rx_count : 0},
                               {"stx", s ? s->tx_count : 0},
                               {"srx", s ? s->rx_count : 0}});
    }
    ev("tot", -1, Json{{"tx", sdp_state.tx_total},
                       {"rx", sdp_state.rx_total},
                       {"stx", srp_state.tx_total},
                       {"srx", srp_state.rx_total}});
    uint32_t paths = 0;
    for (const Port &p : ports_) paths += p.uplink >= 0;
    ev("paths", -1, Json{{"n", paths}, {"of", ports_.size()}});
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
    close_call(Json{{"e", "done"}});
    resources(2);
}

Json SimEnd::command(const Json &cmd) {
    const std::string op = cmd.value("op", "");
    uint64_t t = cmd.value("t", uint64_t(0));
    if (op == "advance" || op == "deliver") {
        arm(false);
        platform_run_until(t);
        close_call(Json{{"e", "done"}});
        follow_up();
    }
    if (op == "deliver") {
        for (const Json &rx : cmd["rx"]) {
            const auto &bytes = rx["pkt"].get_binary();
            uint32_t ifindex = rx.value("if", 0u);
            // The receivers may read as far as the header's length says;
            // a corrupted length must not take them past the buffer.
            std::vector<uint8_t> pkt(SDP_MAX_PKT_LEN + 64, 0);
            std::memcpy(pkt.data(), bytes.data(), std::min(bytes.size(), pkt.size()));
            arm(false);
            int r = sdp_rx_pkt(pkt.data(), ifindex);
            close_call(Json{{"e", "rx"}, {"l", link_of(ifindex)}, {"r", r}});
            follow_up();
        }
    } else if (op == "act") {
        const std::string what = cmd.value("what", "");
        arm(false);
        platform_run_until(t);
        close_call(Json{{"e", "done"}});
        follow_up();
        if (what == "init") init();
        else if (what == "enable") enable();
        else if (what == "quiet") quiet_ = true;
        else if (what == "report") report();
        else if (what == "teardown") teardown();
        follow_up();
    }
    drain();
    Json reply;
    reply["out"] = std::move(out_);
    reply["next"] = platform_next_deadline();
    out_ = Json::array();
    return reply;
}

}  // namespace

void serve_sim_end(const SimEndConfig &config, int fd) {
    static engine::ConsoleCapture console;
    if (!console.open("varize-sim-console")) _exit(3);
    platform_tod_set(config.start_sec, 0);
    the_end = new SimEnd(config, console);
    engine::serve_commands(
        fd, [](const Json &cmd) { return the_end->command(cmd); },
        [] { delete the_end; });
}

}  // namespace varize::sim
