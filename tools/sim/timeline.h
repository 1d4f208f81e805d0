// One run as a picture: `varize sim --html FILE` writes a page with a lane
// per link, its state over virtual time at the satellite (upper half) and
// at the parent (lower half), and marks for hellos lost, cuts, timeouts,
// SRP requests and answers, path moves and oracle breaks.  The page is
// whole in itself (no fetch) and zooms by time.
#ifndef VARIZE_TOOLS_SIM_TIMELINE_H
#define VARIZE_TOOLS_SIM_TIMELINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "sim/events.h"

namespace varize::sim {

using engine::Json;

class Timeline {
public:
    // links: how many; each named as the report numbers them, from 1.
    explicit Timeline(size_t links) : lanes_(links) {}
    // An event of one side of link no (side 0: the satellite, 1: the parent).
    void feed(const Event &ev, size_t no, int side);
    void violation(uint64_t t, int oracle, const std::string &what);
    std::string html(const std::string &title, uint64_t end_ms) const;

private:
    struct Lane {
        std::vector<std::pair<uint64_t, uint32_t>> state[2];  // (t, state) per side
        std::vector<std::pair<uint64_t, int>> marks;          // (t, mark kind)
    };
    std::vector<Lane> lanes_;
    Json breaks_ = Json::array();
};

}  // namespace varize::sim

#endif
