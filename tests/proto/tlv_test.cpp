// The TLV walk both receivers and both traces share, and the writer every
// packet is built through.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "proto/tlv_walk.h"
#include "proto/tlv_write.h"

namespace {

using Bytes = std::vector<uint8_t>;
using proto::TlvStop;

// A packet of the given TLV bytes whose header says length (the bytes'
// own length by default), in a heap block of exactly its size so that any
// read past it is caught by the sanitizers.
struct Packet {
    std::unique_ptr<uint8_t[]> bytes;
    // A block size, when given, must be at least 8: the header bytes are written regardless, and
    // size - 8 is unsigned. The trailing () zeroes the block, so header bytes 4 to 7 read as 0.
    explicit Packet(const Bytes &tlvs, int length = -1, size_t block = 0) {
        const size_t size = block ? block : 8 + tlvs.size();
        bytes.reset(new uint8_t[size]());
        const unsigned len = length < 0 ? unsigned(8 + tlvs.size()) : unsigned(length);
        bytes[0] = 0x10;
        bytes[1] = 0x01;
        // The length is stored high byte first in 16 bits, so 0xFFFF is the most a header can
        // claim.
        bytes[2] = uint8_t(len >> 8);
        bytes[3] = uint8_t(len);
        // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
        if (!tlvs.empty())
            std::memcpy(bytes.get() + 8, tlvs.data(),
                        tlvs.size() < size - 8 ? tlvs.size() : size - 8);
    }
};

// Type 9 must be exactly 8 long, header included; other types may be 4 to 16. So type 9 with
// length 6 is too_short and with 12 too_long, while type 3 with length 16 passes its bound and
// gets as far as past_end.
struct Bound {
    proto::TlvBounds operator()(unsigned type) const {
        return type == 9 ? proto::TlvBounds{8, 8} : proto::TlvBounds{4, 16};
    }
};

// value_len counts the value bytes that are really there: length 16 with 2 bytes behind the header
// gives 2, not 12.
struct Step {
    TlvStop stop;
    unsigned type, length;
    size_t value_len;
};

std::vector<Step> walk(const Packet &p) {
    proto::TlvWalker w(p.bytes.get());
    std::vector<Step> out;
    proto::Tlv t{};
    // The guard turns a walker that never stops into a wrong step count instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        TlvStop stop = w.next(t, Bound());
        out.push_back({stop, t.type, t.length, t.value_len});
        if (stop != TlvStop::none) break;
    }
    return out;
}

TEST(TlvWalk, YieldsEachTlvThenTheReasonItStopped) {
    struct Case {
        const char *what;
        Bytes tlvs;
        int length;
        std::vector<Step> want;
    } cases[] = {
        {"no TLVs", {}, -1, {{TlvStop::end, 0, 0, 0}}},
        {"a length below 8 means no TLVs", {}, 3, {{TlvStop::end, 0, 0, 0}}},
        {"two good TLVs",
         {0, 1, 0, 5, 'x', 0, 9, 0, 8, 1, 2, 3, 4},
         -1,
         {{TlvStop::none, 1, 5, 1}, {TlvStop::none, 9, 8, 4}, {TlvStop::end, 9, 8, 4}}},
        {"one byte left: the type is cut too",
         {0, 1, 0, 4, 7},
         -1,
         {{TlvStop::none, 1, 4, 0}, {TlvStop::header_cut, 0, 0, 0}}},
        {"three bytes left: the type lies there", {0, 7, 0}, -1, {{TlvStop::header_cut, 7, 0, 0}}},
        {"below its header", {0, 2, 0, 3, 0}, -1, {{TlvStop::too_short, 2, 3, 0}}},
        {"below its type's bound", {0, 9, 0, 6, 1, 2}, -1, {{TlvStop::too_short, 9, 6, 2}}},
        {"above its type's bound",
         {0, 9, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8},
         -1,
         {{TlvStop::too_long, 9, 12, 8}}},
        {"runs past the end", {0, 3, 0, 16, 1, 2}, -1, {{TlvStop::past_end, 3, 16, 2}}},
    };
    for (const Case &c : cases) {
        std::vector<Step> got = walk(Packet(c.tlvs, c.length));
        // This has to be an ASSERT, because the loop below indexes want by the steps of got.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(int(got[i].stop), int(c.want[i].stop)) << c.what << " step " << i;
            if (got[i].stop == TlvStop::end) continue;  // the last TLV stays as it was
            EXPECT_EQ(got[i].type, c.want[i].type) << c.what << " step " << i;
            EXPECT_EQ(got[i].length, c.want[i].length) << c.what << " step " << i;
            EXPECT_EQ(got[i].value_len, c.want[i].value_len) << c.what << " step " << i;
        }
    }
}

