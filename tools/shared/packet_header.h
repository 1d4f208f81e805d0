// The common header of a packet the library hands a host: the hosts count
// and frame packets by its type and length.  The first 16 bits hold the
// version (top 4) and the type (low 12), the next 16 the whole length.
#ifndef VARIZE_TOOLS_PACKET_HEADER_H
#define VARIZE_TOOLS_PACKET_HEADER_H

#include <cstddef>
#include <cstdint>

#include "shared/big_endian.h"

namespace varize {

// The type below the version bits; 0 for fewer than two bytes.
inline uint32_t packet_type(const uint8_t *pkt, size_t len) {
    return len >= 2 ? be::get16(pkt) & 0x0FFFu : 0;
}

// The version above the type; the caller has checked that two bytes are there.
inline unsigned packet_version(const uint8_t *pkt) { return be::get16(pkt) >> 12; }

// The length the header says; the caller has checked that it is there.
inline unsigned packet_length(const uint8_t *pkt) { return be::get16(pkt + 2); }

}  // namespace varize

#endif
