/*
 * Replays a run's events against a model of each end's links, host ports and library calls, and
 * records a violation wherever the two disagree. Events go through feed() in time order; it first
 * reports dead timers that should have fired by then, and only after that updates the model. What
 * happens inside one library call (deliveries, injected faults, console errors, an answer)
 * collects on the end until close_call() settles it at the rx or done event. The finish event
 * reports the last overdue timers and balances the packets of every link that has a peer.
 * Violations carry a number: 0 event order, 1 dead timers, 2 link states, 3 request pacing, 4
 * paths, 5 packet counts, 6 resources, 7 console lines.
 */
#include "sim/oracle.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "varize.h"

namespace varize::sim {
namespace {

const char *kind_name(Kind k) {
    // There is no default case, so a compiler can warn when a new Kind is added without a name;
    // the question mark is for a value no case matches.
    switch (k) {
    case Kind::sent: return "sent";
    case Kind::dropped: return "dropped";
    case Kind::duplicated: return "duplicated";
    case Kind::delivered: return "delivered";
    case Kind::rx: return "rx";
    case Kind::done: return "done";
    case Kind::accepted: return "accepted";
    case Kind::timeout: return "timeout";
    case Kind::state: return "state";
    case Kind::added: return "added";
    case Kind::enabled: return "enabled";
    case Kind::srp_start: return "srp_start";
    case Kind::srp_stop: return "srp_stop";
    case Kind::srp_answer: return "srp_answer";
    case Kind::answered: return "answered";
    case Kind::path_place: return "path_place";
    case Kind::path_release: return "path_release";
    case Kind::path_fail: return "path_fail";
    case Kind::console: return "console";
    case Kind::fault: return "fault";
    case Kind::counters: return "counters";
    case Kind::totals: return "totals";
    case Kind::paths: return "paths";
    case Kind::resources: return "resources";
    case Kind::cut: return "cut";
    case Kind::reply_end: return "reply_end";
    case Kind::faults_over: return "faults_over";
    case Kind::in_flight: return "in_flight";
    case Kind::finish: return "finish";
    }
    return "?";
}

// The library's link state machine: what an event does to a state; an
// invalid pair leaves the state as it is.
uint32_t next_state(uint32_t state, uint32_t event) {
    // A link is connected once it has both sent and received. A timeout takes back only the
    // received half: INIT, TX, RX gives CONNECTED, then TIMEOUT gives TX_ONLY, and one more RX is
    // enough to connect again.
    switch (state) {
    case SDP_STATE_INIT:
        if (event == SDP_EVENT_TX) return SDP_STATE_TX_ONLY;
        if (event == SDP_EVENT_RX) return SDP_STATE_RX_ONLY;
        return state;
    case SDP_STATE_TX_ONLY: return event == SDP_EVENT_RX ? uint32_t(SDP_STATE_CONNECTED) : state;
    case SDP_STATE_RX_ONLY:
        if (event == SDP_EVENT_TX) return SDP_STATE_CONNECTED;
        if (event == SDP_EVENT_TIMEOUT) return SDP_STATE_INIT;
        return state;
    case SDP_STATE_CONNECTED:
        return event == SDP_EVENT_TIMEOUT ? uint32_t(SDP_STATE_TX_ONLY) : state;
    default: return state;
    }
}

// Messages a fault explains, by ServiceFault.
const std::vector<std::vector<const char *>> kFaultMessages = {
    {"Failed to create timer", "Failed to Create timer", "Failed to create dead timer",
     "Failed to initialize SRP on interface"},
    {"Failed to start timer", "Failed to start the timer"},
    {"Failed to allocate the interface"},
};

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Takes one line containing part out of lines; false when there is none.
bool take(std::vector<std::string> &lines, const char *part) {
    // Only the first match goes, so one cause excuses one line and a repeated error stays behind
    // to be reported. Erasing invalidates the iterator, hence the return straight after it.
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (contains(*it, part)) {
            lines.erase(it);
            return true;
        }
    return false;
}

}  // namespace

std::string describe(const Event &ev) {
    std::string s = fmt::format("t={} {} end {}", ev.t, kind_name(ev.kind), ev.end);
    // A negative link marks an event that concerns the end as a whole.
    if (ev.link >= 0) s += fmt::format(" link {}", ev.link);
    // The fields a to e change meaning with the kind, so each case labels those it prints; the
    // order here must match the way feed() reads them.
    switch (ev.kind) {
    case Kind::sent: s += fmt::format(" type {}{}", ev.a, ev.b ? " (send_pkt failed)" : ""); break;
    case Kind::dropped:
        s += fmt::format(" cause {}", ev.a == drop_loss  ? "loss"
                                      : ev.a == drop_cut ? "cut"
                                                         : "send failed");
        break;
    case Kind::delivered:
        s += fmt::format(" type {} interval {}{}", ev.a, ev.b, ev.c ? " corrupted" : "");
        break;
    case Kind::rx:
    case Kind::srp_start: s += fmt::format(" result {}", ev.a); break;
    case Kind::state: s += fmt::format(" -> {}", ev.a); break;
    case Kind::path_place:
    case Kind::path_release: s += fmt::format(" port 0x{:x} use {}", ev.a, ev.b); break;
    case Kind::fault: s += fmt::format(" kind {}", ev.a); break;
    case Kind::cut: s += ev.a ? " dark" : " back"; break;
    case Kind::counters:
        s += fmt::format(" state {} sdp {}/{} srp {}/{}", ev.a, ev.b, ev.c, ev.d, ev.e);
        break;
    case Kind::resources:
        s += fmt::format(" phase {} timers {} blocks {}", ev.a, ev.b, ev.c);
        break;
    default: break;
    }
    if (!ev.text.empty()) s += ": " + ev.text;
    return s;
}

Oracles::Oracles(OracleConfig config) : cfg_(std::move(config)) {
    ends_.resize(cfg_.links.size());
    for (size_t e = 0; e < ends_.size(); ++e) {
        ends_[e].links.resize(cfg_.links[e]);
        // The port list may be shorter than the list of ends; an end without an entry has no host
        // ports.
        uint32_t ports = e < cfg_.ports.size() ? cfg_.ports[e] : 0;
        // In all three tables -1 means empty: no uplink in use, no port seen in this slot yet, no
        // shared far end.
        ends_[e].port_uplink.assign(ports, -1);
        ends_[e].port_if.assign(ports, -1);
        ends_[e].port_shared.assign(ports, -1);
    }
}

// Recording does not stop the run, so one run can gather several violations. The time is when the
// trouble was noticed, which for a missed timer is later than its deadline.
void Oracles::flag(int oracle, uint64_t t, std::string what) {
    violations_.push_back({oracle, std::move(what), t});
}

// Gives null for an event without a link or with one out of range; callers must test it before
// use.
Oracles::LinkModel *Oracles::link(const Event &ev) {
    if (ev.end >= ends_.size() || ev.link < 0 || size_t(ev.link) >= ends_[ev.end].links.size())
        return nullptr;
    return &ends_[ev.end].links[size_t(ev.link)];
}

// Reports each dead timer whose deadline passed without a timeout event. The comparison is strict
// because a timeout due at 4000 may still follow other events stamped 4000; it counts as missed
// only once a later time is seen.
void Oracles::check_deadlines(uint64_t t) {
    // With greater, the standard heap functions keep the earliest deadline at the front; every
    // push and pop must use the same ordering.
    auto later = std::greater<>();
    while (!heap_.empty() && heap_.front().first < int64_t(t)) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        auto [deadline, where] = heap_.back();
        heap_.pop_back();
        LinkModel &l = ends_[where.first].links[where.second];
        // Renewals leave their old heap entry in place, and it is recognised here as stale. With
        // interval 1000 and multiplier 3, packets at 1000 and 2000 push 4000 and 5000; when 4000
        // is popped the link holds 5000, so the entry is skipped.
        if (l.deadline != deadline) continue;  // renewed or timed out since
        flag(1, t,
             fmt::format("end {} link {}: no timeout at {} ms, dead interval after the last "
                         "accepted packet at {} ms",
                         where.first, where.second, deadline, l.window_start));
        ++stats_.expected_timeouts;
        // Clearing the deadline keeps the same miss from being reported again, even if two packets
        // in one millisecond pushed equal entries.
        l.deadline = -1;
    }
}

