// Many cycles of add / enable / receive / fall silent / disable / delete on
// several SDP interfaces, and add / start / resend / receive / stop / delete
// on SRP ones, in virtual time, with host callbacks that delete interfaces
// and services that fail now and then.  At the end, and after every round
// with nothing configured, the library holds exactly as many allocations
// and timers as before the first round.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "sdp/sdp_internal.h"
#include "srp/srp_internal.h"
#include "wrap.h"

namespace {

constexpr uint32_t kSdpBase = 0x500;
constexpr uint32_t kSrpBase = 0x600;
constexpr unsigned kInterfaces = 4;
constexpr unsigned kRounds = 120;

// Send and handler callbacks that allocate nothing, so the counts below
// are the library's alone.
uint8_t last_pkt[SDP_MAX_PKT_LEN];
uint32_t last_len = 0;
uint64_t packets_sent = 0;
int32_t keep_last(uint32_t, const uint8_t *pkt, uint32_t len) {
    ++packets_sent;
    last_len = len <= sizeof last_pkt ? len : 0;
    std::memcpy(last_pkt, pkt, last_len);
    return 0;
}

uint64_t sdp_handler_calls = 0;
uint32_t delete_in_handler = 0;  // an interface the next handler call deletes
int sdp_handler(sdp_info *first, sdp_info *second) {
    ++sdp_handler_calls;
    uint32_t ifindex = first->ifindex ? first->ifindex : second->ifindex;
    if (delete_in_handler && ifindex == delete_in_handler) {
        delete_in_handler = 0;
        sdp_if_delete(ifindex);
    }
    return 0;
}

uint64_t srp_handler_calls = 0;
int32_t srp_result = 0;
int32_t srp_handler(uint32_t, srp_msg *) {
    ++srp_handler_calls;
    return srp_result;
}

using vt::live_blocks;

size_t table_size(void *table) {
    size_t n = 0;
    if (table)
        for (avl_node *node = avl_get_first(table); node; node = avl_get_next(table, node)) ++n;
    return n;
}

class Soak : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        packets_sent = sdp_handler_calls = srp_handler_calls = 0;
        delete_in_handler = 0;
        srp_result = 0;
        ASSERT_EQ(sdp_init(nullptr, sdp_handler, keep_last, nullptr), 0);
        ASSERT_EQ(srp_init(srp_handler, keep_last, nullptr), 0);
        // A hello and an SRP response as this library sends them.
        sdp_inst *other = sdp_if_add(0x9999, nullptr);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(sdp_tx(other), 0);
        hello.assign(last_pkt, last_pkt + last_len);
        ASSERT_EQ(sdp_if_delete(0x9999), 0);
        srp_response rsp{};
        rsp.u32_6 = 6;
        ASSERT_EQ(srp_send_response(&rsp, 0x9999), 0);
        response.assign(last_pkt, last_pkt + last_len);
        ASSERT_EQ(hello.size(), size_t(SDP_PKT_LEN));
        ASSERT_EQ(response.size(), size_t(SRP_RSP_LEN));
    }

    std::vector<uint8_t> hello, response;
};

TEST_F(Soak, CyclesEndWithTheAllocationsAndTimersTheyStartedWith) {
    const int64_t blocks_at_start = live_blocks();
    const uint32_t timers_at_start = platform_timer_count();
    uint64_t sdp_accepted = 0, srp_accepted = 0;
    srp_request req{};
    req.u32_1 = 1;
    req.data_len = 32;

    for (unsigned round = 0; round < kRounds; ++round) {
        // Now and then a service fails at the start of a round.
        switch (round % 6) {
        case 1: platform_fail_next(PLATFORM_FAULT_MALLOC); break;
        case 2: platform_fail_next(PLATFORM_FAULT_TIMER_NEW); break;
        case 3: platform_fail_next(PLATFORM_FAULT_TIMER_START); break;
        case 4: platform_fail_next(PLATFORM_FAULT_AVL_INSERT); break;
        default: break;
        }
        for (unsigned i = 0; i < kInterfaces; ++i) {
            sdp_if_add(kSdpBase + i, nullptr);
            sdp_if_update(kSdpBase + i, 1);
            srp_if_add(kSrpBase + i, i % 2, 1000 + 500 * i);
            srp_start_request(kSrpBase + i, &req);
        }
        platform_clear_faults();

        // Both protocols hear their peers; one handler deletes its interface.
        if (round % 5 == 0) delete_in_handler = kSdpBase + round % kInterfaces;
        srp_result = round % 7 == 0 ? 22 : 0;
        for (unsigned i = 0; i < kInterfaces; ++i) {
            if (sdp_rx_pkt(hello.data(), kSdpBase + i) == 0 && sdp_inst_find(kSdpBase + i))
                ++sdp_accepted;
            if (sdp_rx_pkt(response.data(), kSrpBase + i) == 0) ++srp_accepted;
        }
        delete_in_handler = 0;
        platform_advance(2500);  // requests resent, hellos sent

        // Half the SDP peers fall silent past their dead interval and are
        // heard again; the requests of odd rounds stop before the delete.
        for (unsigned i = 0; i < kInterfaces; i += 2) sdp_if_update(kSdpBase + i, 0);
        platform_advance(3000 * SDP_DEFAULT_DEAD_MULTIPLIER + 1000);
        for (unsigned i = 1; i < kInterfaces; i += 2)
            if (sdp_rx_pkt(hello.data(), kSdpBase + i) == 0) ++sdp_accepted;
        if (round % 2) {
            for (unsigned i = 0; i < kInterfaces; ++i) srp_stop_request(kSrpBase + i);
        }

        // Deletes, with a table that fails once in some rounds: the
        // interface stays and goes on the next try.
        if (round % 4 == 3) platform_fail_next(PLATFORM_FAULT_AVL_DELETE);
        for (unsigned i = 0; i < kInterfaces; ++i) {
            if (sdp_if_delete(kSdpBase + i) == 22) sdp_if_delete(kSdpBase + i);
            if (srp_if_del(kSrpBase + i) == 22) srp_if_del(kSrpBase + i);
        }
        platform_clear_faults();

        ASSERT_EQ(table_size(sdp_state.inst_tree), 0u) << "round " << round;
        ASSERT_EQ(table_size(srp_state.inst_tree), 0u) << "round " << round;
        ASSERT_EQ(live_blocks(), blocks_at_start) << "round " << round;
        ASSERT_EQ(platform_timer_count(), timers_at_start) << "round " << round;
    }

    // The cycles did their work: packets went both ways, peers fell silent.
    EXPECT_GT(sdp_accepted, uint64_t(kRounds) * kInterfaces);
    EXPECT_GT(srp_accepted, uint64_t(kRounds));
    EXPECT_GT(sdp_handler_calls, sdp_accepted);  // silences call it too
    EXPECT_GE(srp_handler_calls, srp_accepted);
    EXPECT_GT(packets_sent, uint64_t(kRounds) * kInterfaces * 3);
}

}  // namespace
