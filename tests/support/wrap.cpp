// Linked with -Wl,--wrap=malloc,--wrap=calloc,--wrap=gettimeofday,
// --wrap=localtime_r into the white-box test binaries: the library's
// allocations (the compiler may turn malloc + memset into calloc) and its
// time conversion can be made to fail, and its time of day follows the
// platform's virtual clock while one is set.
#include <sys/time.h>

#include <cstddef>
#include <ctime>

#include "varize_platform.h"
#include "wrap.h"

extern "C" {
vt_allocation_counts vt_allocations;
}

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *p);
void *__real_calloc(size_t n, size_t size);
struct tm *__real_localtime_r(const time_t *t, struct tm *out);
int __real_gettimeofday(struct timeval *tv, void *tz);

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

struct tm *__wrap_localtime_r(const time_t *t, struct tm *out) {
    if (platform_fault_fires(PLATFORM_FAULT_LOCALTIME)) return nullptr;
    return __real_localtime_r(t, out);
}

int __wrap_gettimeofday(struct timeval *tv, void *tz) {
    if (!platform_tod_active()) return __real_gettimeofday(tv, tz);
    uint32_t sec, usec;
    platform_tod_now(&sec, &usec);
    tv->tv_sec = time_t(sec);
    tv->tv_usec = suseconds_t(usec);
    return 0;
}
}
