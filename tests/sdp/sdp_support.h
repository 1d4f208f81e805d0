// Helpers for the SDP tests: a known defaults block, TLV value builders
// written independently of the library's encoder, and a TLV walk over sent
// bytes.
#ifndef VARIZE_TEST_SDP_SUPPORT_H
#define VARIZE_TEST_SDP_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "testkit.h"
#include "varize.h"

namespace vt::sdp {

using Bytes = std::vector<uint8_t>;

inline sdp_cfg sample_cfg() {
    sdp_cfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.u64_4 = 0x4142434400000000ull;  // "ABCD" when its bytes are read as text
    cfg.u32_1 = 0x11;
    cfg.u32_3 = 0x33;
    std::strcpy(cfg.serial_17, "SER-17");
    std::strcpy(cfg.serial_14, "SER-14");
    return cfg;
}

inline void init_sdp(sdp_handler_fn handler = nullptr, sdp_info_trace_fn trace = nullptr) {
    const sdp_cfg cfg = sample_cfg();
    ASSERT_EQ(sdp_init(&cfg, handler, vt::record_send, trace), 0);
}

inline Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes be64(uint64_t v) {
    Bytes b = be32(uint32_t(v >> 32)), lo = be32(uint32_t(v));
    b.insert(b.end(), lo.begin(), lo.end());
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A TLV whose length field says len_field, whatever the value holds.
inline Bytes tlv(uint16_t type, uint16_t len_field, const Bytes &value) {
    return cat({be16(type), be16(len_field), value});
}
inline Bytes tlv(uint16_t type, const Bytes &value) {
    return tlv(type, uint16_t(value.size() + 4), value);
}
inline Bytes text64(const std::string &s) {
    Bytes b(64, 0);
    std::memcpy(b.data(), s.data(), s.size() < 64 ? s.size() : 64);
    return b;
}
// An SDP packet: header then body; the length field is the real size
// unless given.
inline Bytes packet(const Bytes &body, uint32_t interval = 3000, int length = -1) {
    const vt::PacketBuilder b = vt::PacketBuilder(interval).bytes(body);
    return length < 0 ? b.finish() : b.finish(unsigned(length));
}

struct Tlv {
    uint16_t type;
    uint16_t len;
    size_t off;
};
// The TLVs of a well-formed packet, in order.
inline std::vector<Tlv> walk(const Bytes &pkt) {
    std::vector<Tlv> out;
    size_t off = 8;
    while (off + 4 <= pkt.size()) {
        uint16_t type = uint16_t(pkt[off] << 8 | pkt[off + 1]);
        uint16_t len = uint16_t(pkt[off + 2] << 8 | pkt[off + 3]);
        out.push_back({type, len, off});
        if (len < 4) break;
        off += len;
    }
    return out;
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size() - 1;
        out.push_back(text.substr(start, nl - start + 1));
        start = nl + 1;
    }
    return out;
}

}  // namespace vt::sdp

#endif