void Oracles::apply(uint32_t end, uint32_t link, uint32_t event, uint64_t) {
    LinkModel &l = ends_[end].links[link];
    l.state = next_state(l.state, event);
}

int Oracles::port_index(EndModel &e, int64_t port_if) {
    // Slots are handed out in order of first appearance and never given back. With two ports, 0x10
    // gets slot 0, 0x20 slot 1, 0x10 again slot 0, and a third port gets -1. The known ports must
    // be searched first, or a port could take a second slot.
    for (size_t i = 0; i < e.port_if.size(); ++i)
        if (e.port_if[i] == port_if) return int(i);
    for (size_t i = 0; i < e.port_if.size(); ++i)
        if (e.port_if[i] < 0) {
            e.port_if[i] = port_if;
            return int(i);
        }
    return -1;
}

// Runs when a reply ends, not at each event, because a link may leave the connected state and its
// ports move away in separate events of the same reply.
void Oracles::check_paths(uint32_t end, uint64_t t) {
    EndModel &e = ends_[end];
    for (size_t p = 0; p < e.port_uplink.size(); ++p) {
        int32_t u = e.port_uplink[p];
        if (u < 0) continue;
        const LinkModel &l = e.links[size_t(u)];
        if (l.state != SDP_STATE_CONNECTED)
            flag(4, t,
                 fmt::format("end {}: host port 0x{:x} uses uplink {}, which is in state {}", end,
                             e.port_if[p], u, l.state));
    }
}

