// The SRP module record and srp_init.
#include <cstddef>
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "srp/srp_internal.h"

static_assert(sizeof(srp_request) == 5058, "request record is packed");
static_assert(offsetof(srp_request, u32_1) == 8 && offsetof(srp_request, bytes6_4) == 12 &&
                  offsetof(srp_request, bytes36_3) == 18 && offsetof(srp_request, data_len) == 54 &&
                  offsetof(srp_request, data) == 58,
              "request record layout");
static_assert(sizeof(srp_response) == 296 && offsetof(srp_response, u8_13) == 32 &&
                  offsetof(srp_response, u32_16) == 36 && offsetof(srp_response, bytes256_14) == 40,
              "response record layout");
static_assert(offsetof(srp_msg, req) == 4 && offsetof(srp_msg, rsp) == 4,
              "request and response share one storage area after type");
// Fields of the two members that receive overwrites in each other.
static_assert(offsetof(srp_request, u32_1) == offsetof(srp_response, u32_8) &&
                  offsetof(srp_request, u64_2) == offsetof(srp_response, u32_6) &&
                  offsetof(srp_response, u32_7) == 4,
              "type 1 lands on type 8, type 2 on the pair 6, 7");
// The header tells hosts that a type-14 TLV may leave any data_len.
static_assert(offsetof(srp_response, bytes256_14) <= offsetof(srp_request, data_len) &&
                  offsetof(srp_request, data_len) + 4 <=
                      offsetof(srp_response, bytes256_14) + SRP_BYTES256_LEN,
              "bytes256_14 covers data_len");
static_assert(sizeof(srp_msg) == 5064, "message record");

srp_module_state srp_state;

int srp_inst_cmp(const void *a, const void *b) { return proto::instance_cmp(a, b); }

int32_t srp_init(srp_handler_fn handler, srp_send_pkt_fn send_pkt, srp_msg_trace_fn msg_trace) {
    // A second call: no resend timer of the first table's instances may go
    // on sending for an interface nobody can find any more.
    proto::delete_every_instance<srp_inst>(srp_state.inst_tree, srp_if_del);
    srp_state.handler = handler;
    srp_state.send_pkt = send_pkt;
    srp_state.msg_trace = msg_trace;
    srp_state.rx_total = 0;
    srp_state.tx_total = 0;
    srp_state.inst_tree = avl_create(srp_inst_cmp, 0);
    if (!srp_state.inst_tree) {
        report_error("%s: failed to create avl tree\n", stage::srp_init);
        return VARIZE_ENOMEM;
    }
    return 0;
}
