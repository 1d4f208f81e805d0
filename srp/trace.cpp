// The SRP packet trace: a header line and one line per TLV, written only
// while dbg_print is set.  It validates nothing, but never reads past the
// packet's length bytes (at most the largest packet) or past a TLV.
#include <cstring>

#include "debug/report.h"
#include "sdp/trace_walk.h"
#include "sdp/wire.h"
#include "srp/srp_internal.h"

void srp_pkt_dump(const uint8_t *pkt) {
    if (!sdp_state.dbg_print) return;
    report_info("Srp Hdr: ver=%d, type=%d, len=%d tx intvl=%u\n", int(wire::header_version(pkt)),
                int(wire::header_type(pkt)), int(wire::header_length(pkt)),
                unsigned(wire::header_interval(pkt)));
    for_each_traced_tlv(pkt, [](const TracedTlv &t) {
        if (t.length == 8) {
            // A value cut short by the packet's end reads as 0.
            int32_t v = t.value_len >= 4 ? int32_t(wire::get32(t.value)) : 0;
            report_info("  Srp Tlv: type=%d, len=%d, val=%d\n", int(t.type), int(t.length),
                        int(v));
        } else {
            trace_text_tlv(t);
        }
    });
}