// A library call ended: its console errors must be what its injected
// failures and corrupted packets explain.
void Oracles::close_call(const Event &ev, bool delivery) {
    EndModel &e = ends_[ev.end];
    bool corrupted = false;
    if (delivery) {
        if (e.pending.empty()) {
            flag(5, ev.t, fmt::format("end {}: a receive result with no delivery", ev.end));
        } else {
            // Results are matched to deliveries first in, first out, so the conductor must report
            // results in the order it delivered the packets.
            Delivery d = e.pending.front();
            e.pending.pop_front();
            corrupted = d.corrupted;
            LinkModel *l = link(ev);
            bool good = ev.a == 0;
            if (l && good && d.type == SDP_PKT_TYPE_SDP) ++l->sdp_accepted;
            if (l && good &&
                (d.type == SDP_PKT_TYPE_SRP_REQUEST || d.type == SDP_PKT_TYPE_SRP_RESPONSE) &&
                l->srp)
                ++l->srp_accepted;
            // The end's totals are indexed 0 for SDP sent, 1 for SDP accepted, 2 for SRP requests
            // sent and 3 for SRP packets accepted; the totals event is compared in that order.
            if (good && d.type == SDP_PKT_TYPE_SDP) ++e.tot[1];
            if (good && (d.type == 2 || d.type == 3) && l && l->srp) ++e.tot[3];
            // Result 12 also means the accept handler ran, though the packet is not counted as
            // accepted above. The check works both ways: result 0 without a handler call is
            // flagged, and so is a handler call with any result other than 0 or 12.
            bool accepted_sdp = d.type == SDP_PKT_TYPE_SDP && (ev.a == 0 || ev.a == 12);
            if (accepted_sdp != (e.accepted_in_call && e.accepted_link == ev.link))
                flag(1, ev.t,
                     fmt::format("end {} link {}: sdp_rx_pkt gave {} for a type {} packet but "
                                 "the handler was {}called",
                                 ev.end, ev.link, ev.a, d.type, e.accepted_in_call ? "" : "not "));
            // A failed timer service or result 12 leaves no dead timer running.
            if (l && e.accepted_in_call && (ev.a == 12 || !e.faults.empty()) && l->enabled)
                l->deadline = -1;
        }
    }
    // A stop for the answered link clears this mark, so one still set at the end of the call means
    // the request was left running.
    if (e.answered_link >= 0)
        flag(3, ev.t,
             fmt::format("end {} link {}: an answer was taken but the request was not stopped",
                         ev.end, e.answered_link));
    std::vector<std::string> errors;
    // Swapping empties the end's list, so the lines are judged once and the next call starts with
    // none.
    errors.swap(e.errors);
    // A link whose add failed (and was reported) has no SDP instance.
    const LinkModel *to = link(ev);
    if (delivery && to && !to->exists) take(errors, "Unknown If(");
    // Each known cause takes its lines out of the list, and whatever is left is a violation. After
    // a corrupted packet nearly any complaint is allowed.
    if (!corrupted) {
        for (int64_t f : e.faults) {
            // A fault kind without a message list explains nothing, so errors it causes would be
            // reported.
            if (f < 0 || size_t(f) >= kFaultMessages.size()) continue;
            // Each round removes at most one line, because the search stops at its first hit. One
            // fault therefore explains up to two lines, and a third is reported.
            for (int n = 0; n < 2; ++n) {
                bool any = false;
                for (const char *m : kFaultMessages[size_t(f)]) any = any || take(errors, m);
                if (!any) break;
            }
        }
        // One failed SDP send may explain one line of each wording, while a failed SRP request
        // below explains a single line.
        for (uint32_t i = 0; i < e.failed_sdp_sends; ++i) {
            take(errors, "Failed to send Sdp packet");
            take(errors, "Failed to send the packet");
        }
        for (uint32_t i = 0; i < e.failed_srp_sends; ++i)
            take(errors, "Failed to send Srp Request");
        for (const std::string &line : errors)
            flag(7, ev.t,
                 fmt::format("end {}: console line no injected fault explains: \"{}\"", ev.end,
                             line));
    } else {
        // Even damaged input must not drive the state machine with an event that its state does
        // not allow.
        for (const std::string &line : errors)
            if (contains(line, "Invalid event"))
                flag(7, ev.t, fmt::format("end {}: a corrupted packet made \"{}\"", ev.end, line));
    }
    stats_.faults_fired += e.faults.size();
    // Nothing from this call may carry over, or a fault injected here could excuse an error in the
    // next one. Deliveries still waiting for their result stay queued.
    e.faults.clear();
    e.failed_sdp_sends = e.failed_srp_sends = 0;
    e.accepted_in_call = false;
    e.accepted_link = -1;
    e.answered_link = -1;
}

