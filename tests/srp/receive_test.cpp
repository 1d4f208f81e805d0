// SRP receive and response: decoding into the message record, the hooks,
// storing, refusal of bad packets, and host calls from inside the handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "srp/srp_internal.h"
#include "srp_support.h"

namespace {

using namespace vt::srp;
using Bytes = std::vector<uint8_t>;

class SrpReceive : public SrpTest {
protected:
    static srp_msg zero_msg() {
        srp_msg m;
        std::memset(&m, 0, sizeof m);
        return m;
    }
};

TEST_F(SrpReceive, RequestReachesHooksAndIsStored) {
    ASSERT_EQ(srp_if_add(5, 1, 100), 0);
    srp_request r = sample_request(300);
    Bytes pkt = request_bytes(r);
    ASSERT_EQ(pkt.size(), 382u);
    EXPECT_EQ(srp_rx(pkt.data(), 5), 0);
    EXPECT_EQ(out(), "srp_rx: Calling Srp handler\n");
    ASSERT_EQ(traced.size(), 1u);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(traced[0].ifindex, 5u);
    EXPECT_EQ(handled[0].ifindex, 5u);
    const srp_msg &m = handled[0].msg;
    EXPECT_EQ(m.type, 2u);
    // The sender's record in its first 58 + n bytes, the rest of data zero.
    srp_msg want = zero_msg();
    want.type = 2;
    std::memcpy(&want.req, &r, 58 + 300);
    EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0);
    EXPECT_EQ(std::memcmp(&traced[0].msg, &want, sizeof want), 0);
    srp_inst *inst = srp_inst_find(5);
    EXPECT_EQ(std::memcmp(&inst->last_msg, &want, sizeof want), 0);
    EXPECT_EQ(inst->rx_count, 1u);
    EXPECT_EQ(srp_state.rx_total, 1u);
}

TEST_F(SrpReceive, ResponseReachesHooksAsSent) {
    ASSERT_EQ(srp_if_add(5, 1, 100), 0);
    srp_response rsp = sample_response();
    Bytes pkt = response_bytes(rsp);
    ASSERT_EQ(pkt.size(), 348u);
    EXPECT_EQ(srp_rx(pkt.data(), 5), 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].msg.type, 3u);
    const srp_response &got = handled[0].msg.rsp;
    EXPECT_EQ(got.u32_6, rsp.u32_6);
    EXPECT_EQ(got.u32_7, rsp.u32_7);
    EXPECT_EQ(got.u32_8, rsp.u32_8);
    EXPECT_EQ(got.u32_9, rsp.u32_9);
    EXPECT_EQ(got.u32_10, rsp.u32_10);
    EXPECT_EQ(got.u32_11, rsp.u32_11);
    EXPECT_EQ(got.u32_12, rsp.u32_12);
    EXPECT_EQ(got.u8_13, rsp.u8_13);
    EXPECT_EQ(got.u32_15, rsp.u32_15);
    EXPECT_EQ(got.u32_16, rsp.u32_16);
    EXPECT_EQ(std::memcmp(got.bytes256_14, rsp.bytes256_14, 256), 0);
    EXPECT_EQ(srp_inst_find(5)->last_msg.rsp.u32_7, rsp.u32_7);
}

TEST_F(SrpReceive, SendResponseShowsTheMessageToTheTraceHook) {
    srp_response rsp = sample_response();
    // An unusual send result, to show that srp_send_response returns it unchanged. The trace hook
    // must have seen the message even though the send was refused.
    vt::send_result = 9;
    EXPECT_EQ(srp_send_response(&rsp, 0x44), 9);  // no instance needed
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].ifindex, 0x44u);
    srp_msg want = zero_msg();
    want.type = 3;
    want.rsp = rsp;
    EXPECT_EQ(std::memcmp(&traced[0].msg, &want, sizeof want), 0);
    EXPECT_EQ(vt::sent.size(), 1u);
    EXPECT_EQ(out(), "");
    // Responses are left out of tx_total, which counts request sends.
    EXPECT_EQ(srp_state.tx_total, 0u);
}

