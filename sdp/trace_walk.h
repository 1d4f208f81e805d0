// The walk that both packet traces share: every TLV as it lies, valid or
// not, never reading past the header's length (at most the largest packet,
// which is all the host is sure to have handed over) or past a TLV.
#ifndef VARIZE_SDP_TRACE_WALK_H
#define VARIZE_SDP_TRACE_WALK_H

#include <cstring>

#include "debug/report.h"
#include "sdp/wire.h"

struct TracedTlv {
    unsigned type;
    unsigned length;       // as the TLV says
    const uint8_t *value;  // the value bytes that lie within the TLV and the packet
    size_t value_len;
};

// Calls visit for each TLV; stops after one shorter than its own header,
// and when no TLV header fits in what is left.
template <typename Visit>
void for_each_traced_tlv(const uint8_t *pkt, Visit visit) {
    const unsigned length = wire::header_length(pkt);
    if (length <= SDP_HDR_LEN) return;
    const size_t traced = length < SDP_MAX_PKT_LEN ? length : SDP_MAX_PKT_LEN;
    wire::Reader packet(pkt + SDP_HDR_LEN, traced - SDP_HDR_LEN);
    while (packet.left() >= SDP_TLV_MIN_LEN) {
        const uint8_t *tlv = packet.pos();
        const size_t in_packet = packet.left();
        const unsigned type = packet.u16();
        const unsigned tlv_len = packet.u16();
        const size_t span = tlv_len < in_packet ? tlv_len : in_packet;
        visit(TracedTlv{type, tlv_len, tlv + SDP_TLV_MIN_LEN,
                        span > SDP_TLV_MIN_LEN ? span - SDP_TLV_MIN_LEN : 0});
        if (tlv_len < SDP_TLV_MIN_LEN) return;
        packet.skip(tlv_len - SDP_TLV_MIN_LEN);
        if (packet.failed()) return;
    }
}

// The line both traces write for a value shown as text: its bytes up to
// the first NUL.  The text may come from the wire: it is an argument,
// never a format.
inline void trace_text_tlv(const TracedTlv &t) {
    const char *text = reinterpret_cast<const char *>(t.value);
    report_info("  Sdp Tlv: type=%d, len=%d, val=%.*s\n", int(t.type), int(t.length),
                int(strnlen(text, t.value_len)), text);
}

#endif
