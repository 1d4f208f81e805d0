// SDP transmit: the local record built into the send buffer and handed to
// the host, at once when an interface is enabled or updated, then from its
// transmit timer.
#include "debug/report.h"
#include "debug/stages.h"
#include "proto/header.h"
#include "proto/tlv_write.h"
#include "sdp/sdp_internal.h"

namespace {

// Builds the instance's packet in the send buffer and hands it to the host.
int32_t sdp_send(sdp_inst *inst) {
    if (!sdp_state.send_pkt) {
        report_error("%s: No send function for if(%x)\n", stage::sdp_send, inst->ifindex);
        return VARIZE_EINVAL;
    }
    inst->local.timestamp = current_time_of_day();
    proto::PacketWriter out(sdp_send_buf, sizeof sdp_send_buf);
    sdp_encode_info(&inst->local, out);
    const uint16_t length = out.finish(SDP_PKT_TYPE_SDP);  // always fits
    // The instance's interval, not the one inside the local record.
    proto::put_interval(sdp_send_buf, inst->tx_interval);
    if (info_on())
        report_info("%s: Sending Sdp Packet on if 0x%x\n", stage::sdp_send, inst->ifindex);
    sdp_pkt_dump(sdp_send_buf);
    return sdp_state.send_pkt(inst->ifindex, sdp_send_buf, length);
}

}  // namespace

int32_t sdp_tx(sdp_inst *inst) {
    const uint32_t ifindex = inst->ifindex;
    const uint32_t changes = sdp_instance_changes.now();
    int32_t rc = sdp_send(inst);
    if (rc != 0) report_error("%s: Failed to send Sdp packet on if(%x)\n", stage::sdp_tx, ifindex);
    inst = sdp_inst_after_callback(inst, ifindex, changes);
    if (inst && sdp_state.info_trace) {
        inst->local.ifindex = ifindex;
        sdp_state.info_trace(&inst->local, "Sdp-Tx");
        inst = sdp_inst_after_callback(inst, ifindex, changes);
    }
    // An attempt counts and moves the link state whether it was sent or not.
    sdp_state.tx_total++;
    if (inst) {
        sdp_next_state(inst, SDP_EVENT_TX);
        inst->tx_count++;
    }
    return rc;
}

int sdp_start_tx(sdp_inst *inst) {
    const uint32_t ifindex = inst->ifindex;
    const uint32_t changes = sdp_instance_changes.now();
    if (sdp_tx(inst) != 0) report_error("%s: Failed to send the packet\n", stage::sdp_start_tx);
    // The host may have deleted the interface while it was sent to, added it
    // again, or disabled it: only an enabled instance holding it is timed.
    inst = sdp_inst_after_callback(inst, ifindex, changes);
    if (!inst || !inst->enabled) return 0;
    // Restarting puts the next packet one full period after this one.
    return proto::start_timer(inst->tx_timer, inst->tx_interval, sdp_tx_periodic, inst,
                              stage::sdp_start_tx,
                              {"%s: Failed to create timer\n", "%s: Failed to start timer\n"});
}

int sdp_tx_periodic(void *arg) {
    if (sdp_tx(static_cast<sdp_inst *>(arg)) != 0)
        report_error("%s: Failed to send the packet\n", stage::sdp_tx_periodic);
    return 0;
}

int sdp_if_update(uint32_t ifindex, uint32_t enable) {
    sdp_inst *inst = sdp_inst_find(ifindex);
    if (!inst) {
        report_error("%s: Trying to update non existant if(%x)\n", stage::sdp_if_update, ifindex);
        return VARIZE_EINVAL;
    }
    inst->enabled = uint8_t(enable);  // only the low 8 bits count
    inst->peer.tx_interval = 0;
    if (inst->enabled) {
        sdp_start_tx(inst);  // failures are reported there
    } else {
        // No event: the link state stays where it is.
        if (inst->tx_timer) timer_stop(inst->tx_timer);
        if (inst->dead_timer) timer_stop(inst->dead_timer);
    }
    return 0;
}

int sdp_inst_update(uint32_t ifindex, const sdp_info *info) {
    sdp_inst *inst = sdp_inst_find(ifindex);
    if (!inst) {
        report_error("%s: Trying to updat non existant sdp inst(%x)\n", stage::sdp_inst_update,
                     ifindex);
        return VARIZE_ENOENT;
    }
    if (!info) return VARIZE_EINVAL;  // nothing to advertise: the record stays
    inst->local = *info;              // the instance's tx_interval stays
    inst->peer.tx_interval = 0;
    return inst->enabled ? sdp_start_tx(inst) : 0;
}
