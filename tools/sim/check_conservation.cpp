// Oracle 5, a self-check of the simulator for its part: on every link
// direction, packets sent = delivered + dropped by the fault model + still
// in flight (all counted by the conductor); and the library's counters
// (each instance's and the totals) equal what the conductor carried.
#include <fmt/format.h>

#include "sim/checkers.h"
#include "varize.h"

namespace varize::sim {
namespace {

// Keeps a ledger per link and per end from the event stream, and checks it at two moments. A
// Counters or Totals event is compared at once with what has been counted so far, so it must come
// after the sends and closed calls it covers. The balance of packets waits for finish, because
// each direction needs the sender's record and its peer's.
class Conservation final : public Checker {
public:
    explicit Conservation(const Context &cx)
        : Checker(5, cx), links_(cx.cfg), totals_(cx.cfg.links.size()) {}

    void on(const Event &ev, const ev::Sent &x) override;
    void on(const Event &ev, const ev::Dropped &) override {
        // An event for which links_.at gives no record is left out of the ledger.
        if (Link *l = links_.at(ev)) ++l->dropped;
    }
    void on(const Event &ev, const ev::Duplicated &) override {
        if (Link *l = links_.at(ev)) ++l->duplicated;
    }
    void on(const Event &ev, const ev::Delivered &) override {
        // Counted at the receiving end, so finish reads it from the peer's record and not from the
        // sender's.
        if (Link *l = links_.at(ev)) ++l->delivered_in;
    }
    void on(const Event &ev, const ev::InFlight &x) override {
        // Set, not added: the event carries a number of packets, and a later one replaces it.
        if (Link *l = links_.at(ev)) l->in_flight = x.packets;
    }
    void closed(const Event &ev, const Call &c) override;
    void on(const Event &ev, const ev::Counters &x) override;
    void on(const Event &ev, const ev::Totals &x) override;
    void finish(uint64_t t) override;

private:
    struct Link {
        // this end as sender / as receiver
        uint64_t sent = 0, send_failed = 0, duplicated = 0, dropped = 0, in_flight = 0;
        uint64_t delivered_in = 0;
        // These four are held against the library's counters for the link; the balance in finish
        // does not use them.
        uint64_t sdp_sent = 0, srp_req_sent = 0, sdp_accepted = 0, srp_accepted = 0;
    };
    struct Totals {
        uint64_t sdp_tx = 0, sdp_rx = 0, srp_tx = 0, srp_rx = 0;
    };
    PerLink<Link> links_;
    // Indexed by end, and kept apart from the link records because closed can count an SDP packet
    // here that has no link record.
    std::vector<Totals> totals_;
};

void Conservation::on(const Event &ev, const ev::Sent &x) {
    Link *l = links_.at(ev);
    if (!l) return;
    ++l->sent;
    // A failed send stays in sent and in the counts by type below, so the library is expected to
    // count attempts; only finish takes failures off.
    if (x.failed) ++l->send_failed;
    if (x.type == SDP_PKT_TYPE_SDP) {
        ++l->sdp_sent;
        ++totals_[ev.end].sdp_tx;
    } else if (x.type == SDP_PKT_TYPE_SRP_REQUEST) {
        ++l->srp_req_sent;
        ++totals_[ev.end].srp_tx;
    }
}

void Conservation::closed(const Event &ev, const Call &c) {
    if (c.is_rx && !c.has_delivery)
        flag(ev.t, fmt::format("end {}: a receive result with no delivery", ev.end));
    // Only a delivery that the library answered with 0 counts as received.
    if (!c.has_delivery || c.result != 0) return;
    Link *l = links_.at(ev);
    const World &w = world();
    // Testing l first guards both the index into the end's links and the ++l->srp_accepted below,
    // which has no check of its own.
    bool srp = l && w.ends[ev.end].links[size_t(ev.link)].srp;
    uint32_t type = c.delivery.type;
    if (type == SDP_PKT_TYPE_SDP) {
        if (l) ++l->sdp_accepted;
        ++totals_[ev.end].sdp_rx;
    } else if ((type == SDP_PKT_TYPE_SRP_REQUEST || type == SDP_PKT_TYPE_SRP_RESPONSE) && srp) {
        ++l->srp_accepted;
        ++totals_[ev.end].srp_rx;
    }
}

void Conservation::on(const Event &ev, const ev::Counters &x) {
    const Link *l = links_.at(ev);
    if (!l) return;
    if (x.sdp_tx != l->sdp_sent || x.sdp_rx != l->sdp_accepted || x.srp_tx != l->srp_req_sent ||
        x.srp_rx != l->srp_accepted)
        flag(ev.t, fmt::format("end {} link {}: library counts SDP sent {} received {}, SRP "
                               "sent {} received {}; the conductor saw {} {} {} {}",
                               ev.end, ev.link, x.sdp_tx, x.sdp_rx, x.srp_tx, x.srp_rx,
                               l->sdp_sent, l->sdp_accepted, l->srp_req_sent, l->srp_accepted));
}

void Conservation::on(const Event &ev, const ev::Totals &x) {
    const Totals &t = totals_[ev.end];
    if (x.sdp_tx != t.sdp_tx || x.sdp_rx != t.sdp_rx || x.srp_tx != t.srp_tx ||
        x.srp_rx != t.srp_rx)
        flag(ev.t, fmt::format("end {}: library totals {} {} {} {}, the conductor saw {} {} {} {}",
                               ev.end, x.sdp_tx, x.sdp_rx, x.srp_tx, x.srp_rx, t.sdp_tx, t.sdp_rx,
                               t.srp_tx, t.srp_rx));
}

void Conservation::finish(uint64_t t) {
    for (uint32_t end = 0; end < links_.ends(); ++end) {
        for (uint32_t k = 0; k < links_.of(end).size(); ++k) {
            const Link &out = links_.of(end)[k];
            // A link without a configured peer has no receiving side to balance against.
            if (end >= cfg().peer.size() || k >= cfg().peer[end].size()) continue;
            auto [pe, pl] = cfg().peer[end][k];
            const Link *in = links_.at(pe, int32_t(pl));
            if (!in) continue;
            // What entered the wire must equal what left it or is still there. With 10 sent, 1
            // failed and 2 copies, 11 were on the wire; 8 delivered, 2 dropped and 1 in flight
            // account for them. The subtraction cannot go below zero, since each failure was also
            // counted in sent.
            uint64_t on_wire = out.sent - out.send_failed + out.duplicated;
            uint64_t accounted = in->delivered_in + out.dropped + out.in_flight;
            if (on_wire != accounted)
                flag(t, fmt::format("end {} link {} to end {}: {} sent and {} copies, {} "
                                    "delivered, {} dropped, {} in flight",
                                    end, k, pe, out.sent - out.send_failed, out.duplicated,
                                    in->delivered_in, out.dropped, out.in_flight));
        }
    }
}

}  // namespace

std::unique_ptr<Checker> conservation_checker(const Context &cx) {
    return std::make_unique<Conservation>(cx);
}

}  // namespace varize::sim
