// Oracle 3: a request's sends follow its start by B, then gaps of 2B,
// 3B... (a failed send repeats its gap), each due send is made, none while
// no request runs, each holds the request the host started as the rules
// lay it out; a parent's answer goes out as the rules lay out what it
// answered; an SRP message delivered whole reaches the handler.  (That an
// accepted answer stops the request in the same call is a self-check of
// the simulator's host, which makes the stop.)
#include <fmt/format.h>

#include "sim/checkers.h"
#include "varize.h"

namespace varize::sim {
namespace {

class Srp final : public Checker {
public:
    explicit Srp(const Context &cx)
        : Checker(3, cx), links_(cx.cfg), answered_(cx.cfg.links.size(), -1),
          responses_(cx.cfg.links.size()) {}

    void time(uint64_t t) override;
    void finish(uint64_t t) override { time(t + 1); }
    void on(const Event &ev, const ev::Sent &x) override;
    void on(const Event &ev, const ev::Answered &x) override;
    void on(const Event &ev, const ev::SrpStart &x) override {
        Link *l = links_.at(ev);
        if (!l) return;
        ++stats().srp_started;
        l->requesting = x.result == 0;
        l->request = srp_request_bytes(x.req);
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
    void closed(const Event &ev, const Call &c) override {
        check_receipt(ev, c);
        if (ev.end >= answered_.size() || answered_[ev.end] < 0) return;
        flag(ev.t, fmt::format("end {} link {}: an answer was taken but the request was not "
                               "stopped",
                               ev.end, answered_[ev.end]));
        answered_[ev.end] = -1;
    }

private:
    void check_receipt(const Event &ev, const Call &c);
    struct Link {
        bool requesting = false;
        uint64_t start = 0, next_send = 0, gap = 0;
        std::vector<uint8_t> request;  // as the rules lay it out
    };
    PerLink<Link> links_;
    std::vector<int32_t> answered_;  // per end: an answer taken, its stop still due
    // Per end: the response a parent sent in the call, not yet reported.
    std::vector<std::vector<uint8_t>> responses_;
};

// An SRP packet delivered as its sender built it (bytes the rules gave,
// see above) reaches the host's handler, an answer with its u32_8.
void Srp::check_receipt(const Event &ev, const Call &c) {
    if (!c.has_delivery || c.delivery.corrupted) return;
    const Delivery &d = c.delivery;
    bool request = d.type == SDP_PKT_TYPE_SRP_REQUEST, response = d.type == SDP_PKT_TYPE_SRP_RESPONSE;
    const World &w = world();
    if ((!request && !response) || ev.link < 0 || size_t(ev.link) >= w.ends[ev.end].links.size() ||
        !w.ends[ev.end].links[size_t(ev.link)].srp)
        return;
    bool satellite = ev.end < cfg().satellite.size() && cfg().satellite[ev.end];
    if (request == satellite) return;  // what the simulator's hosts do not look at
    if (c.srp_handled < 0)
        flag(ev.t, fmt::format("end {} link {}: an SRP {} never reached the handler", ev.end,
                               ev.link, request ? "request" : "response"));
    else if (response && uint32_t(c.srp_handled) != d.answer_u32_8)
        flag(ev.t, fmt::format("end {} link {}: the handler was given an answer of {} where the "
                               "packet holds {}",
                               ev.end, ev.link, c.srp_handled, d.answer_u32_8));
}

// A send that fell due and was not made.
void Srp::time(uint64_t t) {
    for (uint32_t end = 0; end < links_.ends(); ++end) {
        std::vector<Link> &links = links_.of(end);
        for (size_t k = 0; k < links.size(); ++k) {
            Link &l = links[k];
            if (!l.requesting || l.next_send >= t) continue;
            flag(t, fmt::format("end {} link {}: the request started at {} ms was due to be sent "
                                "at {} ms and was not",
                                end, k, l.start, l.next_send));
            l.requesting = false;
        }
    }
}

void Srp::on(const Event &ev, const ev::Answered &x) {
    std::vector<uint8_t> sent;
    sent.swap(responses_[ev.end]);
    if (x.dropped) {
        if (!sent.empty())
            flag(ev.t, fmt::format("end {} link {}: a response went out for a request left "
                                   "unanswered",
                                   ev.end, ev.link));
        return;
    }
    std::string diff = sent.empty() ? std::string("nothing was sent")
                                    : first_difference(sent, srp_response_bytes(x.rsp));
    if (!diff.empty())
        flag(ev.t, fmt::format("end {} link {}: the response to the host's answer: {}", ev.end,
                               ev.link, diff));
}

void Srp::on(const Event &ev, const ev::Sent &x) {
    Link *l = links_.at(ev);
    if (l && x.type == SDP_PKT_TYPE_SRP_RESPONSE) responses_[ev.end] = x.bytes;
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
    std::string diff = first_difference(x.bytes, l->request);
    if (!diff.empty())
        flag(ev.t, fmt::format("end {} link {}: the request sent is not the one started: {}",
                               ev.end, ev.link, diff));
    if (!x.failed) l->gap += cfg().srp_period_ms;
    l->next_send = ev.t + l->gap;
}

}  // namespace

std::unique_ptr<Checker> srp_checker(const Context &cx) { return std::make_unique<Srp>(cx); }

}  // namespace varize::sim
