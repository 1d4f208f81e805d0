// The options the demo and the simulator share: the card, how long to run
// and the SDP timing, each with its bounds.  The interval's bounds are the
// library's; the multiplier's and the duration's are each tool's own.
#ifndef VARIZE_TOOLS_ENGINE_TIMING_OPTIONS_H
#define VARIZE_TOOLS_ENGINE_TIMING_OPTIONS_H

#include <cstdint>
#include <string>

#include "varize.h"

namespace CLI {
class App;
}

namespace varize::engine {

constexpr uint32_t kMinInterval = SDP_MIN_TX_INTERVAL;
constexpr uint32_t kMaxInterval = SDP_MAX_TX_INTERVAL;

struct TimingOptions {
    std::string card;
    uint32_t duration_s = 0;
    uint32_t interval_ms = 0;
    uint32_t multiplier = 0;
};

// What a tool allows and says about them in its help.
struct TimingLimits {
    uint32_t max_duration_s;
    uint32_t max_multiplier;
    std::string card_help, duration_help, interval_help, multiplier_help;
};

// --card, --duration, --interval and --multiplier, in that order.
void add_timing_options(CLI::App &sub, TimingOptions &o, const TimingLimits &limits);

}  // namespace varize::engine

#endif
