// Counts of the allocations made through the wrapped malloc/calloc and of
// the frees, in the white-box test binaries (the library's objects and the
// test code; not the C++ runtime, which is a separate shared object).
#ifndef VARIZE_TEST_WRAP_H
#define VARIZE_TEST_WRAP_H

#include <cstdint>

struct vt_allocation_counts {
    uint64_t mallocs;
    uint64_t frees;
};
extern "C" vt_allocation_counts vt_allocations;

namespace vt {
// Blocks allocated through the wrappers and not freed yet.
inline int64_t live_blocks() { return int64_t(vt_allocations.mallocs - vt_allocations.frees); }
}  // namespace vt

#endif
