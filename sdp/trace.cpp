#include "debug/report.h"
#include "proto/trace_lines.h"
#include "proto/wire.h"
#include "sdp/sdp_internal.h"

namespace {

// Rewritten by every time-stamp TLV traced.
char ts_date[TIME_TEXT_LEN];
char ts_text[TIME_TEXT_LEN];

bool is_time_stamp(unsigned type) {
    const proto::TlvDesc *d = sdp_tlv_desc(type);
    return d && d->kind == proto::ValueKind::timestamp;
}

}  // namespace

// Prints the header and each TLV as it lies, valid or not.
void sdp_pkt_dump(const uint8_t *pkt) {
    if (!sdp_state.dbg_pkt_dump) return;
    proto::trace_header("Sdp", pkt);
    proto::trace_tlvs(pkt, [](const proto::Tlv &t) {
        if (t.length == 8 && t.value_len == 4) {
            report_info("  Sdp Tlv: type=%d, len=%d, val=0x%x\n", int(t.type), int(t.length),
                        wire::get32(t.value));
        } else if (is_time_stamp(t.type) && t.value_len >= 8) {
            // Built even while dbg_print is clear; only the line depends on it.
            format_time_text(ts_date, ts_text, wire::get32(t.value), wire::get32(t.value + 4));
            report_info("  Sdp Tlv: type=%d, len=%d, val=%s\n", int(t.type), int(t.length),
                        ts_text);
        } else {
            // A time stamp too short for both words shows as text too.
            proto::trace_text_tlv(t);
        }
    });
}
