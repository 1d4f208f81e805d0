// The receive limit on virtual time: the learned peer's budget apart from
// everyone else's, and which source is the peer's.
#include <gtest/gtest.h>

#include <cstdint>

#include "rx_gate.h"

namespace {

using namespace varize::live;
using Heard = RxGate::Heard;

const RxGate::Source kPeer = {0x02, 0x76, 0x72, 0x7a, 0x00, 0x07, 0, 0};
const RxGate::Source kSpoofer = {0x02, 0x76, 0x00, 0x00, 0x00, 0x99, 0, 0};
const RxGate::Source kThird = {0x02, 0x76, 0x00, 0x00, 0x00, 0x42, 0, 0};

// How many of count frames from s at one instant get through.
int passed(RxGate &g, const RxGate::Source &s, int count, uint64_t now) {
    int n = 0;
    for (int k = 0; k < count; ++k) n += g.allow(s, now);
    return n;
}

TEST(LiveRxGate, ABudgetHoldsItsBurstAndRefillsAtItsRate) {
    RxGate g;
    g.reset(24, 48, 1000);
    EXPECT_EQ(passed(g, kSpoofer, 100, 1000), 48);
    EXPECT_EQ(passed(g, kSpoofer, 100, 1000), 0);
    EXPECT_EQ(passed(g, kSpoofer, 100, 1500), 12);   // 24/s for half a second
    EXPECT_EQ(passed(g, kSpoofer, 100, 61500), 48);  // never more than the burst
}

// Before a peer is known every source shares one budget: a flood then
// can keep the peer out, which is why the peer's own budget matters.
TEST(LiveRxGate, UntilAPeerIsLearnedAllSourcesShareOneBudget) {
    RxGate g;
    g.reset(24, 48, 0);
    EXPECT_EQ(passed(g, kSpoofer, 48, 0), 48);
    EXPECT_FALSE(g.allow(kPeer, 0));
}

// A flood of 10000 frames a second from another source for a minute of
// virtual time: the peer's hello every second passes each time.
TEST(LiveRxGate, AFloodFromOthersNeverSpendsThePeersBudget) {
    RxGate g;
    g.reset(24, 48, 0);
    ASSERT_TRUE(g.allow(kPeer, 0));
    ASSERT_EQ(g.took_hello(kPeer), Heard::learned);
    int peer_passed = 0, spoofed_passed = 0;
    for (uint64_t ms = 1; ms <= 60000; ++ms) {
        spoofed_passed += passed(g, kSpoofer, 10, ms);
        if (ms % 1000 == 0) {
            peer_passed += g.allow(kPeer, ms);
            EXPECT_EQ(g.took_hello(kPeer), Heard::peer);
        }
    }
    EXPECT_EQ(peer_passed, 60);
    EXPECT_LE(spoofed_passed, 48 + 24 * 60);  // the others' burst and rate, no more
    EXPECT_GE(spoofed_passed, 24 * 60);
}

// The peer's source stays until a timeout, however long the peer is
// silent meanwhile and whoever else's hellos keep the link up.
TEST(LiveRxGate, ThePeersSourceStaysUntilATimeoutForgetsIt) {
    RxGate g;
    g.reset(24, 48, 0);
    EXPECT_FALSE(g.known());
    EXPECT_EQ(g.took_hello(kPeer), Heard::learned);
    EXPECT_EQ(g.took_hello(kPeer), Heard::peer);
    EXPECT_EQ(g.took_hello(kSpoofer), Heard::other);
    EXPECT_EQ(g.took_hello(kSpoofer), Heard::other);
    EXPECT_TRUE(g.from_peer(kPeer));
    EXPECT_FALSE(g.from_peer(kSpoofer));
    EXPECT_EQ(g.peer(), kPeer);
    g.forget();
    EXPECT_FALSE(g.from_peer(kPeer));
    EXPECT_EQ(g.took_hello(kThird), Heard::learned);
    EXPECT_TRUE(g.from_peer(kThird));
    EXPECT_EQ(g.took_hello(kPeer), Heard::other);
}

TEST(LiveRxGate, AResetForgetsThePeerAndFillsBothBudgets) {
    RxGate g;
    g.reset(1, 1, 0);
    g.took_hello(kPeer);
    EXPECT_TRUE(g.allow(kPeer, 0));
    EXPECT_FALSE(g.allow(kPeer, 0));
    g.reset(1, 2, 0);
    EXPECT_FALSE(g.known());
    EXPECT_EQ(passed(g, kPeer, 5, 0), 2);  // now in the others' budget, full again
}

}  // namespace
