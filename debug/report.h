// The library's one reporting module.
//
// Errors: the console always gets "Err: " + text, the debug ring (when
// sdp_state.dbg_log is set) gets "Err:" + text formatted within 127 bytes.
// The text passed here is what follows the prefix, e.g.
//   report_error("%s: failed to create avl tree\n", stage::sdp_init);
// Informational messages go to the console and the ring only while
// sdp_state.dbg_print is set; notices are informational messages that are
// written whatever dbg_print says.  The path database writes to the
// console only, always (report_console).
//
// A message's stage is one of the names in debug/stages.h.
#ifndef VARIZE_DEBUG_REPORT_H
#define VARIZE_DEBUG_REPORT_H

#include <cstdint>

#include "varize.h"

#if defined(__GNUC__)
#define VARIZE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VARIZE_PRINTF(f, a)
#endif

void report_error(const char *fmt, ...) VARIZE_PRINTF(1, 2);
void report_info(const char *fmt, ...) VARIZE_PRINTF(1, 2);
void report_notice(const char *fmt, ...) VARIZE_PRINTF(1, 2);
void report_console(const char *fmt, ...) VARIZE_PRINTF(1, 2);
// A notice that is a fixed line: the same as report_notice("%s", text),
// without the formatting.
void report_notice_text(const char *text);

// Whether informational messages are written now.  report_info tests it
// itself; a per-packet path tests it first, so that a clear dbg_print costs
// one load there instead of a variadic call.
inline bool info_on() { return sdp_state.dbg_print != 0; }

// Room for a time text: "%m/%d/%Y %H:%M:%S" and ".<usec>" stay below 32.
constexpr int TIME_TEXT_LEN = 32;

// Formats sec as local time ("%m/%d/%Y %H:%M:%S") into date, then
// "<date>.<usec>" (no leading zeros) into text, both of TIME_TEXT_LEN and
// cleared first.  A time that localtime cannot convert is written as its
// number of seconds.  Returns text.
char *format_time_text(char *date, char *text, uint32_t sec, uint32_t usec);

// The time of day as two 32-bit words; 0.0 when the clock cannot be read
// (a failed read leaves its value unwritten, so nothing of it is used).
sat_timeval current_time_of_day();

#endif
