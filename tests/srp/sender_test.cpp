// SRP interfaces and the request sender: instance lifecycle, failures and
// the growing resend gaps in virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "srp/srp_internal.h"
#include "srp_support.h"
#include "wrap.h"

namespace {

using namespace vt::srp;

// Base period in virtual milliseconds, the unit platform_advance() moves by; the expected times
// below are written as multiples of it.
constexpr uint32_t B = 250;

// Adds nothing to the base fixture but a suite name of its own; SrpTest::SetUp() has already run
// srp_init() with the recording hooks.
class SrpSender : public SrpTest {};

TEST_F(SrpSender, AddCreatesAStoppedTimerAndSendsNothing) {
    ASSERT_EQ(srp_if_add(0x10, 0, B), 0);
    srp_inst *inst = srp_inst_find(0x10);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->ifindex, 0x10u);
    EXPECT_EQ(inst->send_ifindex, 0x10u);
    EXPECT_EQ(inst->base_period, B);
    EXPECT_EQ(inst->cur_period, B);
    EXPECT_EQ(inst->req_state, 0u);
    ASSERT_NE(inst->timer, nullptr);
    EXPECT_FALSE(platform_timer_running(inst->timer));
    // SetUp() cleared the call counts, so this one timer was made by the add itself.
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_NEW), 1u);
    // Ten base periods would expose a timer that the add had started: its first send would be due
    // after one.
    platform_advance(10 * B);
    EXPECT_TRUE(vt::sent.empty());
    EXPECT_EQ(out(), "");
}

TEST_F(SrpSender, DeferredTimerIsCreatedByTheFirstStart) {
    // The second argument, 1, postpones the timer: the instance exists with a null timer until a
    // request is started.
    ASSERT_EQ(srp_if_add(3, 1, B), 0);
    srp_inst *inst = srp_inst_find(3);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->timer, nullptr);
    EXPECT_EQ(platform_timer_calls(), 0u);
    srp_request r = sample_request(1);
    ASSERT_EQ(srp_start_request(3, &r), 0);
    ASSERT_NE(inst->timer, nullptr);
    EXPECT_EQ(platform_timer_period(inst->timer), B);
    EXPECT_TRUE(platform_timer_running(inst->timer));
    // req_state is 0 after an add and 2 once a request has been accepted.
    EXPECT_EQ(inst->req_state, 2u);
    platform_advance(B);
    EXPECT_EQ(vt::sent.size(), 1u);
}

// The gap grows by one base period after each successful send, and the first gap is counted from
// the start, not from the add.
TEST_F(SrpSender, RequestsLeaveAtGrowingGaps) {
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    platform_advance(40);  // the start is not at time 0
    srp_request r = sample_request(2);
    ASSERT_EQ(srp_start_request(1, &r), 0);
    EXPECT_TRUE(vt::sent.empty());  // nothing leaves at the start
    platform_advance(15 * B);
    // Gaps of 250, 500, 750, 1000 and 1250 ms after a start at 40 give sends at 290, 790, 1540,
    // 2540 and 3790.
    std::vector<uint64_t> want = {40 + B, 40 + 3 * B, 40 + 6 * B, 40 + 10 * B, 40 + 15 * B};
    EXPECT_EQ(send_times(), want);
    srp_inst *inst = srp_inst_find(1);
    EXPECT_EQ(inst->tx_count, 5u);
    EXPECT_EQ(srp_state.tx_total, 5u);
    // cur_period already holds the gap that leads to the next send, so after five sends it is six
    // base periods.
    EXPECT_EQ(inst->cur_period, 6 * B);
}

TEST_F(SrpSender, GapsStopGrowingAtTheLargestPeriod) {
    // Two base periods do not fit in 32 bits: the gap must not wrap
    // around to a shorter one.
    constexpr uint32_t big = 0xC0000000u;
    ASSERT_EQ(srp_if_add(1, 0, big), 0);
    srp_request r = sample_request(0);
    ASSERT_EQ(srp_start_request(1, &r), 0);
    platform_advance(big);
    ASSERT_EQ(vt::sent.size(), 1u);
    srp_inst *inst = srp_inst_find(1);
    // Twice 0xC0000000 is 0x180000000, which cut to 32 bits would be 0x80000000, a shorter gap
    // than the first. The period stops at 0xFFFFFFFF instead.
    EXPECT_EQ(inst->cur_period, UINT32_MAX);
    // One millisecond short of the gap, then that last millisecond: the two steps pin the send to
    // its exact time.
    platform_advance(UINT32_MAX - 1);
    EXPECT_EQ(vt::sent.size(), 1u);
    platform_advance(1);
    ASSERT_EQ(vt::sent.size(), 2u);
    // The sum is 0x1BFFFFFFF, so it has to be formed in 64 bits.
    EXPECT_EQ(vt::sent[1].at_ms, uint64_t(big) + UINT32_MAX);
    EXPECT_EQ(inst->cur_period, UINT32_MAX);
}

