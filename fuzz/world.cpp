/*
 * Runs the library next to a model of it and aborts through fail() at the first difference. Each
 * operation calls the library and makes the matching change in sdp_model or srp_model; the
 * callbacks handed over in begin() check what the library passes them and move the model on at
 * that same moment. deliver() decodes a packet with the wire model first, so the callbacks have a
 * verdict to compare with, and check() compares all stored state afterwards. A callback may also
 * fire an armed action that re-enters the library, which is why model entries are looked up again
 * after run_armed(). begin() comes before any other operation and end() closes the run.
 */
#include "world.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "testkit.h"
#include "varize_platform.h"
#include "wire_model.h"

namespace fuzz {

namespace {

// Holds the caller's pointer, not a copy of the text, so the string passed to set_target_name()
// has to stay valid as long as fail() may run.
const char *target_name = "fuzz";

uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

}  // namespace

void set_target_name(const char *name) { target_name = name; }

// Ends in abort(), so code after a failed test can rely on the condition, for instance by using a
// pointer that was just tested for null.
void fail(const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", target_name);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::abort();
}

// Turns arbitrary input into a packet that really has the bytes its header declares. Three input
// bytes give a zero-filled header with length 0, hence an 8-byte packet of those 3 bytes and 5
// zeros.
Packet::Packet(const uint8_t *data, size_t size) {
    uint8_t hdr[SDP_HDR_LEN] = {};
    std::memcpy(hdr, data, size < SDP_HDR_LEN ? size : SDP_HDR_LEN);
    // Read from the zeroed copy, not from data, because the input may end before the length field.
    size_t declared = be16(hdr + 2);
    if (declared > SDP_MAX_PKT_LEN) declared = SDP_MAX_PKT_LEN;
    len_ = declared > SDP_HDR_LEN ? declared : SDP_HDR_LEN;
    taken_ = size < len_ ? size : len_;
    // The block is exactly len_ bytes, so a read beyond the declared length also leaves the
    // allocation.
    bytes_ = static_cast<uint8_t *>(std::malloc(len_));
    std::memcpy(bytes_, data, taken_);
    std::memset(bytes_ + taken_, 0, len_ - taken_);
}

Packet::~Packet() { std::free(bytes_); }

namespace world {

namespace {

// ---- the model ----

struct SdpModel {
    uint8_t enabled = 0;
    bool sent = false, heard = false;  // the link state is made of these two
    uint32_t rx_count = 0, tx_count = 0;
    sdp_info peer = model::cleared_peer();
    uint32_t local_u32_7 = SDP_U32_7_RESET;
    uint32_t tx_interval = 0;  // of the header
    uint32_t dead_interval = 0;
    bool tx_timer = false, tx_running = false;
    uint32_t tx_period = 0;  // of the transmit timer, fixed when it is made
    uint64_t tx_next = 0;
    bool dead_timer = false, dead_running = false;
    uint64_t dead_deadline = 0;
};

struct SrpModel {
    srp_msg last_msg{};
    uint32_t rx_count = 0, tx_count = 0;
    bool timer = false, running = false;
    // base is the period given at creation; cur is the wait now in force, which grows by base
    // after each successful send.
    uint32_t base = 0, cur = 0;
    uint64_t next_due = 0;
    // Stays true after a stop. It says that request holds something to compare, while running says
    // whether sending goes on.
    bool started = false;
    srp_request request{};
};

std::map<uint32_t, SdpModel> sdp_model;
std::map<uint32_t, SrpModel> srp_model;
uint32_t multiplier = SDP_DEFAULT_DEAD_MULTIPLIER;
uint32_t sdp_rx_total = 0, sdp_tx_total = 0, srp_rx_total = 0, srp_tx_total = 0;
uint32_t request_changes = 0;    // starts, stops and deletes of SRP requests
std::set<uint32_t> srp_touched;  // SRP interfaces an operation changed

// ---- what the callbacks see ----

int32_t srp_handler_result = 0, send_result = 0;
// One slot per hook. A target of 0 stands for the interface whose callback is running.
struct Armed {
    Action action = Action::none;
    uint32_t target = 0;
};
Armed armed[size_t(Hook::count)];
uint32_t hook_calls = 0, actions_fired = 0;
uint32_t start_depth = 0;  // inside an operation that sends at once

// Tells the callbacks whether the library is inside sdp_rx_pkt(). The SDP handler is called for
// both packets and timeouts and has nothing else to distinguish them by.
int sdp_rx_depth = 0;
uint32_t rx_ifindex = 0;
model::SdpVerdict sdp_verdict;
model::SrpVerdict srp_verdict;
uint32_t rx_trace_calls = 0, rx_handler_calls = 0;
// Set by srp_respond() and cleared by on_srp_send(). Requests and responses share the same
// callbacks, and this pointer is how they are told apart.
const srp_response *pending_response = nullptr;
int srp_rx_depth = 0;

// The traces are on while a packet is received only: the periodic packets
// would print thousands of lines per input.
uint8_t debug_flags = 0;

// A period of 0 counts as 1 ms, so a due time computed from now lies in the future.
uint64_t effective(uint32_t period) { return period ? period : 1; }

uint32_t state_of(const SdpModel &m) {
    if (m.sent) return m.heard ? SDP_STATE_CONNECTED : SDP_STATE_TX_ONLY;
    return m.heard ? SDP_STATE_RX_ONLY : SDP_STATE_INIT;
}

SdpModel *sdp_of(uint32_t ifindex) {
    auto it = sdp_model.find(ifindex);
    return it == sdp_model.end() ? nullptr : &it->second;
}
SrpModel *srp_of(uint32_t ifindex) {
    auto it = srp_model.find(ifindex);
    return it == srp_model.end() ? nullptr : &it->second;
}

// The key is passed by address, as the tree expects. The result has to be fetched again after
// anything that may delete the instance.
sdp_inst *lib_sdp(uint32_t ifindex) {
    return sdp_state.inst_tree ? static_cast<sdp_inst *>(avl_find(sdp_state.inst_tree, &ifindex))
                               : nullptr;
}
srp_inst *lib_srp(uint32_t ifindex) {
    return srp_state.inst_tree ? static_cast<srp_inst *>(avl_find(srp_state.inst_tree, &ifindex))
                               : nullptr;
}

// Collects the records first, so callers can loop without holding a position in the tree. A null
// tree counts as empty.
template <typename Inst>
std::vector<Inst *> every(void *tree) {
    std::vector<Inst *> out;
    if (!tree) return out;
    for (avl_node *n = avl_get_first(tree); n; n = avl_get_next(tree, n))
        out.push_back(static_cast<Inst *>(n->record));
    return out;
}

// Compares raw bytes, padding included, so both sides must have been zeroed before they were
// filled.
void expect_same(const void *got, const void *want, size_t n, const char *what, uint32_t ifindex) {
    if (std::memcmp(got, want, n) == 0) return;
    const auto *g = static_cast<const uint8_t *>(got), *w = static_cast<const uint8_t *>(want);
    // Needs no bound: memcmp has already shown that some byte below n differs.
    size_t at = 0;
    while (g[at] == w[at]) ++at;
    fail("%s on if %x differs at byte %zu: got 0x%02x, want 0x%02x", what, ifindex, at, g[at],
         w[at]);
}

// SRP packets do not write the header's interval.
void expect_packet(const uint8_t *pkt, uint32_t len, const std::vector<uint8_t> &want,
                   bool skip_interval, const char *what, uint32_t ifindex) {
    if (pkt != sdp_send_buf) fail("%s on if %x not built in sdp_send_buf", what, ifindex);
    // Both the length passed along and the one in the header must match. Settling this first keeps
    // the comparison below from reading past either packet.
    if (len != want.size() || be16(pkt + 2) != want.size())
        fail("%s on if %x is %u bytes (header %u), want %zu", what, ifindex, len, be16(pkt + 2),
             want.size());
    if (skip_interval) {
        expect_same(pkt, want.data(), 4, what, ifindex);
        expect_same(pkt + 8, want.data() + 8, want.size() - 8, what, ifindex);
    } else {
        expect_same(pkt, want.data(), want.size(), what, ifindex);
    }
}

void run_armed(Hook hook, uint32_t self);

// ---- host callbacks ----

int on_sdp_handler(sdp_info *first, sdp_info *second) {
    ++hook_calls;
    if (sdp_rx_depth > 0) {
        ++rx_handler_calls;
        const uint32_t x = rx_ifindex;
        SdpModel *m = sdp_of(x);
        if (!m) fail("handler called for if %x, which has no instance", x);
        expect_same(first, &sdp_verdict.record, sizeof(sdp_info), "handler's new record", x);
        // The model still holds the old peer here, because the library is expected to call the
        // handler before it stores the new record.
        expect_same(second, &m->peer, sizeof(sdp_info), "handler's previous record", x);
        if (sdp_inst *inst = lib_sdp(x); !inst || inst->state != state_of(*m))
            fail("if %x: state %u before the handler, want %u", x, inst ? inst->state : 99,
                 state_of(*m));
        // Copied before the armed action runs, since the action may change or delete what first
        // points to.
        const sdp_info record = *first;
        run_armed(Hook::sdp_handler_rx, x);
        // The action may have erased the map entry, leaving the earlier pointer dangling. If it
        // added the interface again, the new entry takes the record and the count just the same.
        if ((m = sdp_of(x))) {
            m->peer = record;
            if (m->enabled) {
                // The peer's own announced interval sets the limit: 5000 ms with a multiplier of 4
                // gives 20000 ms of silence. Each accepted packet starts that wait afresh, but a
                // disabled instance gets no dead timer.
                m->dead_interval = record.tx_interval * multiplier;
                m->dead_timer = m->dead_running = true;
                m->dead_deadline = platform_now_ms() + effective(m->dead_interval);
            }
            ++m->rx_count;
            ++sdp_rx_total;
        }
        return 0;
    }
    // A dead timer expired: whose?
    uint32_t x = 0;
    // The callback receives no interface number for a timeout, so the owner is found by address:
    // first must point at the peer record inside one of the instances.
    SdpModel *m = nullptr;
    for (auto &[ifindex, model] : sdp_model) {
        sdp_inst *inst = lib_sdp(ifindex);
        if (inst && &inst->peer == first) x = ifindex, m = &model;
    }
    if (!m) fail("handler called outside a receive, not with an instance's peer record");
    if (!m->dead_running || platform_now_ms() != m->dead_deadline)
        fail("if %x timed out at %llu ms; dead timer %s, due at %llu", x,
             (unsigned long long)platform_now_ms(), m->dead_running ? "running" : "stopped",
             (unsigned long long)m->dead_deadline);
    expect_same(first, &m->peer, sizeof(sdp_info), "timeout's peer record", x);
    const sdp_info cleared = model::cleared_peer();
    expect_same(second, &cleared, sizeof(sdp_info), "timeout's cleared record", x);
    // Set before the action runs, since the library has already left the heard state when it calls
    // the handler; the next test confirms it.
    m->heard = false;
    m->dead_deadline += effective(m->dead_interval);  // periodic until stopped
    if (lib_sdp(x)->state != state_of(*m))
        fail("if %x: state %u after the timeout event, want %u", x, lib_sdp(x)->state,
             state_of(*m));
    run_armed(Hook::sdp_handler_timeout, x);
    // Peer, local u32_7 and dead timer are reset after the handler returns, so these resets also
    // hit an interface that the action deleted and added again.
    if ((m = sdp_of(x))) {
        m->peer = cleared;
        m->local_u32_7 = SDP_U32_7_RESET;
        m->dead_running = false;
    }
    return 0;
}

int32_t on_sdp_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    ++hook_calls;
    SdpModel *m = sdp_of(ifindex);
    sdp_inst *inst = lib_sdp(ifindex);
    if (!m || !inst) fail("SDP packet sent on if %x, which has no instance", ifindex);
    // The body comes from the library's local record, but the interval in the header comes from
    // the model, so a stale interval in the packet is noticed.
    expect_packet(pkt, len, model::encode_sdp(inst->local, m->tx_interval), false, "SDP packet",
                  ifindex);
    const uint64_t now = platform_now_ms();
    // A packet may go out for two reasons: the transmit timer is due at exactly this time, or an
    // enabling or updating operation is in progress. A timer send at 3000 ms with a period of 1000
    // moves the next one to 4000.
    if (m->tx_running && now == m->tx_next) m->tx_next = now + effective(m->tx_period);
    else if (start_depth == 0)
        fail("SDP packet on if %x at %llu ms, due at %llu (%s)", ifindex, (unsigned long long)now,
             (unsigned long long)m->tx_next, m->tx_running ? "running" : "stopped");
    // Counted whatever send_result is. The per-instance count is kept in on_sdp_trace() instead.
    ++sdp_tx_total;
    run_armed(Hook::sdp_send, ifindex);
    return send_result;
}

int on_sdp_trace(sdp_info *info, const char *tag) {
    ++hook_calls;
    if (std::strcmp(tag, "Sdp-Rx") == 0) {
        if (sdp_rx_depth == 0) fail("Sdp-Rx outside a receive");
        ++rx_trace_calls;
        const uint32_t x = rx_ifindex;
        expect_same(info, &sdp_verdict.record, sizeof(sdp_info), "Sdp-Rx record", x);
        run_armed(Hook::sdp_trace_rx, x);
        // Done in the trace, ahead of the handler, which then expects the state to include it. An
        // entry re-added by the action is marked as heard too.
        if (SdpModel *m = sdp_of(x)) m->heard = true;
        return 0;
    }
    if (std::strcmp(tag, "Sdp-Tx") != 0) fail("info_trace tag \"%s\"", tag);
    const uint32_t x = info->ifindex;
    sdp_inst *inst = lib_sdp(x);
    // Compared by address: the library must trace the instance's own record, not a copy with equal
    // contents.
    if (!inst || info != &inst->local) fail("Sdp-Tx for if %x not its local record", x);
    run_armed(Hook::sdp_trace_tx, x);
    if (SdpModel *m = sdp_of(x)) {
        m->sent = true;
        ++m->tx_count;
    }
    return 0;
}

// Unlike SDP, no instance is required: the message is checked either way, and the store and counts
// happen only if one exists.
int32_t on_srp_handler(uint32_t ifindex, srp_msg *msg) {
    ++hook_calls;
    if (srp_rx_depth == 0) fail("SRP handler outside a receive");
    ++rx_handler_calls;
    if (ifindex != rx_ifindex) fail("SRP handler for if %x, packet on %x", ifindex, rx_ifindex);
    expect_same(msg, &srp_verdict.msg, sizeof(srp_msg), "SRP handler's message", ifindex);
    run_armed(Hook::srp_handler, ifindex);
    const int32_t rc = srp_handler_result;
    // A nonzero answer refuses the message, so the stored message and all counters have to stay as
    // they were.
    if (rc == 0) {
        if (SrpModel *m = srp_of(ifindex)) {
            m->last_msg = srp_verdict.msg;
            ++m->rx_count;
            ++srp_rx_total;
        }
    }
    return rc;
}

int on_srp_trace(uint32_t ifindex, srp_msg *msg) {
    ++hook_calls;
    if (pending_response) {
        // Cleared with memset because the traced message is compared whole, including the parts a
        // response does not fill.
        srp_msg want;
        std::memset(&want, 0, sizeof want);
        want.type = SDP_PKT_TYPE_SRP_RESPONSE;
        want.rsp = *pending_response;
        expect_same(msg, &want, sizeof want, "traced response", ifindex);
    } else {
        if (srp_rx_depth == 0) fail("SRP message trace outside a receive or response");
        ++rx_trace_calls;
        expect_same(msg, &srp_verdict.msg, sizeof(srp_msg), "traced SRP message", ifindex);
    }
    run_armed(Hook::srp_trace, ifindex);
    return 0;
}

int32_t on_srp_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    ++hook_calls;
    if (pending_response) {
        expect_packet(pkt, len, model::encode_srp_response(*pending_response), true, "SRP response",
                      ifindex);
        pending_response = nullptr;  // a response sent from inside this hook is checked alone
        run_armed(Hook::srp_send, ifindex);
        return send_result;
    }
    SrpModel *m = srp_of(ifindex);
    // A request needs both a stored body and a running timer, so one sent after a stop ends the
    // run here.
    if (!m || !m->running || !m->started)
        fail("SRP request sent on if %x, which runs none", ifindex);
    const uint64_t now = platform_now_ms();
    if (now != m->next_due)
        fail("SRP request on if %x at %llu ms, due at %llu", ifindex, (unsigned long long)now,
             (unsigned long long)m->next_due);
    expect_packet(pkt, len, model::encode_srp_request(m->request), true, "SRP request", ifindex);
    ++srp_tx_total;
    // These two record what the action below does. request_changes notices a start, stop or delete
    // on any interface and suppresses the growth of cur; srp_touched names the interfaces whose
    // due time was already settled and must not be overwritten.
    const uint32_t changes = request_changes;
    srp_touched.erase(ifindex);
    run_armed(Hook::srp_send, ifindex);
    const int32_t rc = send_result;
    if ((m = srp_of(ifindex))) {
        // Counted even if the send failed; a failure merely keeps the period from growing.
        ++m->tx_count;
        const bool changed = request_changes != changes;
        if (rc == 0 && !changed) {
            // The wait grows linearly: a base of 700 gives 700, 1400, 2100. If the 32-bit sum
            // wraps it comes out smaller than cur and is pinned to the maximum: 0x80000000 twice
            // sums to 0 and becomes UINT32_MAX.
            const uint32_t grown = m->cur + m->base;
            m->cur = grown < m->cur ? UINT32_MAX : grown;
        }
        if (!srp_touched.count(ifindex)) m->next_due = now + effective(m->cur);
    }
    return rc;
}

// ---- actions ----

srp_request sample_request() {
    srp_request r;
    // Clears padding and unused data bytes as well, since check() compares the stored request byte
    // for byte.
    std::memset(&r, 0, sizeof r);
    r.u32_1 = 0xA1;
    r.u64_2 = 0x0102030405060708ull;
    r.data_len = 5;
    std::memcpy(r.data, "hello", 5);
    return r;
}

srp_response sample_response() {
    srp_response r;
    std::memset(&r, 0, sizeof r);
    r.u32_6 = 6;
    r.u32_16 = 16;
    r.u8_13 = 0x13;
    std::memcpy(r.bytes256_14, "answer", 6);
    return r;
}

void run_armed(Hook hook, uint32_t self) {
    Armed a = armed[size_t(hook)];
    if (a.action == Action::none) return;
    // Disarmed before the action runs. An enable armed on the send hook sends a packet itself, and
    // its callback must find the slot empty or it would recurse without end.
    armed[size_t(hook)] = Armed{};
    // receive() compares this count to learn whether its stricter checks still apply.
    ++actions_fired;
    const uint32_t x = a.target ? a.target : self;
    switch (a.action) {
    case Action::delete_sdp: sdp_delete(x); break;
    case Action::readd_sdp:
    case Action::readd_enable_sdp:
        // Adding an existing interface is refused without replacing it, so the old instance has to
        // go first.
        if (sdp_of(x)) sdp_delete(x);
        sdp_add(x, nullptr);
        if (a.action == Action::readd_enable_sdp) sdp_enable(x, 1);
        break;
    case Action::disable_sdp: sdp_enable(x, 0); break;
    case Action::enable_sdp: sdp_enable(x, 1); break;
    case Action::delete_srp: srp_delete(x); break;
    case Action::readd_srp:
        if (srp_of(x)) srp_delete(x);
        srp_add(x, 0, 700);
        break;
    case Action::stop_request: srp_stop(x); break;
    case Action::start_request: srp_start(x, sample_request()); break;
    case Action::send_response: srp_respond(x, sample_response()); break;
    // Spreads the settings by interface number while keeping them in range: interface 5 gives 1500
    // ms and a multiplier of 2. The interval runs from 1000 to 26500, the multiplier from 1 to 4.
    case Action::change_timeout: change_timeout(1000 + (x & 0xFF) * 100, 1 + x % 4); break;
    case Action::none:
    case Action::count: break;
    }
}

// ---- what must not change around a refused packet ----

struct TimerState {
    const host_timer *timer;
    int running;
    uint32_t period;
    uint64_t deadline;
    bool operator==(const TimerState &o) const {
        return timer == o.timer && running == o.running && period == o.period &&
               deadline == o.deadline;
    }
};
// A stopped timer is given deadline 0, so two stopped states compare equal whatever deadline was
// last set.
TimerState timer_state(const host_timer *t) {
    return {t, platform_timer_running(t), platform_timer_period(t),
            t && platform_timer_running(t) ? platform_timer_deadline(t) : 0};
}

// Keeps instances as raw bytes, so a change to any field shows without naming it. Timers are
// recorded separately because their state lives outside the instance.
struct Snapshot {
    std::map<uint32_t, std::vector<uint8_t>> sdp, srp;
    std::map<uint32_t, std::vector<TimerState>> sdp_timers, srp_timers;
    uint32_t timer_count = 0;
    uint32_t calls[PLATFORM_CALL_COUNT] = {};
    uint32_t totals[4] = {};
    uint32_t hooks = 0;
};

Snapshot take_snapshot() {
    Snapshot s;
    for (sdp_inst *i : every<sdp_inst>(sdp_state.inst_tree)) {
        const auto *p = reinterpret_cast<const uint8_t *>(i);
        s.sdp[i->ifindex].assign(p, p + sizeof *i);
        s.sdp_timers[i->ifindex] = {timer_state(i->tx_timer), timer_state(i->dead_timer)};
    }
    for (srp_inst *i : every<srp_inst>(srp_state.inst_tree)) {
        const auto *p = reinterpret_cast<const uint8_t *>(i);
        s.srp[i->ifindex].assign(p, p + sizeof *i);
        s.srp_timers[i->ifindex] = {timer_state(i->timer)};
    }
    s.timer_count = platform_timer_count();
    for (int c = 0; c < PLATFORM_CALL_COUNT; ++c) s.calls[c] = platform_calls(platform_call(c));
    s.totals[0] = sdp_state.rx_total;
    s.totals[1] = sdp_state.tx_total;
    s.totals[2] = srp_state.rx_total;
    s.totals[3] = srp_state.tx_total;
    s.hooks = hook_calls;
    return s;
}

// Everything but the SDP instance sdp_if and the SRP instance srp_if (0:
// none) is as it was; no timer call beyond those allowed.
void expect_unchanged(const Snapshot &before, uint32_t sdp_if, uint32_t srp_if, const char *what) {
    const Snapshot now = take_snapshot();
    // Looks both ways: the first loop finds entries that changed or disappeared, the second finds
    // new ones. The skipped interface is left to check().
    auto same_map = [&](const auto &a, const auto &b, uint32_t skip, const char *kind) {
        for (const auto &[ifindex, v] : a)
            if (ifindex != skip && (!b.count(ifindex) || !(b.at(ifindex) == v)))
                fail("%s changed the %s instance or timers of if %x", what, kind, ifindex);
        for (const auto &[ifindex, v] : b)
            if (ifindex != skip && !a.count(ifindex))
                fail("%s made an %s instance for if %x", what, kind, ifindex);
    };
    same_map(before.sdp, now.sdp, sdp_if, "SDP");
    same_map(before.sdp_timers, now.sdp_timers, sdp_if, "SDP");
    same_map(before.srp, now.srp, srp_if, "SRP");
    same_map(before.srp_timers, now.srp_timers, srp_if, "SRP");
    // With an interface excluded, a packet was accepted, so callbacks and counters are expected to
    // have moved.
    if (sdp_if || srp_if) return;  // the rest is the model's to check
    if (now.timer_count != before.timer_count) fail("%s made or freed a timer", what);
    for (int c = 0; c < PLATFORM_CALL_COUNT; ++c)
        if (now.calls[c] != before.calls[c]) fail("%s made timer call %d", what, c);
    if (std::memcmp(now.totals, before.totals, sizeof now.totals) != 0)
        fail("%s changed a module counter", what);
    if (now.hooks != before.hooks) fail("%s called a host callback", what);
}

uint32_t calls_since(const Snapshot &before, platform_call c) {
    return platform_calls(c) - before.calls[c];
}

}  // namespace

