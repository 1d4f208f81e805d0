/*
 * Orders instance records and bare keys by their leading index.
 */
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

}  // namespace proto
