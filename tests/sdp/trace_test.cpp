/*
 * Checks, character by character, the text that sdp_pkt_dump writes for SDP packets. Some packets
 * are built and sent by the library itself, others are byte strings put together by hand, several
 * with wrong lengths. The text lands on the fixture's console, where a test takes it and compares
 * it with lines formed by hdr and line. The trace depends on dbg_print and dbg_pkt_dump in the
 * shared sdp_state, so a test that wants silence clears one of them after the set-up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "sdp/sdp_internal.h"
#include "sdp_support.h"
#include "varize.h"

namespace {

using vt::sdp::be32;
using vt::sdp::Bytes;
using vt::sdp::cat;
using vt::sdp::lines;
using vt::sdp::packet;
using vt::sdp::text64;
using vt::sdp::tlv;

class SdpTraceTest : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        sdp_state.dbg_print = 1;
        sdp_state.dbg_pkt_dump = 1;
    }
    // Traces a packet held in a heap block of exactly its size.
    std::string dump(const Bytes &pkt) {
        // sdp_pkt_dump gets no size and has to rely on the length in the packet. With no spare
        // bytes behind the block, a memory checker can notice a read past the end.
        std::unique_ptr<uint8_t[]> block(new uint8_t[pkt.size()]);
        std::memcpy(block.get(), pkt.data(), pkt.size());
        sdp_pkt_dump(block.get());
        return console.take();
    }
};

// len is the value of the header's length field, which some tests set apart from the real size.
// The interval is unsigned so that 0xFFFFFFFF prints as 4294967295 and not as -1.
std::string hdr(int len, unsigned interval = 3000) {
    return "Sdp Hdr: ver=1, type=1, len=" + std::to_string(len) +
           " tx intvl=" + std::to_string(interval) + "\n";
}
std::string line(int type, int len, const std::string &val) {
    return "  Sdp Tlv: type=" + std::to_string(type) + ", len=" + std::to_string(len) +
           ", val=" + val + "\n";
}

// Lines in send order, which is not the order of the type numbers. The lengths add up to the
// header's: 8 for the header, 13 TLVs of 8, 2 of 12 and 7 of 68 make 612.
std::vector<std::string> sent_packet_lines(bool fcot) {
    std::vector<std::string> want = {
        "sdp_send: Sending Sdp Packet on if 0x2a\n",
        hdr(fcot ? 1036 : 612),
        line(1, 8, "0x11"),
        line(2, 8, "0x0"),
        line(3, 8, "0x33"),
        line(5, 8, "0x0"),
        line(6, 8, "0x1f00002a"),
        line(23, 8, "0x2a"),
        line(7, 8, "0xffffffff"),
        line(8, 8, "0x1"),
        line(9, 8, "0x0"),
        line(10, 8, "0x0"),
        line(19, 8, "0x0"),
        line(20, 8, "0x0"),
        line(22, 8, "0x0"),
        line(4, 12, "ABCD"),
        line(18, 12, "01/15/2027 08:00:00.0"),
        line(11, 68, ""),
        line(12, 68, ""),
        line(13, 68, ""),
        line(14, 68, "SER-14"),
        line(15, 68, ""),
        line(16, 68, ""),
        line(17, 68, "SER-17"),
    };
    // The block goes last and adds 424 bytes, 612 + 424 = 1036. Only FC is shown of it because the
    // text stops at the first zero byte.
    if (fcot) want.push_back(line(21, 424, "FC"));
    return want;
}

TEST_F(SdpTraceTest, SentPacketLineByLineAndInTheRing) {
    vt::sdp::init_sdp();
    // One packet writes 24 lines, so 64 entries hold them without any being overwritten.
    sdp_state.dbg_log = sat_debug_init(64);
    ASSERT_NE(sdp_state.dbg_log, nullptr);
    sdp_inst *inst = sdp_if_add(0x2a, nullptr);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(sdp_if_update(0x2a, 1), 0);
    const std::vector<std::string> got = lines(console.take());
    EXPECT_EQ(got, sent_packet_lines(false));
    std::vector<std::string> ring;
    for (uint32_t i = 0; i < sdp_state.dbg_log->num_entries; ++i)
        if (sdp_state.dbg_log->entries[i].msg[0])
            ring.emplace_back(sdp_state.dbg_log->entries[i].msg);
    EXPECT_EQ(ring, got);

    // The update takes a whole record, so it starts from a copy of the current one.
    sdp_info info = inst->local;
    info.fcot_valid = 1;
    info.fcot_info[0] = 'F';
    info.fcot_info[1] = 'C';
    ASSERT_EQ(sdp_inst_update(0x2a, &info), 0);
    EXPECT_EQ(lines(console.take()), sent_packet_lines(true));
}

TEST_F(SdpTraceTest, SwitchedOffByEitherFlag) {
    const Bytes pkt = packet(cat({tlv(1, be32(1)), tlv(18, cat({be32(5), be32(6)}))}));
    sdp_state.dbg_pkt_dump = 0;
    EXPECT_EQ(dump(pkt), "");
    sdp_state.dbg_pkt_dump = 1;
    sdp_state.dbg_print = 0;
    EXPECT_EQ(dump(pkt), "");
}

// Without dbg_print nothing is written, but a time stamp's text is still
// built: one failing local-time conversion, armed beforehand, is used up by
// the trace and not by the next time text (sdp_ctime's).
TEST_F(SdpTraceTest, TimeTextIsBuiltWhateverDbgPrintSays) {
    const std::string converted = "01/15/2027 08:00:00.0";
    const std::string unconverted = "1800000000.0";  // what a failed conversion gives
    struct Case {
        const char *name;
        uint32_t pkt_dump, print;
        Bytes body;
        const std::string &ctime;
    } cases[] = {
        {"time stamp, dbg_print clear", 1, 0, tlv(18, cat({be32(5), be32(6)})), converted},
        {"time stamp, both set", 1, 1, tlv(18, cat({be32(5), be32(6)})), converted},
        {"time stamp, trace off", 0, 1, tlv(18, cat({be32(5), be32(6)})), unconverted},
        {"8-byte time stamp is hexadecimal", 1, 0, tlv(18, be32(5)), unconverted},
        {"no time stamp", 1, 0, tlv(11, text64("x")), unconverted},
    };
    for (const Case &c : cases) {
        sdp_state.dbg_pkt_dump = c.pkt_dump;
        sdp_state.dbg_print = c.print;
        // The one armed failure goes to whichever conversion comes first. If the trace converts a
        // time stamp, sdp_ctime then succeeds; if not, sdp_ctime meets the failure and gives raw
        // seconds.
        platform_fail_next(PLATFORM_FAULT_LOCALTIME);
        const std::string out = dump(packet(c.body));
        if (!c.print || !c.pkt_dump) {
            EXPECT_EQ(out, "") << c.name;
        }
        EXPECT_EQ(sdp_ctime(), c.ctime) << c.name;
        platform_clear_faults();
    }
}

TEST_F(SdpTraceTest, HeaderOnlyPackets) {
    EXPECT_EQ(dump(packet({})), hdr(8));
    // The length field says 3, less than the header's own 8 bytes: the header is still printed and
    // no TLV is looked for.
    EXPECT_EQ(dump(packet({}, 0xFFFFFFFFu, 3)), hdr(3, 0xFFFFFFFFu));
    EXPECT_EQ(dump(cat({vt::sdp::be16(0x2005), vt::sdp::be16(8), be32(1)})),
              "Sdp Hdr: ver=2, type=5, len=8 tx intvl=1\n");
}

TEST_F(SdpTraceTest, AnyTypeAndLengthIsPrintedAsItLies) {
    // A TLV's length includes its own 4 bytes of type and length, so 20 bytes of value give 24 and
    // 596 give 600. The text of type 30 ends at the zero after hi, before the z bytes.
    const Bytes body = cat({tlv(0, be32(5)), tlv(30, cat({Bytes{'h', 'i', 0}, Bytes(17, 'z')})),
                            tlv(12, 600, Bytes(596, 'w'))});
    Bytes want_w(596, 'w');
    EXPECT_EQ(dump(packet(body)), hdr(int(body.size() + 8)) + line(0, 8, "0x5") +
                                      line(30, 24, "hi") +
                                      line(12, 600, std::string(want_w.begin(), want_w.end())));
}

TEST_F(SdpTraceTest, ShortTlvIsPrintedAndEndsTheTrace) {
    // A length below 4 cannot lead to the next TLV, so the two well-formed ones behind it are not
    // shown.
    const Bytes body = cat({tlv(5, 2, {}), tlv(1, be32(1)), tlv(2, be32(2))});
    EXPECT_EQ(dump(packet(body)), hdr(int(body.size() + 8)) + line(5, 2, ""));
    // A zero length cannot loop.
    const Bytes zero = cat({tlv(7, 0, {'a', 'b'}), tlv(1, be32(1))});
    EXPECT_EQ(dump(packet(zero)), hdr(int(zero.size() + 8)) + line(7, 0, ""));
}

TEST_F(SdpTraceTest, TimeStamps) {
    // For type 18 the length picks the form: 12 is a time, 8 a hexadecimal number, the others here
    // text. The 8-byte one holds the letters ABCD, which shows that it is not taken as text.
    const Bytes body = cat({
        tlv(18, cat({be32(vt::kEpoch + 61), be32(5)})),  // usec without leading zeros
        tlv(18, be32(0x41424344)),                       // length 8: hexadecimal
        tlv(18, Bytes{'A', 'B', 'C', 'D', 'E', 'F'}),    // too short for a time: text
        tlv(18, Bytes{'x'}),
    });
    EXPECT_EQ(dump(packet(body)),
              hdr(int(body.size() + 8)) + line(18, 12, "01/15/2027 08:01:01.5") +
                  line(18, 8, "0x41424344") + line(18, 10, "ABCDEF") + line(18, 5, "x"));
}

TEST_F(SdpTraceTest, TextIsBoundedByTheTlvAndThePacket) {
    // No NUL in the value, last in the packet: all 64 bytes, nothing after.
    Bytes body = cat({tlv(11, Bytes(64, 'X'))});
    EXPECT_EQ(dump(packet(body)), hdr(76) + line(11, 68, std::string(64, 'X')));
    // The value ends at the TLV's end even when more bytes follow.
    body = cat({tlv(13, Bytes{'a', 'b', 'c'}), tlv(14, text64("next"))});
    EXPECT_EQ(dump(packet(body)),
              hdr(int(body.size() + 8)) + line(13, 7, "abc") + line(14, 68, "next"));
    // A TLV that runs past the packet: only the bytes inside it.
    body = tlv(15, 68, Bytes(10, 'Y'));
    EXPECT_EQ(dump(packet(body)), hdr(22) + line(15, 68, std::string(10, 'Y')));
    // A hexadecimal TLV cut by the packet's end is shown as the bytes it has.
    body = tlv(1, 8, Bytes{'Q', 'R'});
    EXPECT_EQ(dump(packet(body)), hdr(14) + line(1, 8, "QR"));
    // Fewer than 4 bytes left: no TLV there.
    body = Bytes{0, 1, 0};
    EXPECT_EQ(dump(packet(body)), hdr(11));
}

TEST_F(SdpTraceTest, PeerTextIsPrintedVerbatim) {
    // The value must be printed as an argument, not used as a format: otherwise %s and %n would go
    // for arguments that are not there and %% would shrink to one sign.
    const Bytes body = tlv(16, text64("100%s %d %n %%"));
    EXPECT_EQ(dump(packet(body)), hdr(76) + line(16, 68, "100%s %d %n %%"));
}

TEST_F(SdpTraceTest, LengthIsBoundedByTheSendBufferSize) {
    // A header claiming 5000 bytes is traced over 4096 of them only.
    Bytes body;
    for (uint32_t i = 0; body.size() + 8 < 5000; ++i) body = cat({body, tlv(30, be32(i))});
    body.resize(5000 - 8);
    const std::vector<std::string> got = lines(dump(packet(body, 3000, 5000)));
    // One header line and (4096 - 8) / 8 = 511 TLV lines. The values count from 0, so the last one
    // is 510, or 0x1fe.
    ASSERT_EQ(got.size(), 1u + (4096 - 8) / 8);
    EXPECT_EQ(got.front(), hdr(5000));
    EXPECT_EQ(got.back(), line(30, 8, "0x1fe"));
}

}  // namespace
