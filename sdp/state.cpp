// The SDP module record and sdp_init.
#include <cstddef>
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "sdp/sdp_internal.h"

static_assert(sizeof(sdp_tlv) == SDP_TLV_MIN_LEN && offsetof(sdp_tlv, length) == 2 &&
                  offsetof(sdp_tlv, value) == SDP_TLV_MIN_LEN,
              "the smallest TLV is its header");
static_assert(sizeof(sdp_cfg) == 144 && offsetof(sdp_cfg, u32_1) == 8 &&
                  offsetof(sdp_cfg, u32_3) == 12 && offsetof(sdp_cfg, serial_17) == 16 &&
                  offsetof(sdp_cfg, serial_14) == 16 + SDP_SERIAL_LEN,
              "defaults block layout");

sdp_module_state sdp_state;

int sdp_inst_cmp(const void *a, const void *b) { return proto::instance_cmp(a, b); }

int32_t sdp_init(const sdp_cfg *cfg, sdp_handler_fn handler, sdp_send_pkt_fn send_pkt,
                 sdp_info_trace_fn info_trace) {
    // A second call: no timer of the first table's instances may go on
    // sending or timing out for an interface nobody can find any more.
    proto::delete_every_instance<sdp_inst>(sdp_state.inst_tree, sdp_if_delete);
    if (cfg) sdp_state.cfg = *cfg;
    else std::memset(&sdp_state.cfg, 0, sizeof sdp_state.cfg);
    sdp_state.handler = handler;
    sdp_state.send_pkt = send_pkt;
    sdp_state.info_trace = info_trace;
    sdp_state.dead_multiplier = SDP_DEFAULT_DEAD_MULTIPLIER;
    sdp_instance_changes.note();  // the instances of an earlier table are out of reach
    sdp_state.inst_tree = avl_create(sdp_inst_cmp, 0);
    if (!sdp_state.inst_tree) {
        report_error("%s: failed to create avl tree\n", stage::sdp_init);
        return VARIZE_ENOMEM;
    }
    return 0;
}