TEST_F(SrpReceive, ValuesAreStoredAsTheirTypeSays) {
    // Type 13 carries four bytes on the wire but is stored in one, so 0x1FF keeps only its low
    // byte, 0xFF. Type 12 must keep its top bit.
    Bytes pkt = Pkt(0x1003).u32(13, 0x1FF).u32(12, 0x80000001u).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 1), 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].msg.rsp.u8_13, 0xFF);
    EXPECT_EQ(handled[0].msg.rsp.u32_12, 0x80000001u);
}

TEST_F(SrpReceive, RequestAndResponseTlvsShareOneStorageArea) {
    // u32_8 occupies the same four bytes as u32_1, so the later TLV replaces the earlier one.
    // Neither the packet type nor the TLV order keeps the two sets of fields apart.
    Bytes pkt = Pkt(0x1002).u32(1, 0x11111111).u32(8, 0x88888888u).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 1), 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].msg.rsp.u32_8, 0x88888888u);
    EXPECT_EQ(uint32_t(handled[0].msg.req.u32_1), 0x88888888u);

    // Type 2 and the pair 6, 7 overlap too; a repeated TLV keeps the later.
    Bytes pkt2 = Pkt(0x1003).u64(2, 0x0102030405060708ull).u32(6, 0xA).u32(6, 0xB).finish();
    EXPECT_EQ(srp_rx(pkt2.data(), 1), 0);
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[1].msg.rsp.u32_6, 0xBu);
    // u32_7 holds the second four bytes of the stored 64-bit value.
    uint64_t v = 0x0102030405060708ull;
    // Splitting the value through memcpy gives the second word in the host's own byte order, so
    // the expectation holds on little-endian and big-endian machines alike.
    uint32_t words[2];
    std::memcpy(words, &v, sizeof v);
    EXPECT_EQ(handled[1].msg.rsp.u32_7, words[1]);
}

// What the header says of data_len: a type-14 TLV after the data lands on
// it, so a received message may hold a data_len far above SRP_DATA_MAX.
TEST_F(SrpReceive, Type14WritesOverDataLen) {
    // Type 5 first sets data_len to 10; the 256 bytes of 0xFF from type 14 then cover that field.
    // Code that reads a received message must therefore bound data_len itself before using it as a
    // length.
    Bytes pkt = Pkt(0x1002).raw_tlv(5, 4 + 10, 10, 0x5A).raw_tlv(14, 260, 256, 0xFF).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 1), 0);
    ASSERT_EQ(handled.size(), 1u);
    const uint32_t data_len = handled[0].msg.req.data_len;  // packed: read by value
    EXPECT_EQ(data_len, 0xFFFFFFFFu);
    EXPECT_GT(data_len, uint32_t(SRP_DATA_MAX));
}

TEST_F(SrpReceive, HeaderOnlyPacketGivesAnEmptyMessage) {
    ASSERT_EQ(srp_if_add(2, 1, 100), 0);
    Bytes pkt = Pkt(0x1003).finish();
    EXPECT_EQ(srp_rx(pkt.data(), VARIZE_ENOENT), 0);
    srp_msg want = zero_msg();
    want.type = 3;
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(std::memcmp(&handled[0].msg, &want, sizeof want), 0);
    EXPECT_EQ(srp_inst_find(2)->rx_count, 1u);
}

TEST_F(SrpReceive, UnassignedTypesAreSkippedUpToTheirBound) {
    // 512 is the largest length accepted for an unassigned type; 513 is refused in
    // MalformedTlvsRefuseThePacket. The type 1 TLV at the end proves that the walk steps over both
    // skipped TLVs by their full length.
    Bytes pkt = Pkt(0x1002).raw_tlv(0, 512, 508).raw_tlv(20, 20, 16).u32(1, 42).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 1), 0);
    EXPECT_EQ(out(), "srp_rx: Calling Srp handler\n");
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(uint32_t(handled[0].msg.req.u32_1), 42u);
}

