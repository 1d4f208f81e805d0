// The lines both packet traces write the same way.  They validate
// nothing: what the walk yields is shown as it lies.
#ifndef VARIZE_PROTO_TRACE_LINES_H
#define VARIZE_PROTO_TRACE_LINES_H

#include <cstdint>

#include "proto/tlv_walk.h"

namespace proto {

// "<name> Hdr: ver=%d, type=%d, len=%d tx intvl=%u\n"; name is "Sdp" or "Srp".
void trace_header(const char *name, const uint8_t *pkt);

// The line of a value shown as text: its bytes up to the first NUL, within
// the TLV and the packet.  Text from the wire is an argument, never a
// format.
void trace_text_tlv(const Tlv &tlv);

// Calls show(tlv) for each TLV in turn: every whole one, and the one the
// walk stops on when any of it lies in the packet beyond its header.
template <typename Show>
void trace_tlvs(const uint8_t *pkt, Show show) {
    TlvWalker walk(pkt);
    Tlv tlv;
    for (;;) {
        const TlvStop stop = walk.next(tlv);
        if (stop == TlvStop::end || stop == TlvStop::header_cut) return;
        show(tlv);
        if (stop != TlvStop::none) return;
    }
}

}  // namespace proto

#endif
