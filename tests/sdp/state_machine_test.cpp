/*
 * Checks sdp_next_state against a full table of transitions, then checks that ordinary operations
 * raise the same events. The tests that call it alone pass a zeroed local sdp_inst, so nothing but
 * the state field has to be set up. A refused event shows in two ways: the state stays as it was,
 * and an error line is written. The last two tests go through sdp_init and sdp_if_add and follow
 * one link as it sends and hears.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "sdp/sdp_internal.h"
#include "varize.h"

namespace {

using SdpStateMachineTest = vt::LibraryTest;

// The states are numbered from zero, so -1 cannot be mistaken for a target state.
constexpr int X = -1;  // invalid: reported, state kept

// Rows: states 0..5 (5 is out of range); columns: events 0..5.
constexpr int expected[6][6] = {
    /* NONE      */ {X, SDP_STATE_INIT, X, X, X, X},
    /* INIT      */ {X, X, SDP_STATE_TX_ONLY, SDP_STATE_RX_ONLY, X, X},
    /* TX_ONLY   */ {X, X, SDP_STATE_TX_ONLY, SDP_STATE_CONNECTED, X, X},
    /* RX_ONLY   */ {X, X, SDP_STATE_CONNECTED, SDP_STATE_RX_ONLY, SDP_STATE_INIT, X},
    /* CONNECTED */ {X, X, SDP_STATE_CONNECTED, SDP_STATE_CONNECTED, SDP_STATE_TX_ONLY, X},
    /* 5         */ {X, X, X, X, X, X},
};

TEST_F(SdpStateMachineTest, EveryStateAndEventPair) {
    for (uint32_t state = 0; state < 6; ++state) {
        for (uint32_t event = 0; event < 6; ++event) {
            SCOPED_TRACE("state " + std::to_string(state) + " event " + std::to_string(event));
            // A new instance for each pair keeps one transition from feeding the next.
            sdp_inst inst{};
            inst.state = state;
            sdp_next_state(&inst, event);
            std::string out = console.take();
            if (expected[state][event] == X) {
                EXPECT_EQ(inst.state, state);
                EXPECT_EQ(out, "Err: sdp_next_state: Invalid event " + std::to_string(event) +
                                   " while in " + std::to_string(state) + " state\n");
            } else {
                EXPECT_EQ(inst.state, uint32_t(expected[state][event]));
                EXPECT_EQ(out, "");
            }
        }
    }
}

// The error text prints the state as a signed number, so 0xFFFFFFFF appears as -1.
TEST_F(SdpStateMachineTest, LargeEventAndStateNumbersAreInvalid) {
    sdp_inst inst{};
    inst.state = 0xFFFFFFFFu;
    sdp_next_state(&inst, SDP_EVENT_TX);
    EXPECT_EQ(inst.state, 0xFFFFFFFFu);
    EXPECT_EQ(console.take(), "Err: sdp_next_state: Invalid event 2 while in -1 state\n");
    inst.state = SDP_STATE_CONNECTED;
    sdp_next_state(&inst, 100);
    EXPECT_EQ(inst.state, uint32_t(SDP_STATE_CONNECTED));
    EXPECT_EQ(console.take(), "Err: sdp_next_state: Invalid event 100 while in 4 state\n");
}

// The new ring's first message lands in entry 0; the text shows TIMEOUT as 4 and TX_ONLY as 2.
TEST_F(SdpStateMachineTest, InvalidPairGoesToTheRingWithoutTheBlank) {
    sdp_state.dbg_log = sat_debug_init(4);
    ASSERT_NE(sdp_state.dbg_log, nullptr);
    sdp_inst inst{};
    inst.state = SDP_STATE_TX_ONLY;
    sdp_next_state(&inst, SDP_EVENT_TIMEOUT);
    EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg,
                 "Err:sdp_next_state: Invalid event 4 while in 2 state\n");
}

// The usual life of a link through the operations that raise the events.
TEST_F(SdpStateMachineTest, SendThenHearGivesConnectedAndTimeoutDropsBack) {
    const sdp_cfg cfg{};
    ASSERT_EQ(sdp_init(&cfg, nullptr, vt::record_send, nullptr), 0);
    sdp_inst *inst = sdp_if_add(7, nullptr);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_INIT));
    EXPECT_EQ(sdp_if_connected(inst), 0);
    ASSERT_EQ(sdp_if_update(7, 1), 0);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_TX_ONLY));
    // Raised directly, without a packet, so the test decides when the peer counts as heard.
    sdp_next_state(inst, SDP_EVENT_RX);
    EXPECT_EQ(sdp_if_connected(inst), 1);
    platform_advance(3000);  // a periodic send keeps it connected
    // One send came from enabling the interface, the other from the 3000 ms interval.
    EXPECT_EQ(vt::sent.size(), 2u);
    EXPECT_EQ(sdp_if_connected(inst), 1);
    sdp_next_state(inst, SDP_EVENT_TIMEOUT);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_TX_ONLY));
    EXPECT_EQ(console.take(), "");
}

// The mirror order of the test above: INIT, RX_ONLY, CONNECTED, without passing through TX_ONLY.
TEST_F(SdpStateMachineTest, HeardBeforeSentBecomesConnectedAtTheFirstSend) {
    const sdp_cfg cfg{};
    ASSERT_EQ(sdp_init(&cfg, nullptr, vt::record_send, nullptr), 0);
    sdp_inst *inst = sdp_if_add(7, nullptr);
    ASSERT_NE(inst, nullptr);
    sdp_next_state(inst, SDP_EVENT_RX);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_RX_ONLY));
    ASSERT_EQ(sdp_if_update(7, 1), 0);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_CONNECTED));
}

}  // namespace
