// Every SRP packet, request or response, leaves through srp_tx.
#include "debug/report.h"
#include "debug/stages.h"
#include "srp/srp_internal.h"

int32_t srp_tx(const uint8_t *pkt, uint32_t len, uint32_t ifindex) {
    if (info_on()) report_info("%s: Sending Srp Packet on if 0x%x\n", stage::srp_tx, ifindex);
    srp_pkt_dump(pkt);
    // Without a send callback nothing can go out; the caller reports it.
    if (!srp_state.send_pkt) return VARIZE_EINVAL;
    return srp_state.send_pkt(ifindex, pkt, len);
}
