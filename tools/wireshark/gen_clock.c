/* The generator's time of day.  Defined in the executable, gettimeofday
 * comes before the C library's in the dynamic symbol lookup, so libvarize's
 * time stamps follow the reference platform's simulated time of day (start
 * time plus virtual clock) and the expected values are known exactly. */
#define _GNU_SOURCE
#include <sys/time.h>
#include <time.h>

#include "varize_platform.h"

int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
    (void)tz;
    if (platform_tod_active()) {
        uint32_t sec, usec;
        platform_tod_now(&sec, &usec);
        tv->tv_sec = (time_t)sec;
        tv->tv_usec = (suseconds_t)usec;
        return 0;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = (suseconds_t)(ts.tv_nsec / 1000);
    return 0;
}
