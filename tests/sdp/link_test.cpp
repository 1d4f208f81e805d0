// Two SDP ends of one library wired back to back in virtual time: they
// connect, a silenced end makes the other time out after the dead interval
// it advertised, and the link recovers when it speaks again.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "varize_platform.h"

namespace {

constexpr uint32_t kA = 0x101;
constexpr uint32_t kB = 0x202;

// Timeouts seen by the handler: the state has already moved when it runs,
// and only a timeout hands over a cleared second record with a non-empty
// first one.
size_t timeouts_of(uint32_t ifindex) {
    size_t n = 0;
    for (const vt::HandlerCall &c : vt::handler_calls)
        n += c.ifindex == ifindex && c.second.tx_interval == 0 &&
             c.second.u32_7 == SDP_U32_7_RESET && c.first.tx_interval != 0 &&
             c.state != SDP_STATE_CONNECTED && c.state != SDP_STATE_RX_ONLY;
    return n;
}

size_t from(const vt::Link &link, uint32_t ifindex) {
    size_t n = 0;
    for (const vt::Link::Delivery &d : link.deliveries()) n += d.from == ifindex;
    return n;
}

class SdpLink : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        vt::handler_calls.clear();
    }

    // Both ends on the link's send_pkt, each advertising its interval.
    void start(uint32_t interval_a = 3000, uint32_t interval_b = 3000, uint32_t multiplier = 10) {
        ASSERT_EQ(0, sdp_init(nullptr, vt::record_handler, vt::Link::send, nullptr));
        // With no interface yet this sets the multiplier only.
        ASSERT_EQ(0, sdp_change_timeout(3000, multiplier));
        sdp_info la = vt::blank_info(0, interval_a), lb = vt::blank_info(0, interval_b);
        la.link_id = kA;
        lb.link_id = kB;
        la.u32_7 = lb.u32_7 = SDP_U32_7_RESET;
        a = sdp_if_add(kA, &la);
        b = sdp_if_add(kB, &lb);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
    }

    sdp_inst *a = nullptr;
    sdp_inst *b = nullptr;
};

TEST_F(SdpLink, BothEndsComeUpThroughTxOnly) {
    vt::Link link(kA, kB);
    start();
    EXPECT_EQ(SDP_STATE_INIT, a->state);
    EXPECT_EQ(SDP_STATE_INIT, b->state);

    ASSERT_EQ(0, sdp_if_update(kA, 1));
    // Sent, queued, not delivered from inside send_pkt.
    EXPECT_EQ(SDP_STATE_TX_ONLY, a->state);
    EXPECT_EQ(1u, link.queued());
    EXPECT_EQ(SDP_STATE_INIT, b->state);
    EXPECT_EQ(0u, b->rx_count);

    ASSERT_EQ(0, sdp_if_update(kB, 1));
    EXPECT_EQ(SDP_STATE_TX_ONLY, b->state);
    EXPECT_EQ(2u, link.flush());

    EXPECT_EQ(SDP_STATE_CONNECTED, a->state);
    EXPECT_EQ(SDP_STATE_CONNECTED, b->state);
    EXPECT_EQ(1, sdp_if_connected(a));
    EXPECT_EQ(1, sdp_if_connected(b));
    for (const vt::Link::Delivery &d : link.deliveries()) EXPECT_EQ(0, d.result);
    // Each end holds what the other advertised.
    EXPECT_EQ(kB, a->peer.link_id);
    EXPECT_EQ(kA, b->peer.link_id);
    EXPECT_EQ(kA, a->peer.ifindex);
    EXPECT_EQ(30000u, a->dead_interval);
    EXPECT_TRUE(platform_timer_running(a->dead_timer));

    // Steady state: one packet each way per interval, no warning, no loss.
    console.take();
    link.advance(60000);
    EXPECT_EQ(21u, link.sent_by(kA));
    EXPECT_EQ(21u, link.sent_by(kB));
    EXPECT_EQ(21u, a->rx_count);
    EXPECT_EQ(SDP_STATE_CONNECTED, a->state);
    EXPECT_EQ(SDP_STATE_CONNECTED, b->state);
    EXPECT_EQ("", console.take());
}

struct SilenceCase {
    uint32_t interval_a, interval_b, multiplier;
    uint64_t latency_ms;
};

// Named by its values: the default printer would show the padding bytes.
void PrintTo(const SilenceCase &c, std::ostream *os) {
    *os << c.interval_a << "/" << c.interval_b << " ms x" << c.multiplier << " +" << c.latency_ms
        << " ms";
}

