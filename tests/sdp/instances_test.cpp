#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "sdp_support.h"
#include "varize.h"

namespace {

using vt::sdp::init_sdp;
using vt::sdp::sample_cfg;

class SdpInstancesTest : public vt::LibraryTest {
protected:
    // A dead timer as the receive path makes it, with a callback of our own.
    static int dead_fired_cb(void *) {
        ++dead_fired;
        return 0;
    }
    // Puts the timer straight into the instance, so a test needs no received packet to get one.
    // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which does not
    // compile in a function that returns a pointer.
    static host_timer *make_dead_timer(sdp_inst *inst, uint32_t period, bool running) {
        inst->dead_interval = period;
        inst->dead_timer = timer_new(period, 1, dead_fired_cb, inst);
        EXPECT_NE(inst->dead_timer, nullptr);
        if (running) {
            EXPECT_EQ(timer_start(inst->dead_timer), 1);
        }
        return inst->dead_timer;
    }
    static int dead_fired;
};
int SdpInstancesTest::dead_fired = 0;

TEST_F(SdpInstancesTest, AddBeforeInitIsRefused) {
    EXPECT_EQ(sdp_if_add(1, nullptr), nullptr);
    EXPECT_EQ(console.take(), "Err: sdp_if_add: sdp_init has not succeeded\n");
    // The other operations answer as for an unknown interface.
    EXPECT_EQ(sdp_if_delete(1), VARIZE_ENOENT);
    EXPECT_EQ(sdp_if_update(1, 1), VARIZE_EINVAL);
    EXPECT_EQ(sdp_change_timeout(1000, 4), 0);
    EXPECT_EQ(sdp_state.dead_multiplier, 4u);
    EXPECT_EQ(sdp_inst_find(1), nullptr);
}

TEST_F(SdpInstancesTest, DefaultLocalRecord) {
    init_sdp();
    sdp_inst *inst = sdp_if_add(0x2a, nullptr);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(sdp_inst_find(0x2a), inst);

    sdp_info want;
    // Clearing the whole record matters because memcmp also compares padding and the tails of the
    // text fields.
    std::memset(&want, 0, sizeof want);
    want.u64_4 = 0x4142434400000000ull;
    want.tx_interval = 3000;
    want.u32_1 = 0x11;
    want.u32_3 = 0x33;
    want.link_id = 0x2a;
    want.u32_7 = 0xFFFFFFFFu;
    want.u32_8 = 1;
    std::strcpy(want.serial_17, "SER-17");
    std::strcpy(want.serial_14, "SER-14");
    EXPECT_EQ(std::memcmp(&inst->local, &want, sizeof want), 0);

    sdp_info peer;
    std::memset(&peer, 0, sizeof peer);
    peer.u32_7 = 0xFFFFFFFFu;
    EXPECT_EQ(std::memcmp(&inst->peer, &peer, sizeof peer), 0);

    EXPECT_EQ(inst->ifindex, 0x2au);
    EXPECT_EQ(inst->enabled, 0);
    EXPECT_EQ(inst->tx_interval, 3000u);
    EXPECT_EQ(inst->tx_timer, nullptr);
    EXPECT_EQ(inst->dead_timer, nullptr);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_INIT));
    EXPECT_EQ(sdp_if_connected(inst), 0);
    // More than three transmit periods of 3000 ms pass, which shows that adding an interface alone
    // neither sends nor creates a timer.
    platform_advance(10000);
    EXPECT_TRUE(vt::sent.empty());
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_NEW), 0u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpInstancesTest, DefaultStringsAreCopiedUpToTheirNulOnly) {
    sdp_cfg cfg = sample_cfg();
    std::memset(cfg.serial_17, 'J', sizeof cfg.serial_17);  // junk after the NUL
    std::strcpy(cfg.serial_17, "ab");
    std::memset(cfg.serial_14, 'Z', sizeof cfg.serial_14);  // no NUL at all
    ASSERT_EQ(sdp_init(&cfg, nullptr, vt::record_send, nullptr), 0);
    sdp_inst *inst = sdp_if_add(1, nullptr);
    ASSERT_NE(inst, nullptr);
    // The initialiser zero-fills the other bytes, so the comparison proves that none of the junk
    // behind the terminator was copied.
    char want17[64] = "ab";
    EXPECT_EQ(std::memcmp(inst->local.serial_17, want17, 64), 0);
    // The source has 64 characters and no terminator, so the copy keeps 63 of them and the last
    // byte becomes the NUL.
    EXPECT_EQ(std::string(inst->local.serial_14), std::string(63, 'Z'));
    EXPECT_EQ(inst->local.serial_14[63], '\0');
    // The neighbour field is untouched by the bounded copy.
    EXPECT_EQ(inst->local.serial_12[0], '\0');
}

