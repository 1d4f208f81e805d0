// What a run exercised: each fault event that hit a link, counted by its
// kind, the link's state at the satellite when it hit, and the stage of
// the satellite's SRP request on that link.  A sweep adds the runs up, so
// it shows which pairs it never reached.
#ifndef VARIZE_TOOLS_SIM_COVERAGE_H
#define VARIZE_TOOLS_SIM_COVERAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/transport.h"
#include "sim/events.h"

namespace varize::sim {

using engine::Json;

class Coverage {
public:
    // Follows the satellites' states and requests.
    void feed(const Event &ev);
    // A fault event of this kind hit the link that is link of end (the
    // satellite's side).
    void hit(const char *kind, uint32_t end, int32_t link);
    // {"state": {KIND: {STATE: N}}, "srp": {KIND: {STAGE: N}}}
    Json to_json() const;

private:
    struct Side {
        uint32_t state = 0;
        int stage = 0;  // index into the stage names
        uint32_t sends = 0;
    };
    Side &side(uint32_t end, int32_t link);
    std::vector<std::vector<Side>> sides_;  // [end][link], grown as met
    std::map<std::string, std::map<std::string, uint64_t>> by_state_, by_stage_;
};

// A sweep's matrix: the runs' added up.
void add_coverage(Json &sum, const Json &run);
// The report's rows, one per fault kind; empty when nothing was hit.
std::string coverage_text(const Json &sum);

}  // namespace varize::sim

#endif
