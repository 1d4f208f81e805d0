/*
 * Captures standard output in a temporary file, records sent packets and shell lines, and puts the
 * library back to a known state around each test. Console swaps the descriptor behind stdout, so
 * output written through it is caught without the library's help. The pointer `capturing` links
 * the running Console to a wrapper around GoogleTest's result printer, which pauses the capture
 * while the printer writes. LibraryTest resets the shared records, clock and sink in SetUp() and
 * clears up again in TearDown().
 */
#include "fixture.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace vt {

std::vector<SentPacket> sent;
int32_t send_result = 0;
std::vector<std::string> shell_lines;

namespace {

// A newly built Console takes this over, and a destructor clears it only if it still points to
// itself.
Console *capturing = nullptr;  // the capture running now, if any

// GoogleTest's result printer, with standard output given back to it for
// every event while a capture runs.
class PrinterOutsideTheCapture : public ::testing::TestEventListener {
public:
    // Takes ownership of the printer, which has to be released from GoogleTest's listener list
    // first.
    explicit PrinterOutsideTheCapture(::testing::TestEventListener *printer) : printer_(printer) {}

    void OnTestProgramStart(const ::testing::UnitTest &u) override {
        outside([&] { printer_->OnTestProgramStart(u); });
    }
    void OnTestIterationStart(const ::testing::UnitTest &u, int i) override {
        outside([&] { printer_->OnTestIterationStart(u, i); });
    }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest &u) override {
        outside([&] { printer_->OnEnvironmentsSetUpStart(u); });
    }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest &u) override {
        outside([&] { printer_->OnEnvironmentsSetUpEnd(u); });
    }
    void OnTestSuiteStart(const ::testing::TestSuite &t) override {
        outside([&] { printer_->OnTestSuiteStart(t); });
    }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    // The printer may implement the legacy form or the newer one, so both are passed on; the guard
    // keeps this compiling where the legacy API is removed.
    void OnTestCaseStart(const ::testing::TestCase &t) override {
        outside([&] { printer_->OnTestCaseStart(t); });
    }
    void OnTestCaseEnd(const ::testing::TestCase &t) override {
        outside([&] { printer_->OnTestCaseEnd(t); });
    }
#endif
    void OnTestStart(const ::testing::TestInfo &t) override {
        outside([&] { printer_->OnTestStart(t); });
    }
    void OnTestDisabled(const ::testing::TestInfo &t) override {
        outside([&] { printer_->OnTestDisabled(t); });
    }
    void OnTestPartResult(const ::testing::TestPartResult &r) override {
        outside([&] { printer_->OnTestPartResult(r); });
    }
    void OnTestEnd(const ::testing::TestInfo &t) override {
        outside([&] { printer_->OnTestEnd(t); });
    }
    void OnTestSuiteEnd(const ::testing::TestSuite &t) override {
        outside([&] { printer_->OnTestSuiteEnd(t); });
    }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest &u) override {
        outside([&] { printer_->OnEnvironmentsTearDownStart(u); });
    }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest &u) override {
        outside([&] { printer_->OnEnvironmentsTearDownEnd(u); });
    }
    void OnTestIterationEnd(const ::testing::UnitTest &u, int i) override {
        outside([&] { printer_->OnTestIterationEnd(u, i); });
    }
    void OnTestProgramEnd(const ::testing::UnitTest &u) override {
        outside([&] { printer_->OnTestProgramEnd(u); });
    }

private:
    template <typename Print>
    void outside(Print print) {
        // Read once, so that pause() and resume() go to the same Console; with no capture running
        // the printer is simply called.
        Console *c = capturing;
        if (c) c->pause();
        print();
        if (c) c->resume();
    }
    std::unique_ptr<::testing::TestEventListener> printer_;
};

// Puts the default result printer behind the wrapper, once per binary.
bool printer_kept_outside() {
    ::testing::TestEventListeners &all = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener *printer = all.Release(all.default_result_printer());
    // Release() gave up ownership of the printer; the wrapper now owns it and the listener list
    // owns the wrapper. Without a default printer nothing is added.
    if (printer) all.Append(new PrinterOutsideTheCapture(printer));
    return printer != nullptr;
}

}  // namespace

Console::Console() {
    // A static initializer runs once, so later consoles do not try to wrap the printer again.
    static const bool outside = printer_kept_outside();
    (void)outside;
    // Text still in the buffer was printed before the capture and must reach the old target before
    // the descriptor changes.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_fd_ = dup(fileno(stdout));
    dup2(fileno(file_), fileno(stdout));
    capturing = this;
}

void Console::pause() {
    std::fflush(stdout);
    // The flush above comes first, or captured text still buffered would end up on the real
    // output.
    dup2(saved_fd_, fileno(stdout));
}

void Console::resume() {
    std::fflush(stdout);
    dup2(fileno(file_), fileno(stdout));
}

Console::~Console() {
    // Cleared first, so the printer no longer tries to pause a console that is going away.
    if (capturing == this) capturing = nullptr;
    std::fflush(stdout);
    dup2(saved_fd_, fileno(stdout));
    close(saved_fd_);
    // GoogleTest prints a failure where it happens, into the capture: show
    // everything captured then, or the failure text would be lost.
    if (::testing::Test::HasFailure()) {
        // Starts at 0 and not at read_pos_, so text that take() has already returned is shown as
        // well.
        std::fseek(file_, 0, SEEK_SET);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) std::fwrite(buf, 1, n, stderr);
    }
    std::fclose(file_);
}

std::string Console::take() {
    std::fflush(stdout);
    std::fseek(file_, 0, SEEK_END);
    // The file is not truncated by a read, so the limit applies to all output since construction,
    // not just to the part since the last take().
    if (std::ftell(file_) > kLimit) {
        pause();
        std::fprintf(stderr, "console capture: more than %ld bytes printed, stopping\n", kLimit);
        std::abort();
    }
    std::string out;
    std::fseek(file_, read_pos_, SEEK_SET);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    read_pos_ = std::ftell(file_);
    // stdout's descriptor is a duplicate of this file's and shares its offset, so the position
    // must be at the end again or the next output could overwrite earlier text.
    std::fseek(file_, 0, SEEK_END);
    return out;
}

int32_t record_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    // Copies the bytes, so the entry stays valid after the caller reuses its buffer, and stores
    // them whatever result is returned.
    sent.push_back({ifindex, std::vector<uint8_t>(pkt, pkt + len), platform_now_ms()});
    return send_result;
}

namespace {

void record_shell(void *, void *, const char *text) { shell_lines.emplace_back(text); }

}  // namespace

void LibraryTest::SetUp() {
    // Comes before the counters and records are cleared, because deleting leftover instances makes
    // platform calls of its own.
    reset_library();
    platform_reset_calls();
    platform_tod_set(kEpoch, 0);
    platform_set_shell_sink(record_shell, nullptr);
    platform_set_dbgsh_result(0);
    sent.clear();
    send_result = 0;
    shell_lines.clear();
    // Discards what the reset may have printed, so a test's first take() starts with its own
    // output.
    console.take();
}

void LibraryTest::TearDown() {
    reset_library();
    platform_set_shell_sink(nullptr, nullptr);
    platform_tod_clear();
}

}  // namespace vt