TEST_F(SdpInstancesTest, GivenRecordIsCopiedWhole) {
    init_sdp();
    sdp_info info;
    // The fill reaches all fields and the padding. Since the copy must match exactly, link_id
    // keeps its filled value and is not replaced by the index 3.
    std::memset(&info, 0x5C, sizeof info);
    info.tx_interval = 1500;
    info.u32_7 = 9;
    sdp_inst *inst = sdp_if_add(3, &info);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(std::memcmp(&inst->local, &info, sizeof info), 0);
    EXPECT_EQ(inst->tx_interval, 1500u);
    EXPECT_EQ(inst->peer.u32_7, 0xFFFFFFFFu);
    EXPECT_EQ(inst->peer.u32_1, 0u);
}

TEST_F(SdpInstancesTest, DuplicateAddFailsSilentlyAndKeepsTheFirst) {
    init_sdp();
    sdp_inst *first = sdp_if_add(5, nullptr);
    ASSERT_NE(first, nullptr);
    // Enabling gives the first instance a timer and a changed state, so the snapshot below would
    // reveal a duplicate add that reset them.
    ASSERT_EQ(sdp_if_update(5, 1), 0);
    const sdp_inst before = *first;
    sdp_info other;
    std::memset(&other, 0x77, sizeof other);
    EXPECT_EQ(sdp_if_add(5, &other), nullptr);
    EXPECT_EQ(console.take(), "");
    EXPECT_EQ(sdp_inst_find(5), first);
    EXPECT_EQ(std::memcmp(first, &before, sizeof before), 0);
}

TEST_F(SdpInstancesTest, DeleteUnknownIndex) {
    init_sdp();
    EXPECT_EQ(sdp_if_delete(0x99), VARIZE_ENOENT);
    EXPECT_EQ(console.take(), "Err: sdp_if_delete: Trying to delete non existant if(99)\n");
}

TEST_F(SdpInstancesTest, DeleteFreesTimersAndNoCallbackRunsAfter) {
    init_sdp();
    sdp_inst *inst = sdp_if_add(4, nullptr);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(sdp_if_update(4, 1), 0);
    make_dead_timer(inst, 30000, true);
    // The counter is static and outlives a single test, so it has to be cleared before it is
    // relied on.
    dead_fired = 0;
    ASSERT_EQ(platform_timer_count(), 2u);
    // Enabling has already sent a packet, so the check after the delete compares with this count
    // and not with zero.
    size_t sent_before = vt::sent.size();
    EXPECT_EQ(sdp_if_delete(4), 0);
    EXPECT_EQ(platform_timer_count(), 0u);
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_FREE), 2u);
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_STOP), 0u);  // freed without a stop
    EXPECT_EQ(sdp_inst_find(4), nullptr);
    // Long enough for twenty transmit periods of 3000 ms and two dead periods of 30000 ms, had
    // either timer survived.
    platform_advance(60000);
    EXPECT_EQ(vt::sent.size(), sent_before);
    EXPECT_EQ(dead_fired, 0);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpInstancesTest, ConnectedOnlyInTheConnectedState) {
    EXPECT_EQ(sdp_if_connected(nullptr), 0);
    sdp_inst inst{};
    // The four states used by the module have the values 1 to 4, so 0 and 5 also check values
    // outside that range.
    for (uint32_t s = 0; s <= 5; ++s) {
        inst.state = s;
        EXPECT_EQ(sdp_if_connected(&inst), s == SDP_STATE_CONNECTED ? 1 : 0) << s;
    }
}

TEST_F(SdpInstancesTest, ChangeTimeoutRetimesLiveInstances) {
    init_sdp();
    sdp_inst *a = sdp_if_add(1, nullptr);
    sdp_inst *b = sdp_if_add(2, nullptr);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(sdp_if_update(1, 1), 0);
    ASSERT_EQ(sdp_if_update(2, 1), 0);
    host_timer *dead_a = make_dead_timer(a, 30000, true);
    host_timer *dead_b = make_dead_timer(b, 30000, false);  // stopped, as after a timeout
    vt::sent.clear();
    platform_reset_calls();

    EXPECT_EQ(sdp_change_timeout(1000, 3), 0);
    EXPECT_EQ(sdp_state.dead_multiplier, 3u);
    for (sdp_inst *inst : {a, b}) {
        EXPECT_EQ(inst->tx_interval, 1000u);
        EXPECT_EQ(inst->dead_interval, 3000u);
        EXPECT_EQ(platform_timer_period(inst->tx_timer), 3000u);  // transmit timers keep theirs
    }
    EXPECT_EQ(dead_a, a->dead_timer);
    for (host_timer *t : {dead_a, dead_b}) {
        EXPECT_TRUE(platform_timer_running(t));
        EXPECT_EQ(platform_timer_period(t), 3000u);
        EXPECT_EQ(platform_timer_deadline(t), platform_now_ms() + 3000);
    }
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_RESTART), 2u);
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_START), 0u);
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_STOP), 0u);

    // Later packets carry the new interval; they still come every 3000 ms.
    platform_advance(2999);
    EXPECT_TRUE(vt::sent.empty());
    platform_advance(1);
    ASSERT_EQ(vt::sent.size(), 2u);
    for (const vt::SentPacket &p : vt::sent)
        EXPECT_EQ(vt::sdp::Bytes(p.bytes.begin() + 4, p.bytes.begin() + 8), vt::sdp::be32(1000));
}

