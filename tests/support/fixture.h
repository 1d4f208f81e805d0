// Shared test harness: a clean library and platform for every test, the
// console captured, and a send callback that records what is sent.
#ifndef VARIZE_TEST_FIXTURE_H
#define VARIZE_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit.h"
#include "varize.h"
#include "varize_platform.h"

namespace vt {

// Fixed wall clock of the tests: 2027-01-15 08:00:00 UTC, plus the virtual
// clock.  TZ is UTC in every test run.
constexpr uint32_t kEpoch = 1800000000u;

// Captures what the library prints on standard output.  What GoogleTest
// itself prints (a failure's text) goes to the real standard output while
// a capture runs, never into it: a comparison of captured text that fails
// in a loop cannot feed its own failure text into the next read.
class Console {
public:
    Console();
    ~Console();
    // Everything printed since the last take() (or construction).  A
    // capture that grows past kLimit bytes ends the test binary with a
    // message: a runaway writer, not a result to compare.
    std::string take();
    static constexpr long kLimit = 64L << 20;

    // Standard output goes to the real one between these two calls.
    void pause();
    void resume();

private:
    int saved_fd_ = -1;
    std::FILE *file_ = nullptr;
    long read_pos_ = 0;
};

struct SentPacket {
    uint32_t ifindex;
    std::vector<uint8_t> bytes;
    uint64_t at_ms;
};

// What send_pkt callbacks received; the result they return.
extern std::vector<SentPacket> sent;
extern int32_t send_result;
int32_t record_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len);

// Lines written by cmd_prt / dbgsh_print.
extern std::vector<std::string> shell_lines;

// Resets the library (reset_library), the platform's calls, clock and
// shell sink, and the captures; tears down every instance left over at the
// end.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Console console;
};

}  // namespace vt

#endif