TEST_F(SrpReceive, LengthOfExactly4096IsAccepted) {
    srp_request r = sample_request(SRP_REQ_MAX_DATA_LEN);
    Bytes pkt = request_bytes(r);
    ASSERT_EQ(pkt.size(), 4096u);
    EXPECT_EQ(srp_rx(pkt.data(), 1), 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(uint32_t(handled[0].msg.req.data_len), uint32_t(SRP_REQ_MAX_DATA_LEN));
    EXPECT_EQ(std::memcmp(handled[0].msg.req.data, r.data, SRP_REQ_MAX_DATA_LEN), 0);
}

TEST_F(SrpReceive, HandlerErrorIsPassedOnAndNothingStored) {
    ASSERT_EQ(srp_if_add(3, 1, 100), 0);
    // Stores a first message with u32_6 = 1, so the later check can tell an untouched record from
    // one overwritten by the refused message, which carries 2.
    Bytes first = Pkt(0x1003).u32(6, 1).finish();
    ASSERT_EQ(srp_rx(first.data(), 3), 0);
    out();
    handler_result = 7;
    Bytes pkt = Pkt(0x1003).u32(6, 2).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 3), 7);
    EXPECT_EQ(out(), "srp_rx: Calling Srp handler\nErr: srp_rx: Srp handler returned error\n");
    // The trace hook sees both messages: it runs whether or not the handler then accepts the
    // message.
    EXPECT_EQ(traced.size(), 2u);
    srp_inst *inst = srp_inst_find(3);
    EXPECT_EQ(inst->last_msg.rsp.u32_6, 1u);
    EXPECT_EQ(inst->rx_count, 1u);
    EXPECT_EQ(srp_state.rx_total, 1u);
}

TEST_F(SrpReceive, NoInstanceStillCallsTheHooks) {
    Bytes pkt = Pkt(0x1003).u32(7, 3).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 0x77), 0);
    EXPECT_EQ(traced.size(), 1u);
    EXPECT_EQ(handled.size(), 1u);
    // rx_total counts stored messages, not received packets, so without an instance it stays at 0
    // even though both hooks ran.
    EXPECT_EQ(srp_state.rx_total, 0u);
    EXPECT_EQ(out(), "srp_rx: Calling Srp handler\n");
}

TEST_F(SrpReceive, WithoutHandlerTheMessageIsStoredSilently) {
    // Both hooks are optional. The "Calling Srp handler" line belongs to the handler call, so the
    // console stays empty, yet the message is still stored and counted.
    srp_state.handler = nullptr;
    srp_state.msg_trace = nullptr;
    ASSERT_EQ(srp_if_add(3, 1, 100), 0);
    Bytes pkt = Pkt(0x1002).u32(1, 3).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 3), 0);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(uint32_t(srp_inst_find(3)->last_msg.req.u32_1), 3u);
    EXPECT_EQ(srp_inst_find(3)->rx_count, 1u);
    EXPECT_EQ(srp_state.rx_total, 1u);
}

TEST_F(SrpReceive, DirectCallsUseTheSrpCatalogueForTypes1And4) {
    // Called directly, srp_rx accepts types 1 to 4 and decodes their TLVs with the same table;
    // types 0 and 5 are refused in BadHeadersAreRefused.
    for (uint16_t word : {0x1001, 0x1004}) {
        Bytes pkt = Pkt(word).u32(1, 0x55).finish();
        EXPECT_EQ(srp_rx(pkt.data(), 1), 0) << word;
    }
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].msg.type, 1u);
    EXPECT_EQ(handled[1].msg.type, 4u);
    EXPECT_EQ(uint32_t(handled[1].msg.req.u32_1), 0x55u);
}

// Header refusals: messages and result, and no hook called.
struct HeaderCase {
    Bytes pkt;
    std::string want;
};

