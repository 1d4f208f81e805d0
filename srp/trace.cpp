// The SRP packet trace: a header line and one line per TLV, written only
// while dbg_print is set.  It validates nothing, but never reads past the
// packet's length bytes (at most the largest packet) or past a TLV.
#include <cstring>

#include "debug/report.h"
#include "sdp/wire.h"
#include "srp/srp_internal.h"

void srp_pkt_dump(const uint8_t *pkt) {
    if (!sdp_state.dbg_print) return;
    uint16_t length = wire::header_length(pkt);
    report_info("Srp Hdr: ver=%d, type=%d, len=%d tx intvl=%u\n", int(wire::header_version(pkt)),
                int(wire::header_type(pkt)), int(length), unsigned(wire::header_interval(pkt)));
    if (length <= SDP_HDR_LEN) return;
    // The receivers refuse a longer packet; its trace stops at the largest
    // one, which is all the host is sure to have handed over.
    size_t traced = length < SDP_MAX_PKT_LEN ? length : SDP_MAX_PKT_LEN;
    wire::Reader packet(pkt + SDP_HDR_LEN, traced - SDP_HDR_LEN);
    // A TLV needs its 4-byte header; fewer bytes left end the trace.
    while (packet.left() >= 4) {
        const uint8_t *tlv = packet.pos();
        size_t in_packet = packet.left();
        uint16_t type = packet.u16();
        uint16_t tlv_len = packet.u16();
        if (tlv_len == 8) {
            // A value cut short by the packet's end reads as 0.
            wire::Reader value(tlv + 4, in_packet - 4);
            report_info("  Srp Tlv: type=%d, len=%d, val=%d\n", int(type), int(tlv_len),
                        int(int32_t(value.u32())));
        } else {
            // Text up to the first NUL, within the TLV and the packet.
            size_t room = tlv_len > 4 ? size_t(tlv_len - 4) : 0;
            if (room > in_packet - 4) room = in_packet - 4;
            const char *text = reinterpret_cast<const char *>(tlv + 4);
            int n = int(strnlen(text, room));
            report_info("  Sdp Tlv: type=%d, len=%d, val=%.*s\n", int(type), int(tlv_len), n, text);
        }
        if (tlv_len < 4) return;
        packet.skip(tlv_len - 4);
        if (packet.failed()) return;
    }
}
