// Swarm testing: each seed of a sweep turns on a subset of the fault kinds
// the options give, each at a rate of its own up to the one given, since
// all faults at once mask one another (flaps keep resetting what loss
// would break).  A seed's draw is a function of the seed alone, and the
// options it yields are what the replay command spells out.
#ifndef VARIZE_TOOLS_SIM_SWARM_H
#define VARIZE_TOOLS_SIM_SWARM_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fabric.h"

namespace varize::sim {

// The fault kinds the options turn on, in a fixed order.
std::vector<std::string> fault_kinds(const SimOptions &o);
// Whether a sweep with these options draws per seed: two kinds or more,
// and not the independent-loss case the analytic check needs as given.
bool swarm_applies(const SimOptions &o);
// The options of one seed: each kind on with chance one half (one at least),
// at the given rate, half or a quarter of it; the kinds left on.  Per-link
// overrides are kept as text: the caller reads them against the new base.
SimOptions swarm_draw(const SimOptions &o, uint64_t seed, std::vector<std::string> &on);
// Turns one kind off (a name fault_kinds gives); false for no such kind.
bool kind_off(SimOptions &o, const std::string &kind);
// The report's line: in how many of the seeds each kind was on.
std::string swarm_text(const std::vector<std::string> &kinds, const std::vector<RunResult> &runs);
Json swarm_json(const std::vector<std::string> &kinds, const std::vector<RunResult> &runs);

}  // namespace varize::sim

#endif
