// Shared helpers of the benchmark rows.
//
// A paired row times a library operation against its floor: the least
// work the operation must do, written out plainly in the benchmark.  This
// machine runs at two speeds and may switch between them at any moment, so
// the two are never timed in separate runs: each round times one short
// batch of the operation and one of the floor, back to back (the order
// swapped every round), and the row reports the median of the rounds'
// ratios beside the median times.  bench_main prints the table.
#ifndef VARIZE_BENCH_H
#define VARIZE_BENCH_H

#include <benchmark/benchmark.h>

#include <chrono>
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

// Whether two SDP or SRP packets are the same bytes: header (its interval
// field only when with_interval) and TLVs, the values of time-stamp TLVs
// aside (two builds read the clock at different moments).
bool same_packet(const uint8_t *a, const uint8_t *b, bool with_interval);

// Calls per timed batch and rounds per paired row: a batch lasts a few
// microseconds, far less than the machine stays in one speed state.
constexpr int kBatch = 32;
constexpr int kRounds = 4000;

// Per-call time of one batch in nanoseconds.
template <typename F>
double time_batch(F &&call) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (int i = 0; i < kBatch; ++i) call();
    const auto end = clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kBatch;
}

// Sets the counters the table reads: op_ns, floor_ns (medians), ratio
// (median of the rounds' ratios), ratio_p10, ratio_p90.
void report_pair(benchmark::State &state, const std::vector<double> &op,
                 const std::vector<double> &floor);

// Row: default-constructible (set-up), destructible (tear-down), with
// op() and floor() each doing one call's work, and same_result(): after
// one op() and one floor(), whether the floor produced what the library
// did (the record kept, the bytes sent).  A floor that does less than the
// operation is no floor: such a row is not timed.
template <typename Row>
void paired(benchmark::State &state) {
    Row row;
    row.op();
    row.floor();
    if (!row.same_result()) {
        state.SkipWithError("the floor's result differs from the operation's");
        for (auto _ : state) {}
        return;
    }
    std::vector<double> op, floor;
    op.reserve(kRounds);
    floor.reserve(kRounds);
    for (auto _ : state) {
        if (op.size() % 2 == 0) {
            op.push_back(time_batch([&] { row.op(); }));
            floor.push_back(time_batch([&] { row.floor(); }));
        } else {
            floor.push_back(time_batch([&] { row.floor(); }));
            op.push_back(time_batch([&] { row.op(); }));
        }
    }
    report_pair(state, op, floor);
}

// The median and a quantile of a copy of v.
double quantile(std::vector<double> v, double q);

}  // namespace bench

#define VARIZE_PAIRED_ROW(Row, name)                                                             \
    static benchmark::internal::Benchmark *BENCHMARK_PRIVATE_NAME(paired_row) [[maybe_unused]] = \
        benchmark::RegisterBenchmark(name, bench::paired<Row>)->Iterations(bench::kRounds)

#endif