void Oracles::feed(const Event &ev) {
    if (ev.t < now_) flag(0, ev.t, fmt::format("event at {} ms after one at {} ms", ev.t, now_));
    // After an event out of order the clock keeps the later time, so the following events are
    // judged against the true maximum.
    now_ = std::max(now_, ev.t);
    // Must come before the event is applied; otherwise a late packet would renew the deadline and
    // hide the timeout that never came.
    check_deadlines(ev.t);
    // This and the finish event concern the whole run, so they are handled before the end number
    // is checked.
    if (ev.kind == Kind::faults_over) {
        faults_over_ = int64_t(ev.t);
        return;
    }
    if (ev.kind == Kind::finish) {
        finish(ev);
        return;
    }
    if (ev.end >= ends_.size()) return;
    EndModel &e = ends_[ev.end];
    LinkModel *l = link(ev);
    const uint64_t dead = uint64_t(cfg_.multiplier);
    switch (ev.kind) {
    case Kind::sent:
        if (!l) break;
        ++l->sent;
        // Failed sends stay in the sent count and are subtracted when finish() balances the link.
        if (ev.b) ++l->send_failed;
        if (ev.a == SDP_PKT_TYPE_SDP) {
            ++l->sdp_sent;
            ++e.tot[0];
            if (ev.b) ++e.failed_sdp_sends;
            // The TX event applies even when the send failed, as the model counts the attempt.
            apply(ev.end, uint32_t(ev.link), SDP_EVENT_TX, ev.t);
        } else if (ev.a == SDP_PKT_TYPE_SRP_REQUEST) {
            ++l->srp_req_sent;
            ++e.tot[2];
            if (ev.b) ++e.failed_srp_sends;
            if (!l->requesting) {
                flag(3, ev.t,
                     fmt::format("end {} link {}: request sent while no request runs", ev.end,
                                 ev.link));
            } else {
                // Requests must go out on the exact millisecond. With a period of 1000 and a start
                // at 0 they are due at 1000, 3000 and 6000, since the gap grows by one period
                // after each successful send.
                if (ev.t != l->next_send)
                    flag(3, ev.t,
                         fmt::format("end {} link {}: request sent at {} ms, due at {} ms "
                                     "(started at {} ms)",
                                     ev.end, ev.link, ev.t, l->next_send, l->req_start));
                // A failed send keeps the gap as it was: if the one at 1000 fails, the next is due
                // at 2000 instead of 3000.
                if (!ev.b) l->gap += cfg_.srp_period_ms;
                // Counted from the actual send time, so one late request does not make all later
                // ones look late.
                l->next_send = ev.t + l->gap;
            }
        }
        break;
    case Kind::dropped:
        if (l) ++l->dropped;
        break;
    case Kind::duplicated:
        if (l) ++l->duplicated;
        break;
    case Kind::delivered:
        if (!l) break;
        ++l->delivered_in;
        // Held until the rx event brings the library's verdict; the accepted event in between
        // reads the interval from it.
        e.pending.push_back({ev.link, ev.a, ev.b, ev.c != 0});
        break;
    case Kind::accepted: {
        if (!l) break;
        e.accepted_in_call = true;
        e.accepted_link = ev.link;
        // The packet is still at the front here, since close_call() removes it only afterwards.
        // Its own interval sets the dead time, with the configured one as fallback.
        int64_t interval = e.pending.empty() ? cfg_.interval_ms : e.pending.front().interval;
        apply(ev.end, uint32_t(ev.link), SDP_EVENT_RX, ev.t);
        if (!l->enabled) break;  // a disabled interface arms no dead timer
        if (l->deadline >= 0) {
            // Earlier deadlines were already cleared by check_deadlines(), so what is caught here
            // is a tie: at the deadline itself the timeout must win over the packet.
            if (l->deadline <= int64_t(ev.t))
                flag(1, ev.t,
                     fmt::format("end {} link {}: packet accepted at {} ms although its dead "
                                 "timer was due at {} ms",
                                 ev.end, ev.link, ev.t, l->deadline));
            // A window runs from one accepted packet to the next or to a timeout. Those closed
            // before the faults end are also counted apart, for the loss figures.
            ++stats_.windows;
            if (faults_over_ < 0) ++stats_.loss_windows;
        }
        l->last_interval = uint32_t(interval);
        // The interval times the multiplier: a packet at 5000 with interval 1000 and multiplier 3
        // must be followed by another before 8000.
        l->deadline = int64_t(ev.t + uint64_t(interval) * dead);
        l->window_start = ev.t;
        // A link that is already dark starts its window as cut; a cut beginning later sets the
        // same mark.
        l->cut_in_window = l->cut_since >= 0;
        heap_.push_back({l->deadline, {ev.end, uint32_t(ev.link)}});
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
        break;
    }
    case Kind::timeout:
        if (!l) break;
        // The timeout must match to the millisecond; a cleared deadline is -1 and so can never
        // match.
        if (l->deadline != int64_t(ev.t))
            flag(1, ev.t,
                 l->deadline < 0
                     ? fmt::format("end {} link {}: timeout at {} ms with no dead timer running",
                                   ev.end, ev.link, ev.t)
                     : fmt::format("end {} link {}: timeout at {} ms, due at {} ms (last accepted "
                                   "packet at {} ms)",
                                   ev.end, ev.link, ev.t, l->deadline, l->window_start));
        ++stats_.windows;
        ++stats_.timeouts;
        if (l->deadline == int64_t(ev.t)) ++stats_.expected_timeouts;
        if (faults_over_ < 0) ++stats_.loss_windows, ++stats_.loss_timeouts;
        // A timeout is false when no cut touched its window. Detection time is taken only while
        // the link is still dark: cut at 5200, timeout at 8000 gives 2800 ms. A cut that is
        // already over counts as neither.
        if (!l->cut_in_window) ++stats_.false_timeouts;
        else if (l->cut_since >= 0) stats_.detect_ms.push_back(ev.t - uint64_t(l->cut_since));
        l->deadline = -1;
        apply(ev.end, uint32_t(ev.link), SDP_EVENT_TIMEOUT, ev.t);
        break;
    case Kind::state:
        if (!l) break;
        // The event that caused the change must have been fed first, as the model's state is
        // compared as it stands now.
        if (uint32_t(ev.a) != l->state)
            flag(2, ev.t,
                 fmt::format("end {} link {}: state {} reported, the state machine gives {}",
                             ev.end, ev.link, ev.a, l->state));
        break;
    case Kind::added:
        if (!l) break;
        l->exists = ev.a != 0;
        l->srp = ev.b != 0;
        l->state = l->exists ? uint32_t(SDP_STATE_INIT) : uint32_t(SDP_STATE_NONE);
        break;
    case Kind::enabled:
        if (l) l->enabled = true;
        break;
    case Kind::srp_start:
        if (!l) break;
        // Failed starts are counted too, but a nonzero result opens no request, so a later send on
        // the link would be flagged.
        ++stats_.srp_started;
        l->requesting = ev.a == 0;
        l->req_start = ev.t;
        l->gap = cfg_.srp_period_ms;
        l->next_send = ev.t + l->gap;
        break;
    case Kind::srp_stop:
        if (!l) break;
        // Only a stop that follows an answer counts as answered and adds to the response times;
        // any other stop just ends the request.
        if (e.answered_link == ev.link) {
            e.answered_link = -1;
            ++stats_.srp_answered;
            stats_.srp_ms.push_back(ev.t - l->req_start);
        }
        l->requesting = false;
        break;
    case Kind::srp_answer:
        // An answer on a link with no request running is ignored, so close_call() expects no stop
        // for it.
        if (l && l->requesting) e.answered_link = ev.link;
        break;
    case Kind::path_place:
    case Kind::path_release: {
        if (!l) break;
        int p = port_index(e, ev.a);
        if (p < 0) {
            flag(4, ev.t, fmt::format("end {}: unknown host port 0x{:x}", ev.end, ev.a));
            break;
        }
        // Use counts follow the pins: a one-hop port is pinned to its
        // uplink; a two-hop port counts a use on the far end it crosses,
        // which is pinned on its first use and freed when its uses are gone.
        size_t pi = size_t(p);
        if (ev.kind == Kind::path_place) {
            if (e.port_uplink[pi] >= 0)
                flag(4, ev.t, fmt::format("end {}: host port 0x{:x} placed twice", ev.end, ev.a));
            e.port_uplink[pi] = ev.link;
            e.port_shared[pi] = ev.c;
            ++l->on_uplink;
            if (ev.c < 0) {
                ++l->pinned;
            } else {
                // The pair holds the number of uses and the uplink pinned. Two ports crossing far
                // end 7 to uplink 0 pin it once; releasing the first leaves the pin, releasing the
                // second removes it.
                auto &h = e.shared[ev.c];
                if (h.first++ == 0) {
                    h.second = ev.link;
                    ++l->pinned;
                }
            }
        } else {
            if (e.port_uplink[pi] != ev.link)
                flag(4, ev.t,
                     fmt::format("end {}: host port 0x{:x} released from uplink {} it does "
                                 "not use",
                                 ev.end, ev.a, ev.link));
            // The release is undone on the uplink the model remembers, not the one in the event,
            // so the counts stay consistent after a mismatch has been flagged.
            if (e.port_uplink[pi] >= 0) {
                LinkModel &was = e.links[size_t(e.port_uplink[pi])];
                // The counts are tested before they are lowered so that a bad sequence of events
                // cannot wrap them below zero.
                if (was.on_uplink) --was.on_uplink;
                if (e.port_shared[pi] < 0) {
                    if (was.pinned) --was.pinned;
                } else {
                    auto &h = e.shared[e.port_shared[pi]];
                    if (h.first <= 1) {
                        if (h.first == 1 && h.second >= 0 && e.links[size_t(h.second)].pinned)
                            --e.links[size_t(h.second)].pinned;
                        h = {0, -1};
                    } else {
                        --h.first;
                    }
                }
            }
            e.port_uplink[pi] = -1;
            e.port_shared[pi] = -1;
            // Moves are counted at the release, so a first placement is not one.
            ++stats_.path_moves;
        }
        // Compared after the change, and with the pins rather than the ports: two ports sharing
        // one far end give a use count of 1.
        if (uint64_t(ev.b) != l->pinned)
            flag(4, ev.t,
                 fmt::format("end {} uplink {}: use count {}, {} ports are pinned to it", ev.end,
                             ev.link, ev.b, l->pinned));
        break;
    }
    case Kind::path_fail:
        flag(4, ev.t,
             fmt::format("end {}: no path from host port 0x{:x} to uplink {} ({})", ev.end, ev.a,
                         ev.link, ev.b));
        break;
    case Kind::console:
        // Matches at the start of the line only; other console output is not judged.
        if (ev.text.rfind("Err:", 0) == 0) e.errors.push_back(ev.text);
        break;
    case Kind::fault: e.faults.push_back(ev.a); break;
    case Kind::rx: close_call(ev, true); break;
    case Kind::done: close_call(ev, false); break;
    case Kind::reply_end: check_paths(ev.end, ev.t); break;
    case Kind::cut:
        if (!l) break;
        if (ev.a) {
            l->cut_since = int64_t(ev.t);
            l->cut_in_window = true;
        } else {
            // The window keeps its cut mark when the link comes back, because packets lost during
            // the cut can still lead to a timeout.
            l->cut_since = -1;
        }
        break;
    case Kind::counters:
        if (!l) break;
        if (uint32_t(ev.a) != l->state)
            flag(2, ev.t,
                 fmt::format("end {} link {}: final state {}, the state machine gives {}", ev.end,
                             ev.link, ev.a, l->state));
        if (uint64_t(ev.b) != l->sdp_sent || uint64_t(ev.c) != l->sdp_accepted ||
            uint64_t(ev.d) != l->srp_req_sent || uint64_t(ev.e) != l->srp_accepted)
            flag(5, ev.t,
                 fmt::format("end {} link {}: library counts SDP sent {} received {}, SRP "
                             "sent {} received {}; the conductor saw {} {} {} {}",
                             ev.end, ev.link, ev.b, ev.c, ev.d, ev.e, l->sdp_sent, l->sdp_accepted,
                             l->srp_req_sent, l->srp_accepted));
        break;
    case Kind::totals:
        if (uint64_t(ev.a) != e.tot[0] || uint64_t(ev.b) != e.tot[1] ||
            uint64_t(ev.c) != e.tot[2] || uint64_t(ev.d) != e.tot[3])
            flag(5, ev.t,
                 fmt::format("end {}: library totals {} {} {} {}, the conductor saw {} {} {} {}",
                             ev.end, ev.a, ev.b, ev.c, ev.d, e.tot[0], e.tot[1], e.tot[2],
                             e.tot[3]));
        break;
    case Kind::paths: {
        stats_.ports += uint64_t(ev.b);
        stats_.ports_with_path += uint64_t(ev.a);
        bool any_uplink = false;
        for (const LinkModel &k : e.links) any_uplink = any_uplink || k.exists;
        // Time for links to recover before every port must have a path: interval 1000 and
        // multiplier 3 give 6000 + 2000 = 8000 ms after the faults end. An end where no uplink was
        // added is excused.
        uint64_t settle = 2ull * cfg_.interval_ms * cfg_.multiplier + 2ull * cfg_.interval_ms;
        if (any_uplink && ev.a != ev.b && faults_over_ >= 0 &&
            ev.t >= uint64_t(faults_over_) + settle)
            flag(4, ev.t,
                 fmt::format("end {}: {} of {} host ports have a path {} ms after the faults "
                             "ended",
                             ev.end, ev.a, ev.b, ev.t - uint64_t(faults_over_)));
        break;
    }
    case Kind::resources: {
        // Phase 0 is the baseline taken before start, and later phases are judged against it, so
        // it must be fed first.
        if (ev.a == 0) {
            e.res_timers = ev.b;
            e.res_blocks = ev.c;
            break;
        }
        uint64_t sdp = 0, srp = 0;
        for (const LinkModel &k : e.links) sdp += k.exists, srp += k.srp;
        if (ev.a == 1) {
            // An upper bound, as not every timer need exist at this moment. With a baseline of 1,
            // four SDP and four SRP interfaces allow 1 + 8 + 4 = 13.
            if (uint64_t(ev.b) > uint64_t(e.res_timers) + 2 * sdp + srp)
                flag(6, ev.t,
                     fmt::format("end {}: {} timers for {} SDP and {} SRP interfaces", ev.end, ev.b,
                                 sdp, srp));
            // Blocks must match exactly: one per instance and one for the ring, so four SDP and
            // four SRP interfaces add 9 to the baseline. They are compared only when d is set.
            if (ev.d && uint64_t(ev.c) != uint64_t(e.res_blocks) + sdp + srp + 1)
                flag(6, ev.t,
                     fmt::format("end {}: {} library blocks for {} SDP and {} SRP interfaces "
                                 "and a ring",
                                 ev.end, ev.c, sdp, srp));
        } else if (ev.b != e.res_timers || (ev.d && ev.c != e.res_blocks)) {
            // After teardown both figures must be back at the baseline; a difference either way is
            // reported.
            flag(6, ev.t,
                 fmt::format("end {}: {} timers and {} blocks after teardown, {} and {} "
                             "before start",
                             ev.end, ev.b, ev.c, e.res_timers, e.res_blocks));
        }
        break;
    }
    case Kind::in_flight:
        if (l) l->in_flight = uint64_t(ev.a);
        break;
    default: break;
    }
}

