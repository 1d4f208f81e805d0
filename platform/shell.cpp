// Debug shell print functions and the time of day of the reference host.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "varize_platform.h"

namespace {

// Formats shell output and passes it to the installed sink, or to stdout when there is none, and
// keeps a settable clock. Both print functions go through vformat and emit; dbgsh_print has no
// context to pass and returns a presettable result. The clock adds platform_now_ms to the time
// that was set.
platform_sink_fn shell_sink = nullptr;
void *shell_user = nullptr;
int dbgsh_result = 0;

bool tod_active = false;
uint32_t tod_sec = 0, tod_usec = 0;

// Nothing thrown may reach the library through these C functions: a text
// that cannot be allocated is lost.
std::string vformat(const char *fmt, va_list ap) noexcept {
    // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    try {
        std::string out(n > 0 ? size_t(n) : 0, '\0');
        // The extra byte is for the terminator, which lands on the string's own.
        if (n > 0) std::vsnprintf(&out[0], size_t(n) + 1, fmt, ap);
        return out;
    } catch (...) {
        return std::string();
    }
}

void emit(void *ctx, const std::string &text) {
    if (shell_sink) shell_sink(shell_user, ctx, text.c_str());
    else std::fputs(text.c_str(), stdout);
}

}  // namespace

extern "C" {

int cmd_prt(void *ctx, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    emit(ctx, text);
    return 0;
}

int dbgsh_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    emit(nullptr, text);
    return dbgsh_result;
}

void platform_set_shell_sink(platform_sink_fn sink, void *user) {
    shell_sink = sink;
    shell_user = user;
}

void platform_set_dbgsh_result(int result) { dbgsh_result = result; }

void platform_tod_set(uint32_t sec, uint32_t usec) {
    tod_active = true;
    tod_sec = sec;
    tod_usec = usec;
}

void platform_tod_clear(void) { tod_active = false; }
int platform_tod_active(void) { return tod_active; }

void platform_tod_now(uint32_t *sec, uint32_t *usec) {
    // Whole seconds carry over: with tod_usec 999000 and 5 ms, us is 1004000, giving one second
    // more and 4000 microseconds.
    uint64_t us = uint64_t(tod_usec) + platform_now_ms() * 1000;
    *sec = tod_sec + uint32_t(us / 1000000);
    *usec = uint32_t(us % 1000000);
}

}  // extern "C"
