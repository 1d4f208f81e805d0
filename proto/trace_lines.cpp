/*
 * Formats a packet's common header and its text TLVs as lines for report_info.
 */
#include "proto/trace_lines.h"

#include <cstring>

#include "debug/report.h"
#include "proto/header.h"

namespace proto {

void trace_header(const char *name, const uint8_t *pkt) {
    // The casts match each argument to its %d or %u, which a variadic call does not convert.
    report_info("%s Hdr: ver=%d, type=%d, len=%d tx intvl=%u\n", name, int(header_version(pkt)),
                int(header_type(pkt)), int(header_length(pkt)), unsigned(header_interval(pkt)));
}

void trace_text_tlv(const Tlv &tlv) {
    const char *text = reinterpret_cast<const char *>(tlv.value);
    // The value needs no NUL: strnlen stops at value_len and its result bounds %.*s, so four bytes
    // "ab\0c" print as "ab".
    report_info("  Sdp Tlv: type=%d, len=%d, val=%.*s\n", int(tlv.type), int(tlv.length),
                int(strnlen(text, tlv.value_len)), text);
}

}  // namespace proto
