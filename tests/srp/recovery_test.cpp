// Every failing service call the SRP side makes (the table, allocation,
// the resend timer, send_pkt, the handler's answer) leaves a library that
// serves the next calls: one row per failure with its result, its messages
// and what it left behind, each followed by a whole request cycle on the
// same interface (added if need be, request sent and re-sent with growing
// gaps, stopped by the response, deleted, nothing left).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "failure.h"
#include "srp/srp_internal.h"
#include "srp_support.h"
#include "wrap.h"

namespace {

using namespace vt::srp;

constexpr uint32_t kIf = 0x51;
constexpr uint32_t B = 300;
using vt::kNoFault;
using vt::live_blocks;
int64_t blocks_before_call = 0;

srp_inst *inst() { return srp_inst_find(kIf); }
void add(uint32_t defer = 0) { ASSERT_EQ(srp_if_add(kIf, defer, B), 0); }
void start(uint32_t u32_1 = 0xA1B2C3D4u) {
    srp_request r = sample_request(4);
    r.u32_1 = u32_1;
    ASSERT_EQ(srp_start_request(kIf, &r), 0);
}
srp_request request_of(uint32_t u32_1) {
    srp_request r = sample_request(4);
    r.u32_1 = u32_1;
    return r;
}
std::vector<uint8_t> response_pkt(uint32_t u32_6) {
    return Pkt(0x1003).u32(SRP_TLV_U32_6, u32_6).u32(SRP_TLV_U8_13, 0x1FF).finish();
}
// The u32_1 of a sent request: its first TLV's value.
uint32_t sent_u32_1(size_t i) { return be32(vt::sent.at(i).bytes, 12); }
bool no_timer_runs() { return platform_next_deadline() == -1; }
// What a row's before() saw, for its after() to compare with.
srp_inst *kept_inst = nullptr;
host_timer *kept_timer = nullptr;
void keep() {
    kept_inst = inst();
    kept_timer = kept_inst ? kept_inst->timer : nullptr;
}

struct Row {
    const char *id;          // test name
    void (*before)();        // the library up to the call
    platform_fault fault;    // fails the call's first use of that service
    int32_t send_answer;     // send_pkt's answer during the call
    int32_t handler_answer;  // the handler's answer during the call
    int32_t (*call)();
    int32_t want;
    const char *messages;  // console during the call
    void (*after)();       // what the failure left behind
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.id; }

const Row kRows[] = {
    {"InitCannotCreateTheTable", nullptr, PLATFORM_FAULT_AVL_CREATE, 0, 0,
     [] { return srp_init(handler_hook, vt::record_send, trace_hook); }, VARIZE_ENOMEM,
     "Err: srp_init: failed to create avl tree\n",
     [] {
         EXPECT_EQ(srp_state.inst_tree, nullptr);
         // The callbacks are kept ...
         EXPECT_EQ(srp_state.handler, &handler_hook);
         EXPECT_EQ(srp_state.send_pkt, &vt::record_send);
         EXPECT_EQ(srp_state.msg_trace, &trace_hook);
         // ... but no instance can be added until srp_init succeeds ...
         EXPECT_EQ(srp_if_add(kIf, 0, B), VARIZE_ENOMEM);
         EXPECT_EQ(platform_timer_count(), 0u);
         srp_request r = sample_request(0);
         EXPECT_EQ(srp_start_request(kIf, &r), VARIZE_EINVAL);
         // ... but what needs none works with the stored callbacks.
         std::vector<uint8_t> pkt = response_pkt(1);
         EXPECT_EQ(srp_rx(pkt.data(), kIf), 0);
         EXPECT_EQ(handled.size(), 1u);
         srp_response rsp = sample_response();
         EXPECT_EQ(srp_send_response(&rsp, kIf), 0);
         EXPECT_EQ(vt::sent.size(), 1u);
     }},
    {"AddCannotAllocate", nullptr, PLATFORM_FAULT_MALLOC, 0, 0,
     [] { return srp_if_add(kIf, 0, B); }, VARIZE_ENOMEM,
     "Err: srp_if_add: Failed to allocate the interface(51)\n",
     [] {
         EXPECT_EQ(inst(), nullptr);
         EXPECT_EQ(platform_timer_calls(), 0u);
         EXPECT_EQ(live_blocks(), blocks_before_call);
     }},
    {"AddRefusedByTheTable", nullptr, PLATFORM_FAULT_AVL_INSERT, 0, 0,
     [] { return srp_if_add(kIf, 0, B); }, VARIZE_ENOMEM, "",
     [] {
         EXPECT_EQ(inst(), nullptr);
         EXPECT_EQ(platform_timer_calls(), 0u);
         EXPECT_EQ(live_blocks(), blocks_before_call);  // the refused record is freed
     }},
    // The instance stays, without its timer: the next start makes one.
    {"AddCannotCreateTheTimer", [] { sdp_state.dbg_log = sat_debug_init(8); },
     PLATFORM_FAULT_TIMER_NEW, 0, 0, [] { return srp_if_add(kIf, 0, B); }, VARIZE_OK,
     "Err: srp_inst_init: Failed to Create timer\n"
     "Err: srp_if_add: Failed to initialize SRP on interface(51)\n",
     [] {
         ASSERT_NE(inst(), nullptr);
         EXPECT_EQ(inst()->timer, nullptr);
         EXPECT_EQ(inst()->base_period, B);
         EXPECT_EQ(platform_timer_count(), 0u);
         // The ring holds both messages in its own form.
         ASSERT_NE(sdp_state.dbg_log, nullptr);
         EXPECT_EQ(sdp_state.dbg_log->next_idx, 2u);
         EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg,
                      "Err:srp_inst_init: Failed to Create timer\n");
         EXPECT_STREQ(sdp_state.dbg_log->entries[1].msg,
                      "Err:srp_if_add: Failed to initialize SRP on interface(51)\n");
         std::free(sdp_state.dbg_log);  // the row's own ring, gone before the leak check
         sdp_state.dbg_log = nullptr;
         srp_request r = request_of(0x13);
         EXPECT_EQ(srp_start_request(kIf, &r), VARIZE_OK);
         EXPECT_NE(inst()->timer, nullptr);
         platform_advance(B);
         EXPECT_EQ(vt::sent.size(), 1u);
         EXPECT_EQ(srp_stop_request(kIf), VARIZE_OK);
     }},
    // A second add for the same interface leaves the first untouched.
    {"SecondAddForTheSameInterface",
     [] {
         add();
         keep();
     },
     kNoFault, 0, 0, [] { return srp_if_add(kIf, 1, 2 * B); }, VARIZE_ENOMEM, "",
     [] {
         EXPECT_EQ(inst(), kept_inst);
         EXPECT_EQ(inst()->timer, kept_timer);
         EXPECT_EQ(inst()->base_period, B);
         EXPECT_EQ(platform_timer_count(), 1u);
     }},
    {"DeleteOfAnUnknownInterface", nullptr, kNoFault, 0, 0, [] { return srp_if_del(kIf); },
     VARIZE_ENOENT, "Err: srp_if_del: Trying to delete non existant if(51)\n",
     [] {
         EXPECT_EQ(inst(), nullptr);
         EXPECT_EQ(platform_timer_calls(), 0u);
     }},
    {"DeleteRefusedByTheTable",
     [] {
         add();
         start();
         platform_advance(B);
         keep();
     },
     PLATFORM_FAULT_AVL_DELETE, 0, 0, [] { return srp_if_del(kIf); }, VARIZE_EINVAL,
     "Err: srp_if_del: Avl delete failed for if(51)\n",
     [] {
         // Untouched and still requesting.
         ASSERT_NE(inst(), nullptr);
         EXPECT_EQ(inst(), kept_inst);
         EXPECT_EQ(inst()->timer, kept_timer);
         EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_FREE), 0u);
         EXPECT_EQ(platform_timer_count(), 1u);
         EXPECT_TRUE(platform_timer_running(inst()->timer));
         platform_advance(2 * B);
         EXPECT_EQ(vt::sent.size(), 2u);
         EXPECT_EQ(inst()->cur_period, 3 * B);
     }},
    // The request is kept and the grown gap is gone, but nothing is sent.
    {"StartCannotCreateTheTimer",
     [] {
         add(1);
         inst()->cur_period = 3 * B;
     },
     PLATFORM_FAULT_TIMER_NEW, 0, 0,
     [] {
         srp_request r = request_of(0x11);
         return srp_start_request(kIf, &r);
     },
     VARIZE_ENOMEM,
     "srp_start_request: Start Sending Srp Request\n"
     "Err: srp_start_request: Failed to Create timer\n",
     [] {
         EXPECT_EQ(inst()->timer, nullptr);
         EXPECT_EQ(inst()->req_state, 2u);
         EXPECT_EQ(inst()->cur_period, B);
         const srp_request want = request_of(0x11);
         EXPECT_EQ(std::memcmp(&inst()->request, &want, sizeof want), 0);
         EXPECT_EQ(platform_timer_count(), 0u);
         platform_advance(10 * B);
         EXPECT_TRUE(vt::sent.empty());
     }},
    // The reference service answers a failed start with 0: it must not
    // read as success.  The kept handle serves the next start.
    {"StartCannotStartAFreshTimer",
     [] {
         add();
         keep();
     },
     PLATFORM_FAULT_TIMER_START, 0, 0,
     [] {
         srp_request r = request_of(0x12);
         return srp_start_request(kIf, &r);
     },
     VARIZE_EINVAL,
     "srp_start_request: Start Sending Srp Request\n"
     "Err: srp_start_request: Failed to start the timer\n",
     [] {
         ASSERT_NE(inst()->timer, nullptr);
         EXPECT_EQ(inst()->timer, kept_timer);
         EXPECT_EQ(inst()->req_state, 2u);
         const srp_request want = request_of(0x12);
         EXPECT_EQ(std::memcmp(&inst()->request, &want, sizeof want), 0);
         EXPECT_EQ(platform_timer_count(), 1u);  // kept for the next start
         EXPECT_TRUE(no_timer_runs());
         platform_advance(10 * B);
         EXPECT_TRUE(vt::sent.empty());
     }},
    // A start on a running request re-arms its timer: when that fails the
    // old request is not sent either, and the grown gap is gone.
    {"RestartCannotReArmARunningRequest",
     [] {
         add();
         start(0x21);
         platform_advance(3 * B);  // sent at B and 3B
     },
     PLATFORM_FAULT_TIMER_START, 0, 0,
     [] {
         srp_request r = request_of(0x22);
         return srp_start_request(kIf, &r);
     },
     VARIZE_EINVAL,
     "srp_start_request: Start Sending Srp Request\n"
     "Err: srp_start_request: Failed to start the timer\n",
     [] {
         EXPECT_EQ(inst()->cur_period, B);
         EXPECT_EQ(inst()->request.u32_1, 0x22u);
         EXPECT_TRUE(no_timer_runs());
         platform_advance(20 * B);
         EXPECT_EQ(vt::sent.size(), 2u);
         EXPECT_EQ(platform_timer_count(), 1u);
     }},
    // A refused request is not re-armed with a longer gap: the next
    // attempt follows after the same wait, and a success grows it again.
    {"PeriodicSendRefused",
     [] {
         add();
         start();
         platform_advance(B);  // sent at B: the gap is now 2B
     },
     kNoFault, -1, 0,
     [] {
         platform_advance(2 * B);
         return int32_t(0);
     },
     VARIZE_OK, "Err: srp_periodic: Failed to send Srp Request\n",
     [] {
         EXPECT_EQ(inst()->cur_period, 2 * B);
         EXPECT_EQ(inst()->tx_count, 2u);
         EXPECT_EQ(srp_state.tx_total, 2u);
         EXPECT_TRUE(platform_timer_running(inst()->timer));
         platform_advance(2 * B);  // 5B: sent, the gap grows to 3B
         platform_advance(3 * B);  // 8B
         EXPECT_EQ(send_times(), (std::vector<uint64_t>{B, 3 * B, 5 * B, 8 * B}));
         EXPECT_EQ(inst()->cur_period, 4 * B);
     }},
    {"ResponseSendRefused", [] { add(); }, kNoFault, 9, 0,
     [] {
         srp_response rsp = sample_response();
         return srp_send_response(&rsp, kIf);
     },
     9, "",
     [] {
         ASSERT_EQ(traced.size(), 1u);  // shown to the trace before the send
         EXPECT_EQ(traced[0].msg.type, uint32_t(SDP_PKT_TYPE_SRP_RESPONSE));
         EXPECT_EQ(vt::sent.size(), 1u);
         EXPECT_EQ(vt::sent[0].bytes.size(), size_t(SRP_RSP_LEN));
         EXPECT_EQ(inst()->tx_count, 0u);  // responses are not counted
         EXPECT_EQ(srp_state.tx_total, 0u);
     }},
    {"HandlerRefusesAResponse",
     [] {
         add();
         start();
     },
     kNoFault, 0, 5,
     [] {
         std::vector<uint8_t> pkt = response_pkt(0x66);
         return srp_rx(pkt.data(), kIf);
     },
     5, "srp_rx: Calling Srp handler\nErr: srp_rx: Srp handler returned error\n",
     [] {
         EXPECT_EQ(traced.size(), 1u);
         EXPECT_EQ(handled.size(), 1u);
         EXPECT_EQ(inst()->rx_count, 0u);
         EXPECT_EQ(srp_state.rx_total, 0u);
         EXPECT_EQ(inst()->last_msg.type, 0u);
         // The request goes on: only the host stops it.
         EXPECT_TRUE(platform_timer_running(inst()->timer));
         platform_advance(B);
         EXPECT_EQ(vt::sent.size(), 1u);
     }},
};

