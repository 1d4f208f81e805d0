// One simulated fabric run: parents and satellites as end processes, the
// links between them with their faults, the oracles judging it.
#ifndef VARIZE_TOOLS_SIM_FABRIC_H
#define VARIZE_TOOLS_SIM_FABRIC_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shared/card_info.h"
#include "engine/timing_options.h"
#include "engine/transport.h"
#include "sim/fault_pick.h"
#include "sim/oracle.h"

namespace varize::sim {

using engine::Json;

// What can go wrong on one link; every field has a command-line option and
// a per-link override.
struct LinkFaults {
    double loss = 0;           // per packet and direction
    uint32_t delay_ms = 1;     // least delay
    uint32_t jitter_ms = 0;    // extra delay, uniform in [0, jitter]
    double duplicate = 0;      // a second copy, with a delay of its own
    double corrupt = 0;        // one to three bytes changed
    uint32_t flap_up_s = 0;    // mean time between cuts (0: no flaps)
    uint32_t flap_down_s = 0;  // mean length of a cut
    double one_way = 0;        // share of cuts that darken one direction only
};

constexpr uint32_t kDefaultDuration = 600, kMaxDuration = 30 * 86400;
constexpr uint32_t kDefaultInterval = 1000, kDefaultMultiplier = 3, kMaxMultiplier = 1000;

struct SimOptions : engine::TimingOptions {
    SimOptions()
        : engine::TimingOptions{"", kDefaultDuration, kDefaultInterval, kDefaultMultiplier} {}
    uint32_t parents = 1;
    uint32_t satellites = 4;
    uint32_t srp_period_ms = 1000;
    LinkFaults faults;
    std::map<uint32_t, LinkFaults> link_faults;  // by link number, from 1
    std::vector<std::string> link_overrides;     // as given, for the replay command
    uint32_t tod_offset_s = 0;                   // each end's clock off by up to this, either way
    double answer_drop = 0;
    double send_fail = 0;
    double service_fail = 0;
    uint32_t quiet_s = 0;  // faults end this long before the run does (0: what it takes)
    // A fault of the simulated hosts, to see the oracles catch it: every
    // satellite leaves out its report of every Nth packet its handler got.
    uint32_t host_fault = 0;
    // Share of an end's timer runs after which it disables SDP on one of
    // its links, or enables it again.
    double toggle = 0;
    bool trace = false;
    std::string pcap;
    bool swarm = false;  // a sweep draws each seed's faults (sim/swarm.h)
    FaultPick pick;              // which fault events happen (sim/fault_pick.h)
    bool record_faults = false;  // the report names every fault event that happened
    bool plant_break = false;    // a break planted for the shrinker's test
    std::string html;            // the run's timeline page (sim/timeline.h)
};

struct RunResult {
    uint64_t seed = 0;
    bool passed = false;
    std::string failure;  // the text printed for a failed run
    Json report;          // figures of the run
};

// Checks the options; an empty text when they make sense.
std::string check_options(const SimOptions &o, const CardInfo &card);
// The quiet time at the end that the options imply.
uint32_t quiet_seconds(const SimOptions &o);
// The command that replays a seed with every option spelt out.
std::string replay_command(const SimOptions &o, uint64_t seed, bool trace);

// Runs one seed; trace lines (with o.trace) go to standard output.
RunResult run_seed(const SimOptions &o, const CardInfo &card, uint64_t seed);

}  // namespace varize::sim

#endif
