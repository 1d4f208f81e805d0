// Two ends back to back in virtual time: one starts a request, the other's
// handler answers it, and the first's handler stops the request.  Every
// packet arrives through sdp_rx_pkt after send_pkt has returned.
#include <gtest/gtest.h>

#include <cstring>

#include "link.h"
#include "srp/srp_internal.h"
#include "srp_support.h"

namespace {

using namespace vt::srp;

// B is the interval both ends are added with; the latency is much shorter, so an answer arrives
// well before a resend is due.
constexpr uint32_t kAsker = 0x101, kAnswerer = 0x202, B = 500, kLatency = 7;

class SrpBackToBack : public SrpTest {
protected:
    void SetUp() override {
        SrpTest::SetUp();
        srp_state.send_pkt = vt::Link::send;
        ASSERT_EQ(srp_if_add(kAsker, 0, B), 0);
        ASSERT_EQ(srp_if_add(kAnswerer, 1, B), 0);
        // The answerer echoes u32_1 in u32_6; the asker stops on a response.
        inside_handler = [](uint32_t ifindex, srp_msg *msg) {
            // One handler serves both ends; message type and interface together decide which of
            // them acts.
            if (msg->type == SDP_PKT_TYPE_SRP_REQUEST && ifindex == kAnswerer) {
                srp_response rsp = sample_response();
                rsp.u32_6 = msg->req.u32_1;
                EXPECT_EQ(srp_send_response(&rsp, ifindex), 0);
            } else if (msg->type == SDP_PKT_TYPE_SRP_RESPONSE && ifindex == kAsker) {
                EXPECT_EQ(srp_stop_request(ifindex), 0);
            }
        };
    }
};

TEST_F(SrpBackToBack, RequestIsAnsweredAndStopped) {
    vt::Link link(kAsker, kAnswerer, sdp_rx_pkt, kLatency);
    srp_request r = sample_request(40);
    ASSERT_EQ(srp_start_request(kAsker, &r), 0);
    // Twenty intervals leave room for resends, so exactly two packets prove that the answer
    // stopped them.
    link.advance(20 * B);

    ASSERT_EQ(link.sent().size(), 2u);
    EXPECT_EQ(link.sent()[0].from, kAsker);
    // The first request goes out one interval after the start, at 500; it arrives at 507 and is
    // answered there and then, and the answer is back at 514.
    EXPECT_EQ(link.sent()[0].sent_ms, uint64_t(B));
    EXPECT_EQ(link.sent()[1].from, kAnswerer);
    EXPECT_EQ(link.sent()[1].sent_ms, uint64_t(B + kLatency));
    ASSERT_EQ(link.deliveries().size(), 2u);
    EXPECT_EQ(link.deliveries()[1].at_ms, uint64_t(B + 2 * kLatency));
    for (const auto &d : link.deliveries()) EXPECT_EQ(d.result, 0);

    srp_inst *answerer = srp_inst_find(kAnswerer);
    EXPECT_EQ(answerer->last_msg.type, 2u);
    EXPECT_EQ(std::memcmp(&answerer->last_msg.req, &r, 58 + 40), 0);
    srp_inst *asker = srp_inst_find(kAsker);
    EXPECT_EQ(asker->last_msg.type, 3u);
    EXPECT_EQ(asker->last_msg.rsp.u32_6, uint32_t(r.u32_1));
    EXPECT_EQ(asker->tx_count, 1u);
    EXPECT_EQ(srp_state.rx_total, 2u);
    EXPECT_FALSE(platform_timer_running(asker->timer));
}

TEST_F(SrpBackToBack, UnansweredRequestsAreResentUntilAnAnswerArrives) {
    vt::Link link(kAsker, kAnswerer, sdp_rx_pkt, kLatency);
    link.set_silent(kAnswerer, true);  // its first answers are lost
    srp_request r = sample_request(0);
    ASSERT_EQ(srp_start_request(kAsker, &r), 0);
    // Requests leave at 500 and 1500. The extra 7 ms let the second one arrive and be answered,
    // and that answer is dropped as well.
    link.advance(3 * B + kLatency);
    EXPECT_EQ(link.sent_by(kAsker), 2u);
    EXPECT_EQ(link.sent_by(kAnswerer), 2u);
    EXPECT_EQ(link.dropped(), 2u);
    link.set_silent(kAnswerer, false);
    link.advance(30 * B);
    // The wait grows by one interval each time: 500, 1000, then 1500. The third request, at 3000,
    // gets its answer through, so no fourth follows.
    EXPECT_EQ(link.sent_by(kAsker), 3u);  // B, 3B, 6B
    // Dropped answers stay in the list, so two requests and two answers come before the third
    // request.
    EXPECT_EQ(link.sent()[4].sent_ms, uint64_t(6 * B));
    EXPECT_EQ(srp_inst_find(kAsker)->rx_count, 1u);
    EXPECT_EQ(srp_inst_find(kAnswerer)->rx_count, 3u);
}

}  // namespace