TEST_F(SrpReceive, BadHeadersAreRefused) {
    const std::string fail = "Err: srp_rx: Failed to process packet on if(1c)\n";
    std::vector<HeaderCase> cases = {
        {Pkt(0x0002).finish(), "Err: srp_rx_process: version mismatch\n" + fail},
        {Pkt(0x2003).finish(), "Err: srp_rx_process: version mismatch\n" + fail},
        {Pkt(0x1000).finish(), "Err: srp_rx_process: Unknown SDP type 0\n" + fail},
        {Pkt(0x1005).finish(), "Err: srp_rx_process: Unknown SDP type 5\n" + fail},
        {Pkt(0x1FFF).finish(), "Err: srp_rx_process: Unknown SDP type 4095\n" + fail},
        {Pkt(0x1002).finish(4097), "Err: srp_rx_process: length: 4097 exceeded max\n" + fail},
        {Pkt(0x1002).finish(65535), "Err: srp_rx_process: length: 65535 exceeded max\n" + fail},
    };
    sdp_state.dbg_log = sat_debug_init(64);
    for (const HeaderCase &c : cases) {
        EXPECT_EQ(srp_rx(c.pkt.data(), 0x1c), VARIZE_EINVAL);
        EXPECT_EQ(out(), c.want);
    }
    EXPECT_TRUE(traced.empty());
    EXPECT_TRUE(handled.empty());
    EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg, "Err:srp_rx_process: version mismatch\n");
    EXPECT_STREQ(sdp_state.dbg_log->entries[1].msg,
                 "Err:srp_rx: Failed to process packet on if(1c)\n");
}

// Malformed TLVs: each refuses the packet with the bad TLV's type.
struct TlvCase {
    const char *name;
    Bytes pkt;
    int bad_type;
};

TEST_F(SrpReceive, MalformedTlvsRefuseThePacket) {
    ASSERT_EQ(srp_if_add(0x1c, 1, 100), 0);
    std::vector<TlvCase> cases;
    for (uint16_t len = 0; len < 4; ++len)
        cases.push_back(
            {"shorter than its header", Pkt().u32(6, 1).raw_tlv(9, len, 8).finish(), 9});
    struct Fixed {
        uint16_t type, len;
    };
    for (Fixed f : {Fixed{1, 8}, Fixed{2, 12}, Fixed{3, 40}, Fixed{4, 10}, Fixed{6, 8}, Fixed{7, 8},
                    Fixed{8, 8}, Fixed{9, 8}, Fixed{10, 8}, Fixed{11, 8}, Fixed{12, 8},
                    Fixed{13, 8}, Fixed{14, 260}, Fixed{15, 8}, Fixed{16, 8}}) {
        cases.push_back(
            {"one byte short", Pkt().raw_tlv(f.type, f.len - 1, f.len - 5).finish(), f.type});
        cases.push_back(
            {"one byte long", Pkt().raw_tlv(f.type, f.len + 1, f.len - 3).finish(), f.type});
    }
    cases.push_back({"type 0 of 513", Pkt().raw_tlv(0, 513, 509).finish(), 0});
    cases.push_back({"type 20 of 513", Pkt().raw_tlv(20, 513, 509).finish(), 20});
    cases.push_back({"type 5 past the end", Pkt().raw_tlv(5, 100, 20).finish(), 5});
    cases.push_back({"type 0 past the end", Pkt().u32(7, 1).raw_tlv(0, 12, 4).finish(), 0});
    cases.push_back({"fixed type past the end", Pkt().raw_tlv(3, 40, 36).finish(8 + 39), 3});
    cases.push_back({"three bytes left", Pkt().u32(7, 1).bytes({0, 6, 0}).finish(8 + 8 + 3), 6});
    cases.push_back({"one byte left", Pkt().u32(7, 1).bytes({1}).finish(8 + 8 + 1), 0});
    for (const TlvCase &c : cases) {
        // Exactly the header's length bytes, so ASan sees a read past them.
        Bytes exact(c.pkt.begin(), c.pkt.begin() + be16(c.pkt, 2));
        EXPECT_EQ(srp_rx(exact.data(), 0x1c), VARIZE_EINVAL) << c.name;
        EXPECT_EQ(out(),
                  "Err: srp_process_tlvs: Invalid Tlv for type=" + std::to_string(c.bad_type) +
                      "\nErr: srp_rx_process: Srp packet processing failed\n"
                      "Err: srp_rx: Failed to process packet on if(1c)\n")
            << c.name;
    }
    EXPECT_TRUE(traced.empty());
    EXPECT_TRUE(handled.empty());
    srp_inst *inst = srp_inst_find(0x1c);
    EXPECT_EQ(inst->rx_count, 0u);
    srp_msg zero = zero_msg();
    EXPECT_EQ(std::memcmp(&inst->last_msg, &zero, sizeof zero), 0);
}

