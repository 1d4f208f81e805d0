// The common 8-byte header in front of every SDP and SRP packet: version
// and type in the first word, the whole packet's length, the transmit
// interval.  Read, checked and written here only.
#ifndef VARIZE_PROTO_HEADER_H
#define VARIZE_PROTO_HEADER_H

#include <cstdint>

#include "proto/wire.h"
#include "varize.h"

namespace proto {

inline unsigned header_version(const uint8_t *pkt) { return wire::get16(pkt) >> 12; }
inline unsigned header_type(const uint8_t *pkt) { return wire::get16(pkt) & 0x0FFFu; }
inline uint16_t header_length(const uint8_t *pkt) { return wire::get16(pkt + 2); }
inline uint32_t header_interval(const uint8_t *pkt) { return wire::get32(pkt + 4); }

// Within the range the receivers accept, but nobody's: no sender, no
// receiver.
constexpr unsigned PKT_TYPE_UNASSIGNED = 4;

inline uint16_t first_word(unsigned version, unsigned type) {
    return uint16_t((version << 12) | (type & 0x0FFFu));
}

// The first word (this library's version and pkt_type) and the length;
// the interval is the sender's to write, or to leave as it is.
inline void put_header(uint8_t *pkt, unsigned pkt_type, uint16_t length) {
    wire::put16(pkt, first_word(SDP_VERSION, pkt_type));
    wire::put16(pkt + 2, length);
}
inline void put_interval(uint8_t *pkt, uint32_t tx_interval) { wire::put32(pkt + 4, tx_interval); }

// Version SDP_VERSION and a type the receivers accept (1 to
// PKT_TYPE_UNASSIGNED).  False after stage's message for the first
// that fails.
bool first_word_ok(const uint8_t *pkt, const char *stage);

// Whether a receiver checks the first word itself: the dispatcher has
// checked it for every packet it routes.
enum class FirstWord : bool { unchecked, checked };

// The receivers' header checks, in this order: the first word (unless
// checked already), a length of at most SDP_MAX_PKT_LEN.
bool header_ok(const uint8_t *pkt, const char *stage, FirstWord word);

}  // namespace proto

#endif
