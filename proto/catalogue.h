// The shape of a TLV catalogue, the same for SDP and SRP: one descriptor
// per type, saying how its value travels between the wire and a field of
// the protocol's record.  Each protocol's encoder, decoder and trace read
// its one table; the kinds both protocols carry are coded here, once.
#ifndef VARIZE_PROTO_CATALOGUE_H
#define VARIZE_PROTO_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "proto/tlv_write.h"
#include "proto/wire.h"

namespace proto {

enum class ValueKind : uint8_t {
    none,         // not assigned: no field
    u32,          // 32-bit number into a 32-bit field
    u8_in_u32,    // 32-bit number whose low 8 bits go into an 8-bit field
    u64,          // 64-bit number, most significant byte first
    bytes,        // the whole field, as it is
    data,         // as many bytes as a 32-bit count just before the field says
    text,         // a NUL-terminated string in a fixed field
    timestamp,    // seconds, then microseconds, each 32 bits
    fcot,         // a block passed through but for one 64-bit number inside
    link_id,      // 32-bit link id, converted between local and wire form
    link_id_raw,  // 32-bit link id as held locally
};

struct TlvDesc {
    uint16_t type;
    ValueKind kind;
    uint16_t offset;  // of the field in the protocol's record
    uint16_t size;    // of the field (data: its capacity)
};

// Value bytes of a TLV of fixed width; 0 for none and data.
constexpr size_t value_len(const TlvDesc &d) {
    switch (d.kind) {  // GCOVR_EXCL_BR_LINE: at run time only fixed widths are asked
    case ValueKind::u32:
    case ValueKind::u8_in_u32:
    case ValueKind::link_id:
    case ValueKind::link_id_raw: return 4;
    case ValueKind::u64:
    case ValueKind::timestamp: return 8;
    case ValueKind::bytes:
    case ValueKind::text:
    case ValueKind::fcot: return d.size;
    // GCOVR_EXCL_START: no width, answered for the static_asserts only
    case ValueKind::none:
    case ValueKind::data: return 0;
    }
    return 0;
    // GCOVR_EXCL_STOP
}
// The whole length a TLV of fixed width is sent with.
constexpr unsigned fixed_tlv_len(const TlvDesc &d) {
    return TLV_HEADER_LEN + unsigned(value_len(d));
}

// A row's field holds its value: numbers fill their field exactly, every
// field lies within the record.
constexpr bool field_fits(const TlvDesc &d, size_t record_size) {
    if (d.kind == ValueKind::none) return true;
    if (size_t(d.offset) + d.size > record_size) return false;
    switch (d.kind) {
    case ValueKind::u8_in_u32: return d.size == 1;
    case ValueKind::u32:
    case ValueKind::link_id:
    case ValueKind::link_id_raw:
    case ValueKind::u64:
    case ValueKind::timestamp: return d.size == value_len(d);
    default: return true;
    }
}

inline uint32_t load32(const uint8_t *field) {
    uint32_t v;
    std::memcpy(&v, field, sizeof v);
    return v;
}
inline void store32(uint8_t *field, uint32_t v) { std::memcpy(field, &v, sizeof v); }
inline uint64_t load64(const uint8_t *field) {
    uint64_t v;
    std::memcpy(&v, field, sizeof v);
    return v;
}
inline void store64(uint8_t *field, uint64_t v) { std::memcpy(field, &v, sizeof v); }

// Appends the TLV of a number or a fixed block (u32, u8_in_u32, u64,
// bytes) from the field to a TlvWriter or FittedWriter; nothing for the
// other kinds.
template <typename Out>
inline void put_value(Out &out, const TlvDesc &d, const uint8_t *field) {
    switch (d.kind) {  // GCOVR_EXCL_BR_LINE: callers pass the kinds below only
    case ValueKind::u32: out.u32(d.type, load32(field)); break;
    case ValueKind::u8_in_u32: out.u32(d.type, field[0]); break;
    case ValueKind::u64: out.u64(d.type, load64(field)); break;
    case ValueKind::bytes: out.bytes(d.type, field, d.size); break;
    default: break;  // GCOVR_EXCL_LINE: callers pass the kinds above only
    }
}

// Stores the value of a number or a fixed block (u32, u8_in_u32, u64,
// bytes) into the field; value holds at least value_len(d) bytes.
// Inlined whole: each receive walk calls it for every TLV.
[[gnu::always_inline]] inline void store_value(const TlvDesc &d, const uint8_t *value,
                                               uint8_t *field) {
    switch (d.kind) {
    case ValueKind::u32: store32(field, wire::get32(value)); break;
    case ValueKind::u8_in_u32: field[0] = uint8_t(wire::get32(value)); break;
    case ValueKind::u64: store64(field, wire::get64(value)); break;
    case ValueKind::bytes: std::memcpy(field, value, d.size); break;
    default: break;
    }
}

}  // namespace proto

#endif
