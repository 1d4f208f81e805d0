// The one receive entry point: routes every SDP and SRP packet by the
// first word of its common header, which it checks for both receivers.
// The receivers check the rest.
#include "debug/stages.h"
#include "proto/header.h"
#include "sdp/sdp_receive.h"
#include "srp/srp_receive.h"

int sdp_rx_pkt(const uint8_t *pkt, uint32_t ifindex) {
    // A dropped packet is not a success.
    if (!proto::first_word_ok(pkt, stage::sdp_rx_pkt)) return VARIZE_EINVAL;
    switch (proto::header_type(pkt)) {
    case SDP_PKT_TYPE_SDP: return sdp_receive(pkt, ifindex, proto::FirstWord::checked);
    case SDP_PKT_TYPE_SRP_REQUEST:
    case SDP_PKT_TYPE_SRP_RESPONSE: return srp_receive(pkt, ifindex, proto::FirstWord::checked);
    // PKT_TYPE_UNASSIGNED: within the receivers' range, but nobody's.
    default: return VARIZE_EINVAL;
    }
}
