// Oracle 3: a request's sends follow its start by B, then gaps of 2B,
// 3B... (a failed send repeats its gap); none while no request runs; an
// accepted answer stops the request in the same call.
#include <fmt/format.h>

#include "sim/checkers.h"
#include "varize.h"

namespace varize::sim {
namespace {

class Srp final : public Checker {
public:
    explicit Srp(const Context &cx) : Checker(3, cx), links_(cx.cfg), answered_(cx.cfg.links.size(), -1) {}

    void on(const Event &ev, const ev::Sent &x) override;
    void on(const Event &ev, const ev::SrpStart &x) override {
        Link *l = links_.at(ev);
        if (!l) return;
        ++stats().srp_started;
        l->requesting = x.result == 0;
        l->start = ev.t;
        l->gap = cfg().srp_period_ms;
        l->next_send = ev.t + l->gap;
    }
    void on(const Event &ev, const ev::SrpStop &) override {
        Link *l = links_.at(ev);
        if (!l) return;
        if (answered_[ev.end] == ev.link) {
            answered_[ev.end] = -1;
            ++stats().srp_answered;
            stats().srp_ms.push_back(ev.t - l->start);
        }
        l->requesting = false;
    }
    void on(const Event &ev, const ev::SrpAnswer &) override {
        Link *l = links_.at(ev);
        if (l && l->requesting) answered_[ev.end] = ev.link;
    }
    void closed(const Event &ev, const Call &) override {
        if (ev.end >= answered_.size() || answered_[ev.end] < 0) return;
        flag(ev.t, fmt::format("end {} link {}: an answer was taken but the request was not "
                               "stopped",
                               ev.end, answered_[ev.end]));
        answered_[ev.end] = -1;
    }

private:
    struct Link {
        bool requesting = false;
        uint64_t start = 0, next_send = 0, gap = 0;
    };
    PerLink<Link> links_;
    std::vector<int32_t> answered_;  // per end: an answer taken, its stop still due
};

void Srp::on(const Event &ev, const ev::Sent &x) {
    Link *l = links_.at(ev);
    if (!l || x.type != SDP_PKT_TYPE_SRP_REQUEST) return;
    if (!l->requesting) {
        flag(ev.t, fmt::format("end {} link {}: request sent while no request runs", ev.end,
                               ev.link));
        return;
    }
    if (ev.t != l->next_send)
        flag(ev.t, fmt::format("end {} link {}: request sent at {} ms, due at {} ms (started at "
                               "{} ms)",
                               ev.end, ev.link, ev.t, l->next_send, l->start));
    if (!x.failed) l->gap += cfg().srp_period_ms;
    l->next_send = ev.t + l->gap;
}

}  // namespace

std::unique_ptr<Checker> srp_checker(const Context &cx) { return std::make_unique<Srp>(cx); }

}  // namespace varize::sim
