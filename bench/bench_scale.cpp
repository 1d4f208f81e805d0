// How the per-hello cost grows with the number of interfaces, hellos on
// cold interfaces, and the reference timer service with many running
// timers.
#include <algorithm>
#include <cstring>
#include <random>

#include "bench.h"
#include "floor_sdp.h"
#include "floor_wire.h"
#include "proto/wire.h"
#include "sdp/sdp_internal.h"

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

// Hellos on 65 536 enabled interfaces, each on the next interface of a
// random order, so each lands on an instance (its tree path, record and
// timer) that has left the caches long ago.  Three streams alternate in
// short batches, each in a random order of its own: the whole hello; the
// reference platform's part alone (the table lookup and the dead timer's
// restart); and the cold floor, the hot floor's work with the peer record
// of a cold interface and those two services.  The whole hello is timed
// against the cold floor; the library's part is the whole minus the
// platform's.
struct ColdHellos {
    static constexpr uint32_t kCount = 65536;
    static constexpr uint32_t kFirst = 0x100000;
    std::vector<uint8_t> pkt = slow_hello();
    std::vector<uint32_t> order[3];
    std::vector<sdp_info> floor_peers = std::vector<sdp_info>(kCount);
    size_t at[3] = {0, 0, 0};
    ColdHellos() {
        bench::reset_library();
        std::mt19937 random(18);
        for (auto &o : order) {
            for (uint32_t i = 0; i < kCount; ++i) o.push_back(i);
            std::shuffle(o.begin(), o.end(), random);
        }
        for (uint32_t i = 0; i < kCount; ++i) {
            sdp_if_add(kFirst + i, nullptr);
            sdp_if_update(kFirst + i, 1);
            sdp_rx_pkt(pkt.data(), kFirst + i);  // creates its dead timer
            // The floor's peer records get their first hello too: a record
            // that never had one warns of a lost packet at every call.
            sdp_info working;
            floor_wire::clear(&working, sizeof working);
            if (floor_sdp::decode(pkt.data(), kFirst, &working))
                floor_sdp::accept(&working, &floor_peers[i]);
        }
    }
    ~ColdHellos() { bench::reset_library(); }
    uint32_t next(int stream) {
        const uint32_t i = order[stream][at[stream]];
        at[stream] = (at[stream] + 1) % kCount;
        return i;
    }
    void whole() { benchmark::DoNotOptimize(sdp_rx_pkt(pkt.data(), kFirst + next(0))); }
    void platform() {
        uint32_t key = kFirst + next(1);
        auto *inst = static_cast<sdp_inst *>(avl_find(sdp_state.inst_tree, &key));
        timer_restart(inst->dead_timer, inst->dead_interval);
    }
    // The hot floor's work with the peer record of a cold interface, and
    // the two host services every hello needs on it: its lookup and its dead
    // timer's restart.
    void floor() {
        const uint32_t i = next(2), key = kFirst + i;
        auto *inst = static_cast<sdp_inst *>(avl_find(sdp_state.inst_tree, &key));
        sdp_info working;
        floor_wire::clear(&working, sizeof working);
        if (floor_sdp::decode(pkt.data(), key, &working)) {
            floor_sdp::accept(&working, &floor_peers[i]);
            timer_restart(inst->dead_timer, inst->dead_interval);
        }
        benchmark::ClobberMemory();
    }
};

void cold_hellos(benchmark::State &state) {
    ColdHellos cold;
    std::vector<double> whole, platform, floor;
    for (auto _ : state) {
        whole.push_back(bench::time_batch([&] { cold.whole(); }));
        platform.push_back(bench::time_batch([&] { cold.platform(); }));
        floor.push_back(bench::time_batch([&] { cold.floor(); }));
    }
    state.counters["whole_ns"] = bench::quantile(whole, 0.5);
    state.counters["platform_ns"] = bench::quantile(platform, 0.5);
    state.counters["floor_ns"] = bench::quantile(floor, 0.5);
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
BENCHMARK(cold_hellos)->Name("cold hello, 65536 interfaces in random order")->Iterations(1000);
BENCHMARK(timer_restart_one)->Name("timer_restart among 65536 running");
BENCHMARK(timer_one_expiry)->Name("one expiry among 65536 running");
