// The SRP request sender: a started request is re-sent from the
// instance's resend timer, each successful send stretching the next gap
// by one base period, until the host stops it.
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "srp/srp_internal.h"

namespace {

// req_state from the first srp_start_request on; nothing reads it back.
constexpr uint32_t REQUEST_STARTED = 2;

}  // namespace

int32_t srp_start_request(uint32_t ifindex, const srp_request *req) {
    srp_inst *inst = srp_inst_find(ifindex);
    if (!inst) {
        report_error("%s: Unknown If(%x)\n", stage::srp_start_request, ifindex);
        return VARIZE_EINVAL;
    }
    // A request goes out in one packet: refuse it before anything changes.
    uint32_t data_len = req->data_len;
    if (data_len > SRP_REQ_MAX_DATA_LEN) {
        report_error("%s: Request data length %u exceeds %u\n", stage::srp_start_request,
                     unsigned(data_len), unsigned(SRP_REQ_MAX_DATA_LEN));
        return VARIZE_EINVAL;
    }
    report_notice("%s: Start Sending Srp Request\n", stage::srp_start_request);
    srp_instance_changes.note();
    inst->req_state = REQUEST_STARTED;
    std::memcpy(&inst->request, req, sizeof(srp_request));
    inst->cur_period = inst->base_period;
    // timer_start takes the timer_new period again, so the first request
    // after a restart leaves base_period later.
    return proto::start_timer(inst->timer, inst->base_period, srp_periodic, inst,
                              stage::srp_start_request,
                              {"%s: Failed to Create timer\n", "%s: Failed to start the timer\n"});
}

int32_t srp_stop_request(uint32_t ifindex) {
    srp_inst *inst = srp_inst_find(ifindex);
    if (!inst) {
        report_error("%s: Unknown If(%x)\n", stage::srp_stop_request, ifindex);
        return VARIZE_EINVAL;
    }
    srp_instance_changes.note();
    if (inst->timer) timer_stop(inst->timer);
    return 0;
}

int srp_periodic(void *arg) {
    auto *inst = static_cast<srp_inst *>(arg);
    if (info_on()) report_info("%s: Resending Srp Request\n", stage::srp_periodic);
    const uint32_t ifindex = inst->ifindex;
    const uint32_t changes = srp_instance_changes.now();
    uint32_t len = srp_build_request(&inst->request);
    // srp_start_request refused a request too long to build.  GCOVR_EXCL_BR_START
    int32_t rc = len ? srp_tx(sdp_send_buf, len, inst->send_ifindex) : VARIZE_EINVAL;
    // GCOVR_EXCL_BR_STOP
    srp_state.tx_total++;
    // send_pkt started, stopped or deleted a request: count the packet on
    // whatever instance holds the index now, and leave its timer as the
    // host set it.
    const bool changed = srp_instance_changes.now() != changes;
    inst = srp_instance_changes.after_callback(inst, ifindex, changes, srp_inst_find);
    if (inst) inst->tx_count++;
    if (rc != 0) {
        report_error("%s: Failed to send Srp Request\n", stage::srp_periodic);
        return 0;
    }
    if (inst && !changed) {
        // The gap only ever grows: it stays at the largest period rather
        // than wrapping around to a short one.
        uint32_t grown = inst->cur_period + inst->base_period;
        inst->cur_period = grown < inst->cur_period ? UINT32_MAX : grown;
        timer_update_period(inst->timer, inst->cur_period);
    }
    return 0;
}
