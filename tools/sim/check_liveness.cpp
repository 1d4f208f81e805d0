// Oracle 8, liveness: once the faults have been over for long enough (two
// dead intervals and two hellos), every link whose two ends run SDP is
// CONNECTED at the end, every satellite host port has a path, and no
// request that was sent after the faults ended is still waiting for its
// answer when its answer had time to come (twice the longest delay).
#include <fmt/format.h>

#include "sim/checkers.h"
#include "varize.h"

namespace varize::sim {
namespace {

class Liveness final : public Checker {
public:
    explicit Liveness(const Context &cx) : Checker(8, cx), links_(cx.cfg) {}

    void on(const Event &ev, const ev::SrpStart &x) override {
        if (Link *l = links_.at(ev)) l->requesting = x.result == 0, l->last_send = -1;
    }
    void on(const Event &ev, const ev::SrpStop &) override {
        if (Link *l = links_.at(ev)) l->requesting = false;
    }
    void on(const Event &ev, const ev::Sent &x) override {
        Link *l = links_.at(ev);
        if (l && x.type == SDP_PKT_TYPE_SRP_REQUEST && !x.failed) l->last_send = int64_t(ev.t);
    }
    void on(const Event &ev, const ev::Counters &) override;
    void on(const Event &ev, const ev::Paths &x) override {
        if (settled(ev.t) && any_uplink(ev.end) && x.with_path != x.ports)
            flag(ev.t, fmt::format("end {}: {} of {} host ports have a path {} ms after the "
                                   "faults ended",
                                   ev.end, x.with_path, x.ports,
                                   ev.t - uint64_t(world().faults_over)));
    }

private:
    struct Link {
        bool requesting = false;
        int64_t last_send = -1;  // of the request running
    };
    bool settled(uint64_t t) const {
        uint64_t settle = 2ull * cfg().interval_ms * cfg().multiplier + 2ull * cfg().interval_ms;
        int64_t over = world().faults_over;
        return over >= 0 && t >= uint64_t(over) + settle;
    }
    bool any_uplink(uint32_t end) const {
        for (const WorldLink &k : world().ends[end].links)
            if (k.exists) return true;
        return false;
    }
    PerLink<Link> links_;
};

// At the end, each link's final counters: the link must be up and its
// request answered.
void Liveness::on(const Event &ev, const ev::Counters &) {
    Link *l = links_.at(ev);
    if (!l || !settled(ev.t)) return;
    const World &w = world();
    const WorldLink &here = w.ends[ev.end].links[size_t(ev.link)];
    auto [pe, pl] = cfg().peer[ev.end][size_t(ev.link)];
    const WorldLink &there = w.ends[pe].links[pl];
    bool both = here.exists && here.enabled && there.exists && there.enabled;
    if (both && here.state != SDP_STATE_CONNECTED)
        flag(ev.t, fmt::format("end {} link {}: in state {} {} ms after the faults ended", ev.end,
                               ev.link, here.state, ev.t - uint64_t(w.faults_over)));
    uint64_t answer_time = 2ull * cfg().max_delay_ms + 1;
    if (l->requesting && l->last_send >= w.faults_over &&
        uint64_t(l->last_send) + answer_time < ev.t)
        flag(ev.t, fmt::format("end {} link {}: the request sent at {} ms, after the faults "
                               "ended, was never answered",
                               ev.end, ev.link, l->last_send));
}

}  // namespace

std::unique_ptr<Checker> liveness_checker(const Context &cx) {
    return std::make_unique<Liveness>(cx);
}

}  // namespace varize::sim
