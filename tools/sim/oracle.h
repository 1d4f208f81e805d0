// The simulator's oracles.  They judge a run from what the conductor saw:
// the packets it carried (sent, dropped, delivered, with the bytes' header
// as delivered) and the events the ends reported (accepted packets,
// timeouts, states, SRP starts and stops, path moves, console lines,
// injected failures, counters, resources), never from the library's
// internals.  Events come in the order the conductor handled them, with
// non-decreasing times.
//
//   1 dead timers   a link times out exactly dead-interval ms (the interval
//                   in the header of the last packet it accepted, times the
//                   multiplier) after that packet, only then, once per
//                   silence
//   2 link states   every reported state equals the oracle's own state
//                   machine driven by the sends, accepts and timeouts
//   3 SRP           a request's sends follow its start by B, then gaps of
//                   2B, 3B... (a failed send repeats its gap); none after a
//                   stop; an accepted answer stops it in the same call
//   4 paths         after every reply each host port with a path uses a
//                   CONNECTED uplink of its satellite and the use counts
//                   match; at the end, two dead intervals after the faults
//                   ended, every port has a path
//   5 conservation  per link direction: sent = delivered + dropped + in
//                   flight; the library's counters equal the conductor's
//   6 resources     timers and library blocks back to where they started at
//                   teardown; within bounds at the steady state
//   7 console       no "Err:" line that an injected fault does not explain
//
// Failures the ends injected (a failing timer service, allocation or
// send) and corrupted deliveries each explain a fixed set of messages and
// effects, and no more.
#ifndef VARIZE_TOOLS_SIM_ORACLE_H
#define VARIZE_TOOLS_SIM_ORACLE_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace varize::sim {

enum class Kind {
    sent,          // end, link sent: a type, b 1 when send_pkt failed
    dropped,       // sender end, link: a cause (DropCause)
    duplicated,    // sender end, link: one more copy in flight
    delivered,     // receiver end, link: a type, b header interval, c 1 when corrupted
    rx,            // end, link: a sdp_rx_pkt's result; closes a delivery
    done,          // end: closes any other library call
    accepted,      // end, link: the SDP handler got a packet
    timeout,       // end, link: the SDP handler was told of a silence
    state,         // end, link: a the state now
    added,         // end, link: a 1 when SDP is there, b 1 when SRP is
    enabled,       // end, link
    srp_start,     // end, link: a srp_start_request's result
    srp_stop,      // end, link
    srp_answer,    // end, link: a satellite took an answer
    answered,      // end, link: a parent answered (a 1: dropped it)
    path_place,    // end, link (uplink): a port ifindex, b the uplink's use count, c the
                   // shared far end of a two-hop path (dev * 256 + hif) or -1
    path_release,  // end, link: a port, b the use count after
    path_fail,     // end, link: a port, b result
    console,       // end: text
    fault,         // end: a ServiceFault that fired
    counters,      // end, link: a state, b SDP tx, c SDP rx, d SRP tx, e SRP rx
    totals,        // end: a SDP tx, b rx, c SRP tx, d rx
    paths,         // end: a ports with a path, b ports
    resources,     // end: a phase (0 start, 1 steady, 2 teardown), b timers, c blocks, d watched
    cut,           // receiver end, link: a 1 the direction goes dark, 0 it is back
    reply_end,     // end: the reply's items are all in
    faults_over,   // every fault has ended
    in_flight,     // sender end, link: a packets still in flight at the end
    finish,        // the run is over
};

enum DropCause { drop_loss = 0, drop_cut = 1, drop_send_failed = 2, drop_causes = 3 };

struct Event {
    uint64_t t = 0;
    Kind kind = Kind::done;
    uint32_t end = 0;
    int32_t link = -1;
    int64_t a = 0, b = 0, c = 0, d = 0, e = 0;
    std::string text;
};

std::string describe(const Event &ev);

struct OracleConfig {
    uint32_t multiplier = 10;
    uint32_t srp_period_ms = 0;
    uint32_t interval_ms = 0;     // what every end advertises
    bool corruption = false;      // corrupted deliveries may explain receive errors
    std::vector<bool> satellite;  // per end
    std::vector<uint32_t> links;  // per end
    std::vector<uint32_t> ports;  // per end: host ports of a satellite
    // Peer of each (end, link): end and link at the other side.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> peer;
};

