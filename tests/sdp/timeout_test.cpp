// The dead timer's expiry and the current-time text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "varize_platform.h"

namespace {

using vt::PacketBuilder;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIf = 0x2A;

// Gives each test one enabled instance that has sent but heard nothing, so it starts in TX_ONLY.
// The instance must be added before sdp_if_update can enable it by number, and the console is
// emptied last so that tests compare only their own output.
class SdpTimeout : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        vt::handler_calls.clear();
        ASSERT_EQ(0, sdp_init(nullptr, vt::record_handler, vt::record_send, nullptr));
        sdp_info local = vt::blank_info(0, 3000);
        local.link_id = kIf;
        local.u32_7 = 0x1234;  // so that the reset is visible
        inst = sdp_if_add(kIf, &local);
        ASSERT_NE(nullptr, inst);
        ASSERT_EQ(0, sdp_if_update(kIf, 1));  // sends: TX_ONLY
        console.take();
    }

    // A packet stamped at the current virtual time.
    int hear(uint32_t interval = 3000, uint32_t u32_1 = 1) {
        // The milliseconds split into whole seconds on top of kEpoch and a rest in microseconds:
        // 1500 gives one second and 500000, which the timeout notice prints as 08:00:01.500000.
        const uint64_t ms = platform_now_ms();
        Bytes pkt = PacketBuilder(interval)
                        .u32(SDP_TLV_U32_1, u32_1)
                        .timestamp(vt::kEpoch + uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000)
                        .finish();
        return sdp_rx(pkt.data(), kIf);
    }

    sdp_inst *inst = nullptr;
};

TEST_F(SdpTimeout, SilentPeerTimesOutOnceAfterTheDeadInterval) {
    platform_advance(1500);
    ASSERT_EQ(0, hear(3000, 0x55));
    ASSERT_EQ(SDP_STATE_CONNECTED, inst->state);
    // Copied now because the timeout clears inst->peer; the handler must still get the old values
    // as its first argument.
    const sdp_info last_peer = inst->peer;
    console.take();
    vt::handler_calls.clear();

    // The dead interval is the announced 3000 ms times 10, counted from the packet at 1500. One
    // millisecond short of it nothing may happen; the next one fires at 1500 + 30000 = 31500.
    platform_advance(29999);
    EXPECT_TRUE(vt::handler_calls.empty());
    EXPECT_EQ(SDP_STATE_CONNECTED, inst->state);

    platform_advance(1);

    EXPECT_EQ(
        "sdp_rx_timeout: Sdp instance timed out. ifindex=2a. "
        "last pkt received at 01/15/2027 08:00:01.500000. \n",
        console.take());
    EXPECT_EQ(SDP_STATE_TX_ONLY, inst->state);
    ASSERT_EQ(1u, vt::handler_calls.size());
    EXPECT_EQ(31500u, vt::handler_calls[0].at_ms);
    EXPECT_EQ(SDP_STATE_TX_ONLY, vt::handler_calls[0].state);  // moved before the handler
    const sdp_info cleared = vt::empty_peer();
    EXPECT_EQ(0, std::memcmp(&last_peer, &vt::handler_calls[0].first, sizeof last_peer));
    EXPECT_EQ(0, std::memcmp(&cleared, &vt::handler_calls[0].second, sizeof cleared));
    EXPECT_EQ(0, std::memcmp(&cleared, &inst->peer, sizeof cleared));
    EXPECT_EQ(SDP_U32_7_RESET, inst->local.u32_7);
    ASSERT_NE(nullptr, inst->dead_timer);
    EXPECT_FALSE(platform_timer_running(inst->dead_timer));

    // Stopped: nothing more however long the peer stays silent, while this
    // end keeps sending.
    const size_t sent_before = vt::sent.size();
    // Ten dead intervals, and 300000 / 3000 = 100 send periods for the count below.
    platform_advance(300000);
    EXPECT_EQ(1u, vt::handler_calls.size());
    EXPECT_EQ(std::string(), console.take());
    EXPECT_EQ(sent_before + 100, vt::sent.size());
}

TEST_F(SdpTimeout, NextPacketReconnectsAndRestartsTheTimer) {
    ASSERT_EQ(0, hear());
    platform_advance(30000);
    ASSERT_EQ(SDP_STATE_TX_ONLY, inst->state);
    vt::handler_calls.clear();
    console.take();

    platform_advance(2000);
    // Announces another interval than the first packet, so the period below shows that the timer
    // follows the latest one: 2000 x 10 = 20000, not the old 30000.
    ASSERT_EQ(0, hear(2000, 0x66));

    EXPECT_EQ(SDP_STATE_CONNECTED, inst->state);
    ASSERT_EQ(1u, vt::handler_calls.size());
    const sdp_info cleared = vt::empty_peer();
    EXPECT_EQ(0, std::memcmp(&cleared, &vt::handler_calls[0].second, sizeof cleared));
    EXPECT_TRUE(platform_timer_running(inst->dead_timer));
    EXPECT_EQ(20000u, platform_timer_period(inst->dead_timer));
    // The first packet after a timeout has nothing to compare with.
    EXPECT_NE(std::string::npos, console.take().find("Warn: possible pkt loss on 0x2a. "
                                                     "Last pkt timestamp 01/01/1970 00:00:00.0."));
    platform_advance(19999);
    EXPECT_EQ(SDP_STATE_CONNECTED, inst->state);
    platform_advance(1);
    EXPECT_EQ(SDP_STATE_TX_ONLY, inst->state);
}

