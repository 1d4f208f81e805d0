// One end of a simulated fabric, a satellite or a parent switch, run in a
// child process of its own (engine::EndProcesses).  It runs the workload a
// real host would: SDP on every link; a satellite starts an SRP request on
// a link when it becomes CONNECTED and stops it on the answer or when the
// link times out, and keeps its host ports on connected uplinks (each on
// its home uplink when that is up); a parent answers every request with
// srp_send_response unless told to drop a share of them.  It reports, as
// events, what a host sees: accepted packets, timeouts, states, SRP starts,
// stops and answers, path moves, console lines, the host-service failures
// it injected, and at the end the library's counters and its resources.
#ifndef VARIZE_TOOLS_SIM_SIM_END_H
#define VARIZE_TOOLS_SIM_SIM_END_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "shared/card_info.h"
#include "sim/fault_pick.h"
#include "sim/events.h"

namespace varize::sim {

struct EndLink {
    uint32_t local_if;
    uint32_t peer_if;
    size_t home_of = 0;  // satellite: which host ports call this uplink home
};

struct SimEndConfig {
    bool satellite = true;
    uint32_t number = 0;  // counted from 1 among its kind
    std::vector<EndLink> links;
    uint32_t interval_ms = 0;
    uint32_t multiplier = 0;
    uint32_t srp_period_ms = 0;
    uint32_t start_sec = 0;   // time of day at virtual time 0, this end's offset included
    uint64_t seed = 0;        // this end's own stream
    double answer_drop = 0;   // parent: share of requests left unanswered
    double send_fail = 0;     // share of send_pkt calls that fail
    double service_fail = 0;  // share of library calls with a timer or allocation failure armed
    uint32_t host_fault = 0;  // satellite: every Nth accepted packet goes unreported
    double toggle = 0;        // share of timer runs after which a link's SDP is disabled or enabled
    CardInfo card;            // satellite: its card (loaded before the fork)
    uint32_t end = 0;         // its number in the fabric, as fault events name it
    FaultPick pick;           // which of its fault events happen
};

[[noreturn]] void serve_sim_end(const SimEndConfig &config, engine::Channel &channel);

// What an end reports are records (engine/records.h): a packet it sent
// (flags kSendFailed when its send_pkt was made to fail), an event
// (sim/events.h), or the mark that a delivery starts (kDeliveryMarker).

}  // namespace varize::sim

#endif
