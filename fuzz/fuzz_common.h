// Shared by the fuzz targets: reading an input as a sequence of values, and
// the interfaces every protocol target starts from.
#ifndef VARIZE_FUZZ_COMMON_H
#define VARIZE_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "varize.h"
#include "wire_model.h"
#include "world.h"

namespace fuzz {

// Interfaces of the starting state.  SDP: 1 and 2 enabled (2 with a record
// of its own), 3 added only.  SRP: 1 with a request being re-sent, 4 idle.
// 5 and 0x77 are unknown.
constexpr uint32_t kIfChoice[] = {1, 2, 3, 4, 5, 0x77};
constexpr size_t kIfChoices = sizeof kIfChoice / sizeof kIfChoice[0];

inline uint32_t interface_of(uint8_t byte) { return kIfChoice[byte % kIfChoices]; }

// A record with every field set and the fcot block, for interface 2.
inline sdp_info sample_local() {
    sdp_info info;
    std::memset(&info, 0, sizeof info);
    info.tx_interval = 5000;
    info.u64_4 = 0x0102030405060708ull;
    info.u32_1 = 1, info.u32_2 = 2, info.u32_3 = 3, info.u32_5 = 5;
    info.link_id = 0x20000002;
    info.u32_7 = 7, info.u32_8 = 8, info.u32_9 = 9, info.u32_10 = 10;
    info.u32_19 = 19, info.u32_20 = 20, info.u32_22 = 22;
    std::strcpy(info.serial_11, "serial eleven");
    std::strcpy(info.serial_12, "serial twelve");
    std::strcpy(info.serial_15, "serial fifteen");
    info.fcot_valid = 1;
    for (unsigned i = 0; i < SDP_FCOT_INFO_LEN; ++i) info.fcot_info[i] = uint8_t(i * 7);
    return info;
}

// Then some state in flight: hellos sent, a request re-sent, and a peer
// heard on 1, its dead timer running.
inline void build_interfaces() {
    world::sdp_add(1, nullptr);
    const sdp_info local = sample_local();
    world::sdp_add(2, &local);
    world::sdp_add(3, nullptr);
    world::sdp_enable(1, 1);
    world::sdp_enable(2, 1);
    world::srp_add(1, 0, 1000);
    world::srp_add(4, 1, 1000);
    srp_request req;
    std::memset(&req, 0, sizeof req);
    req.u32_1 = 7;
    req.u64_2 = 0x0102030405060708ull;
    req.data_len = 16;
    for (unsigned i = 0; i < req.data_len; ++i) req.data[i] = uint8_t(i);
    world::srp_start(1, req);
    world::advance(500);
    sdp_info peer = sample_local();
    peer.tx_interval = 1000;
    std::strcpy(peer.serial_17, "the peer");
    const std::vector<uint8_t> hello = model::encode_sdp(peer, 1000);
    world::deliver(Packet(hello.data(), hello.size()), 1);
}

// Reads an input front to back; past its end every value is 0.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    const uint8_t *rest() const { return data_ + (at_ < size_ ? at_ : size_); }
    size_t left() const { return at_ < size_ ? size_ - at_ : 0; }
    void skip(size_t n) { at_ += n; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : (at_++, 0); }
    uint16_t u16() { return uint16_t((u8() << 8) | u8()); }
    uint32_t u32() { return (uint32_t(u16()) << 16) | u16(); }
    void bytes(void *dst, size_t n) {
        auto *d = static_cast<uint8_t *>(dst);
        for (size_t i = 0; i < n; ++i) d[i] = u8();
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz

#endif
