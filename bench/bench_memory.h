// Memory per interface: what the library allocates for each SDP and SRP
// interface and what the reference platform adds for its table nodes and
// timers, measured on the heap.
#ifndef VARIZE_BENCH_MEMORY_H
#define VARIZE_BENCH_MEMORY_H

#include <cstdio>

namespace bench {

// Measures on a fresh heap (call it before anything else has added
// interfaces): the reference platform takes its nodes and timers from pools
// that grow 1024 blocks at a time and keep them.
void measure_memory();
void print_memory(std::FILE *out);

}  // namespace bench

#endif
