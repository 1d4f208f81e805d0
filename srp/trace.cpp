// The SRP packet trace: a header line and one line per TLV, written only
// while dbg_print is set.  It validates nothing, but never reads past the
// packet's length bytes (at most the largest packet) or past a TLV.
#include "debug/report.h"
#include "proto/trace_lines.h"
#include "proto/wire.h"
#include "srp/srp_internal.h"

void srp_pkt_dump(const uint8_t *pkt) {
    if (!sdp_state.dbg_print) return;
    proto::trace_header("Srp", pkt);
    proto::trace_tlvs(pkt, [](const proto::Tlv &t) {
        if (t.length == 8) {
            // A value cut short by the packet's end reads as 0.
            int32_t v = t.value_len >= 4 ? int32_t(wire::get32(t.value)) : 0;
            report_info("  Srp Tlv: type=%d, len=%d, val=%d\n", int(t.type), int(t.length), int(v));
        } else {
            proto::trace_text_tlv(t);
        }
    });
}
