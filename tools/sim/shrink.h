// Shrinking a failing seed: the fewest fault events, fault kinds,
// satellites and seconds that still break the oracle it broke, found by
// running the seed again and again (delta debugging over its fault events).
#ifndef VARIZE_TOOLS_SIM_SHRINK_H
#define VARIZE_TOOLS_SIM_SHRINK_H

#include <cstdint>
#include <functional>
#include <string>

#include "shared/card_info.h"
#include "sim/fabric.h"

namespace varize::sim {

struct Shrunk {
    bool failed = false;  // the seed failed to begin with
    int oracle = 0;       // the oracle it breaks (0: the run itself failed)
    SimOptions options;   // the smallest run found
    size_t events_before = 0, events_kept = 0;
    unsigned runs = 0;    // runs it took
    std::string failure;  // the smallest run's failure text
};

// reread puts the per-link overrides in again after the faults changed.
Shrunk shrink(const SimOptions &o, const CardInfo &card, uint64_t seed,
              const std::function<void(SimOptions &)> &reread);
std::string shrink_text(const SimOptions &given, uint64_t seed, const Shrunk &s);

}  // namespace varize::sim

#endif
