// Oracle 1: a link times out exactly one dead interval (the interval in
// the header of the last SDP packet it accepted, times the multiplier)
// after that packet, only when nothing was accepted since, once per
// silence; a packet is accepted exactly when sdp_rx_pkt says so and the
// handler is called.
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
    void on(const Event &ev, const ev::Accepted &) override;
    void on(const Event &ev, const ev::Timeout &) override;
    void on(const Event &ev, const ev::Cut &x) override {
        Link *l = links_.at(ev);
        if (!l) return;
        l->cut_since = x.dark ? int64_t(ev.t) : -1;
        if (x.dark) l->cut_in_window = true;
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

void DeadTimers::on(const Event &ev, const ev::Accepted &) {
    Link *l = links_.at(ev);
    const WorldEnd &e = world().ends[ev.end];
    if (!l || !e.links[size_t(ev.link)].enabled) return;  // a disabled interface arms none
    uint32_t interval = e.pending.empty() ? cfg().interval_ms : e.pending.front().interval;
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

void DeadTimers::on(const Event &ev, const ev::Timeout &) {
    Link *l = links_.at(ev);
    if (!l) return;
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

void DeadTimers::closed(const Event &ev, const Call &c) {
    if (!c.has_delivery) return;
    const Delivery &d = c.delivery;
    bool accepted_sdp = d.type == SDP_PKT_TYPE_SDP && (c.result == 0 || c.result == 12);
    if (accepted_sdp != (c.accepted && c.accepted_link == ev.link))
        flag(ev.t, fmt::format("end {} link {}: sdp_rx_pkt gave {} for a type {} packet but "
                               "the handler was {}called",
                               ev.end, ev.link, c.result, d.type, c.accepted ? "" : "not "));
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
