// SRP interfaces and the request sender: a started request is re-sent from
// the instance's resend timer, each successful send stretching the next gap
// by one base period, until the host stops it.
#include <cstdlib>
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "srp/srp_internal.h"

proto::ChangeCount srp_instance_changes;

namespace {

// req_state from the first srp_start_request on; nothing reads it back.
constexpr uint32_t REQUEST_STARTED = 2;

// Second stage of srp_if_add: the instance's fields and, unless deferred,
// its resend timer (created stopped).  12 when the timer is not created.
int srp_inst_init(srp_inst *inst, uint32_t defer_timer, uint32_t period) {
    inst->timer = nullptr;
    inst->send_ifindex = inst->ifindex;
    inst->defer_timer = defer_timer;
    inst->base_period = period;
    inst->cur_period = period;
    if (defer_timer) return 0;
    inst->timer = timer_new(period, 1, srp_periodic, inst);
    if (!inst->timer) {
        report_error("%s: Failed to Create timer\n", stage::srp_inst_init);
        return VARIZE_ENOMEM;
    }
    return 0;
}

}  // namespace

int32_t srp_if_add(uint32_t ifindex, uint32_t defer_timer, uint32_t period) {
    // Before srp_init has made the table there is nothing to insert into;
    // the table service is never handed a null table.
    if (!srp_state.inst_tree) return VARIZE_ENOMEM;
    srp_inst *inst = proto::add_instance<srp_inst>(srp_state.inst_tree, ifindex, stage::srp_if_add);
    if (!inst) return VARIZE_ENOMEM;
    if (srp_inst_init(inst, defer_timer, period) != 0)
        report_error("%s: Failed to initialize SRP on interface(%x)\n", stage::srp_if_add, ifindex);
    return 0;
}

int32_t srp_if_del(uint32_t ifindex) {
    srp_inst *inst = srp_inst_find(ifindex);
    if (!inst) {
        report_error("%s: Trying to delete non existant if(%x)\n", stage::srp_if_del, ifindex);
        return VARIZE_ENOENT;
    }
    if (avl_delete(srp_state.inst_tree, inst) == 0) {
        report_error("%s: Avl delete failed for if(%x)\n", stage::srp_if_del, ifindex);
        return VARIZE_EINVAL;
    }
    if (inst->timer) {
        timer_free(inst->timer);
        inst->timer = nullptr;
    }
    std::free(inst);
    srp_instance_changes.note();
    return 0;
}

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
    if (inst->timer) {
        // timer_start takes the timer_new period again, so the first
        // request after a restart leaves base_period later.
        timer_stop(inst->timer);
    } else {
        inst->timer = timer_new(inst->base_period, 1, srp_periodic, inst);
        if (!inst->timer) {
            report_error("%s: Failed to Create timer\n", stage::srp_start_request);
            return VARIZE_ENOMEM;
        }
    }
    int rc = timer_start(inst->timer);
    if (rc == 1) return 0;
    report_error("%s: Failed to start the timer\n", stage::srp_start_request);
    // A timer service that answers a failure with 0 must not read as success.
    return rc == 0 ? VARIZE_EINVAL : rc;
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
    int32_t rc = len ? srp_tx(sdp_send_buf, len, inst->send_ifindex) : VARIZE_EINVAL;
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
