// The simulator's oracles.  They judge a run from what the conductor saw:
// the packets it carried (sent, dropped, delivered, with the bytes' header
// as delivered) and the events the ends reported (accepted packets,
// timeouts, states, SRP starts and stops, path moves, console lines,
// injected failures, counters, resources), never from the library's
// internals.  Events come in the order the conductor handled them, with
// non-decreasing times.  Each oracle is one checker (sim/checkers.h):
//
//   1 SDP receipt   a packet is accepted, with the record and result the
//                   model of an end gives (sim/model_sdp.h), exactly when the
//                   rules accept it; a link times out exactly dead-interval
//                   ms (the interval in the header of the last packet it
//                   accepted, times the multiplier) after that packet, only
//                   then, once per silence
//   2 link states   every reported state equals the oracle's own state
//                   machine driven by the sends, accepts and timeouts
//   3 SRP           a request's sends follow its start by B, then gaps of
//                   2B, 3B... (a failed send repeats its gap), none missed,
//                   none after a stop, each with the bytes the rules give
//                   (sim/model_srp.h), as a parent's answer; an accepted
//                   answer stops it in the same call
//   4 paths         after every reply each host port with a path uses a
//                   CONNECTED uplink of its satellite and the use counts
//                   match
//   5 conservation  a self-check of the simulator's own counts: per link
//                   direction, sent = delivered + dropped + in flight; and
//                   the library's counters equal the conductor's
//   6 resources     timers and library blocks back to where they started at
//                   teardown; within bounds at the steady state
//   7 console       the errors and warnings of an SDP packet's receipt are
//                   the model's; elsewhere no "Err:" line that an injected
//                   fault does not explain
//   8 liveness      once the faults are long over, every link is CONNECTED,
//                   every host port has a path and every request sent since
//                   has been answered
//
// Failures the ends injected (a failing timer service, allocation or
// send) and corrupted deliveries each explain a fixed set of messages and
// effects, and no more.
#ifndef VARIZE_TOOLS_SIM_ORACLE_H
#define VARIZE_TOOLS_SIM_ORACLE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/events.h"

namespace varize::sim {

struct OracleConfig {
    uint32_t multiplier = 10;
    uint32_t srp_period_ms = 0;
    uint32_t interval_ms = 0;     // what every end advertises
    bool corruption = false;      // corrupted deliveries may explain receive errors
    std::vector<bool> satellite;  // per end
    std::vector<uint32_t> links;  // per end
    std::vector<uint32_t> ports;  // per end: host ports of a satellite
    std::vector<uint32_t> start_sec;  // per end: its time of day at virtual time 0
    std::vector<std::vector<uint32_t>> local_if;  // per end: each link's ifindex
    uint32_t max_delay_ms = 0;  // the longest a packet takes on any link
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
    Oracles(Oracles &&) noexcept;
    Oracles &operator=(Oracles &&) noexcept;
    ~Oracles();
    void feed(const Event &ev);
    const std::vector<Violation> &violations() const;
    const OracleStats &stats() const;

private:
    struct Judge;  // stays where it is: the checkers refer into it
    std::unique_ptr<Judge> j_;
};

}  // namespace varize::sim

#endif
