// One end of the demo (the satellite or its parent switch), run in a child
// process of its own so that it has its own copy of the library's
// process-wide records.  The conductor sends it commands; each reply holds
// what the end sent and reported meanwhile, and its next timer deadline.
#ifndef VARIZE_TOOLS_DEMO_END_H
#define VARIZE_TOOLS_DEMO_END_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "shared/card_info.h"

namespace varize::demo {

enum class Role { satellite, parent };

struct LinkPlan {
    uint32_t sat_if;  // the satellite's fabric uplink
    uint32_t par_if;  // the parent switch's port at the other end
};

struct EndConfig {
    Role role;
    std::string name;
    std::vector<LinkPlan> links;
    uint32_t interval_ms;
    uint32_t multiplier;
    uint32_t srp_period_ms;
    size_t hold_link;     // the parent holds back the answers on this link...
    uint32_t hold_count;  // ...this many times
    uint32_t start_sec;   // simulated time of day at virtual time 0
    CardInfo card;        // the satellite's card
    uint32_t module_no;
};

// Serves commands on channel until told to quit, then ends the process.
[[noreturn]] void serve_end(const EndConfig &config, engine::Channel &channel);

}  // namespace varize::demo

#endif
