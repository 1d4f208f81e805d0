/* The time of day of this program.  libvarize reads the time of day with
 * gettimeofday (packet time stamps, warnings, the timeout notice, the debug
 * ring).  Defining gettimeofday here puts it in the executable's dynamic
 * symbol table ahead of the C library's, so the library's calls land here.
 * While the reference platform's simulated time of day is set
 * (platform_tod_set), it answers with that start time plus the virtual
 * clock; otherwise with the real time. */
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
