// The call of a failure table's row: one platform service made to fail,
// the host's send_pkt and handler answering as the row says, and a check
// that the failure was really reached.
#ifndef VARIZE_TEST_FAILURE_H
#define VARIZE_TEST_FAILURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "fixture.h"
#include "varize_platform.h"
#include "wrap.h"

namespace vt {

// A row whose failure is a host callback's answer fails no service.
constexpr platform_fault kNoFault = PLATFORM_FAULT_COUNT;

// True when a fault armed to fire on the nth call has fired already;
// disarms every fault.
inline bool fault_fired(platform_fault fault, uint32_t nth) {
    bool pending = false;
    for (uint32_t i = 0; i < nth && !pending; ++i) pending = platform_fault_fires(fault);
    platform_clear_faults();
    return !pending;
}

// Runs row.call() with row.fault armed for the call's first use of that
// service, send_pkt answering row.send_answer and the test's handler
// answer (handler_result) set to row.handler_answer; both answers are 0
// again afterwards.  blocks_before_call takes the live blocks just before
// the call, for the row's after() to compare with.
template <typename Row>
auto call_failing(const Row &row, int32_t &handler_result, int64_t &blocks_before_call) {
    if (row.fault != kNoFault) platform_fail_next(row.fault);
    send_result = row.send_answer;
    handler_result = row.handler_answer;
    blocks_before_call = live_blocks();
    const auto got = row.call();
    send_result = 0;
    handler_result = 0;
    if (row.fault != kNoFault) {
        EXPECT_TRUE(fault_fired(row.fault, 1)) << "fault not reached";
    }
    return got;
}

}  // namespace vt

#endif