// ---- operations ----

void begin(uint8_t debug) {
    // Static, so it starts zeroed and outlives this call.
    static sdp_cfg cfg;
    cfg.u64_4 = 0x1122334455667788ull;
    cfg.u32_1 = 3;
    std::strcpy(cfg.serial_17, "FUZZ-17");
    std::strcpy(cfg.serial_14, "FUZZ-14");
    if (sdp_init(&cfg, on_sdp_handler, on_sdp_send, on_sdp_trace) != 0 ||
        srp_init(on_srp_handler, on_srp_send, on_srp_trace) != 0)
        fail("init failed");
    sdp_state.dbg_log = sat_debug_init(8);  // freed by the reset in end()
    sdp_state.dbg_print = sdp_state.dbg_pkt_dump = 0;
    debug_flags = debug;
    sdp_model.clear();
    srp_model.clear();
    multiplier = SDP_DEFAULT_DEAD_MULTIPLIER;
    // Taken from the library after init, not assumed to be zero, so later checks measure what this
    // run adds.
    sdp_rx_total = sdp_state.rx_total;
    sdp_tx_total = sdp_state.tx_total;
    srp_rx_total = srp_tx_total = 0;
    for (Armed &a : armed) a = Armed{};
    srp_handler_result = send_result = 0;
    hook_calls = actions_fired = start_depth = 0;
    pending_response = nullptr;
}

