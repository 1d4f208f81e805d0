/*
 * Returns the library to an empty state between tests and builds packets piece by piece, including
 * ones whose length fields are wrong on purpose. PacketBuilder starts with a header, appends TLVs
 * through chained calls and writes the packet length in finish().
 */
#include "testkit.h"

#include <cstdlib>
#include <cstring>

#include "proto/header.h"
#include "proto/instances.h"
#include "proto/wire.h"
#include "sdp/sdp_internal.h"
#include "varize.h"
#include "varize_platform.h"

namespace vt {

void reset_library() {
    // A fault left armed must not refuse the deletes below.
    platform_clear_faults();
    // Instances go through the library's own delete functions while the trees are still reachable;
    // clearing the state first would lose the pointers to them.
    proto::delete_every_instance<sdp_inst>(sdp_state.inst_tree, sdp_if_delete);
    proto::delete_every_instance<srp_inst>(srp_state.inst_tree, srp_if_del);
    std::free(sdp_state.dbg_log);
    std::memset(&sdp_state, 0, sizeof sdp_state);
    std::memset(&srp_state, 0, sizeof srp_state);
    std::memset(sdp_send_buf, 0, sizeof sdp_send_buf);
    platform_reset_tables();
    platform_reset_timers();
}

void decode_tlv(sdp_info *info, const uint8_t *tlv, size_t tlv_len) {
    // Too short to hold a type and a length. The length field itself is not consulted: the value
    // size comes from tlv_len.
    if (tlv_len < proto::TLV_HEADER_LEN) return;
    sdp_decode_value(info, wire::get16(tlv), tlv + proto::TLV_HEADER_LEN,
                     tlv_len - proto::TLV_HEADER_LEN);
}

PacketBuilder::PacketBuilder(uint32_t tx_interval, unsigned type, unsigned version)
    : bytes_(SDP_HDR_LEN, 0) {
    // The packet length at offset 2 is left for finish() to fill in.
    wire::put16(bytes_.data(), proto::first_word(version, type));
    proto::put_interval(bytes_.data(), tx_interval);
}

PacketBuilder &PacketBuilder::raw_tlv(unsigned type, unsigned len, const Bytes &value) {
    uint8_t head[4];
    wire::put16(head, uint16_t(type));
    // Written as given and not compared with the value, which lets a test claim a wrong length.
    wire::put16(head + 2, uint16_t(len));
    bytes_.insert(bytes_.end(), head, head + 4);
    return bytes(value);
}

PacketBuilder &PacketBuilder::raw_tlv(unsigned type, unsigned len, size_t value_bytes,
                                      uint8_t fill) {
    return raw_tlv(type, len, Bytes(value_bytes, fill));
}

PacketBuilder &PacketBuilder::tlv(unsigned type, const Bytes &value) {
    // A TLV's length counts its own 4-byte header, so a 4-byte value is written with length 8.
    return raw_tlv(type, unsigned(value.size() + 4), value);
}

PacketBuilder &PacketBuilder::u32(unsigned type, uint32_t v) {
    Bytes value(4);
    wire::put32(value.data(), v);
    return tlv(type, value);
}

PacketBuilder &PacketBuilder::u64(unsigned type, uint64_t v) {
    Bytes value(8);
    wire::put64(value.data(), v);
    return tlv(type, value);
}

PacketBuilder &PacketBuilder::timestamp(uint32_t sec, uint32_t usec) {
    Bytes value(8);
    wire::put32(value.data(), sec);
    wire::put32(value.data() + 4, usec);
    return tlv(SDP_TLV_TIMESTAMP, value);
}

PacketBuilder &PacketBuilder::text(unsigned type, const char *text) {
    Bytes value(SDP_SERIAL_LEN, 0);
    // Shorter text is padded with zeros to the fixed size; longer text is cut and then has no
    // terminating zero.
    for (size_t i = 0; text[i] && i < value.size(); ++i) value[i] = uint8_t(text[i]);
    return tlv(type, value);
}

PacketBuilder &PacketBuilder::bytes(const Bytes &raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
}

Bytes PacketBuilder::finish() const { return finish(unsigned(bytes_.size())); }

Bytes PacketBuilder::finish(unsigned len) const {
    // Works on a copy, so one builder can be finished several times with different lengths.
    Bytes out = bytes_;
    wire::put16(out.data() + 2, uint16_t(len));
    return out;
}

}  // namespace vt
