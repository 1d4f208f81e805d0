/*
 * Checks the ring of debug messages: creation, storing, wrapping and the two printers.
 * sat_debug_log writes into the slot at next_idx and moves the index on, so in a wrapped ring
 * next_idx also marks the oldest entry, where printing starts. sat_debug_vprint puts the slot
 * number before a line and sat_debug_dprint does not; their lines arrive in vt::shell_lines, which
 * the helpers empty before and after a print. Time stamps come from the platform's virtual clock,
 * so a test that leaves it alone gets kT0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

    // Call it once per test: a second call would drop the first ring without freeing it. On
    // failure the assertion leaves only this helper, not the test that called it.
    void make(uint32_t n) {
        ring = sat_debug_init(n);
        ASSERT_NE(ring, nullptr);
    }
    void log_all(const std::vector<std::string> &texts, int32_t level = 0) {
        for (const auto &t : texts) sat_debug_log(ring, level, t.c_str());
    }
    // Lines of both printers, all levels.
    std::vector<std::string> vprint(int32_t level = 0) {
        vt::shell_lines.clear();
        EXPECT_EQ(sat_debug_vprint(nullptr, ring, level), 0);
        return take_lines();
    }
    std::vector<std::string> dprint(int32_t level = 0) {
        vt::shell_lines.clear();
        EXPECT_EQ(sat_debug_dprint(ring, level), 0);
        return take_lines();
    }
    static std::vector<std::string> take_lines() {
        std::vector<std::string> out;
        out.swap(vt::shell_lines);
        return out;
    }

    sat_debug_ring *ring = nullptr;
};

const std::string kT0 = "01/15/2027 08:00:00.0";

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back("m" + std::to_string(i) + "\n");
    return v;
}

TEST_F(RingTest, NewRingIsZeroFilledAndPrintsNothing) {
    make(5);
    EXPECT_EQ(ring->num_entries, 5u);
    EXPECT_EQ(ring->next_idx, 0u);
    const auto *bytes = reinterpret_cast<const unsigned char *>(ring->entries);
    // The zero bytes matter for printing: a slot with an empty text is what the printers skip.
    for (size_t i = 0; i < 5 * sizeof(sat_debug_entry); ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_TRUE(vprint().empty());
    EXPECT_TRUE(dprint().empty());
}

TEST_F(RingTest, EntryLayoutIsFixed) {
    EXPECT_EQ(sizeof(sat_debug_entry), 140u);
    EXPECT_EQ(offsetof(sat_debug_ring, entries), 8u);
    make(3);
    // Entries follow the 8-byte head without a gap, so entry 2 starts at byte 8 + 280 = 288.
    EXPECT_EQ(reinterpret_cast<char *>(&ring->entries[2]) - reinterpret_cast<char *>(ring),
              8 + 2 * 140);
}

TEST_F(RingTest, WrapsAndPrintsOldestFirstWithSlotLabels) {
    make(4);
    log_all(numbered(1, 6));
    // Six messages in four slots: m5 and m6 replace m1 and m2, and next_idx is 6 mod 4 = 2, the
    // slot of the oldest message, m3.
    EXPECT_EQ(ring->next_idx, 2u);
    const char *slots[] = {"m5\n", "m6\n", "m3\n", "m4\n"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(ring->entries[i].msg, slots[i]);

    EXPECT_EQ(vprint(), (std::vector<std::string>{"[2]" + kT0 + ": m3\n", "[3]" + kT0 + ": m4\n",
                                                  "[0]" + kT0 + ": m5\n", "[1]" + kT0 + ": m6\n"}));
    // This print runs between vprint and the look at sat_debug_buf below. The buffer still holds
    // vprint's labelled line then, so sat_debug_dprint must not build its lines there.
    EXPECT_EQ(dprint(), (std::vector<std::string>{kT0 + ": m3\n", kT0 + ": m4\n", kT0 + ": m5\n",
                                                  kT0 + ": m6\n"}));
    // The last line stays in the exported buffer.
    EXPECT_STREQ(sat_debug_buf, ("[1]" + kT0 + ": m6\n").c_str());
}

TEST_F(RingTest, ExactlyFullRingStartsAgainAtSlotZero) {
    make(3);
    log_all(numbered(1, 3));
    // The index returns to 0 after the third store, the same value as in a new ring; only the
    // texts in the slots tell full from empty.
    EXPECT_EQ(ring->next_idx, 0u);
    auto lines = vprint();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[0]" + kT0 + ": m1\n");
    EXPECT_EQ(lines[2], "[2]" + kT0 + ": m3\n");
    // The next message overwrites the oldest.
    sat_debug_log(ring, 0, "m4\n");
    EXPECT_EQ(ring->next_idx, 1u);
    EXPECT_EQ(vprint().front(), "[1]" + kT0 + ": m2\n");
}

TEST_F(RingTest, PartlyFilledRingSkipsEmptySlots) {
    make(8);
    log_all(numbered(1, 2));
    // Printing starts at slot 2, passes the six empty slots and reaches m1 after wrapping to slot
    // 0.
    EXPECT_EQ(vprint(), (std::vector<std::string>{"[0]" + kT0 + ": m1\n", "[1]" + kT0 + ": m2\n"}));
}

TEST_F(RingTest, OneEntryRingKeepsTheNewest) {
    make(1);
    log_all(numbered(1, 3));
    EXPECT_EQ(ring->next_idx, 0u);
    EXPECT_EQ(vprint(), std::vector<std::string>{"[0]" + kT0 + ": m3\n"});
}

// Filter 0 lets any level through. Another filter value selects entries of exactly that level, so
// 2 does not include 1, and messages of level 0 appear under filter 0 alone.
TEST_F(RingTest, LevelFilter) {
    make(8);
    sat_debug_log(ring, 0, "lib\n");
    sat_debug_log(ring, 1, "one\n");
    sat_debug_log(ring, 2, "two\n");
    sat_debug_log(ring, -1, "minus\n");
    sat_debug_log(ring, 1, "one again\n");
    struct Case {
        int32_t filter;
        std::vector<std::string> msgs;
    };
    const Case cases[] = {
        {0, {"lib\n", "one\n", "two\n", "minus\n", "one again\n"}},
        {1, {"one\n", "one again\n"}},
        {2, {"two\n"}},
        {-1, {"minus\n"}},
        {3, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> want_v, want_d;
        for (const auto &m : c.msgs) want_d.push_back(kT0 + ": " + m);
        auto got_v = vprint(c.filter);
        auto got_d = dprint(c.filter);
        EXPECT_EQ(got_d, want_d) << "filter " << c.filter;
        ASSERT_EQ(got_v.size(), c.msgs.size()) << "filter " << c.filter;
        for (size_t i = 0; i < got_v.size(); ++i)
            EXPECT_NE(got_v[i].find("]" + kT0 + ": " + c.msgs[i]), std::string::npos);
    }
}

TEST_F(RingTest, EmptyTextIsStoredButNeverPrinted) {
    make(3);
    platform_advance(1234);  // 1.234 s after the epoch
    // An empty text takes a slot and a time stamp, so it can push an old message out, yet even a
    // print for its own level skips it.
    sat_debug_log(ring, 7, "");
    EXPECT_EQ(ring->next_idx, 1u);
    EXPECT_EQ(ring->entries[0].level, 7);
    EXPECT_EQ(ring->entries[0].tv.tv_sec, vt::kEpoch + 1);
    EXPECT_EQ(ring->entries[0].tv.tv_usec, 234000u);
    EXPECT_TRUE(vprint().empty());
    EXPECT_TRUE(dprint().empty());
    EXPECT_TRUE(vprint(7).empty());
}

TEST_F(RingTest, EntryHoldsLevelAndTimeOfTheStore) {
    make(2);
    platform_tod_set(vt::kEpoch, 999000);
    platform_advance(2);  // carries into the next second
    sat_debug_log(ring, 3, "x\n");
    platform_advance(60000);  // printing later shows the time of the store
    EXPECT_EQ(ring->entries[0].tv.tv_sec, vt::kEpoch + 1);
    EXPECT_EQ(ring->entries[0].tv.tv_usec, 1000u);
    EXPECT_EQ(dprint(), std::vector<std::string>{"01/15/2027 08:00:01.1000: x\n"});
}

TEST_F(RingTest, TextLengthsAreCutTo127Characters) {
    make(1);
    for (size_t len : {0u, 1u, 126u, 127u, 128u, 129u, 300u}) {
        // Garbage left by a longer text must not survive a shorter one.
        std::memset(ring->entries[0].msg, 'z', sizeof ring->entries[0].msg);
        std::string text(len, 'a');
        for (size_t i = 0; i < len; ++i) text[i] = char('a' + i % 26);
        sat_debug_log(ring, 0, text.c_str());
        const sat_debug_entry &e = ring->entries[0];
        // At most 127 characters are kept, so that a terminator follows. The loop below wants
        // zeros up to the end of msg, not just that one.
        size_t kept = len < 127 ? len : 127;
        EXPECT_EQ(std::string(e.msg), text.substr(0, kept)) << len;
        for (size_t i = kept; i < sizeof e.msg; ++i) ASSERT_EQ(e.msg[i], '\0') << len << " @" << i;
    }
}

TEST_F(RingTest, DprintStopsAtFirstNonZeroResult) {
    make(4);
    log_all(numbered(1, 4));
    // The shell refuses from the second line on.
    platform_set_shell_sink(
        [](void *, void *, const char *text) {
            vt::shell_lines.emplace_back(text);
            if (vt::shell_lines.size() == 2) platform_set_dbgsh_result(-5);
        },
        nullptr);
    // The sink records the second line before it sets -5, and the print call returns the value set
    // meanwhile. So m2 is the last line seen, and m3 and m4 are not tried.
    EXPECT_EQ(sat_debug_dprint(ring, 0), -5);
    EXPECT_EQ(vt::shell_lines, (std::vector<std::string>{kT0 + ": m1\n", kT0 + ": m2\n"}));
    // sat_debug_vprint ignores what the shell says.
    vt::shell_lines.clear();
    // The result -5 is still set here, yet the four lines go out and the return value is 0.
    EXPECT_EQ(sat_debug_vprint(nullptr, ring, 0), 0);
    EXPECT_EQ(vt::shell_lines.size(), 4u);
}

TEST_F(RingTest, DprintPassesAPositiveResultOnUnchanged) {
    make(2);
    log_all(numbered(1, 2));
    platform_set_dbgsh_result(42);
    EXPECT_EQ(sat_debug_dprint(ring, 0), 42);
    EXPECT_EQ(vt::shell_lines.size(), 1u);
}

TEST_F(RingTest, ZeroEntryRingStoresAndPrintsNothing) {
    make(0);
    EXPECT_EQ(ring->num_entries, 0u);
    // With no slots there is no index to advance to; a plain step modulo num_entries would divide
    // by zero.
    sat_debug_log(ring, 0, "lost\n");
    EXPECT_EQ(ring->next_idx, 0u);
    EXPECT_TRUE(vprint().empty());
    EXPECT_TRUE(dprint().empty());
}

TEST_F(RingTest, NullRingAndNullTextAreIgnored) {
    sat_debug_log(nullptr, 0, "x\n");
    EXPECT_EQ(sat_debug_vprint(nullptr, nullptr, 0), 0);
    EXPECT_EQ(sat_debug_dprint(nullptr, 0), 0);
    make(2);
    // A null text takes no slot, unlike an empty one.
    sat_debug_log(ring, 0, nullptr);
    EXPECT_EQ(ring->next_idx, 0u);
    EXPECT_TRUE(vt::shell_lines.empty());
}

TEST_F(RingTest, AllocationFailureGivesNull) {
    platform_fail_next(PLATFORM_FAULT_MALLOC);
    EXPECT_EQ(sat_debug_init(4), nullptr);
    make(4);  // only that one allocation failed
}

// On a 32-bit target a ring of 2^32 - 1 entries does not fit size_t; the
// size must not wrap to a small block that the ring then overruns.
TEST_F(RingTest, SizeBeyondSizeTGivesNull) {
    if (sizeof(size_t) > sizeof(uint32_t)) GTEST_SKIP() << "every ring size fits size_t here";
    EXPECT_EQ(sat_debug_init(UINT32_MAX), nullptr);
    // This count is the smallest that does not fit. With a 32-bit size_t it is 30678338, and
    // 30678338 * 140 + 8 = 4294967328 would wrap to 32 bytes.
    EXPECT_EQ(
        sat_debug_init(uint32_t((SIZE_MAX - sizeof(sat_debug_ring)) / sizeof(sat_debug_entry) + 1)),
        nullptr);
}

// The number after the dot is a count of microseconds, not a decimal fraction: 5 gives ".5" and
// 50000 gives ".50000".
TEST_F(RingTest, MicrosecondsHaveNoLeadingZeros) {
    struct Case {
        uint32_t usec;
        const char *text;
    };
    const Case cases[] = {
        {0, "01/15/2027 08:00:00.0"},         {5, "01/15/2027 08:00:00.5"},
        {3, "01/15/2027 08:00:00.3"},         {50000, "01/15/2027 08:00:00.50000"},
        {99999, "01/15/2027 08:00:00.99999"}, {999999, "01/15/2027 08:00:00.999999"},
    };
    make(1);
    for (const Case &c : cases) {
        platform_tod_set(vt::kEpoch, c.usec);
        sat_debug_log(ring, 0, "t\n");
        EXPECT_EQ(dprint(), std::vector<std::string>{std::string(c.text) + ": t\n"});
    }
}

TEST_F(RingTest, DateIsMonthDayYearInLocalTime) {
    make(1);
    // The expected text equals the UTC time, so this test relies on UTC being the local zone of
    // the process.
    platform_tod_set(1709251199u, 7);  // 2024-02-29 23:59:59 UTC
    sat_debug_log(ring, 0, "leap\n");
    EXPECT_EQ(dprint(), std::vector<std::string>{"02/29/2024 23:59:59.7: leap\n"});
    platform_tod_set(0, 0);
    sat_debug_log(ring, 0, "epoch\n");
    EXPECT_EQ(dprint(), std::vector<std::string>{"01/01/1970 00:00:00.0: epoch\n"});
}

TEST_F(RingTest, UnconvertibleTimeIsPrintedAsSeconds) {
    make(1);
    platform_tod_set(vt::kEpoch, 5);
    sat_debug_log(ring, 0, "t\n");
    // Conversion happens at print time, so the stored entry is unharmed and the second print, with
    // the fault used up, shows the date.
    platform_fail_next(PLATFORM_FAULT_LOCALTIME);
    EXPECT_EQ(dprint(), std::vector<std::string>{"1800000000.5: t\n"});
    EXPECT_EQ(dprint(), std::vector<std::string>{"01/15/2027 08:00:00.5: t\n"});
}

TEST_F(RingTest, EntryOfAnUnreadableClockIsStampedZero) {
    make(2);
    platform_tod_set(vt::kEpoch, 5);
    platform_fail_next(PLATFORM_FAULT_TIME_OF_DAY);
    sat_debug_log(ring, 0, "no clock\n");
    sat_debug_log(ring, 0, "clock\n");
    EXPECT_EQ(ring->entries[0].tv.tv_sec, 0u);
    EXPECT_EQ(ring->entries[0].tv.tv_usec, 0u);
    EXPECT_EQ(dprint(), (std::vector<std::string>{"01/01/1970 00:00:00.0: no clock\n",
                                                  "01/15/2027 08:00:00.5: clock\n"}));
}

TEST_F(RingTest, PercentSignsInAStoredTextArePrintedVerbatim) {
    make(2);
    const char *text = "peer says 100%s %d %n %%\n";
    // The stored text must reach the shell as an argument, not as a format, or %s and %n would
    // look for arguments that do not exist.
    sat_debug_log(ring, 0, text);
    EXPECT_EQ(vprint(), std::vector<std::string>{"[0]" + kT0 + ": " + text});
    EXPECT_EQ(dprint(), std::vector<std::string>{kT0 + ": " + text});
}

TEST_F(RingTest, VprintPassesTheShellContextOn) {
    make(2);
    log_all(numbered(1, 2));
    // The sink is a plain function pointer, so the lambda cannot capture and the list has to be
    // static. It is cleared because it outlives one run of the test.
    static std::vector<void *> seen;
    seen.clear();
    platform_set_shell_sink([](void *, void *ctx, const char *) { seen.push_back(ctx); }, nullptr);
    int ctx_word = 0;
    EXPECT_EQ(sat_debug_vprint(&ctx_word, ring, 0), 0);
    EXPECT_EQ(seen, (std::vector<void *>{&ctx_word, &ctx_word}));
}

TEST_F(RingTest, LongestLineFitsThePrintBuffer) {
    make(1);
    platform_tod_set(vt::kEpoch, 999999);
    // 3 characters for the label, 26 for the time, 2 for the separator and 127 of text make a line
    // of 158.
    std::string text(127, 'q');
    sat_debug_log(ring, 0, text.c_str());
    auto lines = vprint();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[0]01/15/2027 08:00:00.999999: " + text);
}

}  // namespace
