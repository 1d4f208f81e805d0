/*
 * Checks a received packet's version, type and length straight from its bytes, stopping at the
 * first failure with one message that names the caller's stage.
 */
#include "proto/header.h"

#include <cstddef>

#include "debug/report.h"

static_assert(sizeof(sdp_hdr) == SDP_HDR_LEN && alignof(sdp_hdr) == 1, "header is 8 bytes");
static_assert(offsetof(sdp_hdr, length) == 2 && offsetof(sdp_hdr, tx_interval) == 4,
              "header layout");

namespace proto {

bool first_word_ok(const uint8_t *pkt, const char *stage) {
    if (header_version(pkt) != SDP_VERSION) {
        report_error("%s: version mismatch\n", stage);
        return false;
    }
    const unsigned type = header_type(pkt);
    if (type < SDP_PKT_TYPE_SDP || type > PKT_TYPE_UNASSIGNED) {
        report_error("%s: Unknown SDP type %d\n", stage, int(type));
        return false;
    }
    return true;
}

bool header_ok(const uint8_t *pkt, const char *stage, FirstWord word) {
    // A caller passing FirstWord::checked must have run first_word_ok on this packet already,
    // since nothing here repeats it.
    if (word == FirstWord::unchecked && !first_word_ok(pkt, stage)) return false;
    const unsigned length = header_length(pkt);
    // Only the upper limit is tested: a length of 0 to 8 passes, and TlvWalker then yields no
    // TLVs.
    if (length > SDP_MAX_PKT_LEN) {
        report_error("%s: length: %d exceeded max\n", stage, int(length));
        return false;
    }
    return true;
}

}  // namespace proto