// A failed send is tried again after the same gap; a successful one makes the gap grow. Both count
// as transmissions.
TEST_F(SrpSender, FailingSendsRepeatTheirGapAndAreCounted) {
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    srp_request r = sample_request(0);
    ASSERT_EQ(srp_start_request(1, &r), 0);
    // Drops the start notice, so that the comparison below sees the error lines alone.
    out();
    // A result other than 0 counts as a failure, whatever its sign: -1 here, 7 further down.
    vt::send_result = -1;
    platform_advance(3 * B);  // fails at B, 2B, 3B
    std::vector<uint64_t> want = {B, 2 * B, 3 * B};
    // record_send() stores a packet before it returns its result, so failed attempts appear in
    // these times too.
    EXPECT_EQ(send_times(), want);
    srp_inst *inst = srp_inst_find(1);
    EXPECT_EQ(inst->tx_count, 3u);
    EXPECT_EQ(srp_state.tx_total, 3u);
    EXPECT_EQ(inst->cur_period, B);
    EXPECT_EQ(out(),
              "Err: srp_periodic: Failed to send Srp Request\n"
              "Err: srp_periodic: Failed to send Srp Request\n"
              "Err: srp_periodic: Failed to send Srp Request\n");
    vt::send_result = 0;
    platform_advance(B);  // 4B succeeds: the gap grows to 2B
    vt::send_result = 7;
    platform_advance(4 * B);  // 6B and 8B fail: the 2B gap is repeated
    // After the success at 4B the gap is 2B, so the next attempt is at 6B. It fails, and the
    // following one comes at 8B; a gap that had grown would have put it at 9B.
    want = {B, 2 * B, 3 * B, 4 * B, 6 * B, 8 * B};
    EXPECT_EQ(send_times(), want);
    EXPECT_EQ(inst->tx_count, 6u);
}

TEST_F(SrpSender, RestartResetsTheGapToTheBasePeriod) {
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    srp_request r1 = sample_request(1);
    ASSERT_EQ(srp_start_request(1, &r1), 0);
    platform_advance(6 * B);  // B, 3B, 6B: the gap is now 4B
    ASSERT_EQ(vt::sent.size(), 3u);
    srp_inst *inst = srp_inst_find(1);
    EXPECT_EQ(inst->cur_period, 4 * B);

    // Stop, then start a different request a while later.
    platform_advance(10);
    ASSERT_EQ(srp_stop_request(1), 0);
    EXPECT_FALSE(platform_timer_running(inst->timer));
    // The send that was pending before the stop was due 4B after the last one, well within this
    // wait.
    platform_advance(10 * B);
    EXPECT_EQ(vt::sent.size(), 3u);
    srp_request r2 = sample_request(5);
    // Marks the second request: this field travels at offset 12 of the packet, where the checks
    // below tell it from r1.
    r2.u32_1 = 0x0BADCAFE;
    // Virtual time moves only through platform_advance(), so t0 is exactly the time of the start
    // on the next line.
    uint64_t t0 = platform_now_ms();
    ASSERT_EQ(srp_start_request(1, &r2), 0);
    EXPECT_EQ(inst->cur_period, B);
    platform_advance(3 * B);
    ASSERT_EQ(vt::sent.size(), 5u);
    EXPECT_EQ(vt::sent[3].at_ms, t0 + B);  // base_period after the start
    EXPECT_EQ(vt::sent[4].at_ms, t0 + 3 * B);
    for (size_t i = 3; i < 5; ++i) {
        // 82 bytes come on top of the request data, so 5 data bytes make 87.
        EXPECT_EQ(vt::sent[i].bytes.size(), 87u);
        EXPECT_EQ(be32(vt::sent[i].bytes, 12), 0x0BADCAFEu);
    }

    // A second start while requesting restarts the same way; the request
    // that was waiting is not sent in between.
    platform_advance(B);  // mid-gap
    uint64_t t1 = platform_now_ms();
    ASSERT_EQ(srp_start_request(1, &r1), 0);
    platform_advance(B);
    ASSERT_EQ(vt::sent.size(), 6u);
    EXPECT_EQ(vt::sent[5].at_ms, t1 + B);
    EXPECT_EQ(be32(vt::sent[5].bytes, 12), uint32_t(r1.u32_1));
    // One timer serves the three starts and the stop; a restart must not create another.
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_NEW), 1u);
}

