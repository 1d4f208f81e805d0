// The receive entry point: version and type of the common header decide;
// the receivers' results come back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "testkit.h"
#include "varize.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 8-byte common header in network byte order: version and type in one word, then length
// and interval. The top four bits are the version and the low twelve the type, so 0x1FFF is
// version 1, type 4095.
Bytes header(uint16_t first_word, uint16_t length = 8, uint32_t interval = 3000) {
    Bytes b(8, 0);
    vt::put_be16(b.data(), first_word);
    vt::put_be16(b.data() + 2, length);
    vt::put_be32(b.data() + 4, interval);
    return b;
}

int srp_calls = 0;
int32_t srp_answer = 0;
// Returns whatever the test put in srp_answer, so a failing handler can be played without another
// function.
int32_t srp_handler(uint32_t, srp_msg *) {
    ++srp_calls;
    return srp_answer;
}
int sdp_calls = 0;
int sdp_handler(sdp_info *, sdp_info *) {
    ++sdp_calls;
    return 0;
}

class Dispatch : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        // The counters are globals that outlive a test, so they are cleared before each one.
        srp_calls = sdp_calls = 0;
        srp_answer = 0;
        sdp_cfg cfg;
        std::memset(&cfg, 0, sizeof cfg);
        ASSERT_EQ(sdp_init(&cfg, sdp_handler, vt::record_send, nullptr), 0);
        ASSERT_EQ(srp_init(srp_handler, vt::record_send, nullptr), 0);
        // Interface 5 gets both an SDP and an SRP instance, so the packet type alone decides the
        // receiver; interface 6 gets neither.
        ASSERT_NE(sdp_if_add(5, nullptr), nullptr);
        ASSERT_EQ(srp_if_add(5, 1, 100), 0);
        console.take();
    }
};

TEST_F(Dispatch, SdpPacketsGoToSdpReceive) {
    Bytes pkt = header(0x1001);
    EXPECT_EQ(sdp_rx_pkt(pkt.data(), 5), 0);
    EXPECT_EQ(sdp_calls, 1);
    EXPECT_EQ(srp_calls, 0);
    // An interface without SDP instance: sdp_rx's refusal comes back.
    EXPECT_EQ(sdp_rx_pkt(pkt.data(), 6), VARIZE_EINVAL);
    EXPECT_NE(console.take().find("sdp_rx: Unknown If(6)"), std::string::npos);
    // The dispatcher leaves the length check to the receiver.
    Bytes big = header(0x1001, 5000);
    // The buffer really is as long as its header claims, so the refusal is about the maximum and
    // not about a truncated packet.
    big.resize(5000);
    EXPECT_EQ(sdp_rx_pkt(big.data(), 5), VARIZE_EINVAL);
    EXPECT_NE(console.take().find("length: 5000 exceeded max"), std::string::npos);
    // Still 1 from the first packet: neither refused packet reached the handler.
    EXPECT_EQ(sdp_calls, 1);
}

TEST_F(Dispatch, SrpPacketsGoToSrpReceive) {
    // Types 2 and 3 both belong to SRP.
    for (uint16_t word : {0x1002, 0x1003}) {
        Bytes pkt = header(word);
        EXPECT_EQ(sdp_rx_pkt(pkt.data(), 5), 0) << word;
    }
    EXPECT_EQ(srp_calls, 2);
    EXPECT_EQ(sdp_calls, 0);
    EXPECT_EQ(srp_state.rx_total, 2u);
    srp_answer = 7;  // the handler's result is passed through both
    Bytes pkt = header(0x1003);
    EXPECT_EQ(sdp_rx_pkt(pkt.data(), 5), 7);
    // Covers all three packets, as the console was not read after the loop; only the nonzero
    // answer adds the error line.
    EXPECT_EQ(console.take(),
              "srp_rx: Calling Srp handler\nsrp_rx: Calling Srp handler\n"
              "srp_rx: Calling Srp handler\n"
              "Err: srp_rx: Srp handler returned error\n");
}

TEST_F(Dispatch, HeaderRefusals) {
    sdp_state.dbg_log = sat_debug_init(16);
    struct Case {
        uint16_t word;
        int result;
        std::string message;
    };
    // The version is checked before the type: 0x2FFF has both wrong and reports the version. Type
    // 4 is refused like the others but without a message.
    std::vector<Case> cases = {
        {0x0001, VARIZE_EINVAL, "Err: sdp_rx_pkt: version mismatch\n"},
        {0x0002, VARIZE_EINVAL, "Err: sdp_rx_pkt: version mismatch\n"},
        {0x2001, VARIZE_EINVAL, "Err: sdp_rx_pkt: version mismatch\n"},
        {0x2FFF, VARIZE_EINVAL, "Err: sdp_rx_pkt: version mismatch\n"},
        {0x1000, VARIZE_EINVAL, "Err: sdp_rx_pkt: Unknown SDP type 0\n"},
        {0x1005, VARIZE_EINVAL, "Err: sdp_rx_pkt: Unknown SDP type 5\n"},
        {0x1FFF, VARIZE_EINVAL, "Err: sdp_rx_pkt: Unknown SDP type 4095\n"},
        {0x1004, VARIZE_EINVAL, ""},
    };
    for (const Case &c : cases) {
        Bytes pkt = header(c.word);
        EXPECT_EQ(sdp_rx_pkt(pkt.data(), 5), c.result) << c.word;
        EXPECT_EQ(console.take(), c.message) << c.word;
    }
    EXPECT_EQ(sdp_calls + srp_calls, 0);
    EXPECT_EQ(sdp_state.rx_total, 0u);
    EXPECT_EQ(srp_state.rx_total, 0u);
    // Eight refusals leave seven entries, because the silent type 4 is not logged either. Entry 4
    // is the first type refusal, after the four version mismatches.
    ASSERT_EQ(sdp_state.dbg_log->next_idx, 7u);
    EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg, "Err:sdp_rx_pkt: version mismatch\n");
    EXPECT_STREQ(sdp_state.dbg_log->entries[4].msg, "Err:sdp_rx_pkt: Unknown SDP type 0\n");
}

}  // namespace