TEST_F(SdpInstancesTest, ChangeTimeoutRestartsADeadTimerStoppedByDisabling) {
    init_sdp();
    sdp_inst *inst = sdp_if_add(8, nullptr);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(sdp_if_update(8, 1), 0);
    const std::vector<uint8_t> pkt = vt::PacketBuilder(2000).finish();
    ASSERT_EQ(sdp_rx(pkt.data(), 8), 0);  // arms the dead timer: 2000 * 10
    ASSERT_NE(inst->dead_timer, nullptr);
    // Disabling stops both timers but keeps them allocated, which is why the dead timer can be
    // restarted below.
    ASSERT_EQ(sdp_if_update(8, 0), 0);
    ASSERT_FALSE(platform_timer_running(inst->dead_timer));
    ASSERT_FALSE(platform_timer_running(inst->tx_timer));
    console.take();

    EXPECT_EQ(sdp_change_timeout(1500, 4), 0);
    EXPECT_TRUE(platform_timer_running(inst->dead_timer));
    // The new local interval times the new multiplier, 1500 * 4. The 2000 ms advertised by the
    // peer no longer counts here.
    EXPECT_EQ(platform_timer_period(inst->dead_timer), 6000u);
    EXPECT_EQ(platform_timer_deadline(inst->dead_timer), platform_now_ms() + 6000);
    // Only the dead timer: the disabled interface still sends nothing.
    EXPECT_FALSE(platform_timer_running(inst->tx_timer));
    vt::sent.clear();
    platform_advance(5999);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_CONNECTED));
    platform_advance(1);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_TX_ONLY));  // the peer timed out
    EXPECT_TRUE(vt::sent.empty());
    // Searches for a part of the message, so any text printed around it does not matter.
    EXPECT_NE(console.take().find("Sdp instance timed out. ifindex=8."), std::string::npos);
}

TEST_F(SdpInstancesTest, ChangeTimeoutProductWrapsAndTimerLessInstancesAreFine) {
    init_sdp();
    sdp_inst *inst = sdp_if_add(1, nullptr);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(sdp_change_timeout(0x80000000u, 2), 0);
    // The product 0x80000000 * 2 is 2^32, which wraps to 0 in 32 bits. With no timer in the
    // instance, nothing is started with that period.
    EXPECT_EQ(inst->dead_interval, 0u);
    EXPECT_EQ(inst->tx_interval, 0x80000000u);
    EXPECT_EQ(platform_timer_calls(), 0u);
    // A transmit timer made afterwards takes the new interval.
    ASSERT_EQ(sdp_change_timeout(2000, 10), 0);
    ASSERT_EQ(sdp_if_update(1, 1), 0);
    EXPECT_EQ(platform_timer_period(inst->tx_timer), 2000u);
}

TEST_F(SdpInstancesTest, ChangeTimeoutWithoutInterfacesSetsTheMultiplierOnly) {
    init_sdp();
    EXPECT_EQ(sdp_change_timeout(1000, 7), 0);
    // There is no instance to take the interval of 1000, so the multiplier is the only visible
    // result.
    EXPECT_EQ(sdp_state.dead_multiplier, 7u);
    EXPECT_EQ(platform_timer_calls(), 0u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpInstancesTest, IndexesAreOrderedUnsigned) {
    init_sdp();
    // Added out of order on purpose. In a signed comparison 0x80000001 and 0xFFFFFFFF would be
    // negative and sort before 5.
    sdp_inst *high = sdp_if_add(0x80000001u, nullptr);
    sdp_inst *low = sdp_if_add(5, nullptr);
    sdp_inst *top = sdp_if_add(0xFFFFFFFFu, nullptr);
    ASSERT_TRUE(high && low && top);
    EXPECT_EQ(sdp_inst_find(5), low);
    EXPECT_EQ(sdp_inst_find(0x80000001u), high);
    EXPECT_EQ(sdp_inst_find(0xFFFFFFFFu), top);
    // The neighbour of a stored index must not be found, so the lookup needs an exact match.
    EXPECT_EQ(sdp_inst_find(0x80000000u), nullptr);
    avl_node *n = avl_get_first(sdp_state.inst_tree);
    ASSERT_NE(n, nullptr);
    // The walk must give 5 first and 0x80000001 next, which is the unsigned order.
    EXPECT_EQ(n->record, low);
    n = avl_get_next(sdp_state.inst_tree, n);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->record, high);
}

}  // namespace