TEST_F(SrpSender, StartCopiesTheWholeRequest) {
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    srp_request r = sample_request(SRP_REQ_MAX_DATA_LEN);
    // The last byte of the array lies outside the length that is sent, so a copy limited to
    // data_len would miss it.
    r.data[SRP_DATA_MAX - 1] = 0x5A;  // beyond data_len, still copied
    ASSERT_EQ(srp_start_request(1, &r), 0);
    srp_request copy = r;
    std::memset(&r, 0, sizeof r);  // the host may reuse its record at once
    srp_inst *inst = srp_inst_find(1);
    // Compares the complete record, so the instance must own a copy and not keep a pointer to the
    // caller's, which is all zero by now.
    EXPECT_EQ(std::memcmp(&inst->request, &copy, sizeof copy), 0);
    platform_advance(B);
    ASSERT_EQ(vt::sent.size(), 1u);
    // The largest accepted data length, 4014, plus the 82 other bytes fills a packet of 4096.
    EXPECT_EQ(vt::sent[0].bytes.size(), 4096u);
}

TEST_F(SrpSender, OversizedRequestIsRefusedBeforeAnythingChanges) {
    ASSERT_EQ(srp_if_add(1, 1, B), 0);
    srp_inst *inst = srp_inst_find(1);
    for (uint32_t len : {uint32_t(SRP_REQ_MAX_DATA_LEN + 1), uint32_t(SRP_DATA_MAX),
                         uint32_t(SRP_DATA_MAX + 1), 0xFFFFFFFFu}) {
        srp_request r = sample_request(0);
        r.data_len = len;
        EXPECT_EQ(srp_start_request(1, &r), VARIZE_EINVAL) << len;
        EXPECT_EQ(out(), "Err: srp_start_request: Request data length " + std::to_string(len) +
                             " exceeds 4014\n");
    }
    EXPECT_EQ(inst->req_state, 0u);
    EXPECT_EQ(inst->timer, nullptr);
    srp_request zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&inst->request, &zero, sizeof zero), 0);
    EXPECT_EQ(platform_timer_calls(), 0u);
}

TEST_F(SrpSender, StartNoticeIsAlwaysWrittenResendOnlyWithDbgPrint) {
    // Gives the library a debug log, so that the notice can be checked there as well as on the
    // console; reset_library() frees it.
    sdp_state.dbg_log = sat_debug_init(8);
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    srp_request r = sample_request(0);
    ASSERT_EQ(srp_start_request(1, &r), 0);
    platform_advance(B);
    EXPECT_EQ(out(), "srp_start_request: Start Sending Srp Request\n");
    // One entry although a packet has left too: with dbg_print at 0 the resend writes neither to
    // the console nor to the log.
    EXPECT_EQ(sdp_state.dbg_log->next_idx, 1u);
    EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg,
                 "srp_start_request: Start Sending Srp Request\n");
    sdp_state.dbg_print = 1;
    // Moves from B to 3B, the time of the second send, which is the first one made with dbg_print
    // on.
    platform_advance(2 * B);
    std::string o = out();
    // rfind() with position 0 tests whether the text starts with these lines; what is printed
    // after them is left open.
    EXPECT_EQ(o.rfind("srp_periodic: Resending Srp Request\n"
                      "srp_tx: Sending Srp Packet on if 0x1\n",
                      0),
              0u)
        << o;
}

// An instance with a deferred timer that was not started has a null timer, and both stop and
// delete must cope with that without calling the timer service.
TEST_F(SrpSender, StopWithoutTimerMakesNoTimerCall) {
    ASSERT_EQ(srp_if_add(9, 1, B), 0);
    EXPECT_EQ(srp_stop_request(9), 0);
    EXPECT_EQ(platform_timer_calls(), 0u);
    EXPECT_EQ(srp_if_del(9), 0);
    EXPECT_EQ(platform_timer_calls(), 0u);
    EXPECT_EQ(srp_inst_find(9), nullptr);
}