void end() {
    // Disarmed first, so that no callback during teardown can add an interface back.
    for (Armed &a : armed) a = Armed{};
    // The numbers are copied out because sdp_delete() and srp_delete() erase from the maps, which
    // would invalidate a running iterator.
    std::vector<uint32_t> sdp_ifs, srp_ifs;
    for (const auto &e : sdp_model) sdp_ifs.push_back(e.first);
    for (const auto &e : srp_model) srp_ifs.push_back(e.first);
    for (uint32_t x : sdp_ifs) sdp_delete(x);
    for (uint32_t x : srp_ifs) srp_delete(x);
    check("teardown");
    if (platform_timer_count() != 0)
        fail("%u timers left after every interface was deleted", platform_timer_count());
    // A fresh start for the next input: the library as loaded, the clock at
    // 0, no tables.
    vt::reset_library();
    platform_reset_calls();
}

// A duplicate must come back as null and leaves the model entry untouched; for a new interface a
// null result is a failure. Without a local record the defaults apply.
sdp_inst *sdp_add(uint32_t ifindex, const sdp_info *local) {
    sdp_inst *inst = sdp_if_add(ifindex, local);
    if (sdp_of(ifindex)) {
        if (inst) fail("sdp_if_add made a second instance for if %x", ifindex);
        return nullptr;
    }
    if (!inst) fail("sdp_if_add refused new if %x", ifindex);
    SdpModel m;
    m.tx_interval = local ? local->tx_interval : SDP_DEFAULT_TX_INTERVAL;
    m.local_u32_7 = local ? local->u32_7 : SDP_U32_7_RESET;
    sdp_model[ifindex] = m;
    return inst;
}

