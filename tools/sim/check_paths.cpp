// Oracle 4: after every reply each host port with a path uses an uplink
// that is CONNECTED at its satellite, and each uplink's use count equals
// the HIF-area ports pinned to it (the ports of one internal link share
// one pin).  (That every port has a path in the end is oracle 8's.)
#include <map>

#include <fmt/format.h>

#include "sim/checkers.h"
#include "varize.h"

namespace varize::sim {
namespace {

class Paths final : public Checker {
public:
    explicit Paths(const Context &cx) : Checker(4, cx), links_(cx.cfg) {
        ends_.resize(cx.cfg.links.size());
        for (size_t e = 0; e < ends_.size(); ++e) {
            uint32_t ports = e < cx.cfg.ports.size() ? cx.cfg.ports[e] : 0;
            ends_[e].ports.assign(ports, Port{});
        }
    }

    void on(const Event &ev, const ev::PathPlace &x) override;
    void on(const Event &ev, const ev::PathRelease &x) override;
    void on(const Event &ev, const ev::PathFail &x) override {
        flag(ev.t, fmt::format("end {}: no path from host port 0x{:x} to uplink {} ({})", ev.end,
                               x.port, ev.link, x.result));
    }
    void on(const Event &ev, const ev::ReplyEnd &) override;
    void on(const Event &ev, const ev::Paths &x) override;

private:
    struct Port {
        int64_t ifindex = -1;
        int32_t uplink = -1;
        int64_t shared = -1;  // far end its path crosses, -1: one hop
    };
    struct Link {
        uint32_t pinned = 0;  // HIF-area ports pinned to it (its use count)
    };
    struct End {
        std::vector<Port> ports;
        // Far ends of internal links: uses, and the uplink each is pinned to.
        std::map<int64_t, std::pair<uint32_t, int32_t>> shared;
    };
    Port *port(const Event &ev, uint32_t ifindex);
    void unpin(uint32_t end, Port &p);
    void check_count(const Event &ev, uint32_t use_count);

    PerLink<Link> links_;
    std::vector<End> ends_;
};

Paths::Port *Paths::port(const Event &ev, uint32_t ifindex) {
    std::vector<Port> &ports = ends_[ev.end].ports;
    for (Port &p : ports)
        if (p.ifindex == int64_t(ifindex)) return &p;
    for (Port &p : ports)
        if (p.ifindex < 0) {
            p.ifindex = ifindex;
            return &p;
        }
    flag(ev.t, fmt::format("end {}: unknown host port 0x{:x}", ev.end, ifindex));
    return nullptr;
}

void Paths::check_count(const Event &ev, uint32_t use_count) {
    const Link &l = *links_.at(ev);
    if (use_count != l.pinned)
        flag(ev.t, fmt::format("end {} uplink {}: use count {}, {} ports are pinned to it", ev.end,
                               ev.link, use_count, l.pinned));
}

// Use counts follow the pins: a one-hop port is pinned to its uplink; a
// two-hop port counts a use on the far end it crosses, which is pinned on
// its first use and freed when its uses are gone.
void Paths::on(const Event &ev, const ev::PathPlace &x) {
    Link *l = links_.at(ev);
    Port *p = l ? port(ev, x.port) : nullptr;
    if (!p) return;
    if (p->uplink >= 0)
        flag(ev.t, fmt::format("end {}: host port 0x{:x} placed twice", ev.end, x.port));
    p->uplink = ev.link;
    p->shared = x.shared;
    if (x.shared < 0) {
        ++l->pinned;
    } else {
        auto &h = ends_[ev.end].shared[x.shared];
        if (h.first++ == 0) {
            h.second = ev.link;
            ++l->pinned;
        }
    }
    check_count(ev, x.use_count);
}

void Paths::unpin(uint32_t end, Port &p) {
    std::vector<Link> &links = links_.of(end);
    if (p.shared < 0) {
        if (links[size_t(p.uplink)].pinned) --links[size_t(p.uplink)].pinned;
        return;
    }
    auto &h = ends_[end].shared[p.shared];
    if (h.first > 1) {
        --h.first;
        return;
    }
    if (h.first == 1 && h.second >= 0 && links[size_t(h.second)].pinned)
        --links[size_t(h.second)].pinned;
    h = {0, -1};
}

void Paths::on(const Event &ev, const ev::PathRelease &x) {
    Port *p = links_.at(ev) ? port(ev, x.port) : nullptr;
    if (!p) return;
    if (p->uplink != ev.link)
        flag(ev.t, fmt::format("end {}: host port 0x{:x} released from uplink {} it does not use",
                               ev.end, x.port, ev.link));
    if (p->uplink >= 0) unpin(ev.end, *p);
    p->uplink = -1;
    p->shared = -1;
    ++stats().path_moves;
    check_count(ev, x.use_count);
}

void Paths::on(const Event &ev, const ev::ReplyEnd &) {
    const WorldEnd &w = world().ends[ev.end];
    for (const Port &p : ends_[ev.end].ports) {
        if (p.uplink < 0) continue;
        uint32_t state = w.links[size_t(p.uplink)].state;
        if (state != SDP_STATE_CONNECTED)
            flag(ev.t, fmt::format("end {}: host port 0x{:x} uses uplink {}, which is in state {}",
                                   ev.end, p.ifindex, p.uplink, state));
    }
}

void Paths::on(const Event &, const ev::Paths &x) {
    stats().ports += x.ports;
    stats().ports_with_path += x.with_path;
}

}  // namespace

std::unique_ptr<Checker> path_checker(const Context &cx) { return std::make_unique<Paths>(cx); }

}  // namespace varize::sim
