// What can be a packet of ours, decided in one place: the live host's
// cheap check in front of the library, and the same rule as a classic BPF
// socket filter, so that the kernel refuses the rest before it can fill a
// socket's queue.  The rule is the common header's: a whole header, the
// library's version and a type it takes (hello, SRP request or response),
// all the bytes the header's length says, a length within a packet.
#ifndef VARIZE_TOOLS_LIVE_PACKET_RULE_H
#define VARIZE_TOOLS_LIVE_PACKET_RULE_H

#include <linux/filter.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "varize.h"

namespace varize::live {

struct HeaderRule {
    unsigned version, type_min, type_max;
    size_t header_len, max_len;
};
constexpr HeaderRule kHeaderRule{SDP_VERSION, SDP_PKT_TYPE_SDP, SDP_PKT_TYPE_SRP_RESPONSE,
                                 SDP_HDR_LEN, SDP_MAX_PKT_LEN};

enum class Verdict {
    ours,
    short_header,  // fewer bytes than a header
    bad_header,    // a version or type the library does not take
    short_length,  // fewer bytes than the header's length
    too_long,      // the header's length is beyond any packet
};

// The header's fields, read big-endian; the caller has the 8 bytes.
inline unsigned header_version(const uint8_t *p) { return unsigned(p[0]) >> 4; }
inline unsigned header_type(const uint8_t *p) { return (unsigned(p[0]) & 0x0Fu) << 8 | p[1]; }
inline size_t header_length(const uint8_t *p) { return size_t(p[2]) << 8 | p[3]; }
inline uint32_t header_interval(const uint8_t *p) {
    return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
}

Verdict check_packet(const uint8_t *pkt, size_t n);

// Where the packet lies in what the socket's filter sees, and for raw
// Ethernet the frame's destination and ethertype (the host's own frames,
// PACKET_OUTGOING, are refused too).
struct FilterPlace {
    uint32_t offset = 0;  // 8 on a UDP socket (its header), 14 in an Ethernet frame
    bool ethernet = false;
    std::array<uint8_t, 6> destination{};
    uint16_t ethertype = 0;
};

// The rule of check_packet as a classic BPF program: a frame passes whole
// or not at all.
std::vector<sock_filter> packet_filter(const FilterPlace &place);

}  // namespace varize::live

#endif