void sdp_delete(uint32_t ifindex) {
    const bool known = sdp_of(ifindex) != nullptr;
    // Erased before the library call, so a packet sent during the deletion finds no model entry
    // and is reported. The expected result is remembered in known.
    sdp_model.erase(ifindex);
    const int rc = sdp_if_delete(ifindex);
    if (rc != (known ? 0 : 2)) fail("sdp_if_delete(%x) gave %d", ifindex, rc);
}

// After an operation that may have sent at once: an enabled instance's
// transmit timer runs one period from now.
static void started_tx(uint32_t ifindex) {
    SdpModel *m = sdp_of(ifindex);
    if (!m || !m->enabled) return;
    // The period is fixed once, when the timer is first made. After a change from 1000 to 5000 ms
    // the headers announce 5000 while packets still leave every 1000, even across a disable and
    // enable.
    if (!m->tx_timer) {
        m->tx_timer = true;
        m->tx_period = m->tx_interval;
    }
    m->tx_running = true;
    m->tx_next = platform_now_ms() + effective(m->tx_period);
}

void sdp_enable(uint32_t ifindex, uint32_t enable) {
    SdpModel *m = sdp_of(ifindex);
    if (m) {
        // Only the low 8 bits count, here and in the last line: 256 disables. The model changes
        // before the library call because the packet sent inside that call is checked against it.
        m->enabled = uint8_t(enable);
        m->peer.tx_interval = 0;
        if (!m->enabled) m->tx_running = m->dead_running = false;
    }
    // Lets on_sdp_send() accept a packet that no timer is due for. It is a counter, not a flag,
    // since an armed action may start another such operation inside this one.
    ++start_depth;
    const int rc = sdp_if_update(ifindex, enable);
    --start_depth;
    if (rc != (m ? 0 : 22)) fail("sdp_if_update(%x, %u) gave %d", ifindex, enable, rc);
    // Looks the entry up again instead of using m, which an action during the send may have
    // erased.
    if (uint8_t(enable)) started_tx(ifindex);
}