TEST_F(SrpSender, DeleteFreesTheTimerAndKeepsModuleCounters) {
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    srp_request r = sample_request(0);
    ASSERT_EQ(srp_start_request(1, &r), 0);
    // Covers the sends at B and 3B.
    platform_advance(3 * B);
    EXPECT_EQ(srp_state.tx_total, 2u);
    // From here on the counts cover the delete alone.
    platform_reset_calls();
    ASSERT_EQ(srp_if_del(1), 0);
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_FREE), 1u);
    // The delete frees a running timer directly, without a separate stop call.
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_STOP), 0u);
    EXPECT_EQ(platform_timer_count(), 0u);
    platform_advance(100 * B);
    EXPECT_EQ(vt::sent.size(), 2u);
    // The total belongs to the module and not to the instance, so it outlives the deleted record.
    EXPECT_EQ(srp_state.tx_total, 2u);
    EXPECT_EQ(srp_inst_find(1), nullptr);
}

// The callback runs in the middle of the periodic send, so the instance and its timer can be gone
// when it returns. The sender must not touch the old record after that point.
TEST_F(SrpSender, SendCallbackMayDeleteTheInterface) {
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    ASSERT_EQ(srp_if_add(2, 0, B), 0);
    srp_request r = sample_request(0);
    ASSERT_EQ(srp_start_request(1, &r), 0);
    ASSERT_EQ(srp_start_request(2, &r), 0);
    srp_state.send_pkt = [](uint32_t ifindex, const uint8_t *pkt, uint32_t len) -> int32_t {
        vt::record_send(ifindex, pkt, len);
        // Returns the result of the delete, 0, so the sender takes the path of a successful send,
        // the one that would update the gap.
        return srp_if_del(ifindex);
    };
    platform_advance(10 * B);
    EXPECT_EQ(vt::sent.size(), 2u);  // one each, then gone
    // Both sends are counted in the module total even though their instances no longer exist.
    EXPECT_EQ(srp_state.tx_total, 2u);
    EXPECT_EQ(srp_inst_find(1), nullptr);
    EXPECT_EQ(srp_inst_find(2), nullptr);
    EXPECT_EQ(platform_timer_count(), 0u);
}

// What a send callback does to the request it is sending, and what the
// resends look like afterwards.
enum class FromSend { stop, restart, replace_interface };
// send_pkt is a plain function pointer that can carry no state, so the test hands the action to
// acting_send() through these two variables.
FromSend from_send;
bool send_acts = false;
int32_t acting_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    vt::record_send(ifindex, pkt, len);
    if (!send_acts) return 0;
    // Cleared before the action, so one send acts and the later ones are merely recorded.
    // Otherwise a restart would repeat at each send and the gap would stay at B.
    send_acts = false;
    srp_request r = sample_request(0);
    switch (from_send) {
    case FromSend::stop: EXPECT_EQ(srp_stop_request(ifindex), 0); break;
    case FromSend::restart: EXPECT_EQ(srp_start_request(ifindex, &r), 0); break;
    case FromSend::replace_interface: {
        EXPECT_EQ(srp_if_del(ifindex), 0);
        // Held meanwhile, so the new record cannot take the freed one's
        // address: code that kept the old pointer fails here.
        void *hold = std::malloc(sizeof(srp_inst));
        // The result must be 0, which also shows that the delete released the index for a new
        // instance.
        EXPECT_EQ(srp_if_add(ifindex, 1, B), 0);  // deferred: no timer yet
        std::free(hold);
        break;
    }
    }
    return 0;
}

struct FromSendCase {
    const char *name;
    FromSend act;
    std::vector<uint64_t> want;  // send times over 8 B
    uint32_t tx_count;           // of the instance holding the index at the end
};

void PrintTo(const FromSendCase &c, std::ostream *os) { *os << c.name; }

class SrpSendCallback : public SrpTest, public ::testing::WithParamInterface<FromSendCase> {};

