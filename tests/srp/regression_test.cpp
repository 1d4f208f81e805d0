// Inputs the fuzz targets found (fuzz/regressions/), as tests of the
// behaviour they broke.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "testkit.h"

namespace {

// A header that claims 65535 bytes, then TLVs of type 0x99 that fill the
// largest packet exactly; past it lies one more TLV (type 9) that a trace
// walking on by the header's length would show.  Found by fuzz_trace: the
// SRP trace read on past the 4096 bytes a host hands over.
std::vector<uint8_t> packet_claiming_more_than_the_largest(unsigned type) {
    std::vector<uint8_t> buf(2 * SDP_MAX_PKT_LEN, 0);
    vt::put_be16(&buf[0], uint16_t(0x1000 | type));  // version 1
    vt::put_be16(&buf[2], 0xFFFF);
    vt::put_be32(&buf[4], 3000);
    size_t off = SDP_HDR_LEN;
    while (off < SDP_MAX_PKT_LEN) {
        size_t len = SDP_MAX_PKT_LEN - off >= 512 ? 512 : SDP_MAX_PKT_LEN - off;
        vt::put_be16(&buf[off], 0x99);
        vt::put_be16(&buf[off + 2], uint16_t(len));
        off += len;
    }
    EXPECT_EQ(off, size_t(SDP_MAX_PKT_LEN));
    vt::put_be16(&buf[off], 9);
    vt::put_be16(&buf[off + 2], 8);
    vt::put_be32(&buf[off + 4], 0x4242);
    return buf;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FuzzRegression : public vt::LibraryTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(FuzzRegression, TraceOfAnOverlongHeaderStopsAtTheLargestPacket) {
    ASSERT_EQ(sdp_init(nullptr, nullptr, vt::record_send, nullptr), 0);
    ASSERT_EQ(srp_init(nullptr, vt::record_send, nullptr), 0);
    ASSERT_NE(sdp_if_add(1, nullptr), nullptr);
    ASSERT_EQ(srp_if_add(1, 0, 1000), 0);
    sdp_state.dbg_print = 1;
    sdp_state.dbg_pkt_dump = 1;
    std::vector<uint8_t> pkt = packet_claiming_more_than_the_largest(GetParam());

    EXPECT_EQ(sdp_rx_pkt(pkt.data(), 1), VARIZE_EINVAL);
    std::string out = console.take();
    EXPECT_NE(out.find("length: 65535 exceeded max"), std::string::npos) << out;
    EXPECT_EQ(count(out, " Tlv: type=153, len="), 8u) << out;
    EXPECT_EQ(out.find("type=9,"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, FuzzRegression,
                         ::testing::Values(unsigned(SDP_PKT_TYPE_SDP),
                                           unsigned(SDP_PKT_TYPE_SRP_REQUEST)));

}  // namespace