void sdp_update(uint32_t ifindex, const sdp_info &local) {
    SdpModel *m = sdp_of(ifindex);
    if (m) {
        m->local_u32_7 = local.u32_7;
        m->peer.tx_interval = 0;
    }
    // Noted before the call, because a callback during it may disable or delete the interface.
    const bool sends = m && m->enabled;
    ++start_depth;
    const int rc = sdp_inst_update(ifindex, &local);
    --start_depth;
    if (rc != (m ? 0 : 2)) fail("sdp_inst_update(%x) gave %d", ifindex, rc);
    if (sends) started_tx(ifindex);
}

void change_timeout(uint32_t tx_interval, uint32_t mult) {
    if (sdp_change_timeout(tx_interval, mult) != 0) fail("sdp_change_timeout failed");
    multiplier = mult;
    for (auto &[ifindex, m] : sdp_model) {
        m.tx_interval = tx_interval;
        m.dead_interval = tx_interval * mult;
        // Every existing dead timer is started again from now, including stopped ones. Instances
        // without one just take the new interval, and transmit timers keep the period they were
        // made with.
        if (m.dead_timer) {
            m.dead_running = true;
            m.dead_deadline = platform_now_ms() + effective(m.dead_interval);
        }
    }
}

void srp_add(uint32_t ifindex, uint32_t defer_timer, uint32_t period) {
    const bool known = srp_of(ifindex) != nullptr;
    const int rc = srp_if_add(ifindex, defer_timer, period);
    if (rc != (known ? 12 : 0)) fail("srp_if_add(%x) gave %d", ifindex, rc);
    if (known) return;
    SrpModel m;
    // A nonzero defer_timer leaves the instance without a timer until srp_start() brings one into
    // being.
    m.timer = defer_timer == 0;
    m.base = m.cur = period;
    srp_model[ifindex] = m;
    // Matters when this runs inside a send callback: it stops on_srp_send() from setting a due
    // time for the interface that was just added.
    srp_touched.insert(ifindex);
}

