#include "proto/instances.h"

#include <cstring>

namespace proto {

int instance_cmp(const void *a, const void *b) {
    if (!a) return -1;
    if (!b) return 1;
    uint32_t ka, kb;
    std::memcpy(&ka, a, sizeof ka);
    std::memcpy(&kb, b, sizeof kb);
    // Compared, not subtracted: 0 minus 0xFFFFFFFF would wrap to 1.
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int start_timer(host_timer *&timer, uint32_t period, host_timer_cb callback, void *arg,
                const char *stage, const TimerMessages &messages) {
    if (!timer) {
        timer = timer_new(period, 1, callback, arg);
        if (!timer) {
            report_error(messages.create_failed, stage);
            return VARIZE_ENOMEM;
        }
    } else {
        timer_stop(timer);
    }
    const int started = timer_start(timer);
    if (started == 1) return 0;
    report_error(messages.start_failed, stage);
    // A failure answered with 0 must not read as success.  The reference
    // platform answers 0; a host's service may answer an error number.
    return started != 0 ? started : VARIZE_EINVAL;  // GCOVR_EXCL_BR_LINE
}

}  // namespace proto
