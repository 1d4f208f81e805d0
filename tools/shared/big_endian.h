// Big-endian fields of wire bytes, for the tools: they see the packets
// only as the library hands them over, so they read and write the few
// fields they need here, byte by byte (a field may sit at any offset).
#ifndef VARIZE_TOOLS_BIG_ENDIAN_H
#define VARIZE_TOOLS_BIG_ENDIAN_H

#include <cstdint>

namespace varize::be {

inline uint16_t get16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put32(uint8_t *p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

}  // namespace varize::be

#endif
