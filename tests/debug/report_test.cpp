#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "debug/report.h"
#include "fixture.h"
#include "varize.h"
#include "wrap.h"

namespace {

class ReportTest : public vt::LibraryTest {
protected:
    // The fixture frees sdp_state.dbg_log after each test.
    sat_debug_ring *attach_ring(uint32_t n = 8) {
        // The pointer is overwritten without freeing what it held, so a test that attaches a
        // second ring must free the first one itself.
        sdp_state.dbg_log = sat_debug_init(n);
        EXPECT_NE(sdp_state.dbg_log, nullptr);
        return sdp_state.dbg_log;
    }
    static std::vector<std::string> ring_texts(const sat_debug_ring *r) {
        std::vector<std::string> out;
        // Slots are read by index, not by age, so the result is in message order only while the
        // ring has not wrapped. A slot with an empty text counts as unused.
        for (uint32_t i = 0; i < r->num_entries; ++i)
            if (r->entries[i].msg[0]) out.emplace_back(r->entries[i].msg);
        return out;
    }
};

TEST_F(ReportTest, ErrorHasABlankOnTheConsoleAndNoneInTheRing) {
    sat_debug_ring *r = attach_ring();
    report_error("%s: failed to create avl tree\n", "sdp_init");
    EXPECT_EQ(console.take(), "Err: sdp_init: failed to create avl tree\n");
    ASSERT_EQ(ring_texts(r), std::vector<std::string>{"Err:sdp_init: failed to create avl tree\n"});
    EXPECT_EQ(r->entries[0].level, 0);
}

TEST_F(ReportTest, ErrorWithoutARingGoesToTheConsoleOnly) {
    // This ring is never put into sdp_state, so the fixture does not know it and the test frees
    // it.
    sat_debug_ring *detached = sat_debug_init(4);
    ASSERT_NE(detached, nullptr);
    report_error("%s: bad if(%x)\n", "sdp_if_update", 0x42u);
    EXPECT_EQ(console.take(), "Err: sdp_if_update: bad if(42)\n");
    EXPECT_EQ(detached->next_idx, 0u);
    EXPECT_TRUE(ring_texts(detached).empty());
    std::free(detached);
}

TEST_F(ReportTest, ErrorIsPrintedWhateverDbgPrintSays) {
    for (uint32_t print : {0u, 1u}) {
        sdp_state.dbg_print = print;
        report_error("%s: x\n", "op");
        EXPECT_EQ(console.take(), "Err: op: x\n") << print;
    }
}

TEST_F(ReportTest, RingFormIsCutTo126CharactersTheConsoleFormIsWhole) {
    sat_debug_ring *r = attach_ring();
    std::string tail(300, 'x');
    report_error("%s: %s\n", "srp_rx", tail.c_str());
    std::string full = "srp_rx: " + tail + "\n";
    EXPECT_EQ(console.take(), "Err: " + full);
    auto texts = ring_texts(r);
    ASSERT_EQ(texts.size(), 1u);
    // The ring text would be 4 + 8 + 300 + 1 = 313 characters; the cut keeps "Err:srp_rx: " and
    // 114 of the x's, and drops the newline.
    EXPECT_EQ(texts[0], ("Err:" + full).substr(0, 126));
}

TEST_F(ReportTest, RingFormOfExactly126CharactersIsKeptWhole) {
    sat_debug_ring *r = attach_ring();
    // "Err:" + "op: " + 117 characters + "\n" = 126.
    std::string tail(117, 'y');
    report_error("%s: %s\n", "op", tail.c_str());
    auto texts = ring_texts(r);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 126u);
    EXPECT_EQ(texts[0].back(), '\n');
}

// report_info is silent while dbg_print is 0, and report_notice is not bound by it. The ring
// receives just what the console shows, so a silenced info line leaves an attached ring empty too.
TEST_F(ReportTest, InfoAndNoticeFollowDbgPrintAndDbgLog) {
    using Fn = void (*)(const char *, ...);
    struct Case {
        const char *name;
        Fn fn;
        uint32_t dbg_print;
        bool ring;
        bool shown;
    };
    const Case cases[] = {
        {"info", report_info, 0, false, false},    {"info", report_info, 0, true, false},
        {"info", report_info, 1, false, true},     {"info", report_info, 1, true, true},
        {"notice", report_notice, 0, false, true}, {"notice", report_notice, 0, true, true},
        {"notice", report_notice, 1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " dbg_print=" + std::to_string(c.dbg_print) +
                     " ring=" + std::to_string(c.ring));
        // The fixture frees just the ring attached at the end, so the one from the previous case
        // goes here. Without the null below, a case with no ring would log into freed memory.
        std::free(sdp_state.dbg_log);
        sdp_state.dbg_log = nullptr;
        sat_debug_ring *r = c.ring ? attach_ring() : nullptr;
        sdp_state.dbg_print = c.dbg_print;
        c.fn("%s: Start Sending Srp Request\n", "eth7");
        const std::string want = c.shown ? "eth7: Start Sending Srp Request\n" : "";
        EXPECT_EQ(console.take(), want);
        if (r) {
            auto texts = ring_texts(r);
            EXPECT_EQ(texts, c.shown ? std::vector<std::string>{want} : std::vector<std::string>{});
        }
    }
}

