// The SDP link states by name, as every host output shows them.
#ifndef VARIZE_TOOLS_LINK_STATE_H
#define VARIZE_TOOLS_LINK_STATE_H

#include <cstdint>

#include "varize.h"

namespace varize {

inline const char *state_name(uint32_t state) {
    switch (state) {
    case SDP_STATE_NONE: return "NONE";
    case SDP_STATE_INIT: return "INIT";
    case SDP_STATE_TX_ONLY: return "TX_ONLY";
    case SDP_STATE_RX_ONLY: return "RX_ONLY";
    case SDP_STATE_CONNECTED: return "CONNECTED";
    default: return "?";
    }
}

}  // namespace varize

#endif
