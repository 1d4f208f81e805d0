/*
 * Injects one failure per fault: arming stores a count, each firing check uses one up, and the
 * check that reaches zero reports the failure.
 */
#include <array>

#include "varize_platform.h"

namespace {
std::array<uint32_t, PLATFORM_FAULT_COUNT> countdown{};  // 0: armed off
}

extern "C" {

void platform_fail_nth(platform_fault fault, uint32_t nth) {
    if (fault < PLATFORM_FAULT_COUNT) countdown[fault] = nth;
}

void platform_fail_next(platform_fault fault) { platform_fail_nth(fault, 1); }

int platform_fault_pending(platform_fault fault) {
    // Peeks without using up a count.
    return fault < PLATFORM_FAULT_COUNT && countdown[fault] != 0;
}

int platform_fault_fires(platform_fault fault) {
    if (fault >= PLATFORM_FAULT_COUNT || countdown[fault] == 0) return 0;
    // Armed with 3, successive calls return 0, 0, 1, then 0 until rearmed.
    return --countdown[fault] == 0;
}

void platform_clear_faults(void) { countdown.fill(0); }

}  // extern "C"
