// The SDP instance table: adding, finding and deleting interfaces, and the
// timing of all of them at once.
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "sdp/sdp_internal.h"

namespace {

// A default string may come without a NUL: copy at most 63 characters and
// always terminate, the rest of the field stays zero.
void copy_default_text(char (&dst)[SDP_SERIAL_LEN], const char (&src)[SDP_SERIAL_LEN]) {
    size_t n = strnlen(src, SDP_SERIAL_LEN - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void fill_default_local(sdp_info *local, uint32_t ifindex) {
    const sdp_cfg &cfg = sdp_state.cfg;
    std::memset(local, 0, sizeof *local);
    local->u64_4 = cfg.u64_4;
    local->tx_interval = SDP_DEFAULT_TX_INTERVAL;
    local->u32_1 = cfg.u32_1;
    local->u32_3 = cfg.u32_3;
    local->link_id = ifindex;
    local->u32_7 = SDP_U32_7_RESET;
    local->u32_8 = 1;
    copy_default_text(local->serial_17, cfg.serial_17);
    copy_default_text(local->serial_14, cfg.serial_14);
}

}  // namespace

proto::ChangeCount sdp_instance_changes;

sdp_inst *sdp_inst_find(uint32_t ifindex) {
    return proto::find_instance<sdp_inst>(sdp_state.inst_tree, ifindex);
}

sdp_inst *sdp_if_add(uint32_t ifindex, const sdp_info *info) {
    if (!sdp_state.inst_tree) {
        report_error("%s: sdp_init has not succeeded\n", stage::sdp_if_add);
        return nullptr;
    }
    sdp_inst *inst = proto::add_instance<sdp_inst>(sdp_state.inst_tree, ifindex, stage::sdp_if_add);
    if (!inst) return nullptr;
    if (info) inst->local = *info;
    else fill_default_local(&inst->local, ifindex);
    inst->tx_interval = inst->local.tx_interval;  // no timers yet: calloc cleared them
    inst->peer.u32_7 = SDP_U32_7_RESET;
    sdp_next_state(inst, SDP_EVENT_CREATE);
    return inst;
}

int sdp_if_delete(uint32_t ifindex) {
    return proto::remove_instance(sdp_state.inst_tree, sdp_inst_find(ifindex), ifindex,
                                  stage::sdp_if_delete, sdp_instance_changes, &sdp_inst::dead_timer,
                                  &sdp_inst::tx_timer);
}

int sdp_if_connected(const sdp_inst *inst) {
    return inst && inst->state == SDP_STATE_CONNECTED ? 1 : 0;
}

int sdp_change_timeout(uint32_t tx_interval, uint32_t multiplier) {
    sdp_state.dead_multiplier = multiplier;
    void *tree = sdp_state.inst_tree;
    if (!tree) return 0;
    for (avl_node *n = avl_get_first(tree); n; n = avl_get_next(tree, n)) {
        auto *inst = static_cast<sdp_inst *>(n->record);
        inst->tx_interval = tx_interval;
        inst->dead_interval = tx_interval * multiplier;  // wraps as u32
        // Re-arms a stopped dead timer too; running transmit timers keep their period.
        if (inst->dead_timer) timer_restart(inst->dead_timer, inst->dead_interval);
    }
    return 0;
}
