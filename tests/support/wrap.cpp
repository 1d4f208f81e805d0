// Linked with -Wl,--wrap=malloc,--wrap=calloc,--wrap=gettimeofday,
// --wrap=localtime_r into the white-box test binaries: the library's
// allocations (the compiler may turn malloc + memset into calloc), its
// clock read and its time conversion can be made to fail, and its time of
// day follows the platform's virtual clock while one is set.
#include <sys/time.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "varize_platform.h"
#include "wrap.h"

extern "C" {
vt_allocation_counts vt_allocations;
}

// A 32-bit target with 64-bit time calls the C library's time functions
// by their 64-bit names; those are the ones to wrap there.
#if defined(__USE_TIME_BITS64) && defined(__TIMESIZE) && __TIMESIZE == 32
#define VT_GETTIMEOFDAY __gettimeofday64
#define VT_LOCALTIME_R __localtime64_r
#else
#define VT_GETTIMEOFDAY gettimeofday
#define VT_LOCALTIME_R localtime_r
#endif
#define VT_PASTE(a, b) a##b
#define VT_NAME(prefix, f) VT_PASTE(prefix, f)
#define VT_WRAP(f) VT_NAME(__wrap_, f)
#define VT_REAL(f) VT_NAME(__real_, f)

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *p);
void *__real_calloc(size_t n, size_t size);
struct tm *VT_REAL(VT_LOCALTIME_R)(const time_t *t, struct tm *out);
int VT_REAL(VT_GETTIMEOFDAY)(struct timeval *tv, void *tz);

void *__wrap_malloc(size_t size) {
    if (platform_fault_fires(PLATFORM_FAULT_MALLOC)) return nullptr;
    ++vt_allocations.mallocs;
    return __real_malloc(size);
}

void *__wrap_calloc(size_t n, size_t size) {
    if (platform_fault_fires(PLATFORM_FAULT_MALLOC)) return nullptr;
    ++vt_allocations.mallocs;
    return __real_calloc(n, size);
}

void __wrap_free(void *p) {
    if (p) ++vt_allocations.frees;
    __real_free(p);
}

struct tm *VT_WRAP(VT_LOCALTIME_R)(const time_t *t, struct tm *out) {
    if (platform_fault_fires(PLATFORM_FAULT_LOCALTIME)) return nullptr;
    return VT_REAL(VT_LOCALTIME_R)(t, out);
}

int VT_WRAP(VT_GETTIMEOFDAY)(struct timeval *tv, void *tz) {
    if (platform_fault_fires(PLATFORM_FAULT_TIME_OF_DAY)) {
        // As a 32-bit clock past 2038: an error, and a value the caller
        // must not use (here a pattern no clock gives, so that it shows).
        std::memset(tv, 0xA5, sizeof *tv);
        errno = EOVERFLOW;
        return -1;
    }
    if (!platform_tod_active()) return VT_REAL(VT_GETTIMEOFDAY)(tv, tz);
    uint32_t sec, usec;
    platform_tod_now(&sec, &usec);
    tv->tv_sec = time_t(sec);
    tv->tv_usec = suseconds_t(usec);
    return 0;
}
}
