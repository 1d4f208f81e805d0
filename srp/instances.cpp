// The SRP instance table: adding, finding and deleting interfaces.
#include "debug/report.h"
#include "debug/stages.h"
#include "srp/srp_internal.h"

proto::ChangeCount srp_instance_changes;

namespace {

// Second stage of srp_if_add: the instance's fields and, unless deferred,
// its resend timer (created stopped).  VARIZE_ENOMEM when the timer is not
// created.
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

srp_inst *srp_inst_find(uint32_t ifindex) {
    // The key is the index alone: a whole record would put 10 KB on the stack.
    return proto::find_instance<srp_inst>(srp_state.inst_tree, ifindex);
}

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
    return proto::remove_instance(srp_state.inst_tree, srp_inst_find(ifindex), ifindex,
                                  stage::srp_if_del, srp_instance_changes, &srp_inst::timer);
}