class SrpRecovery : public SrpTest, public ::testing::WithParamInterface<Row> {
protected:
    // A whole request cycle on kIf: (added if need be) a request leaves B,
    // 3B and 6B after its start; the peer's response reaches the handler,
    // which stops the request; nothing more is sent; the interface is
    // deleted with its timer.  No error on the way.
    void expect_interface_works() {
        SCOPED_TRACE("the next calls");
        if (!srp_state.inst_tree) {
            ASSERT_EQ(srp_init(handler_hook, vt::record_send, trace_hook), 0);
        }
        if (!inst()) {
            ASSERT_EQ(srp_if_add(kIf, 0, B), 0);
        }
        ASSERT_NE(inst(), nullptr);
        inside_handler = [](uint32_t ifindex, srp_msg *msg) {
            if (msg->type == SDP_PKT_TYPE_SRP_RESPONSE) {
                EXPECT_EQ(srp_stop_request(ifindex), 0);
            }
        };
        vt::sent.clear();
        const uint32_t rx_before = inst()->rx_count;
        const uint64_t t0 = platform_now_ms();
        srp_request r = request_of(0x7E57);
        ASSERT_EQ(srp_start_request(kIf, &r), 0);
        platform_advance(6 * B);
        ASSERT_EQ(send_times(), (std::vector<uint64_t>{t0 + B, t0 + 3 * B, t0 + 6 * B}));
        for (size_t i = 0; i < vt::sent.size(); ++i) {
            EXPECT_EQ(vt::sent[i].ifindex, kIf);
            EXPECT_EQ(be16(vt::sent[i].bytes, 0), 0x1002u);
            EXPECT_EQ(sent_u32_1(i), 0x7E57u);
        }

        std::vector<uint8_t> pkt = response_pkt(0x99);
        ASSERT_EQ(srp_rx(pkt.data(), kIf), 0);
        EXPECT_EQ(inst()->rx_count, rx_before + 1);
        EXPECT_EQ(inst()->last_msg.type, uint32_t(SDP_PKT_TYPE_SRP_RESPONSE));
        EXPECT_EQ(inst()->last_msg.rsp.u32_6, 0x99u);
        EXPECT_EQ(inst()->last_msg.rsp.u8_13, 0xFFu);
        platform_advance(20 * B);
        EXPECT_EQ(vt::sent.size(), 3u);  // stopped by the response

        const std::string out = console.take();
        EXPECT_EQ(out,
                  "srp_start_request: Start Sending Srp Request\n"
                  "srp_rx: Calling Srp handler\n");
        EXPECT_EQ(srp_if_del(kIf), 0);
        EXPECT_EQ(inst(), nullptr);
        EXPECT_EQ(platform_timer_count(), 0u);
        inside_handler = nullptr;
    }
};

TEST_P(SrpRecovery, FailureLeavesALibraryThatServesTheNextCalls) {
    const Row &row = GetParam();
    const int64_t blocks_at_start = live_blocks();
    if (row.before) row.before();
    ASSERT_FALSE(HasFatalFailure());
    console.take();
    traced.clear();
    handled.clear();
    platform_reset_calls();

    const int32_t got = vt::call_failing(row, handler_result, blocks_before_call);
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(console.take(), row.messages);
    if (row.after) row.after();
    ASSERT_FALSE(HasFatalFailure());
    console.take();

    expect_interface_works();
    EXPECT_EQ(live_blocks(), blocks_at_start) << "leak";
}

INSTANTIATE_TEST_SUITE_P(Failures, SrpRecovery, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.id);
                         });

}  // namespace