class SdpLinkSilence : public SdpLink, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SdpLinkSilence, SilentEndTimesOutAfterItsAdvertisedDeadIntervalAndRecovers) {
    const SilenceCase c = GetParam();
    vt::Link link(kA, kB, sdp_rx, c.latency_ms);
    start(c.interval_a, c.interval_b, c.multiplier);
    ASSERT_EQ(0, sdp_if_update(kA, 1));
    ASSERT_EQ(0, sdp_if_update(kB, 1));
    link.advance(10 * uint64_t(c.interval_a > c.interval_b ? c.interval_a : c.interval_b));
    ASSERT_EQ(SDP_STATE_CONNECTED, a->state);
    ASSERT_EQ(SDP_STATE_CONNECTED, b->state);
    // Each end's dead interval is what the other advertises times the multiplier.
    const uint32_t dead_a = c.interval_b * c.multiplier;
    EXPECT_EQ(dead_a, a->dead_interval);
    EXPECT_EQ(c.interval_a * c.multiplier, b->dead_interval);

    link.set_silent(kB, true);
    link.advance(c.latency_ms + 1);  // what B sent before is still on its way
    uint64_t last_heard = 0;
    for (const vt::Link::Delivery &d : link.deliveries())
        if (d.from == kB) last_heard = d.at_ms;
    ASSERT_GT(last_heard, 0u);
    const size_t b_rx = b->rx_count;

    link.run_until(last_heard + dead_a - 1);
    EXPECT_EQ(SDP_STATE_CONNECTED, a->state);
    EXPECT_EQ(0u, timeouts_of(kA));

    link.run_until(last_heard + dead_a);
    EXPECT_EQ(SDP_STATE_TX_ONLY, a->state);
    EXPECT_EQ(1u, timeouts_of(kA));
    EXPECT_EQ(last_heard + dead_a, vt::handler_calls.back().at_ms);
    EXPECT_EQ(SDP_U32_7_RESET, a->peer.u32_7);
    EXPECT_EQ(0u, a->peer.link_id);
    // The other end still hears A and stays up.
    link.advance(3 * uint64_t(dead_a));
    EXPECT_EQ(SDP_STATE_CONNECTED, b->state);
    EXPECT_GT(b->rx_count, b_rx);
    EXPECT_EQ(1u, timeouts_of(kA));
    EXPECT_EQ(0u, timeouts_of(kB));
    EXPECT_GT(link.dropped(), 0u);

    // B speaks again: A is back at B's next packet.
    link.set_silent(kB, false);
    const size_t from_b = from(link, kB);
    while (a->state != SDP_STATE_CONNECTED && platform_now_ms() < 1000000) link.advance(1);
    EXPECT_EQ(SDP_STATE_CONNECTED, a->state);
    EXPECT_EQ(from_b + 1, from(link, kB));
    EXPECT_TRUE(platform_timer_running(a->dead_timer));
    EXPECT_EQ(platform_now_ms() + dead_a, platform_timer_deadline(a->dead_timer));
    EXPECT_EQ(kB, a->peer.link_id);
    link.advance(5 * uint64_t(dead_a));
    EXPECT_EQ(1u, timeouts_of(kA));
    EXPECT_EQ(SDP_STATE_CONNECTED, a->state);
}

INSTANTIATE_TEST_SUITE_P(Intervals, SdpLinkSilence,
                         ::testing::Values(SilenceCase{3000, 3000, 10, 0},
                                           SilenceCase{3000, 3000, 10, 7},
                                           SilenceCase{1000, 2000, 3, 0},
                                           SilenceCase{2000, 1000, 4, 3}));

TEST_F(SdpLink, DeletedEndRefusesItsPacketsAndTheOtherTimesOut) {
    vt::Link link(kA, kB);
    start();
    ASSERT_EQ(0, sdp_if_update(kA, 1));
    ASSERT_EQ(0, sdp_if_update(kB, 1));
    link.advance(4000);  // last packet from B at 3000
    ASSERT_EQ(0, sdp_if_delete(kB));
    console.take();

    link.run_until(33000);

    EXPECT_EQ(SDP_STATE_TX_ONLY, a->state);
    EXPECT_EQ(1u, timeouts_of(kA));
    const vt::Link::Delivery &last = link.deliveries().back();
    EXPECT_EQ(kB, last.to);
    EXPECT_EQ(VARIZE_EINVAL, last.result);  // no instance any more
}

// The delivery function is the host's: here one that counts and forwards.
size_t forwarded = 0;
int counting_deliver(const uint8_t *pkt, uint32_t ifindex) {
    ++forwarded;
    return sdp_rx(pkt, ifindex);
}

TEST_F(SdpLink, DeliveryIsPluggable) {
    forwarded = 0;
    vt::Link link(kA, kB, counting_deliver);
    start();
    ASSERT_EQ(0, sdp_if_update(kA, 1));
    ASSERT_EQ(0, sdp_if_update(kB, 1));
    link.advance(9000);
    EXPECT_EQ(8u, forwarded);
    EXPECT_EQ(link.deliveries().size(), forwarded);
    EXPECT_EQ(SDP_STATE_CONNECTED, a->state);
}

}  // namespace