TEST_P(SrpSendCallback, ThatChangesTheRequestKeepsItsTiming) {
    const FromSendCase &c = GetParam();
    srp_state.send_pkt = acting_send;
    ASSERT_EQ(srp_if_add(1, 0, B), 0);
    srp_request r = sample_request(0);
    ASSERT_EQ(srp_start_request(1, &r), 0);
    from_send = c.act;
    send_acts = true;
    platform_advance(8 * B);
    EXPECT_EQ(send_times(), c.want);
    srp_inst *inst = srp_inst_find(1);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->tx_count, c.tx_count);
    if (c.act != FromSend::restart) {
        EXPECT_TRUE(inst->timer == nullptr || !platform_timer_running(inst->timer));
    }
}

// The first resend at B acts; without it they would leave at B, 3B, 6B.
INSTANTIATE_TEST_SUITE_P(
    FromSend, SrpSendCallback,
    ::testing::Values(
        // Stopped: nothing more.
        FromSendCase{"Stopped", FromSend::stop, {B}, 1},
        // Restarted: a base period after the restart.
        FromSendCase{"Restarted", FromSend::restart, {B, 2 * B, 4 * B, 7 * B}, 4},
        // Replaced: the new instance counts it and sends nothing.
        FromSendCase{"ReplacedInterface", FromSend::replace_interface, {B}, 1}),
    [](const ::testing::TestParamInfo<FromSendCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(SrpSender, UnknownInterface) {
    srp_request r = sample_request(0);
    EXPECT_EQ(srp_start_request(0xdead, &r), VARIZE_EINVAL);
    EXPECT_EQ(srp_stop_request(0xbeef), VARIZE_EINVAL);
    EXPECT_EQ(out(),
              "Err: srp_start_request: Unknown If(dead)\n"
              "Err: srp_stop_request: Unknown If(beef)\n");
    EXPECT_EQ(platform_timer_calls(), 0u);
}

TEST_F(SrpSender, OperationsBeforeInitFindNothing) {
    std::memset(&srp_state, 0, sizeof srp_state);
    // Without a table there is nothing to insert into: no record is made
    // and no table call gets a null handle.
    const uint64_t mallocs = vt_allocations.mallocs;
    EXPECT_EQ(srp_if_add(1, 0, B), VARIZE_ENOMEM);
    EXPECT_EQ(vt_allocations.mallocs, mallocs);
    EXPECT_EQ(out(), "");
    srp_request r = sample_request(0);
    EXPECT_EQ(srp_start_request(1, &r), VARIZE_EINVAL);
    EXPECT_EQ(srp_stop_request(1), VARIZE_EINVAL);
    EXPECT_EQ(srp_if_del(1), VARIZE_ENOENT);
    EXPECT_EQ(platform_timer_calls(), 0u);
    // Receive needs no instance; without a send callback nothing goes out.
    std::vector<uint8_t> pkt = Pkt(0x1003).u32(6, 1).finish();
    EXPECT_EQ(srp_rx(pkt.data(), 1), 0);
    srp_response rsp = sample_response();
    EXPECT_EQ(srp_send_response(&rsp, 1), VARIZE_EINVAL);
    EXPECT_TRUE(vt::sent.empty());
}

TEST_F(SrpSender, SecondInitDeletesTheInstancesOfTheFirstAndStopsTheirRequests) {
    // Taken while the tree from SetUp() exists. The second init replaces it with another, so an
    // equal count afterwards means that the instances, their timers and the old tree were
    // released.
    const int64_t blocks = vt::live_blocks();
    srp_request r = sample_request(4);
    for (uint32_t ifindex : {1u, 2u}) {
        ASSERT_EQ(srp_if_add(ifindex, 0, B), 0);
        ASSERT_EQ(srp_start_request(ifindex, &r), 0);
    }
    ASSERT_EQ(platform_timer_count(), 2u);
    out();

    // Both instances have a running timer at this point; the init has to delete them before it
    // lets go of the tree that finds them.
    ASSERT_EQ(srp_init(handler_hook, vt::record_send, trace_hook), 0);
    EXPECT_EQ(platform_timer_count(), 0u);
    EXPECT_EQ(vt::live_blocks(), blocks);
    EXPECT_EQ(srp_inst_find(1), nullptr);
    vt::sent.clear();
    platform_advance(100 * B);
    EXPECT_TRUE(vt::sent.empty());  // no orphan goes on resending
    EXPECT_EQ(out(), "");
    // The index is free again and the new tree accepts it.
    EXPECT_EQ(srp_if_add(1, 0, B), 0);
}

}  // namespace
