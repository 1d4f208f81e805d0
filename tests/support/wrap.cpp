// Linked with -Wl,--wrap=malloc,--wrap=gettimeofday into the white-box test
// binaries: the library's allocations can be made to fail, and its time of
// day follows the platform's virtual clock while one is set.
#include <sys/time.h>

#include <cstddef>

#include "varize_platform.h"

extern "C" {
void *__real_malloc(size_t size);
int __real_gettimeofday(struct timeval *tv, void *tz);

void *__wrap_malloc(size_t size) {
    if (platform_fault_fires(PLATFORM_FAULT_MALLOC)) return nullptr;
    return __real_malloc(size);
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