void srp_delete(uint32_t ifindex) {
    const bool known = srp_of(ifindex) != nullptr;
    srp_model.erase(ifindex);
    srp_touched.insert(ifindex);
    const int rc = srp_if_del(ifindex);
    if (rc != (known ? 0 : 2)) fail("srp_if_del(%x) gave %d", ifindex, rc);
    if (known) ++request_changes;
}

void srp_start(uint32_t ifindex, const srp_request &req) {
    SrpModel *m = srp_of(ifindex);
    const bool fits = req.data_len <= SRP_REQ_MAX_DATA_LEN;
    const int rc = srp_start_request(ifindex, &req);
    // An unknown interface and oversized data give the same error, and in both cases the model
    // stays as it was.
    if (rc != (m && fits ? 0 : 22)) fail("srp_start_request(%x) gave %d", ifindex, rc);
    if (!m || !fits) return;
    ++request_changes;
    srp_touched.insert(ifindex);
    m->started = true;
    m->request = req;
    // A restart forgets any growth, so the first request goes out one base period from now and not
    // at once.
    m->cur = m->base;
    m->timer = m->running = true;
    m->next_due = platform_now_ms() + effective(m->base);
}

void srp_stop(uint32_t ifindex) {
    SrpModel *m = srp_of(ifindex);
    const int rc = srp_stop_request(ifindex);
    if (rc != (m ? 0 : 22)) fail("srp_stop_request(%x) gave %d", ifindex, rc);
    if (!m) return;
    // Counted even if nothing was running; stopping an idle interface still succeeds. The timer
    // and the grown period stay, and just running is dropped.
    ++request_changes;
    srp_touched.insert(ifindex);
    m->running = false;
}

void srp_respond(uint32_t ifindex, const srp_response &rsp) {
    // A response can be sent from a trace hook while another is still on its way, so the outer one
    // is put back afterwards.
    const srp_response *outer = pending_response;
    pending_response = &rsp;
    const int32_t rc = srp_send_response(&rsp, ifindex);
    // on_srp_send() clears the pointer, so if it is still set the library returned without
    // sending.
    if (pending_response) fail("srp_send_response(%x) sent nothing", ifindex);
    pending_response = outer;
    if (rc != send_result) fail("srp_send_response(%x) gave %d", ifindex, rc);
}

namespace {
void receive(const uint8_t *p, uint32_t ifindex, const Snapshot &before, uint32_t actions_before);
}  // namespace

