// Oracle 1, SDP receive: a packet is accepted (the handler called, with
// the record the model decodes from its bytes and the peer record stored
// before it) exactly when the model's rules accept it, and sdp_rx_pkt's
// result is the model's; a link times out exactly one dead interval (the
// interval in the header of the last SDP packet it accepted, times the
// multiplier) after that packet, only when nothing was accepted since,
// once per silence, handing over the lost peer and a cleared record.
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "sim/checkers.h"
#include "varize.h"

namespace varize::sim {
namespace {

class DeadTimers final : public Checker {
public:
    explicit DeadTimers(const Context &cx) : Checker(1, cx), links_(cx.cfg) {}

    void time(uint64_t t) override { check_deadlines(t); }
    void finish(uint64_t t) override { check_deadlines(t + 1); }
    void on(const Event &ev, const ev::Delivered &) override;
    void on(const Event &ev, const ev::Accepted &x) override;
    void on(const Event &ev, const ev::Timeout &x) override;
    void on(const Event &ev, const ev::Cut &x) override {
        Link *l = links_.at(ev);
        if (!l) return;
        l->cut_since = x.dark ? int64_t(ev.t) : -1;
        if (x.dark) l->cut_in_window = true;
    }
    // Disabling stops the dead timer; the next accepted packet of an
    // enabled interface starts it again.
    void on(const Event &ev, const ev::Disabled &) override {
        if (Link *l = links_.at(ev)) l->deadline = -1;
    }
    void closed(const Event &ev, const Call &c) override;

private:
    struct Link {
        int64_t deadline = -1;  // -1: not running
        uint64_t window_start = 0;
        bool cut_in_window = false;
        int64_t cut_since = -1;  // incoming direction dark since
    };
    void check_deadlines(uint64_t t);
    void arm(const Event &ev, uint32_t interval);
    void check_result(const Event &ev, const Call &c);

