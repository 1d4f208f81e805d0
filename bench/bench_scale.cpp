// How the per-hello cost grows with the number of interfaces, and the
// reference timer service with many running timers.
#include <cstring>

#include "bench.h"
#include "sdp/sdp_internal.h"
#include "sdp/wire.h"

namespace {

std::vector<uint8_t> slow_hello() {
    std::vector<uint8_t> pkt = bench::built_hello(false);
    wire::put32(&pkt[4], SDP_MAX_TX_INTERVAL);
    return pkt;
}

void add_interfaces(uint32_t n) {
    bench::reset_library();
    for (uint32_t i = 0; i < n; ++i) {
        sdp_if_add(0x10000 + i * 7, nullptr);
        sdp_if_update(0x10000 + i * 7, 1);
    }
}

void lookup(benchmark::State &state) {
    uint32_t n = uint32_t(state.range(0));
    add_interfaces(n);
    uint32_t target = 0x10000 + (n / 2) * 7;
    for (auto _ : state) benchmark::DoNotOptimize(sdp_inst_find(target));
    bench::reset_library();
}

void hello(benchmark::State &state) {
    uint32_t n = uint32_t(state.range(0));
    uint32_t target = 0x10000 + (n / 2) * 7;
    std::vector<uint8_t> pkt = slow_hello();
    add_interfaces(n);
    sdp_rx_pkt(pkt.data(), target);
    for (auto _ : state) benchmark::DoNotOptimize(sdp_rx_pkt(pkt.data(), target));
    bench::reset_library();
}

int noop(void *) { return 0; }

// 65 536 running timers, one expiring every millisecond.
struct ManyTimers {
    static constexpr uint32_t kCount = 65536;
    std::vector<host_timer *> timers;
    ManyTimers() {
        platform_reset_timers();
        for (uint32_t i = 0; i < kCount; ++i) {
            timers.push_back(timer_new(kCount, 1, noop, nullptr));
            timer_start(timers.back());
            platform_advance(1);
        }
    }
    ~ManyTimers() { platform_reset_timers(); }
};

void timer_restart_one(benchmark::State &state) {
    ManyTimers many;
    uint32_t i = 0;
    for (auto _ : state) timer_restart(many.timers[i++ % ManyTimers::kCount], ManyTimers::kCount);
}

void timer_one_expiry(benchmark::State &state) {
    ManyTimers many;
    for (auto _ : state) platform_advance(1);
}

}  // namespace

BENCHMARK(lookup)->Name("sdp_inst_find, interfaces")->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(hello)->Name("accepted hello, interfaces")->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(timer_restart_one)->Name("timer_restart among 65536 running/op");
BENCHMARK(timer_one_expiry)->Name("one expiry among 65536 running/op");
