/*
 * Moves an interface's link state by one table lookup per event. Sending and receiving each add
 * one half of the link, in either order, and a timeout takes the receive half away again. Only the
 * state field is written here; timers and counters are left to the callers.
 */
#include <array>

#include "debug/report.h"
#include "debug/stages.h"
#include "sdp/sdp_internal.h"

namespace {

// The next state for each (state, event) pair; INVALID pairs are reported
// and leave the state alone.
constexpr uint32_t INVALID = 0xFFFFFFFFu;
constexpr size_t NUM_STATES = SDP_STATE_CONNECTED + 1;
constexpr size_t NUM_EVENTS = SDP_EVENT_TIMEOUT + 1;  // event 0 is never valid

using Row = std::array<uint32_t, NUM_EVENTS>;
// Rows and columns are found by position, so their order must follow the numeric values of the
// states and events. An entry left out would become 0, not INVALID, and pass as a valid move.
constexpr std::array<Row, NUM_STATES> next_state_table = {{
    //            (0)      CREATE          TX                   RX                   TIMEOUT
    /* NONE */ {{INVALID, SDP_STATE_INIT, INVALID, INVALID, INVALID}},
    /* INIT */ {{INVALID, INVALID, SDP_STATE_TX_ONLY, SDP_STATE_RX_ONLY, INVALID}},
    /* TX_ONLY */ {{INVALID, INVALID, SDP_STATE_TX_ONLY, SDP_STATE_CONNECTED, INVALID}},
    /* RX_ONLY */ {{INVALID, INVALID, SDP_STATE_CONNECTED, SDP_STATE_RX_ONLY, SDP_STATE_INIT}},
    /* CONNECTED */
    {{INVALID, INVALID, SDP_STATE_CONNECTED, SDP_STATE_CONNECTED, SDP_STATE_TX_ONLY}},
}};

static_assert(next_state_table[SDP_STATE_NONE][SDP_EVENT_CREATE] == SDP_STATE_INIT,
              "only creation leaves the zeroed state");
static_assert(next_state_table[SDP_STATE_CONNECTED][SDP_EVENT_TIMEOUT] == SDP_STATE_TX_ONLY,
              "a silent peer drops a connected link to transmit-only");

}  // namespace

void sdp_next_state(sdp_inst *inst, uint32_t event) {
    uint32_t next = INVALID;
    // Both bounds are tested before indexing, so an out-of-range state or event ends in the same
    // report as an INVALID pair. Example: CONNECTED goes to TX_ONLY on TIMEOUT, and a second
    // TIMEOUT there is refused.
    if (inst->state < NUM_STATES && event < NUM_EVENTS) next = next_state_table[inst->state][event];
    if (next == INVALID) {
        report_error("%s: Invalid event %d while in %d state\n", stage::sdp_next_state, int(event),
                     int(inst->state));
        return;
    }
    inst->state = next;
}
