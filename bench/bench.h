// Shared helpers of the benchmark rows.  A row is a pair of benchmarks
// named "<row>/op" and "<row>/baseline"; bench_main prints their ratio.
#ifndef VARIZE_BENCH_H
#define VARIZE_BENCH_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "varize.h"
#include "varize_platform.h"

namespace bench {

int32_t send_nothing(uint32_t, const uint8_t *, uint32_t);
int handle_nothing(sdp_info *, sdp_info *);

// A fresh library with one SDP module set up, no debug output.
void reset_library();

// The bytes sdp_tx builds for an instance with the default record.
std::vector<uint8_t> built_hello(bool with_fcot);

// One clock read of the kind every hello needs.
void read_clock();

}  // namespace bench

#endif
