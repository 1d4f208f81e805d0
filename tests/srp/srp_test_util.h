// Shared helpers of the SRP tests: recording hooks, sample records and a
// packet builder for hand-made (also malformed) packets.
#ifndef VARIZE_TESTS_SRP_UTIL_H
#define VARIZE_TESTS_SRP_UTIL_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "testkit.h"
#include "varize.h"

namespace srpt {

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

inline uint16_t be16(const std::vector<uint8_t> &b, size_t at) {
    return uint16_t((b[at] << 8) | b[at + 1]);
}
inline uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t(be16(b, at)) << 16) | be16(b, at + 2);
}

}  // namespace srpt

#endif
