// The reference platform's table and timers run out of memory as a refused
// call: no std::bad_alloc crosses into the library, which is built without
// exceptions and could not survive one.  The platform's own allocations
// (a table, a chunk of tree or timer nodes) fail by fault injection.
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "sdp/sdp_internal.h"
#include "varize_platform.h"

namespace {

struct Rec {
    uint32_t key;
};

class OutOfMemory : public vt::LibraryTest {};

// More calls than a chunk of nodes holds, so the pool must grow.
constexpr uint32_t kMoreThanAChunk = 5000;

// Arms the platform's next own allocation to fail, and says whether it fired.
struct NextChunkFails {
    NextChunkFails() { platform_fail_next(PLATFORM_FAULT_OWN_MEMORY); }
    ~NextChunkFails() { platform_clear_faults(); }
    bool fired() const { return !platform_fault_pending(PLATFORM_FAULT_OWN_MEMORY); }
};

TEST_F(OutOfMemory, TableCreationIsRefused) {
    NextChunkFails fault;
    EXPECT_EQ(avl_create(sdp_inst_cmp, 0), nullptr);
    EXPECT_TRUE(fault.fired());
}

TEST_F(OutOfMemory, InsertIsRefusedAndTheTableStaysUsable) {
    void *table = avl_create(sdp_inst_cmp, 0);
    ASSERT_NE(table, nullptr);
    std::vector<Rec> recs(kMoreThanAChunk + 1);
    uint32_t stored = 0;
    int refused = 0;
    {
        NextChunkFails fault;
        for (uint32_t i = 0; i < kMoreThanAChunk && !refused; ++i) {
            recs[i].key = i + 1;
            if (avl_insert(table, &recs[i]) == 0) ++stored;
            else ++refused;
        }
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(refused, 1);
    recs[kMoreThanAChunk].key = kMoreThanAChunk + 1;
    EXPECT_EQ(avl_insert(table, &recs[kMoreThanAChunk]), 0);
    uint32_t walked = 0;
    for (avl_node *n = avl_get_first(table); n; n = avl_get_next(table, n)) ++walked;
    EXPECT_EQ(walked, stored + 1);
}

int never_runs(void *) {
    ADD_FAILURE() << "a refused timer ran";
    return 0;
}

TEST_F(OutOfMemory, TimerCreationIsRefused) {
    std::vector<host_timer *> made;
    bool refused = false;
    {
        NextChunkFails fault;
        for (uint32_t i = 0; i < kMoreThanAChunk && !refused; ++i) {
            host_timer *t = timer_new(100, 0, never_runs, nullptr);
            if (t) made.push_back(t);
            else refused = true;
        }
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_TRUE(refused);
    for (host_timer *t : made) timer_free(t);
}

TEST_F(OutOfMemory, TimerStartIsRefusedAndTheTimerStaysStopped) {
    std::vector<host_timer *> made;
    for (uint32_t i = 0; i < kMoreThanAChunk; ++i)
        made.push_back(timer_new(100, 0, never_runs, nullptr));
    size_t refused_at = made.size();
    {
        NextChunkFails fault;
        for (size_t i = 0; i < made.size() && refused_at == made.size(); ++i)
            if (!timer_start(made[i])) refused_at = i;
        EXPECT_TRUE(fault.fired());
    }
    ASSERT_LT(refused_at, made.size());
    for (size_t i = 0; i < refused_at; ++i) timer_stop(made[i]);
    platform_advance(1000);  // never_runs fails the test if the refused timer was queued
    EXPECT_EQ(timer_start(made[refused_at]), 1);
    timer_stop(made[refused_at]);
    for (host_timer *t : made) timer_free(t);
}

}  // namespace
