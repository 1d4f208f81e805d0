// What both floors' builders write: one TLV of each form, from a record's
// field in host order to the wire.
#ifndef VARIZE_BENCH_FLOOR_WIRE_H
#define VARIZE_BENCH_FLOOR_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "proto/header.h"
#include "proto/wire.h"

namespace floor_wire {

inline uint32_t load32(const uint8_t *field) {
    uint32_t v;
    std::memcpy(&v, field, 4);
    return v;
}
inline uint64_t load64(const uint8_t *field) {
    uint64_t v;
    std::memcpy(&v, field, 8);
    return v;
}
inline void store32(uint8_t *field, uint32_t v) { std::memcpy(field, &v, 4); }
inline void store64(uint8_t *field, uint64_t v) { std::memcpy(field, &v, 8); }

// Each writes type, whole length and value at p and returns the end.
inline uint8_t *put_u32(uint8_t *p, unsigned type, uint32_t v) {
    wire::put16(p, uint16_t(type));
    wire::put16(p + 2, 8);
    wire::put32(p + 4, v);
    return p + 8;
}
inline uint8_t *put_u64(uint8_t *p, unsigned type, uint64_t v) {
    wire::put16(p, uint16_t(type));
    wire::put16(p + 2, 12);
    wire::put64(p + 4, v);
    return p + 12;
}
inline uint8_t *put_bytes(uint8_t *p, unsigned type, const uint8_t *v, size_t n) {
    wire::put16(p, uint16_t(type));
    wire::put16(p + 2, uint16_t(4 + n));
    std::memcpy(p + 4, v, n);
    return p + 4 + n;
}

}  // namespace floor_wire

#endif
