// Oracle 6: at teardown every end is back to the timers and library blocks
// it had before start; at the steady state an end has at most two timers
// per SDP interface and one per SRP interface, and exactly its instances
// and ring as library blocks.
#include <fmt/format.h>

#include "sim/checkers.h"

namespace varize::sim {
namespace {

class Resources final : public Checker {
public:
    explicit Resources(const Context &cx) : Checker(6, cx), start_(cx.cfg.links.size()) {}

    void on(const Event &ev, const ev::Resources &x) override {
        Start &s = start_[ev.end];
        if (x.phase == 0) {
            s = {x.timers, x.blocks};
            return;
        }
        uint64_t sdp = 0, srp = 0;
        for (const WorldLink &k : world().ends[ev.end].links) sdp += k.exists, srp += k.srp;
        if (x.phase == 1) {
            if (uint64_t(x.timers) > uint64_t(s.timers) + 2 * sdp + srp)
                flag(ev.t, fmt::format("end {}: {} timers for {} SDP and {} SRP interfaces", ev.end,
                                       x.timers, sdp, srp));
            if (x.watched && uint64_t(x.blocks) != uint64_t(s.blocks) + sdp + srp + 1)
                flag(ev.t, fmt::format("end {}: {} library blocks for {} SDP and {} SRP "
                                       "interfaces and a ring",
                                       ev.end, x.blocks, sdp, srp));
        } else if (x.timers != s.timers || (x.watched && x.blocks != s.blocks)) {
            flag(ev.t, fmt::format("end {}: {} timers and {} blocks after teardown, {} and {} "
                                   "before start",
                                   ev.end, x.timers, x.blocks, s.timers, s.blocks));
        }
    }

private:
    struct Start {
        int64_t timers = -1, blocks = -1;
    };
    std::vector<Start> start_;
};

}  // namespace

std::unique_ptr<Checker> resource_checker(const Context &cx) {
    return std::make_unique<Resources>(cx);
}

}  // namespace varize::sim