TEST_F(SrpReceive, RefusedPacketsAreTracedFirst) {
    sdp_state.dbg_print = 1;
    Bytes pkt = Pkt().raw_tlv(1, 9, 5).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 1), VARIZE_EINVAL);
    std::string o = out();
    EXPECT_EQ(o.rfind("Srp Hdr: ver=1, type=2, len=17 tx intvl=0\n"
                      "  Sdp Tlv: type=1, len=9, val=AAAAA\n"
                      "Err: srp_process_tlvs: Invalid Tlv for type=1\n",
                      0),
              0u)
        << o;
}

// The host may act on the same interface from inside its handler.
TEST_F(SrpReceive, HandlerMayDeleteTheInterface) {
    ASSERT_EQ(srp_if_add(6, 0, 100), 0);
    srp_request r = sample_request(4);
    ASSERT_EQ(srp_start_request(6, &r), 0);
    // The instance is gone when the handler returns, so srp_rx must not go on using a pointer to
    // it obtained before the call. Nothing is stored or counted, and the pending request dies with
    // its timer.
    inside_handler = [](uint32_t ifindex, srp_msg *) { EXPECT_EQ(srp_if_del(ifindex), 0); };
    Bytes pkt = Pkt(0x1003).u32(6, 1).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 6), 0);
    EXPECT_EQ(srp_inst_find(6), nullptr);
    EXPECT_EQ(srp_state.rx_total, 0u);
    platform_advance(1000);
    EXPECT_TRUE(vt::sent.empty());
}

TEST_F(SrpReceive, HandlerMayAnswerStartAndStopOnTheSameInterface) {
    ASSERT_EQ(srp_if_add(6, 0, 100), 0);
    inside_handler = [](uint32_t ifindex, srp_msg *msg) {
        srp_response rsp = sample_response();
        rsp.u32_6 = msg->req.u32_1;
        EXPECT_EQ(srp_send_response(&rsp, ifindex), 0);
        srp_request r = sample_request(1);
        EXPECT_EQ(srp_start_request(ifindex, &r), 0);
        EXPECT_EQ(srp_stop_request(ifindex), 0);
        EXPECT_EQ(srp_start_request(ifindex, &r), 0);
    };
    // The received packet lies in the send buffer itself: the response
    // built there must not change what is stored.
    srp_request r = sample_request(9);
    Bytes pkt = request_bytes(r);
    std::memcpy(sdp_send_buf, pkt.data(), pkt.size());
    EXPECT_EQ(srp_rx(sdp_send_buf, 6), 0);
    ASSERT_EQ(vt::sent.size(), 1u);
    EXPECT_EQ(be32(vt::sent[0].bytes, 12), uint32_t(r.u32_1));
    srp_inst *inst = srp_inst_find(6);
    EXPECT_EQ(inst->last_msg.type, 2u);
    EXPECT_EQ(uint32_t(inst->last_msg.req.data_len), 9u);
    EXPECT_EQ(uint32_t(inst->last_msg.req.u32_1), uint32_t(r.u32_1));
    EXPECT_EQ(inst->rx_count, 1u);
    platform_advance(100);
    EXPECT_EQ(vt::sent.size(), 2u);  // the request started in the handler
}

}  // namespace