struct Violation {
    int oracle = 0;
    std::string what;
    uint64_t t = 0;
};

// Figures for the report, gathered while judging.
struct OracleStats {
    uint64_t windows = 0;            // dead-timer windows that ran to their end or were renewed
    uint64_t timeouts = 0;           // seen
    uint64_t expected_timeouts = 0;  // deadlines the oracle saw come (met or missed)
    uint64_t false_timeouts = 0;     // timeouts with no cut toward the end during the window
    // Windows and timeouts that closed while the faults were still on: what
    // the analytic loss model describes.
    uint64_t loss_windows = 0, loss_timeouts = 0;
    std::vector<uint64_t> detect_ms;  // cut start to timeout
    std::vector<uint64_t> srp_ms;     // request start to its answer
    uint64_t srp_started = 0, srp_answered = 0;
    uint64_t path_moves = 0;  // releases
    uint64_t ports = 0, ports_with_path = 0;
    uint64_t faults_fired = 0;
};

class Oracles {
public:
    explicit Oracles(OracleConfig config);
    void feed(const Event &ev);
    const std::vector<Violation> &violations() const { return violations_; }
    const OracleStats &stats() const { return stats_; }

private:
    struct LinkModel {
        bool exists = false, srp = false, enabled = false;
        uint32_t state = 0;     // the oracle's own
        int64_t deadline = -1;  // dead timer, -1: not running
        uint64_t window_start = 0;
        bool cut_in_window = false;
        int64_t cut_since = -1;  // incoming direction dark since
        uint32_t last_interval = 0;
        // SRP requester
        bool requesting = false;
        uint64_t req_start = 0, next_send = 0, gap = 0;
        // conservation, this end as sender / as receiver
        uint64_t sent = 0, send_failed = 0, duplicated = 0, dropped = 0, in_flight = 0;
        uint64_t delivered_in = 0;
        uint64_t sdp_sent = 0, srp_req_sent = 0, sdp_accepted = 0, srp_accepted = 0;
        uint32_t on_uplink = 0;  // satellite: host ports using this uplink
        uint32_t pinned = 0;     // HIF-area ports pinned to it (its use count)
    };
    struct Delivery {
        int32_t link;
        int64_t type, interval;
        bool corrupted;
    };
    struct EndModel {
        std::vector<LinkModel> links;
        std::deque<Delivery> pending;  // delivered, not yet closed by rx
        std::vector<int32_t> port_uplink;
        std::vector<int64_t> port_if;
        std::vector<int64_t> port_shared;  // far end its path crosses, -1: one hop
        // Far ends of internal links: uses, and the uplink each is pinned to.
        std::map<int64_t, std::pair<uint32_t, int32_t>> shared;
        // the call in progress
        std::vector<std::string> errors;
        std::vector<int64_t> faults;
        uint32_t failed_sdp_sends = 0, failed_srp_sends = 0;
        bool accepted_in_call = false;
        int32_t accepted_link = -1;
        int32_t answered_link = -1;  // an answer taken, its stop still due
        int64_t res_timers = -1, res_blocks = -1;
        uint64_t tot[4] = {};
        int64_t reported_tot[4] = {-1, -1, -1, -1};
        bool adds_seen = false;
    };

    void flag(int oracle, uint64_t t, std::string what);
    LinkModel *link(const Event &ev);
    void check_deadlines(uint64_t t);
    void close_call(const Event &ev, bool delivery);
    void apply(uint32_t end, uint32_t link, uint32_t event, uint64_t t);
    void check_paths(uint32_t end, uint64_t t);
    void finish(const Event &ev);
    int port_index(EndModel &e, int64_t port_if);

    OracleConfig cfg_;
    std::vector<EndModel> ends_;
    std::vector<Violation> violations_;
    OracleStats stats_;
    // Running dead timers by deadline, re-checked when time has passed them.
    std::vector<std::pair<int64_t, std::pair<uint32_t, uint32_t>>> heap_;
    int64_t faults_over_ = -1;
    uint64_t now_ = 0;
};

}  // namespace varize::sim

#endif
