// The one receive entry point: routes every SDP and SRP packet by the
// version and type of its common header.  The receivers check the rest.
#include "debug/report.h"
#include "sdp/sdp_internal.h"
#include "sdp/wire.h"

int sdp_rx_pkt(const uint8_t *pkt, uint32_t ifindex) {
    if (wire::header_version(pkt) != SDP_VERSION) {
        report_error("%s: version mismatch\n", "sdp_rx_pkt");
        return 22;  // a dropped packet is not a success
    }
    unsigned type = wire::header_type(pkt);
    switch (type) {
    case SDP_PKT_TYPE_SDP: return sdp_rx(pkt, ifindex);
    case SDP_PKT_TYPE_SRP_REQUEST:
    case SDP_PKT_TYPE_SRP_RESPONSE: return srp_rx(pkt, ifindex);
    case 4: return 22;  // within the receivers' range, but nobody's
    default:
        report_error("%s: Unknown SDP type %d\n", "sdp_rx_pkt", int(type));
        return 22;
    }
}

bool sdp_common_header_ok(const uint8_t *pkt, const char *where) {
    if (wire::header_version(pkt) != SDP_VERSION) {
        report_error("%s: version mismatch\n", where);
        return false;
    }
    const unsigned type = wire::header_type(pkt);
    if (type < 1 || type > 4) {
        report_error("%s: Unknown SDP type %d\n", where, int(type));
        return false;
    }
    const unsigned length = wire::header_length(pkt);
    if (length > SDP_MAX_PKT_LEN) {
        report_error("%s: length: %d exceeded max\n", where, int(length));
        return false;
    }
    return true;
}
