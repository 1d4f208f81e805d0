// Oracle 2: every state an end reports, and its final one, equals the
// oracles' own copy of the link state machine, driven by the sends,
// accepts and timeouts.
#include <fmt/format.h>

#include "sim/checkers.h"

namespace varize::sim {
namespace {

class States final : public Checker {
public:
    explicit States(const Context &cx) : Checker(2, cx) {}

    void on(const Event &ev, const ev::State &x) override {
        const WorldLink *l = link(ev);
        if (l && x.state != l->state)
            flag(ev.t, fmt::format("end {} link {}: state {} reported, the state machine gives {}",
                                   ev.end, ev.link, x.state, l->state));
    }
    void on(const Event &ev, const ev::Counters &x) override {
        const WorldLink *l = link(ev);
        if (l && x.state != l->state)
            flag(ev.t, fmt::format("end {} link {}: final state {}, the state machine gives {}",
                                   ev.end, ev.link, x.state, l->state));
    }

private:
    const WorldLink *link(const Event &ev) const {
        const World &w = world();
        if (ev.end >= w.ends.size() || ev.link < 0 || size_t(ev.link) >= w.ends[ev.end].links.size())
            return nullptr;
        return &w.ends[ev.end].links[size_t(ev.link)];
    }
};

}  // namespace

std::unique_ptr<Checker> state_checker(const Context &cx) { return std::make_unique<States>(cx); }

}  // namespace varize::sim
