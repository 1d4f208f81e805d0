// The common header of a packet the library hands a host, read big-endian
// byte by byte: the hosts count and frame packets by these fields.
#ifndef VARIZE_TOOLS_PACKET_HEADER_H
#define VARIZE_TOOLS_PACKET_HEADER_H

#include <cstddef>
#include <cstdint>

namespace varize {

inline unsigned header_word(const uint8_t *p) { return unsigned(p[0]) << 8 | p[1]; }

// The type below the version bits; 0 for fewer than two bytes.
inline uint32_t packet_type(const uint8_t *pkt, size_t len) {
    return len >= 2 ? header_word(pkt) & 0xfffu : 0;
}

// The length the header says; the caller has checked that it is there.
inline unsigned packet_length(const uint8_t *pkt) { return header_word(pkt + 2); }

}  // namespace varize

#endif