TEST(TlvWalk, ReadsNoFurtherThanTheLargestPacket) {
    // The header claims more than the largest packet: the walk ends at
    // SDP_MAX_PKT_LEN, which is all the block holds.
    Bytes tlvs;
    // The 8-byte TLVs must fill the packet exactly for the walk to finish with end, so
    // SDP_MAX_PKT_LEN has to be a multiple of 8. The step count must also stay under the 1000 that
    // walk allows.
    for (size_t at = 8; at + 8 <= SDP_MAX_PKT_LEN; at += 8)
        tlvs.insert(tlvs.end(), {0, 1, 0, 8, 0, 0, 0, 0});
    Packet p(tlvs, 0xFFFF, SDP_MAX_PKT_LEN);
    std::vector<Step> got = walk(p);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size(), (SDP_MAX_PKT_LEN - 8) / 8 + 1);
    EXPECT_EQ(int(got.back().stop), int(TlvStop::end));
}

TEST(TlvWrite, CountsTheHeaderAndNeverWritesPastTheRoom) {
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    // The room is buf[1] to buf[10]; the 0xEE bytes on both sides of it show a write outside.
    proto::TlvWriter out(buf + 1, 10);
    const uint8_t value[3] = {1, 2, 3};
    EXPECT_NE(out.bytes(0x0102, value, 3), nullptr);
    EXPECT_EQ(out.written(), 7u);
    EXPECT_EQ(Bytes(buf, buf + 9), (Bytes{0xEE, 0x01, 0x02, 0x00, 0x07, 1, 2, 3, 0xEE}));
    // 3 bytes of room left: a 4-byte TLV fails, and so does everything after.
    out.u32(5, 0x11223344);
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.tlv(6, 0), nullptr);
    // Even the header of the failed TLV is not written, though 3 bytes of it would have fit.
    EXPECT_EQ(Bytes(buf + 8, buf + 16), Bytes(8, 0xEE));
}

TEST(TlvWrite, AValueTooLongForTheLengthFieldFails) {
    static uint8_t buf[0x20000];
    proto::TlvWriter out(buf, sizeof buf);
    // The length field counts the 4 header bytes: 65531 + 4 is 65535, the largest 16-bit value,
    // and one more byte gives 65536. The buffer still has 65537 bytes free for the second call, so
    // room is not what makes it fail.
    EXPECT_EQ(out.tlv(1, 0xFFFF - 4), buf + 4);
    EXPECT_EQ(out.tlv(1, 0xFFFF - 3), nullptr);
    EXPECT_TRUE(out.failed());
}

TEST(PacketWrite, FinishWritesTheFirstWordAndLengthOnly) {
    uint8_t buf[32];
    std::memset(buf, 0xAA, sizeof buf);
    proto::PacketWriter out(buf, sizeof buf);
    out.u32(1, 0x01020304);
    // 8 header bytes plus a TLV of 4 + 4. Header bytes 4 to 7 keep their 0xAA, so whoever sends
    // the packet has to fill them.
    EXPECT_EQ(out.finish(SDP_PKT_TYPE_SRP_REQUEST), 16u);
    EXPECT_EQ(Bytes(buf, buf + 17), (Bytes{0x10, 0x02, 0x00, 0x10, 0xAA, 0xAA, 0xAA, 0xAA, 0, 1, 0,
                                           8, 1, 2, 3, 4, 0xAA}));
}

TEST(PacketWrite, APacketThatDoesNotFitLeavesTheHeaderAlone) {
    uint8_t buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    proto::PacketWriter out(buf, sizeof buf);
    out.u64(1, 1);  // 12 bytes into 8 of room
    // A return of 0 is the only sign of failure here, and no byte of the buffer has changed.
    EXPECT_EQ(out.finish(SDP_PKT_TYPE_SDP), 0u);
    EXPECT_EQ(Bytes(buf, buf + 16), Bytes(16, 0xAA));
}

}  // namespace