TEST_F(SdpTimeout, NullHandlerStillResetsEverything) {
    // Cleared after init, so the expiry itself has to cope with the missing callback. State, peer
    // record, u32_7 and timer must be reset whether or not there is one to call.
    sdp_state.handler = nullptr;
    ASSERT_EQ(0, hear());
    console.take();

    platform_advance(30000);

    EXPECT_NE(std::string::npos, console.take().find("Sdp instance timed out. ifindex=2a."));
    EXPECT_EQ(SDP_STATE_TX_ONLY, inst->state);
    const sdp_info cleared = vt::empty_peer();
    EXPECT_EQ(0, std::memcmp(&cleared, &inst->peer, sizeof cleared));
    EXPECT_EQ(SDP_U32_7_RESET, inst->local.u32_7);
    EXPECT_FALSE(platform_timer_running(inst->dead_timer));
}

// Heard before sending anything (a disabled instance, so the callback is
// fired by hand): RX_ONLY falls back to INIT.
TEST_F(SdpTimeout, RxOnlyFallsBackToInit) {
    sdp_inst *quiet = sdp_if_add(0x2C, nullptr);
    ASSERT_NE(nullptr, quiet);
    // Has no timestamp, unlike the packets of hear(), so the notice shows the start of 1970.
    Bytes pkt = PacketBuilder().finish();
    ASSERT_EQ(0, sdp_rx(pkt.data(), 0x2C));
    ASSERT_EQ(SDP_STATE_RX_ONLY, quiet->state);
    console.take();

    sdp_rx_timeout(quiet);

    EXPECT_EQ(SDP_STATE_INIT, quiet->state);
    EXPECT_EQ(
        "sdp_rx_timeout: Sdp instance timed out. ifindex=2c. "
        "last pkt received at 01/01/1970 00:00:00.0. \n",
        console.take());
}

TEST_F(SdpTimeout, ExpiryWithoutAPeerIsAnInvalidEventAndStillResets) {
    ASSERT_EQ(0, hear());
    platform_advance(30000);  // timed out: TX_ONLY, timer stopped
    console.take();
    vt::handler_calls.clear();

    // Re-arms the stopped dead timer, whose next expiry finds no peer.
    ASSERT_EQ(0, sdp_change_timeout(3000, 2));
    platform_advance(6000);

    EXPECT_EQ(
        "sdp_rx_timeout: Sdp instance timed out. ifindex=2a. "
        "last pkt received at 01/01/1970 00:00:00.0. \n"
        "Err: sdp_next_state: Invalid event 4 while in 2 state\n",
        console.take());
    // The invalid event leaves the state as it was, yet the handler is called and the timer
    // stopped as in an ordinary timeout.
    EXPECT_EQ(SDP_STATE_TX_ONLY, inst->state);
    ASSERT_EQ(1u, vt::handler_calls.size());
    EXPECT_FALSE(platform_timer_running(inst->dead_timer));
}

TEST_F(SdpTimeout, NoticeIgnoresDbgPrintAndReachesTheRing) {
    sdp_state.dbg_log = sat_debug_init(4);
    ASSERT_NE(nullptr, sdp_state.dbg_log);
    ASSERT_EQ(0, hear());
    console.take();
    // Read after hear(), which may log messages of its own. The notice goes into slot before % 4
    // and the index moves on modulo the 4 entries, so from 3 it returns to 0.
    const uint32_t before = sdp_state.dbg_log->next_idx;

    platform_advance(30000);

    const std::string out = console.take();
    EXPECT_EQ(0u, out.find("sdp_rx_timeout: Sdp instance timed out."));
    EXPECT_EQ((before + 1) % 4, sdp_state.dbg_log->next_idx);
    EXPECT_STREQ(out.c_str(), sdp_state.dbg_log->entries[before % 4].msg);
}

TEST(SdpCtime, SameBufferNewText) {
    platform_tod_set(vt::kEpoch, 0);
    platform_reset_timers();
    char *first = sdp_ctime();
    // Kept as a separate string, since the next sdp_ctime() call overwrites the buffer.
    const std::string first_text = first;
    EXPECT_EQ("01/15/2027 08:00:00.0", first_text);

    // 61005 ms is one minute, one second and 5 ms. The fraction is a count of microseconds without
    // leading zeros, so 5 ms prints as .5000.
    platform_advance(61005);
    char *second = sdp_ctime();

    EXPECT_EQ(first, second);
    EXPECT_STREQ("01/15/2027 08:01:01.5000", second);
    EXPECT_STREQ("01/15/2027 08:01:01.5000", first);  // replaced in place
    // Moves the base time but not the 61005 ms already elapsed: 61.005 s plus 0.999999 s is
    // 62.004999 s, so the fraction carries into the seconds and leaves 4999.
    platform_tod_set(vt::kEpoch, 999999);
    EXPECT_STREQ("01/15/2027 08:01:02.4999", sdp_ctime());
    platform_tod_clear();
    platform_reset_timers();
}

}  // namespace
