#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fixture.h"
#include "sdp/sdp_internal.h"
#include "varize_platform.h"

namespace {

// Records keyed by their first 32-bit word, as the library's are.
struct Rec {
    uint32_t key;
    int payload;
};

class TableTest : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        table = avl_create(sdp_inst_cmp, 0);
        ASSERT_NE(table, nullptr);
    }
    Rec *find(uint32_t key) {
        // The key alone decides the match, so the payload -1 plays no part in the search.
        Rec probe{key, -1};
        return static_cast<Rec *>(avl_find(table, &probe));
    }
    // Follows the node handles from the smallest key up and reads each key through the record
    // pointer.
    std::vector<uint32_t> walk() {
        std::vector<uint32_t> keys;
        for (avl_node *n = avl_get_first(table); n; n = avl_get_next(table, n))
            keys.push_back(static_cast<Rec *>(n->record)->key);
        return keys;
    }
    void *table = nullptr;  // freed by the fixture's platform reset
};

TEST_F(TableTest, EmptyTable) {
    EXPECT_EQ(find(0), nullptr);
    EXPECT_EQ(find(7), nullptr);
    EXPECT_EQ(avl_get_first(table), nullptr);
    Rec r{7, 0};
    EXPECT_EQ(avl_delete(table, &r), 0);
}

TEST_F(TableTest, FindReturnsTheStoredRecordNotTheKey) {
    Rec a{5, 1}, b{9, 2};
    ASSERT_EQ(avl_insert(table, &a), 0);
    ASSERT_EQ(avl_insert(table, &b), 0);
    EXPECT_EQ(find(5), &a);
    EXPECT_EQ(find(9), &b);
    EXPECT_EQ(find(6), nullptr);
    // The node handle gives the record pointer.
    EXPECT_EQ(avl_get_first(table)->record, &a);
}

TEST_F(TableTest, DuplicateKeyIsRefusedAndTheFirstRecordStays) {
    Rec first{42, 1}, second{42, 2};
    ASSERT_EQ(avl_insert(table, &first), 0);
    EXPECT_NE(avl_insert(table, &second), 0);
    EXPECT_EQ(find(42), &first);
    EXPECT_EQ(walk(), std::vector<uint32_t>{42});
    // The same record twice is a duplicate too.
    EXPECT_NE(avl_insert(table, &first), 0);
    EXPECT_EQ(walk().size(), 1u);
}

TEST_F(TableTest, DeletedRecordIsNeitherFoundNorWalked) {
    Rec a{1, 0}, b{2, 0}, c{3, 0};
    for (Rec *r : {&a, &b, &c}) ASSERT_EQ(avl_insert(table, r), 0);
    EXPECT_NE(avl_delete(table, &b), 0);
    EXPECT_EQ(find(2), nullptr);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3}));
    // Deleting it again fails, and so does an unstored record with a
    // stored key.
    EXPECT_EQ(avl_delete(table, &b), 0);
    // avl_delete goes by the address of the record, not by its key alone: this one has the key of
    // c but was never inserted, so c stays.
    Rec imposter{3, 0};
    EXPECT_EQ(avl_delete(table, &imposter), 0);
    EXPECT_EQ(find(3), &c);
    // The key can be used again.
    Rec b2{2, 5};
    EXPECT_EQ(avl_insert(table, &b2), 0);
    EXPECT_EQ(find(2), &b2);
}

TEST_F(TableTest, KeysCompareAsUnsigned) {
    // Keys 2^31 apart: a signed comparison or a subtraction would put
    // the high ones first or lose them.
    std::vector<Rec> recs = {{0x80000001u, 0}, {1u, 0},          {0xFFFFFFFFu, 0},
                             {0x7FFFFFFFu, 0}, {0x80000000u, 0}, {0u, 0}};
    // The table points into recs, so the vector must not grow after this.
    for (Rec &r : recs) ASSERT_EQ(avl_insert(table, &r), 0);
    EXPECT_EQ(walk(),
              (std::vector<uint32_t>{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu}));
    for (Rec &r : recs) EXPECT_EQ(find(r.key), &r) << std::hex << r.key;
}

TEST_F(TableTest, ManyRecordsInAnyOrder) {
    constexpr uint32_t kCount = 5000;
    std::vector<Rec> recs(kCount);
    // The multiplier is odd, so multiplication modulo 2^32 gives different keys for different i,
    // and no insert is refused as a duplicate. The keys also come out unsorted: 0, 2654435761,
    // 1013904226 for i = 0, 1, 2.
    for (uint32_t i = 0; i < kCount; ++i) recs[i] = Rec{i * 2654435761u, int(i)};
    // A fixed seed repeats the same random numbers, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::vector<Rec *> order;
    for (Rec &r : recs) order.push_back(&r);
    std::shuffle(order.begin(), order.end(), rng);
    for (Rec *r : order) ASSERT_EQ(avl_insert(table, r), 0);

    std::vector<uint32_t> keys;
    for (Rec &r : recs) keys.push_back(r.key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(walk(), keys);

    // Remove every other record; the rest stay found and in order.
    for (uint32_t i = 0; i < kCount; i += 2) ASSERT_NE(avl_delete(table, &recs[i]), 0);
    std::vector<uint32_t> left;
    for (uint32_t i = 1; i < kCount; i += 2) {
        ASSERT_EQ(find(recs[i].key), &recs[i]);
        left.push_back(recs[i].key);
    }
    for (uint32_t i = 0; i < kCount; i += 2) ASSERT_EQ(find(recs[i].key), nullptr);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(walk(), left);
}

TEST_F(TableTest, TheKeyObjectIsNotKept) {
    Rec a{10, 0};
    ASSERT_EQ(avl_insert(table, &a), 0);
    Rec probe{10, 0};
    EXPECT_EQ(avl_find(table, &probe), &a);
    probe.key = 11;  // reusing the key object leaves the table alone
    EXPECT_EQ(find(10), &a);
    EXPECT_EQ(walk(), std::vector<uint32_t>{10});
}

TEST_F(TableTest, TablesAreIndependent) {
    void *other = avl_create(sdp_inst_cmp, 0);
    ASSERT_NE(other, nullptr);
    Rec a{1, 0};
    ASSERT_EQ(avl_insert(table, &a), 0);
    EXPECT_EQ(avl_get_first(other), nullptr);
    Rec probe{1, 0};
    EXPECT_EQ(avl_find(other, &probe), nullptr);
}

// Guards of the test platform: the table faults every failure test here relies
// on fire once, where they are armed.  They check the test double, not the library.
using TestPlatformGuardTable = TableTest;

TEST_F(TestPlatformGuardTable, InjectedFailures) {
    platform_fail_next(PLATFORM_FAULT_AVL_CREATE);
    EXPECT_EQ(avl_create(sdp_inst_cmp, 0), nullptr);
    EXPECT_NE(avl_create(sdp_inst_cmp, 0), nullptr);

    Rec a{1, 0}, b{2, 0};
    platform_fail_next(PLATFORM_FAULT_AVL_INSERT);
    EXPECT_NE(avl_insert(table, &a), 0);
    EXPECT_EQ(find(1), nullptr);
    ASSERT_EQ(avl_insert(table, &a), 0);
    ASSERT_EQ(avl_insert(table, &b), 0);

    platform_fail_next(PLATFORM_FAULT_AVL_DELETE);
    EXPECT_EQ(avl_delete(table, &a), 0);
    EXPECT_EQ(find(1), &a);
    EXPECT_NE(avl_delete(table, &a), 0);
    EXPECT_EQ(walk(), std::vector<uint32_t>{2});
}

}  // namespace