void Oracles::finish(const Event &ev) {
    // One millisecond more turns the strict comparison into one that includes deadlines falling
    // exactly on the finish time.
    check_deadlines(ev.t + 1);
    for (uint32_t end = 0; end < ends_.size(); ++end) {
        for (uint32_t k = 0; k < ends_[end].links.size(); ++k) {
            const LinkModel &out = ends_[end].links[k];
            // A link with no peer entry has no receiving side to compare with and is left out.
            if (end >= cfg_.peer.size() || k >= cfg_.peer[end].size()) continue;
            auto [pe, pl] = cfg_.peer[end][k];
            if (pe >= ends_.size() || pl >= ends_[pe].links.size()) continue;
            const LinkModel &in = ends_[pe].links[pl];
            // Each packet that went out, copies included, must be accounted for. With 10 sent, 1
            // failed and 2 copies, 11 were on the wire, which 8 delivered, 2 dropped and 1 in
            // flight explain. The in_flight events must therefore come before finish.
            uint64_t on_wire = out.sent - out.send_failed + out.duplicated;
            uint64_t accounted = in.delivered_in + out.dropped + out.in_flight;
            if (on_wire != accounted)
                flag(5, ev.t,
                     fmt::format("end {} link {} to end {}: {} sent and {} copies, {} "
                                 "delivered, {} dropped, {} in flight",
                                 end, k, pe, out.sent - out.send_failed, out.duplicated,
                                 in.delivered_in, out.dropped, out.in_flight));
        }
    }
}

}  // namespace varize::sim