    PerLink<Link> links_;
    // Running dead timers by deadline, re-checked when time has passed them.
    std::vector<std::pair<int64_t, std::pair<uint32_t, int32_t>>> heap_;
};

void DeadTimers::check_deadlines(uint64_t t) {
    auto later = std::greater<>();
    while (!heap_.empty() && heap_.front().first < int64_t(t)) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        auto [deadline, where] = heap_.back();
        heap_.pop_back();
        Link &l = *links_.at(where.first, where.second);
        if (l.deadline != deadline) continue;  // renewed or timed out since
        flag(t, fmt::format("end {} link {}: no timeout at {} ms, dead interval after the last "
                            "accepted packet at {} ms",
                            where.first, where.second, deadline, l.window_start));
        ++stats().expected_timeouts;
        l.deadline = -1;
    }
}

// A packet accepted on an enabled interface (re)starts its dead timer.
void DeadTimers::arm(const Event &ev, uint32_t interval) {
    Link *l = links_.at(ev);
    if (!l || !world().ends[ev.end].links[size_t(ev.link)].enabled) return;
    if (l->deadline >= 0) {
        if (l->deadline <= int64_t(ev.t))
            flag(ev.t, fmt::format("end {} link {}: packet accepted at {} ms although its dead "
                                   "timer was due at {} ms",
                                   ev.end, ev.link, ev.t, l->deadline));
        ++stats().windows;
        if (world().faults_over < 0) ++stats().loss_windows;
    }
    l->deadline = int64_t(ev.t + uint64_t(interval) * cfg().multiplier);
    l->window_start = ev.t;
    l->cut_in_window = l->cut_since >= 0;
    heap_.push_back({l->deadline, {ev.end, ev.link}});
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
}

void DeadTimers::on(const Event &ev, const ev::Delivered &) {
    const std::deque<Delivery> &pending = world().ends[ev.end].pending;
    if (!pending.empty() && pending.back().pred.verdict == Verdict::accept)
        arm(ev, pending.back().interval);
}

void DeadTimers::on(const Event &ev, const ev::Accepted &x) {
    const WorldEnd &e = world().ends[ev.end];
    if (!links_.at(ev)) return;
    if (e.pending.empty()) {
        flag(ev.t, fmt::format("end {} link {}: the handler got a packet outside a delivery",
                               ev.end, ev.link));
        return;
    }
    const Delivery &d = e.pending.front();
    if (d.pred.verdict == Verdict::either) arm(ev, d.interval);
    if (d.pred.verdict == Verdict::accept && x.first != record_digest(d.pred.record))
        flag(ev.t, fmt::format("end {} link {}: the handler's record is not what the packet "
                               "holds (peer \"{}\", link id 0x{:x}, interval {})",
                               ev.end, ev.link, d.pred.record.serial_17, d.pred.record.link_id,
                               d.pred.record.tx_interval));
    const WorldLink &w = e.links[size_t(ev.link)];
    if (w.peer_known && x.second != record_digest(w.peer))
        flag(ev.t, fmt::format("end {} link {}: the handler's previous record is not the peer "
                               "record last accepted (\"{}\")",
                               ev.end, ev.link, w.peer.serial_17));
}

void DeadTimers::on(const Event &ev, const ev::Timeout &x) {
    Link *l = links_.at(ev);
    if (!l) return;
    const WorldLink &w = world().ends[ev.end].links[size_t(ev.link)];
    if ((w.peer_known && x.first != record_digest(w.peer)) ||
        x.second != record_digest(cleared_record()))
        flag(ev.t, fmt::format("end {} link {}: a timeout handed over other records than the "
                               "lost peer (\"{}\") and a cleared one",
                               ev.end, ev.link, w.peer.serial_17));
    if (l->deadline != int64_t(ev.t))
        flag(ev.t,
             l->deadline < 0
                 ? fmt::format("end {} link {}: timeout at {} ms with no dead timer running",
                               ev.end, ev.link, ev.t)
                 : fmt::format("end {} link {}: timeout at {} ms, due at {} ms (last accepted "
                               "packet at {} ms)",
                               ev.end, ev.link, ev.t, l->deadline, l->window_start));
    OracleStats &st = stats();
    ++st.windows;
    ++st.timeouts;
    if (l->deadline == int64_t(ev.t)) ++st.expected_timeouts;
    if (world().faults_over < 0) ++st.loss_windows, ++st.loss_timeouts;
    if (!l->cut_in_window) ++st.false_timeouts;
    else if (l->cut_since >= 0) st.detect_ms.push_back(ev.t - uint64_t(l->cut_since));
    l->deadline = -1;
}

bool timer_new_failed(const Call &c) {
    for (ServiceFault f : c.faults)
        if (f == ServiceFault::timer_new) return true;
    return false;
}

const char *verdict_name(Verdict v) {
    switch (v) {
    case Verdict::accept: return "accept";
    case Verdict::refuse: return "refuse";
    case Verdict::srp: return "pass to SRP";
    default: return "leave open";
    }
}

// The handler was called and sdp_rx_pkt answered as the rules say.
void DeadTimers::check_result(const Event &ev, const Call &c) {
    const SdpPrediction &p = c.delivery.pred;
    if (p.verdict == Verdict::either) return;
    bool called = c.accepted && c.accepted_link == ev.link;
    bool result_ok = p.verdict == Verdict::srp || c.result == p.result ||
                     (p.verdict == Verdict::accept && c.result == 12 && timer_new_failed(c));
    if (called == (p.verdict == Verdict::accept) && result_ok) return;
    flag(ev.t, fmt::format("end {} link {}: a type {} packet the rules {} (result {}): "
                           "sdp_rx_pkt gave {} and the handler was {}called",
                           ev.end, ev.link, c.delivery.type, verdict_name(p.verdict), p.result,
                           c.result, called ? "" : "not "));
}

void DeadTimers::closed(const Event &ev, const Call &c) {
    if (!c.has_delivery) return;
    check_result(ev, c);
    // A failed timer service or result 12 leaves no dead timer running.
    Link *l = links_.at(ev);
    if (l && c.accepted && (c.result == 12 || !c.faults.empty()) &&
        world().ends[ev.end].links[size_t(ev.link)].enabled)
        l->deadline = -1;
}

}  // namespace

std::unique_ptr<Checker> dead_timer_checker(const Context &cx) {
    return std::make_unique<DeadTimers>(cx);
}

}  // namespace varize::sim
