#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "varize_platform.h"

namespace {

struct Seen {
    void *user;
    void *ctx;
    std::string text;
};
std::vector<Seen> seen;

void capture(void *user, void *ctx, const char *text) { seen.push_back({user, ctx, text}); }

class ShellTest : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        // seen is global, so leftovers from the previous test would spoil the counts.
        seen.clear();
    }
};

TEST_F(ShellTest, CmdPrtFormatsAndHandsTheContextToTheSink) {
    int user = 0, ctx = 0;
    platform_set_shell_sink(capture, &user);
    EXPECT_EQ(cmd_prt(&ctx, "[%d]%s: %s", 3, "t", "msg\n"), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].user, &user);
    EXPECT_EQ(seen[0].ctx, &ctx);
    EXPECT_EQ(seen[0].text, "[3]t: msg\n");
}

// Guards of the test platform: the shell answer set by a test every failure test here relies
// on comes back as set.  They check the test double, not the library.
using TestPlatformGuardShell = ShellTest;

TEST_F(TestPlatformGuardShell, DbgshPrintReturnsTheSetResult) {
    platform_set_shell_sink(capture, nullptr);
    EXPECT_EQ(dbgsh_print("%s: %s", "a", "b"), 0);
    for (int result : {1, -1, 22}) {
        platform_set_dbgsh_result(result);
        EXPECT_EQ(dbgsh_print("x"), result);
    }
    platform_set_dbgsh_result(0);
    EXPECT_EQ(dbgsh_print("y"), 0);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].text, "a: b");
    EXPECT_EQ(seen[0].ctx, nullptr);
}

TEST_F(ShellTest, LongTextsArriveWhole) {
    platform_set_shell_sink(capture, nullptr);
    std::string big(10000, 'k');
    cmd_prt(nullptr, "%s|", big.c_str());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, big + "|");
    cmd_prt(nullptr, "");
    EXPECT_EQ(seen.at(1).text, "");
}

TEST_F(ShellTest, DefaultSinkIsStandardOutput) {
    platform_set_shell_sink(nullptr, nullptr);
    cmd_prt(nullptr, "%s-%d\n", "one", 1);
    dbgsh_print("%s\n", "two");
    EXPECT_EQ(console.take(), "one-1\ntwo\n");
    EXPECT_TRUE(seen.empty());
}

}  // namespace