// Notes everything the checks need before the library sees the packet: a snapshot, the action
// count and fresh callback counters. The state comparison at the end runs for refused packets too.
void deliver(const Packet &pkt, uint32_t ifindex, int32_t srp_answer) {
    srp_handler_result = srp_answer;
    const uint8_t *p = pkt.bytes();
    const Snapshot before = take_snapshot();
    const uint32_t actions_before = actions_fired;
    rx_trace_calls = rx_handler_calls = 0;
    rx_ifindex = ifindex;
    // Bit 0 turns on printing and bit 1 the packet dump, so a value of 2 dumps without printing.
    sdp_state.dbg_print = debug_flags & 1;
    sdp_state.dbg_pkt_dump = (debug_flags >> 1) & 1;
    receive(p, ifindex, before, actions_before);
    sdp_state.dbg_print = sdp_state.dbg_pkt_dump = 0;
    check("after a packet");
}

namespace {

void receive(const uint8_t *p, uint32_t ifindex, const Snapshot &before, uint32_t actions_before) {
    switch (model::route(p)) {
    case model::Route::refused: {
        const int rc = sdp_rx_pkt(p, ifindex);
        if (rc != 22) fail("packet nobody takes gave %d, want 22", rc);
        expect_unchanged(before, 0, 0, "packet nobody takes");
        break;
    }
    case model::Route::sdp: {
        // Decoded before the library is called, because the callbacks compare their arguments with
        // this verdict during the call.
        sdp_verdict = model::decode_sdp(p, ifindex);
        const bool known = sdp_of(ifindex) != nullptr;
        // Has to be read now: the handler callback marks the dead timer as made, which would hide
        // whether this packet created it.
        const bool had_dead_timer = known && sdp_of(ifindex)->dead_timer;
        ++sdp_rx_depth;
        const int rc = sdp_rx_pkt(p, ifindex);
        --sdp_rx_depth;
        // A well-formed packet for an interface without an instance is refused just like a
        // malformed one, and neither may leave a trace.
        if (!known || !sdp_verdict.accepted) {
            if (rc != 22)
                fail("refused SDP packet on if %x gave %d (%s)", ifindex, rc,
                     known ? "the decoder refuses it" : "no instance");
            expect_unchanged(before, 0, 0, "refused SDP packet");
            break;
        }
        if (rc != 0) fail("SDP packet on if %x gave %d; the decoder accepts it", ifindex, rc);
        if (rx_trace_calls != 1) fail("accepted SDP packet traced %u times", rx_trace_calls);
        // An action may have altered other instances, timers and counts, so the exact expectations
        // below no longer hold; check() still compares everything with the model.
        if (actions_fired != actions_before) break;
        if (rx_handler_calls != 1) fail("accepted SDP packet: %u handler calls", rx_handler_calls);
        expect_unchanged(before, ifindex, 0, "SDP packet for another interface");
        // On the interface itself only the dead timer moves.
        const SdpModel *m = sdp_of(ifindex);
        const uint32_t made = calls_since(before, PLATFORM_CALL_TIMER_NEW),
                       started = calls_since(before, PLATFORM_CALL_TIMER_START),
                       restarted = calls_since(before, PLATFORM_CALL_TIMER_RESTART);
        // The total of all timer calls minus the total in the snapshot, so that a call of a kind
        // not listed above is noticed as well.
        const uint32_t all = platform_timer_calls() - [&] {
            uint32_t n = 0;
            for (uint32_t c : before.calls) n += c;
            return n;
        }();
        // The first packet on an enabled instance makes and starts a dead timer, which is two
        // calls; later ones restart it, which is one. A disabled instance makes none.
        const bool want_new = m->enabled && !had_dead_timer,
                   want_restart = m->enabled && had_dead_timer;
        if (made != want_new || started != want_new || restarted != want_restart ||
            all != 2 * want_new + want_restart)
            fail("accepted SDP packet made timer calls new %u start %u restart %u (all %u)", made,
                 started, restarted, all);
        break;
    }
    case model::Route::srp: {
        srp_verdict = model::decode_srp(p);
        ++srp_rx_depth;
        const int rc = sdp_rx_pkt(p, ifindex);
        --srp_rx_depth;
        if (!srp_verdict.accepted) {
            if (rc != 22) fail("refused SRP packet on if %x gave %d", ifindex, rc);
            expect_unchanged(before, 0, 0, "refused SRP packet");
            break;
        }
        // The handler's answer must come back unchanged, whether it is zero or an error.
        if (rc != srp_handler_result)
            fail("SRP packet on if %x gave %d, handler said %d", ifindex, rc, srp_handler_result);
        if (rx_trace_calls != 1 || rx_handler_calls != 1)
            fail("accepted SRP packet: %u traces, %u handler calls", rx_trace_calls,
                 rx_handler_calls);
        if (actions_fired != actions_before) break;
        expect_unchanged(before, 0, ifindex, "SRP packet");
        // Receiving an SRP message may not touch any timer, so the totals over all kinds of call
        // must be equal.
        if (platform_timer_calls() != [&] {
                uint32_t n = 0;
                for (uint32_t c : before.calls) n += c;
                return n;
            }())
            fail("accepted SRP packet made timer calls");
        break;
    }
    }
}

}  // namespace

void advance(uint64_t ms) {
    // Timers that fall due fire inside this call, and their callbacks compare the exact time with
    // the model before the final check runs.
    platform_advance(ms);
    check("after time passed");
}

void arm(Hook hook, Action action, uint32_t target) {
    // Values at or past count are ignored. A second call for the same hook replaces the first, and
    // Action::none disarms it.
    if (hook < Hook::count && action < Action::count) armed[size_t(hook)] = {action, target};
}

