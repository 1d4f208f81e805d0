/*
 * Returns the library and its platform to a blank state between tests, and assembles packets byte
 * by byte in big-endian order. The wider writers call the narrower ones, so byte order is decided
 * in put_be16 alone. The builder starts from a zeroed header, its typed adders end in bytes(), and
 * finish() patches the length into a copy. Sizes and types are not validated on the way, so
 * malformed packets can be built on purpose.
 */
#include "testkit.h"

#include <cstdlib>
#include <cstring>

#include "proto/instances.h"
#include "sdp/sdp_internal.h"
#include "varize.h"
#include "varize_platform.h"

namespace vt {

void put_be16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put_be32(uint8_t *p, uint32_t v) {
    put_be16(p, uint16_t(v >> 16));
    put_be16(p + 2, uint16_t(v));
}
void put_be64(uint8_t *p, uint64_t v) {
    put_be32(p, uint32_t(v >> 32));
    put_be32(p + 4, uint32_t(v));
}

void reset_library() {
    // A fault left armed must not refuse the deletes below.
    platform_clear_faults();
    // Instances go before the memset calls below: zeroing the state first would lose the tree
    // roots.
    proto::delete_every_instance<sdp_inst>(sdp_state.inst_tree, sdp_if_delete);
    proto::delete_every_instance<srp_inst>(srp_state.inst_tree, srp_if_del);
    // Freed before the memset wipes the pointer; free() accepts null, so an unset ring needs no
    // check.
    std::free(sdp_state.dbg_log);
    std::memset(&sdp_state, 0, sizeof sdp_state);
    std::memset(&srp_state, 0, sizeof srp_state);
    std::memset(sdp_send_buf, 0, sizeof sdp_send_buf);
    platform_reset_tables();
    platform_reset_timers();
}

void decode_tlv(sdp_info *info, const uint8_t *tlv, size_t tlv_len) {
    constexpr size_t head = 4;  // type and length, 16 bits each
    // Without this check tlv_len - head would wrap to a huge size_t.
    if (tlv_len < head) return;
    sdp_decode_value(info, uint16_t((tlv[0] << 8) | tlv[1]), tlv + head, tlv_len - head);
}

// Version 1 and type 1 give the first word 0x1001.
PacketBuilder::PacketBuilder(uint32_t tx_interval, unsigned type, unsigned version)
    : bytes_(SDP_HDR_LEN, 0) {
    // Four bits of version, twelve of type, the length (finish()), the interval.
    put_be16(bytes_.data(), uint16_t((version << 12) | (type & 0x0FFFu)));
    put_be32(bytes_.data() + 4, tx_interval);
}

PacketBuilder &PacketBuilder::raw_tlv(unsigned type, unsigned len, const Bytes &value) {
    uint8_t head[4];
    put_be16(head, uint16_t(type));
    put_be16(head + 2, uint16_t(len));
    bytes_.insert(bytes_.end(), head, head + 4);
    return bytes(value);
}

PacketBuilder &PacketBuilder::raw_tlv(unsigned type, unsigned len, size_t value_bytes,
                                      uint8_t fill) {
    return raw_tlv(type, len, Bytes(value_bytes, fill));
}

PacketBuilder &PacketBuilder::tlv(unsigned type, const Bytes &value) {
    // The length field counts the 4-byte header too: an 8-byte value is announced as 12.
    return raw_tlv(type, unsigned(value.size() + 4), value);
}

PacketBuilder &PacketBuilder::u32(unsigned type, uint32_t v) {
    Bytes value(4);
    put_be32(value.data(), v);
    return tlv(type, value);
}

PacketBuilder &PacketBuilder::u64(unsigned type, uint64_t v) {
    Bytes value(8);
    put_be64(value.data(), v);
    return tlv(type, value);
}

PacketBuilder &PacketBuilder::timestamp(uint32_t sec, uint32_t usec) {
    Bytes value(8);
    put_be32(value.data(), sec);
    put_be32(value.data() + 4, usec);
    return tlv(SDP_TLV_TIMESTAMP, value);
}

PacketBuilder &PacketBuilder::text(unsigned type, const char *text) {
    Bytes value(SDP_SERIAL_LEN, 0);
    // Longer text is cut at SDP_SERIAL_LEN and then has no terminating zero.
    for (size_t i = 0; text[i] && i < value.size(); ++i) value[i] = uint8_t(text[i]);
    return tlv(type, value);
}

PacketBuilder &PacketBuilder::bytes(const Bytes &raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
}

Bytes PacketBuilder::finish() const { return finish(unsigned(bytes_.size())); }

Bytes PacketBuilder::finish(unsigned len) const {
    Bytes out = bytes_;
    put_be16(out.data() + 2, uint16_t(len));
    return out;
}

}  // namespace vt
