#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fixture.h"
#include "varize.h"

namespace {

using vt::LibraryTest;

class RingTest : public LibraryTest {
protected:
    void TearDown() override {
        std::free(ring);
        LibraryTest::TearDown();
    }
    sat_debug_ring *ring = nullptr;
};

TEST_F(RingTest, WrapsAndPrintsOldestFirstWithSlotLabels) {
    ring = sat_debug_init(4);
    ASSERT_NE(ring, nullptr);
    for (int i = 1; i <= 6; ++i) sat_debug_log(ring, 0, ("m" + std::to_string(i) + "\n").c_str());
    EXPECT_EQ(ring->next_idx, 2u);
    EXPECT_STREQ(ring->entries[0].msg, "m5\n");
    EXPECT_EQ(sat_debug_vprint(nullptr, ring, 0), 0);
    ASSERT_EQ(vt::shell_lines.size(), 4u);
    EXPECT_EQ(vt::shell_lines[0], "[2]01/15/2027 08:00:00.0: m3\n");
    EXPECT_EQ(vt::shell_lines[3], "[1]01/15/2027 08:00:00.0: m6\n");
}

}  // namespace
