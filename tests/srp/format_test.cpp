// The request and response packets byte for byte, srp_tx and the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "srp/srp_internal.h"
#include "srp_support.h"

namespace {

using namespace vt::srp;
using Bytes = std::vector<uint8_t>;

class SrpFormat : public SrpTest {
protected:
    // Starts the request on a fresh interface and lets the first one leave.
    Bytes send_request(const srp_request &r) {
        EXPECT_EQ(srp_if_add(7, 0, 100), 0);
        EXPECT_EQ(srp_start_request(7, &r), 0);
        platform_advance(100);
        EXPECT_EQ(vt::sent.size(), 1u);
        return vt::sent.empty() ? Bytes{} : vt::sent[0].bytes;
    }
};

TEST_F(SrpFormat, RequestWithoutDataIs82BytesWithEmptyDataTlv) {
    srp_request r = sample_request(0);
    uint8_t zero[4] = {0, 0, 0, 0};
    Bytes got = send_request(r);
    EXPECT_EQ(got, request_bytes(r, zero));
    EXPECT_EQ(got.size(), 82u);
    EXPECT_EQ(be16(got, 80), 4u);
    EXPECT_EQ(vt::sent[0].ifindex, 7u);
}

TEST_F(SrpFormat, RequestWithLargestDataFillsTheBufferExactly) {
    srp_request r = sample_request(SRP_REQ_MAX_DATA_LEN);
    uint8_t zero[4] = {0, 0, 0, 0};
    Bytes got = send_request(r);
    ASSERT_EQ(got.size(), 4096u);
    EXPECT_EQ(got, request_bytes(r, zero));
    EXPECT_EQ(be16(got, 2), 4096u);
}

TEST_F(SrpFormat, TxIntervalKeepsWhatTheSendBufferHeld) {
    // The last SDP packet built there left its interval.
    uint8_t interval[4] = {0x00, 0x00, 0x0B, 0xB8};
    std::memcpy(sdp_send_buf + 4, interval, 4);
    srp_request r = sample_request(3);
    EXPECT_EQ(send_request(r), request_bytes(r, interval));
}

TEST_F(SrpFormat, ResponseIs348BytesInItsOwnTlvOrder) {
    srp_response rsp = sample_response();
    EXPECT_EQ(srp_send_response(&rsp, 0x21), 0);
    ASSERT_EQ(vt::sent.size(), 1u);
    const Bytes &b = vt::sent[0].bytes;
    ASSERT_EQ(b.size(), 348u);
    // Its own TLV order: 6, 7, 8, 15, 9, 10, 11, 12, 13, 16, then 14.
    EXPECT_EQ(b, response_bytes(rsp));
    EXPECT_EQ(be16(b, 8 + 3 * 8), 15u);
    EXPECT_EQ(be32(b, 8 + 8 * 8 + 4), 0xABu);  // u8_13 widened
    EXPECT_EQ(vt::sent[0].ifindex, 0x21u);
}

TEST_F(SrpFormat, ResponseLengthDoesNotDependOnTheRecord) {
    srp_response rsp;
    std::memset(&rsp, 0xFF, sizeof rsp);
    EXPECT_EQ(srp_send_response(&rsp, 1), 0);
    ASSERT_EQ(vt::sent.size(), 1u);
    EXPECT_EQ(vt::sent[0].bytes.size(), 348u);
    // The TLV of type 13 is the ninth row, so it starts at 8 + 8 * 8 = 72 and its value at 76. The
    // byte 0xFF must become 255 and not be sign-extended.
    EXPECT_EQ(be32(vt::sent[0].bytes, 76), 0xFFu);  // u8_13 widened, upper bits zero
}

TEST_F(SrpFormat, SendResultIsPassedBack) {
    vt::send_result = 5;
    srp_response rsp = sample_response();
    EXPECT_EQ(srp_tx(sdp_send_buf, 8, 3), 5);
    EXPECT_EQ(srp_send_response(&rsp, 3), 5);
    EXPECT_EQ(vt::sent.size(), 2u);
    EXPECT_EQ(out(), "");  // srp_send_response reports nothing of its own
}

TEST_F(SrpFormat, TraceOfARequest) {
    // Switched on before the request starts, so the expected text begins with the messages of
    // srp_start_request and srp_periodic.
    sdp_state.dbg_print = 1;
    srp_request r = sample_request(0);
    r.bytes6_4[2] = 0;  // text stops at the first NUL
    send_request(r);
    std::string o = out();
    // A TLV of length 8 is printed as a signed number under the label "Srp Tlv", and other lengths
    // as text under "Sdp Tlv". That is why 0xA1B2C3D4 appears as -1582119980.
    std::string want =
        "srp_start_request: Start Sending Srp Request\n"
        "srp_periodic: Resending Srp Request\n"
        "srp_tx: Sending Srp Packet on if 0x7\n"
        "Srp Hdr: ver=1, type=2, len=82 tx intvl=0\n"
        "  Srp Tlv: type=1, len=8, val=-1582119980\n"
        "  Sdp Tlv: type=2, len=12, val=\x01\x02\x03\x04\x05\x06\x07\x08\n"
        "  Sdp Tlv: type=3, len=40, val=0123456789:;<=>?@ABCDEFGHIJKLMNOPQRS\n"
        "  Sdp Tlv: type=4, len=10, val=`a\n"
        "  Sdp Tlv: type=5, len=4, val=\n";
    EXPECT_EQ(o, want);
}

TEST_F(SrpFormat, TraceOfAResponse) {
    sdp_state.dbg_print = 1;
    srp_response rsp = sample_response();
    // The NUL at index 3 ends the printed text after "ok!", although len still shows the full 260.
    rsp.bytes256_14[3] = 0;
    std::memcpy(rsp.bytes256_14, "ok!", 3);
    srp_send_response(&rsp, 2);
    std::string want =
        "srp_tx: Sending Srp Packet on if 0x2\n"
        "Srp Hdr: ver=1, type=3, len=348 tx intvl=0\n"
        "  Srp Tlv: type=6, len=8, val=6\n"
        "  Srp Tlv: type=7, len=8, val=2004318071\n"
        "  Srp Tlv: type=8, len=8, val=8\n"
        "  Srp Tlv: type=15, len=8, val=15\n"
        "  Srp Tlv: type=9, len=8, val=9\n"
        "  Srp Tlv: type=10, len=8, val=10\n"
        "  Srp Tlv: type=11, len=8, val=11\n"
        "  Srp Tlv: type=12, len=8, val=-12\n"
        "  Srp Tlv: type=13, len=8, val=171\n"
        "  Srp Tlv: type=16, len=8, val=16\n"
        "  Sdp Tlv: type=14, len=260, val=ok!\n";
    EXPECT_EQ(out(), want);
}

TEST_F(SrpFormat, TraceLinesGoToTheRingToo) {
    sdp_state.dbg_print = 1;
    sdp_state.dbg_log = sat_debug_init(32);
    ASSERT_NE(sdp_state.dbg_log, nullptr);
    srp_response rsp = sample_response();
    srp_send_response(&rsp, 2);
    // Thirteen lines: the srp_tx message, the header, ten numbers and one text. The text is
    // therefore entry 12.
    EXPECT_EQ(sdp_state.dbg_log->next_idx, 13u);
    EXPECT_STREQ(sdp_state.dbg_log->entries[1].msg, "Srp Hdr: ver=1, type=3, len=348 tx intvl=0\n");
    // The ring keeps the first 126 characters of the line.
    std::string line = "  Sdp Tlv: type=14, len=260, val=";
    // Stops at the value 1, so no NUL gets into the expected line. The prefix takes 33 characters,
    // which leaves room for 93 of these bytes, 255 down to 163.
    for (int i = 0; i < 255; ++i) line += char(255 - i);
    EXPECT_EQ(std::string(sdp_state.dbg_log->entries[12].msg), line.substr(0, 126));
}

TEST_F(SrpFormat, NothingIsWrittenWithDbgPrintClear) {
    sdp_state.dbg_pkt_dump = 1;  // switches only the SDP trace
    sdp_state.dbg_log = sat_debug_init(8);
    srp_response rsp = sample_response();
    EXPECT_EQ(srp_send_response(&rsp, 2), 0);
    EXPECT_EQ(vt::sent.size(), 1u);
    EXPECT_EQ(out(), "");
    // The ring is attached but stays empty too: dbg_print governs both outputs.
    EXPECT_EQ(sdp_state.dbg_log->next_idx, 0u);
}

// Hand-made packets: the trace never reads past a TLV or the packet.
struct DumpCase {
    const char *name;
    std::vector<uint8_t> pkt;
    std::string want;
};

TEST_F(SrpFormat, TraceOfOddPackets) {
    sdp_state.dbg_print = 1;
    // The number given to finish is the header's length field, which may disagree with the bytes
    // present. A TLV length below 4 ends the trace, since it cannot lead to a next TLV. A number
    // cut short prints as 0, not as part of its bytes. A length field of 65535 is read as at most
    // 4096, so in that case the TLV of type 6, which starts at 4096, is not printed.
    std::vector<DumpCase> cases = {
        {"header only", Pkt(0x1002).finish(), "Srp Hdr: ver=1, type=2, len=8 tx intvl=0\n"},
        {"length below 8", Pkt(0x2007).finish(3), "Srp Hdr: ver=2, type=7, len=3 tx intvl=0\n"},
        {"tlv of length 2 ends the trace", Pkt().raw_tlv(9, 2, 0).u32(1, 5).finish(),
         "Srp Hdr: ver=1, type=2, len=20 tx intvl=0\n  Sdp Tlv: type=9, len=2, val=\n"},
        {"text cut at the tlv's end", Pkt().raw_tlv(20, 6, 2, 'x').raw_tlv(21, 5, 1, 'y').finish(),
         "Srp Hdr: ver=1, type=2, len=19 tx intvl=0\n"
         "  Sdp Tlv: type=20, len=6, val=xx\n  Sdp Tlv: type=21, len=5, val=y\n"},
        {"text cut at the packet's end", Pkt().raw_tlv(3, 40, 5, 'z').finish(),
         "Srp Hdr: ver=1, type=2, len=17 tx intvl=0\n  Sdp Tlv: type=3, len=40, val=zzzzz\n"},
        {"length-8 value cut by the packet", Pkt().raw_tlv(1, 8, 2, 0x7F).finish(),
         "Srp Hdr: ver=1, type=2, len=14 tx intvl=0\n  Srp Tlv: type=1, len=8, val=0\n"},
        {"three bytes left are no tlv", Pkt().u32(6, 1).bytes({0, 7}).finish(19),
         "Srp Hdr: ver=1, type=2, len=19 tx intvl=0\n  Srp Tlv: type=6, len=8, val=1\n"},
        {"length above the largest packet", Pkt().raw_tlv(0, 4088, 4084).u32(6, 1).finish(65535),
         "Srp Hdr: ver=1, type=2, len=65535 tx intvl=0\n"
         "  Sdp Tlv: type=0, len=4088, val=" +
             std::string(4084, 'A') + "\n"},
        {"header length shorter than the bytes", Pkt().u32(6, 1).u32(7, 2).finish(16),
         "Srp Hdr: ver=1, type=2, len=16 tx intvl=0\n  Srp Tlv: type=6, len=8, val=1\n"},
    };
    for (const DumpCase &c : cases) {
        // Each packet in a buffer of its own exact size, so ASan sees any
        // read past it.
        std::vector<uint8_t> exact(c.pkt.begin(),
                                   c.pkt.begin() + std::min<size_t>(c.pkt.size(), 4096));
        // The dump gets no size, only the pointer, so the header's length field and the 4096 limit
        // are all that bound its reads.
        srp_pkt_dump(exact.data());
        EXPECT_EQ(out(), c.want) << c.name;
    }
}

}  // namespace