// Returned by both send callbacks. For SRP requests a nonzero value also keeps the period from
// growing.
void set_send_result(int32_t result) { send_result = result; }

// Gives 0 when no dead timer is running; the intervals of stopped timers are passed over.
uint32_t longest_dead_interval() {
    uint32_t longest = 0;
    for (const auto &e : sdp_model)
        if (e.second.dead_running && e.second.dead_interval > longest)
            longest = e.second.dead_interval;
    return longest;
}

// Compares the library's instances, timers and totals with the model. It changes nothing, so it
// can run after any finished operation, but not from inside a callback, where the two sides may be
// half updated.
void check(const char *where) {
    uint32_t timers = 0;
    const auto sdp_insts = every<sdp_inst>(sdp_state.inst_tree);
    // Equal sizes, together with finding every model entry below, rule out instances the model
    // does not know.
    if (sdp_insts.size() != sdp_model.size())
        fail("%s: %zu SDP instances, want %zu", where, sdp_insts.size(), sdp_model.size());
    for (const auto &entry : sdp_model) {
        const uint32_t x = entry.first;
        const SdpModel &m = entry.second;
        const sdp_inst *i = lib_sdp(x);
        if (!i) fail("%s: SDP instance of if %x is missing", where, x);
        if (i->state != state_of(m))
            fail("%s: if %x in state %u, want %u", where, x, i->state, state_of(m));
        if (i->enabled != m.enabled) fail("%s: if %x enabled %u", where, x, i->enabled);
        expect_same(&i->peer, &m.peer, sizeof m.peer, "stored peer", x);
        if (i->local.u32_7 != m.local_u32_7)
            fail("%s: if %x local u32_7 %x, want %x", where, x, i->local.u32_7, m.local_u32_7);
        if (i->rx_count != m.rx_count || i->tx_count != m.tx_count)
            fail("%s: if %x counted rx %u tx %u, want %u %u", where, x, i->rx_count, i->tx_count,
                 m.rx_count, m.tx_count);
        if (i->tx_interval != m.tx_interval || i->dead_interval != m.dead_interval)
            fail("%s: if %x intervals tx %u dead %u, want %u %u", where, x, i->tx_interval,
                 i->dead_interval, m.tx_interval, m.dead_interval);
        // Tests existence, then running, then the due time, since each is meaningful only if the
        // one before holds. Every timer found is counted for the comparison at the end.
        auto timer_is = [&](const host_timer *t, bool made, bool running, uint64_t due,
                            const char *name) {
            if ((t != nullptr) != made)
                fail("%s: if %x %s timer %s", where, x, name, t ? "exists" : "missing");
            if (!t) return;
            ++timers;
            if (bool(platform_timer_running(t)) != running)
                fail("%s: if %x %s timer %s", where, x, name, running ? "stopped" : "running");
            if (running && platform_timer_deadline(t) != due)
                fail("%s: if %x %s timer due at %llu, want %llu", where, x, name,
                     (unsigned long long)platform_timer_deadline(t), (unsigned long long)due);
        };
        timer_is(i->tx_timer, m.tx_timer, m.tx_running, m.tx_next, "transmit");
        timer_is(i->dead_timer, m.dead_timer, m.dead_running, m.dead_deadline, "dead");
    }
    const auto srp_insts = every<srp_inst>(srp_state.inst_tree);
    if (srp_insts.size() != srp_model.size())
        fail("%s: %zu SRP instances, want %zu", where, srp_insts.size(), srp_model.size());
    for (const auto &[x, m] : srp_model) {
        const srp_inst *i = lib_srp(x);
        if (!i) fail("%s: SRP instance of if %x is missing", where, x);
        expect_same(&i->last_msg, &m.last_msg, sizeof m.last_msg, "stored SRP message", x);
        if (i->rx_count != m.rx_count || i->tx_count != m.tx_count)
            fail("%s: SRP if %x counted rx %u tx %u, want %u %u", where, x, i->rx_count,
                 i->tx_count, m.rx_count, m.tx_count);
        // Before the first start the model has no request to compare with.
        if (m.started) expect_same(&i->request, &m.request, sizeof m.request, "SRP request", x);
        if (i->base_period != m.base || i->cur_period != m.cur)
            fail("%s: SRP if %x periods %u/%u, want %u/%u", where, x, i->base_period, i->cur_period,
                 m.base, m.cur);
        if ((i->timer != nullptr) != m.timer) fail("%s: SRP if %x timer", where, x);
        if (!i->timer) continue;
        ++timers;
        if (bool(platform_timer_running(i->timer)) != m.running)
            fail("%s: SRP if %x timer %s", where, x, m.running ? "stopped" : "running");
        if (m.running && platform_timer_deadline(i->timer) != m.next_due)
            fail("%s: SRP if %x due at %llu, want %llu", where, x,
                 (unsigned long long)platform_timer_deadline(i->timer),
                 (unsigned long long)m.next_due);
    }
    if (sdp_state.rx_total != sdp_rx_total || sdp_state.tx_total != sdp_tx_total)
        fail("%s: SDP totals rx %u tx %u, want %u %u", where, sdp_state.rx_total,
             sdp_state.tx_total, sdp_rx_total, sdp_tx_total);
    if (srp_state.rx_total != srp_rx_total || srp_state.tx_total != srp_tx_total)
        fail("%s: SRP totals rx %u tx %u, want %u %u", where, srp_state.rx_total,
             srp_state.tx_total, srp_rx_total, srp_tx_total);
    // Each timer the platform holds must belong to an instance, so one left behind by a deletion
    // shows up here.
    if (platform_timer_count() != timers)
        fail("%s: the platform holds %u timers, the instances %u", where, platform_timer_count(),
             timers);
}

}  // namespace world
}  // namespace fuzz