TEST_F(ReportTest, ZeroStateHasNoRingAndReportsMakeNone) {
    // Right after loading dbg_log, dbg_print are 0: info is silent, an
    // error reaches the console only, and no ring appears on its own.
    ASSERT_EQ(sdp_state.dbg_log, nullptr);
    ASSERT_EQ(sdp_state.dbg_print, 0u);
    const int64_t blocks = vt::live_blocks();
    report_info("%s\n", "quiet");
    EXPECT_EQ(console.take(), "");
    report_error("%s: loud\n", "op");
    EXPECT_EQ(console.take(), "Err: op: loud\n");
    EXPECT_EQ(sdp_state.dbg_log, nullptr);
    EXPECT_EQ(vt::live_blocks(), blocks);
}

TEST_F(ReportTest, ArgumentPercentSignsAreNotReinterpreted) {
    sat_debug_ring *r = attach_ring();
    // The argument holds conversions of its own. If the finished text were used as a format again,
    // %s and %n would look for arguments that were not passed.
    report_error("%s: serial %s\n", "sdp_rx_process", "%n%s%d");
    EXPECT_EQ(console.take(), "Err: sdp_rx_process: serial %n%s%d\n");
    EXPECT_EQ(ring_texts(r), std::vector<std::string>{"Err:sdp_rx_process: serial %n%s%d\n"});
}

TEST_F(ReportTest, TimeTextUsesTheCallersBuffersClearedFirst) {
    char date[TIME_TEXT_LEN], text[TIME_TEXT_LEN];
    // Filling both buffers with a non-zero byte lets the zero tails checked below prove that the
    // function cleared them.
    std::memset(date, 'z', sizeof date);
    std::memset(text, 'z', sizeof text);
    // kEpoch is 08:00:00, so 61 seconds more give 08:01:01. The microseconds are appended as a
    // plain number, 5 as ".5", and date keeps the part before them.
    char *out = format_time_text(date, text, vt::kEpoch + 61, 5);
    EXPECT_EQ(out, text);
    EXPECT_STREQ(text, "01/15/2027 08:01:01.5");
    EXPECT_STREQ(date, "01/15/2027 08:01:01");
    for (size_t i = std::strlen(text); i < sizeof text; ++i) ASSERT_EQ(text[i], '\0');
    for (size_t i = std::strlen(date); i < sizeof date; ++i) ASSERT_EQ(date[i], '\0');
}

TEST_F(ReportTest, TimeTextOfAnUnconvertibleTimeIsTheSecondsNumber) {
    char date[TIME_TEXT_LEN], text[TIME_TEXT_LEN];
    platform_fail_next(PLATFORM_FAULT_LOCALTIME);
    EXPECT_STREQ(format_time_text(date, text, 4294967295u, 999999), "4294967295.999999");
}

// Every target, 32-bit ones included, formats the seconds of 2038 and on
// as the dates they are (64-bit time there).
TEST_F(ReportTest, SecondsFrom2038OnFormatAsTheirDates) {
    char date[TIME_TEXT_LEN], text[TIME_TEXT_LEN];
    EXPECT_STREQ(format_time_text(date, text, 0x7fffffffu, 0), "01/19/2038 03:14:07.0");
    EXPECT_STREQ(format_time_text(date, text, 0x80000000u, 1), "01/19/2038 03:14:08.1");
    EXPECT_STREQ(format_time_text(date, text, 4294967295u, 999999), "02/07/2106 06:28:15.999999");
}

TEST_F(ReportTest, ClockReadAcross2038KeepsEverySecond) {
    // One millisecond adds 1000 to 999999 microseconds: the sum 1000999 carries one second and
    // leaves 999. The second reached is 2^31, which a signed 32-bit count could not hold.
    platform_tod_set(0x7fffffffu, 999999);
    platform_advance(1);
    sat_timeval tv = current_time_of_day();
    EXPECT_EQ(tv.tv_sec, 0x80000000u);
    EXPECT_EQ(tv.tv_usec, 999u);
}

TEST_F(ReportTest, AnUnreadableClockReadsAsZero) {
    platform_tod_set(vt::kEpoch, 5);
    platform_fail_next(PLATFORM_FAULT_TIME_OF_DAY);
    sat_timeval tv = current_time_of_day();
    EXPECT_EQ(tv.tv_sec, 0u);
    EXPECT_EQ(tv.tv_usec, 0u);
    tv = current_time_of_day();  // the next read works again
    EXPECT_EQ(tv.tv_sec, vt::kEpoch);
    EXPECT_EQ(tv.tv_usec, 5u);
}

TEST_F(ReportTest, TimeOfDayFollowsTheVirtualClock) {
    platform_tod_set(vt::kEpoch, 999500);
    platform_advance(1);
    sat_timeval tv = current_time_of_day();
    EXPECT_EQ(tv.tv_sec, vt::kEpoch + 1);
    EXPECT_EQ(tv.tv_usec, 500u);
}

}  // namespace
