// SRP receive and response.  A received packet is decoded into a record of
// its own; only a packet that is good as a whole reaches the host's hooks
// and is kept as the interface's last message.
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "proto/header.h"
#include "proto/records.h"
#include "proto/tlv_walk.h"
#include "srp/srp_internal.h"

namespace {

// The handler's notice, a fixed line: written as it is, not formatted.
constexpr char CALLING_HANDLER[] = "srp_rx: Calling Srp handler\n";
static_assert(stage::same_name(stage::srp_rx, CALLING_HANDLER, ':'), "the line names its stage");

struct SrpTlvBounds {
    proto::TlvBounds operator()(unsigned type) const { return srp_tlv_bounds(type); }
};

// Header checks and the TLV walk over the packet's length bytes.  Each
// TLV's length must hold the TLV header and the value its type stores,
// stay within its type's bound and within the packet.  Decodes into msg
// only; true when the whole packet is good.
bool srp_rx_process(const uint8_t *pkt, srp_msg *msg, proto::FirstWord word) {
    if (!proto::header_ok(pkt, stage::srp_rx_process, word)) return false;
    msg->type = proto::header_type(pkt);
    // A length of 8 or less means a packet without TLVs.
    proto::TlvWalker walk(pkt);
    proto::Tlv tlv;
    for (;;) {
        const proto::TlvStop stop = walk.next(tlv, SrpTlvBounds());
        if (stop == proto::TlvStop::end) return true;
        if (stop != proto::TlvStop::none) {
            report_error("%s: Invalid Tlv for type=%d\n", stage::srp_process_tlvs, int(tlv.type));
            report_error("%s: Srp packet processing failed\n", stage::srp_rx_process);
            return false;
        }
        // Types without a row are unassigned: skipped like row 0's.
        if (const proto::TlvDesc *d = srp_tlv_desc(tlv.type))
            srp_store_value(*d, tlv.value, tlv.value_len, msg);
    }
}

}  // namespace

int32_t srp_receive(const uint8_t *pkt, uint32_t ifindex, proto::FirstWord word) {
    srp_msg msg;
    proto::clear_record(&msg);
    srp_pkt_dump(pkt);
    if (!srp_rx_process(pkt, &msg, word)) {
        report_error("%s: Failed to process packet on if(%x)\n", stage::srp_rx, ifindex);
        return VARIZE_EINVAL;
    }
    // From here on the packet is not read again: the hooks may rebuild the
    // send buffer, and the handler may even delete the interface, so the
    // instance is looked up only once it has returned.
    if (srp_state.msg_trace) srp_state.msg_trace(ifindex, &msg);
    if (srp_state.handler) {
        report_notice_text(CALLING_HANDLER);
        int32_t rc = srp_state.handler(ifindex, &msg);
        if (rc != 0) {
            report_error("%s: Srp handler returned error\n", stage::srp_rx);
            return rc;
        }
    }
    if (srp_inst *inst = srp_inst_find(ifindex)) {
        proto::copy_record(&inst->last_msg, &msg);
        inst->rx_count++;
        srp_state.rx_total++;
    }
    return 0;
}

int32_t srp_rx(const uint8_t *pkt, uint32_t ifindex) {
    return srp_receive(pkt, ifindex, proto::FirstWord::unchecked);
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
