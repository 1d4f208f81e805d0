// SRP receive and response.  A received packet is decoded into a record of
// its own; only a packet that is good as a whole reaches the host's hooks
// and is kept as the interface's last message.
#include <cstring>

#include "debug/report.h"
#include "sdp/sdp_internal.h"
#include "sdp/wire.h"
#include "srp/srp_internal.h"

namespace {

// One TLV at the cursor: its length must hold the TLV header and the value
// its type stores, stay within its type's bound and within the packet.
// 0, or 22 with the stage's message.
int srp_process_tlvs(wire::Reader &packet, srp_msg *msg) {
    const uint8_t *p = packet.pos();
    size_t left = packet.left();
    unsigned type = left >= 2 ? wire::get16(p) : 0;
    unsigned len = left >= 4 ? wire::get16(p + 2) : 0;
    const SrpTlvDesc &d = srp_tlv_desc(type);
    const uint8_t *tlv;
    if (len < srp_tlv_min_len(d) || len > d.max_len || !packet.take(len, &tlv)) {
        report_error("%s: Invalid Tlv for type=%d\n", "srp_process_tlvs", int(type));
        return 22;
    }
    srp_store_value(d, tlv + 4, len - 4, msg);
    return 0;
}

// Header checks and the TLV walk over the packet's length bytes.
int srp_rx_process(const uint8_t *pkt, srp_msg *msg) {
    if (!sdp_common_header_ok(pkt, "srp_rx_process")) return 22;
    const unsigned length = wire::header_length(pkt);
    msg->type = wire::header_type(pkt);
    // A length of 8 or less means a packet without TLVs.
    wire::Reader packet(pkt + SDP_HDR_LEN, length > SDP_HDR_LEN ? length - SDP_HDR_LEN : 0);
    while (packet.left() > 0) {
        if (srp_process_tlvs(packet, msg) != 0) {
            report_error("%s: Srp packet processing failed\n", "srp_rx_process");
            return 22;
        }
    }
    return 0;
}

}  // namespace

int32_t srp_rx(const uint8_t *pkt, uint32_t ifindex) {
    srp_msg msg;
    std::memset(&msg, 0, sizeof msg);
    srp_pkt_dump(pkt);
    if (srp_rx_process(pkt, &msg) != 0) {
        report_error("%s: Failed to process packet on if(%x)\n", "srp_rx", ifindex);
        return 22;
    }
    // From here on the packet is not read again: the hooks may rebuild the
    // send buffer, and the handler may even delete the interface, so the
    // instance is looked up only once it has returned.
    if (srp_state.msg_trace) srp_state.msg_trace(ifindex, &msg);
    if (srp_state.handler) {
        report_notice("%s: Calling Srp handler\n", "srp_rx");
        int32_t rc = srp_state.handler(ifindex, &msg);
        if (rc != 0) {
            report_error("%s: Srp handler returned error\n", "srp_rx");
            return rc;
        }
    }
    if (srp_inst *inst = srp_inst_find(ifindex)) {
        std::memcpy(&inst->last_msg, &msg, sizeof msg);
        inst->rx_count++;
        srp_state.rx_total++;
    }
    return 0;
}

int32_t srp_send_response(const srp_response *rsp, uint32_t ifindex) {
    if (srp_state.msg_trace) {
        srp_msg msg;
        std::memset(&msg, 0, sizeof msg);
        msg.type = SDP_PKT_TYPE_SRP_RESPONSE;
        std::memcpy(&msg.rsp, rsp, sizeof(srp_response));
        srp_state.msg_trace(ifindex, &msg);
    }
    uint32_t len = srp_build_response(rsp);
    return srp_tx(sdp_send_buf, len, ifindex);
}
