// The hot paths allocate nothing once warmed up; adding and deleting an
// interface allocates and frees exactly its own records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixture.h"
#include "sdp/sdp_internal.h"
#include "srp/srp_internal.h"
#include "wrap.h"

namespace {

// hello() borrows kIf + 1, so the record under test on kIf is never the one that helper deletes.
constexpr uint32_t kIf = 0x300;

int handle_nothing(sdp_info *, sdp_info *) { return 0; }
int32_t accept_all(uint32_t, srp_msg *) { return 0; }

// Construction takes the snapshot, so an object has to be declared directly before the step it
// measures. Each later declaration starts a fresh count, which lets one test measure add and
// delete separately.
struct AllocationDelta {
    vt_allocation_counts before = vt_allocations;
    uint64_t mallocs() const { return vt_allocations.mallocs - before.mallocs; }
    uint64_t frees() const { return vt_allocations.frees - before.frees; }
};

class Allocations : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        // Both protocols send through vt::record_send, so their packets land in the same vt::sent
        // list and back() is whichever was sent last.
        ASSERT_EQ(sdp_init(nullptr, handle_nothing, vt::record_send, nullptr), 0);
        ASSERT_EQ(srp_init(accept_all, vt::record_send, nullptr), 0);
    }
    // A hello as this library sends it, from another interface's record.
    std::vector<uint8_t> hello() {
        sdp_inst *other = sdp_if_add(kIf + 1, nullptr);
        sdp_tx(other);
        // The bytes are copied out before the helper's instance goes, and that instance is deleted
        // so that only the test's own interfaces remain.
        std::vector<uint8_t> pkt = vt::sent.back().bytes;
        sdp_if_delete(kIf + 1);
        return pkt;
    }
};

TEST_F(Allocations, AddAllocatesOneInstanceAndDeleteFreesItWithItsTimers) {
    AllocationDelta add;
    ASSERT_NE(sdp_if_add(kIf, nullptr), nullptr);
    EXPECT_EQ(add.mallocs(), 1u);
    EXPECT_EQ(add.frees(), 0u);

    // hello() adds and deletes an instance of its own, so it runs after the checks on add and
    // before del takes its snapshot.
    std::vector<uint8_t> pkt = hello();
    sdp_if_update(kIf, 1);                  // transmit timer
    ASSERT_EQ(sdp_rx(pkt.data(), kIf), 0);  // dead timer
    EXPECT_EQ(platform_timer_count(), 2u);

    AllocationDelta del;
    EXPECT_EQ(sdp_if_delete(kIf), 0);
    EXPECT_EQ(del.mallocs(), 0u);
    // Two timers disappear with the instance, yet one free is expected in total.
    EXPECT_EQ(del.frees(), 1u);
    EXPECT_EQ(platform_timer_count(), 0u);
}

TEST_F(Allocations, SrpAddAllocatesOneInstanceAndDeleteFreesItWithItsTimer) {
    AllocationDelta add;
    ASSERT_EQ(srp_if_add(kIf, 0, 1000), 0);
    EXPECT_EQ(add.mallocs(), 1u);
    EXPECT_EQ(platform_timer_count(), 1u);
    AllocationDelta del;
    EXPECT_EQ(srp_if_del(kIf), 0);
    EXPECT_EQ(del.frees(), 1u);
    EXPECT_EQ(platform_timer_count(), 0u);
}

TEST_F(Allocations, WarmHotPathsAllocateNothing) {
    std::vector<uint8_t> pkt = hello();
    sdp_inst *inst = sdp_if_add(kIf, nullptr);
    sdp_if_update(kIf, 1);
    ASSERT_EQ(sdp_rx(pkt.data(), kIf), 0);  // warm-up: the dead timer exists now
    // If the dead timer were still absent here, the first sdp_rx in the measured loop would have
    // to create it.
    ASSERT_NE(inst->dead_timer, nullptr);

    ASSERT_EQ(srp_if_add(kIf, 0, 1000), 0);
    srp_request req{};
    req.data_len = 100;
    ASSERT_EQ(srp_start_request(kIf, &req), 0);
    srp_inst *srp = srp_inst_find(kIf);
    srp_periodic(srp);
    // Taken before srp_send_response, whose packet then becomes the last one in vt::sent.
    std::vector<uint8_t> request = vt::sent.back().bytes;
    srp_response rsp{};
    srp_send_response(&rsp, kIf);
    std::vector<uint8_t> response = vt::sent.back().bytes;

    // The snapshot comes after all set-up. Later rounds repeat the calls once timers have already
    // fired, so the state after a resend is covered too.
    AllocationDelta hot;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sdp_tx(inst), 0);
        EXPECT_EQ(sdp_rx(pkt.data(), kIf), 0);
        EXPECT_EQ(sdp_rx_pkt(pkt.data(), kIf), 0);
        EXPECT_EQ(srp_rx(request.data(), kIf), 0);
        EXPECT_EQ(srp_rx(response.data(), kIf), 0);
        srp_periodic(srp);
        EXPECT_EQ(srp_send_response(&rsp, kIf), 0);
        platform_advance(3000);  // periodic transmit and resend from the timers
    }
    EXPECT_EQ(hot.mallocs(), 0u);
    EXPECT_EQ(hot.frees(), 0u);
}

}  // namespace
