#include "debug/report.h"
#include "sdp/sdp_internal.h"
#include "sdp/wire.h"

namespace {

// Rewritten by every time-stamp TLV traced.
char ts_date[TIME_TEXT_LEN];
char ts_text[TIME_TEXT_LEN];

bool is_time_stamp(unsigned type) {
    const sdp_tlv_spec *s = sdp_tlv_spec_of(type);
    return s && s->kind == sdp_value_kind::timestamp;
}

}  // namespace

// Prints the header and each TLV as it lies, valid or not.  Nothing is read
// beyond the header's length (at most the send buffer's size) or beyond a
// TLV's own length.
void sdp_pkt_dump(const uint8_t *pkt) {
    if (!sdp_state.dbg_pkt_dump) return;
    unsigned length = wire::header_length(pkt);
    report_info("Sdp Hdr: ver=%d, type=%d, len=%d tx intvl=%u\n", int(wire::header_version(pkt)),
                int(wire::header_type(pkt)), int(length), wire::header_interval(pkt));
    const size_t end = length < SDP_MAX_PKT_LEN ? length : SDP_MAX_PKT_LEN;
    long remaining = long(length) - SDP_HDR_LEN;
    size_t off = SDP_HDR_LEN;
    while (remaining > 0 && off + 4 <= end) {  // a TLV header cut by the end is not there
        const uint8_t *tlv = pkt + off;
        unsigned type = wire::get16(tlv);
        unsigned tlv_len = wire::get16(tlv + 2);
        // The value as far as both the TLV and the packet reach.
        size_t in_pkt = end - off;
        size_t span = tlv_len < in_pkt ? tlv_len : in_pkt;
        size_t value_len = span > 4 ? span - 4 : 0;
        const uint8_t *value = tlv + 4;

        if (tlv_len == 8 && value_len == 4) {
            report_info("  Sdp Tlv: type=%d, len=%d, val=0x%x\n", int(type), int(tlv_len),
                        wire::get32(value));
        } else if (is_time_stamp(type) && value_len >= 8) {
            format_time_text(ts_date, ts_text, wire::get32(value), wire::get32(value + 4));
            report_info("  Sdp Tlv: type=%d, len=%d, val=%s\n", int(type), int(tlv_len), ts_text);
        } else {
            // Text up to the first NUL, never past the value's end; a time
            // stamp too short for both words shows here too.
            int n = int(strnlen(reinterpret_cast<const char *>(value), value_len));
            report_info("  Sdp Tlv: type=%d, len=%d, val=%.*s\n", int(type), int(tlv_len), n,
                        reinterpret_cast<const char *>(value));
        }

        if (tlv_len < 4) break;
        remaining -= long(tlv_len);
        off += tlv_len;
    }
}
