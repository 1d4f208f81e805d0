/*
 * Writes the library's messages to standard output and, when sdp_state.dbg_log is set, a cut copy
 * to that debug ring. Errors, informational messages and formatted notices share one path that
 * formats the arguments once for each destination; console-only messages bypass it. The time
 * helpers read the clock and turn a time into text.
 */
#include "debug/report.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Ring forms are formatted within 127 bytes, NUL included, so what is
// stored always fits a ring entry whole.
constexpr size_t RING_TEXT_LIMIT = 127;

void to_ring(const char *prefix, const char *fmt, va_list ap) {
    sat_debug_ring *ring = sdp_state.dbg_log;
    if (!ring) return;
    char text[RING_TEXT_LIMIT];
    int n = std::snprintf(text, sizeof text, "%s", prefix);
    if (n < 0) n = 0;  // GCOVR_EXCL_BR_LINE: "%s" cannot fail
    // After "Err:" n is 4, which leaves 123 bytes: 122 characters and the NUL. A prefix must be
    // shorter than the buffer, because snprintf returns the uncut length and the subtraction would
    // wrap.
    std::vsnprintf(text + n, sizeof text - size_t(n), fmt, ap);
    sat_debug_log(ring, 0, text);
}

void write_both(const char *console_prefix, const char *ring_prefix, const char *fmt, va_list ap) {
    va_list ring_ap;
    // vprintf leaves ap indeterminate, so the ring's pass needs a copy taken before it.
    va_copy(ring_ap, ap);
    if (*console_prefix) std::fputs(console_prefix, stdout);  // even an empty one locks stdout
    std::vprintf(fmt, ap);
    to_ring(ring_prefix, fmt, ring_ap);
    va_end(ring_ap);
}

}  // namespace

void report_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_both("Err: ", "Err:", fmt, ap);
    va_end(ap);
}

void report_info(const char *fmt, ...) {
    if (!sdp_state.dbg_print) return;
    va_list ap;
    va_start(ap, fmt);
    write_both("", "", fmt, ap);
    va_end(ap);
}

void report_notice(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_both("", "", fmt, ap);
    va_end(ap);
}

void report_notice_text(const char *text) {
    // Not a format: a % in the text is printed as it stands.
    std::fputs(text, stdout);
    if (sat_debug_ring *ring = sdp_state.dbg_log) {
        char ring_text[RING_TEXT_LIMIT];  // cut as a formatted ring form is
        std::snprintf(ring_text, sizeof ring_text, "%s", text);
        sat_debug_log(ring, 0, ring_text);
    }
}

void report_console(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

char *format_time_text(char *date, char *text, uint32_t sec, uint32_t usec) {
    std::memset(date, 0, TIME_TEXT_LEN);
    std::memset(text, 0, TIME_TEXT_LEN);
    time_t t = time_t(sec);
    struct tm tm_buf;
    if (localtime_r(&t, &tm_buf)) std::strftime(date, TIME_TEXT_LEN, "%m/%d/%Y %H:%M:%S", &tm_buf);
    else std::snprintf(date, TIME_TEXT_LEN, "%lu", static_cast<unsigned long>(sec));
    // At most 19 characters of date, a dot and 10 digits: 30 and the NUL fit. A usec of 42 gives
    // ".42".
    std::snprintf(text, TIME_TEXT_LEN, "%s.%lu", date, static_cast<unsigned long>(usec));
    return text;
}

sat_timeval current_time_of_day() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return sat_timeval{0, 0};
    return sat_timeval{uint32_t(tv.tv_sec), uint32_t(tv.tv_usec)};
}
