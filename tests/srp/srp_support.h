// Shared helpers of the SRP tests: recording hooks, sample records and a
// packet builder for hand-made (also malformed) packets.
#ifndef VARIZE_TEST_SRP_SUPPORT_H
#define VARIZE_TEST_SRP_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "testkit.h"
#include "varize.h"

namespace vt::srp {

struct Seen {
    uint32_t ifindex;
    srp_msg msg;
};

// What the hooks saw; what the handler answers; an action run inside it.
inline std::vector<Seen> traced;
inline std::vector<Seen> handled;
inline int32_t handler_result = 0;
inline std::function<void(uint32_t, srp_msg *)> inside_handler;

inline int trace_hook(uint32_t ifindex, srp_msg *msg) {
    traced.push_back({ifindex, *msg});
    return 0;
}
inline int32_t handler_hook(uint32_t ifindex, srp_msg *msg) {
    handled.push_back({ifindex, *msg});
    if (inside_handler) inside_handler(ifindex, msg);
    return handler_result;
}

class SrpTest : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        traced.clear();
        handled.clear();
        handler_result = 0;
        inside_handler = nullptr;
        ASSERT_EQ(srp_init(handler_hook, vt::record_send, trace_hook), 0);
    }
    void TearDown() override {
        inside_handler = nullptr;
        vt::LibraryTest::TearDown();
    }
    // Everything printed so far, and the ring's texts when one is set.
    std::string out() { return console.take(); }
};

// The virtual times of everything sent so far.
inline std::vector<uint64_t> send_times() {
    std::vector<uint64_t> t;
    for (const vt::SentPacket &p : vt::sent) t.push_back(p.at_ms);
    return t;
}

inline srp_request sample_request(uint32_t data_len) {
    srp_request r;
    std::memset(&r, 0, sizeof r);
    r.u64_2 = 0x0102030405060708ull;
    r.u32_1 = 0xA1B2C3D4u;
    for (int i = 0; i < SRP_BYTES6_LEN; ++i) r.bytes6_4[i] = uint8_t(0x60 + i);
    for (int i = 0; i < SRP_BYTES36_LEN; ++i) r.bytes36_3[i] = uint8_t(0x30 + i);
    r.data_len = data_len;
    for (uint32_t i = 0; i < data_len && i < SRP_DATA_MAX; ++i) r.data[i] = uint8_t(i * 7 + 1);
    return r;
}

inline srp_response sample_response() {
    srp_response r;
    std::memset(&r, 0, sizeof r);
    r.u32_6 = 6;
    r.u32_7 = 0x77777777u;
    r.u32_8 = 8;
    r.u32_15 = 15;
    r.u32_9 = 9;
    r.u32_10 = 10;
    r.u32_11 = 11;
    r.u32_12 = 0xFFFFFFF4u;  // -12 as a signed number
    r.u8_13 = 0xAB;
    r.u32_16 = 16;
    for (int i = 0; i < SRP_BYTES256_LEN; ++i) r.bytes256_14[i] = uint8_t(255 - i);
    return r;
}

// A hand-made (also malformed) SRP packet with this first word (a request
// by default) and tx_interval 0.
inline vt::PacketBuilder Pkt(uint16_t first_word = 0x1002) {
    return vt::PacketBuilder(0, first_word & 0x0FFFu, first_word >> 12);
}

// A request and a response laid out here from their records, as the
// senders must write them: header (with the interval's four bytes as
// given), then the TLVs in send order.  What the format tests expect and
// what the receive tests hand in, apart from the library's encoder.
inline std::vector<uint8_t> request_bytes(const srp_request &r,
                                          const uint8_t interval[4] = nullptr) {
    std::vector<uint8_t> b(8, 0);
    vt::put_be16(&b[0], 0x1002);
    vt::put_be16(&b[2], uint16_t(82 + r.data_len));
    if (interval) std::memcpy(&b[4], interval, 4);
    auto tlv = [&b](unsigned type, size_t len, const uint8_t *value) {
        uint8_t head[4];
        vt::put_be16(head, uint16_t(type));
        vt::put_be16(head + 2, uint16_t(4 + len));
        b.insert(b.end(), head, head + 4);
        b.insert(b.end(), value, value + len);
    };
    uint8_t u32[4], u64[8];
    vt::put_be32(u32, r.u32_1);
    vt::put_be64(u64, r.u64_2);
    tlv(1, 4, u32);
    tlv(2, 8, u64);
    tlv(3, SRP_BYTES36_LEN, r.bytes36_3);
    tlv(4, SRP_BYTES6_LEN, r.bytes6_4);
    tlv(5, r.data_len, r.data);
    return b;
}

inline std::vector<uint8_t> response_bytes(const srp_response &r) {
    std::vector<uint8_t> b = {0x10, 0x03, 0x01, 0x5C, 0, 0, 0, 0};  // 348 bytes, interval 0
    auto u32 = [&b](uint8_t type, uint32_t v) {
        b.insert(b.end(),
                 {0, type, 0, 8, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    u32(6, r.u32_6);
    u32(7, r.u32_7);
    u32(8, r.u32_8);
    u32(15, r.u32_15);
    u32(9, r.u32_9);
    u32(10, r.u32_10);
    u32(11, r.u32_11);
    u32(12, r.u32_12);
    u32(13, r.u8_13);  // widened to 32 bits
    u32(16, r.u32_16);
    b.insert(b.end(), {0, 14, 0x01, 0x04});
    b.insert(b.end(), r.bytes256_14, r.bytes256_14 + SRP_BYTES256_LEN);
    return b;
}

inline uint16_t be16(const std::vector<uint8_t> &b, size_t at) {
    return uint16_t((b[at] << 8) | b[at + 1]);
}
inline uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t(be16(b, at)) << 16) | be16(b, at + 2);
}

}  // namespace vt::srp

#endif
