// What the TLV writer and walker promise their callers beyond one call:
// a packet that failed once stays failed, and a walk that stopped stays
// where its stop leaves it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proto/tlv_walk.h"
#include "proto/tlv_write.h"
#include "proto/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using proto::TlvStop;

TEST(TlvWriteContract, OneTlvThatDidNotFitFailsEveryLaterOne) {
    // Room for 12 bytes: an 8-byte value does not fit, but each later TLV
    // alone would; none of them may be written.
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    proto::TlvWriter out(buf, 12);
    EXPECT_EQ(out.tlv(1, 1), buf + 4);
    const uint8_t big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(out.bytes(2, big, sizeof big), nullptr);
    ASSERT_TRUE(out.failed());
    const size_t written = out.written();

    EXPECT_EQ(out.tlv(3, 0), nullptr);
    const uint8_t one = 9;
    EXPECT_EQ(out.bytes(4, &one, 1), nullptr);
    out.u32(5, 0x01020304);
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.written(), written);
    EXPECT_EQ(Bytes(buf + 5, buf + 16), Bytes(11, 0xEE)) << "nothing written after the failure";
}

TEST(TlvWriteContract, AFailedPacketCannotBeMadeWholeByLaterWrites) {
    // The explicit failure a caller asks for (a value that cannot be sent)
    // holds the same way.
    uint8_t buf[32] = {};
    proto::TlvWriter out(buf, sizeof buf);
    out.u32(1, 7);
    out.fail();
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.tlv(2, 0), nullptr);
    out.u64(3, 1);
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.written(), 8u);
}

TEST(WireWriterContract, AReservationBeyondTheRoomFailsForGood) {
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    wire::Writer out(buf, 6);
    EXPECT_EQ(out.reserve(4), buf);
    EXPECT_EQ(out.reserve(3), nullptr) << "2 bytes left";
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.reserve(1), nullptr) << "a byte would fit, but the writer has failed";
    EXPECT_EQ(out.written(), 4u);
    EXPECT_EQ(Bytes(buf + 4, buf + 8), Bytes(4, 0xEE)) << "nothing written past the room";
}

// A packet of the given TLVs behind an 8-byte header whose length counts
// them all.
Bytes packet(const Bytes &tlvs) {
    const size_t len = 8 + tlvs.size();
    Bytes p(len, 0);
    p[0] = 0x10;
    p[1] = 0x01;
    p[2] = uint8_t(len >> 8);
    p[3] = uint8_t(len);
    for (size_t i = 0; i < tlvs.size(); ++i) p[8 + i] = tlvs[i];
    return p;
}

struct Bound {
    proto::TlvBounds operator()(unsigned type) const {
        return type == 9 ? proto::TlvBounds{8, 8} : proto::TlvBounds{4, 16};
    }
};

TEST(TlvWalkContract, ARunPastTheEndTakesAllThatIsLeft) {
    // A good TLV, then one whose length runs past the packet's end.
    Bytes p = packet({0, 1, 0, 4, 0, 3, 0, 16, 1, 2});
    proto::TlvWalker w(p.data());
    proto::Tlv t{};
    ASSERT_EQ(int(w.next(t, Bound())), int(TlvStop::none));
    EXPECT_EQ(w.left(), 6u);
    ASSERT_EQ(int(w.next(t, Bound())), int(TlvStop::past_end));
    EXPECT_EQ(w.left(), 0u) << "the walk moves to the end";
    EXPECT_EQ(int(w.next(t, Bound())), int(TlvStop::end));
    EXPECT_EQ(int(w.next(t, Bound())), int(TlvStop::end));
}

TEST(TlvWalkContract, AnyOtherStopLeavesTheWalkInFrontOfTheTlv) {
    struct Case {
        const char *what;
        Bytes tlvs;
        TlvStop stop;
    } cases[] = {
        {"header cut", {0, 7, 0}, TlvStop::header_cut},
        {"below its header", {0, 2, 0, 3, 0}, TlvStop::too_short},
        {"below its type's bound", {0, 9, 0, 6, 1, 2}, TlvStop::too_short},
        {"above its type's bound", {0, 9, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8}, TlvStop::too_long},
    };
    for (const Case &c : cases) {
        Bytes p = packet(c.tlvs);
        proto::TlvWalker w(p.data());
        proto::Tlv t{};
        EXPECT_EQ(int(w.next(t, Bound())), int(c.stop)) << c.what;
        EXPECT_EQ(w.left(), c.tlvs.size()) << c.what;
        // Asked again, it gives the same stop: it never skips a bad TLV.
        EXPECT_EQ(int(w.next(t, Bound())), int(c.stop)) << c.what;
        EXPECT_EQ(w.left(), c.tlvs.size()) << c.what;
    }
}

}  // namespace
