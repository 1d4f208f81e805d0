#include "bench_memory.h"

#include <malloc.h>

#include <cstring>
#include <vector>

#include "bench.h"
#include "proto/wire.h"
#include "sdp/sdp_internal.h"
#include "srp/srp_internal.h"

namespace bench {
namespace {

constexpr uint32_t kInterfaces = 16384;  // whole pool chunks
constexpr uint32_t kFirst = 0x20000;

size_t heap_in_use() { return mallinfo2().uordblks; }

// Heap bytes of one block of the library's, its allocator header included.
size_t block_bytes(void *block) { return malloc_usable_size(block) + sizeof(size_t); }

struct Step {
    const char *what;
    double library_bytes;  // what the library asked for
    double library_heap;   // the heap that took
    double platform_heap;  // everything else the step put on the heap
};

void print_step(std::FILE *out, const Step &s) {
    std::fprintf(out, "%-44s %9.0f %9.0f %12.0f\n", s.what, s.library_bytes, s.library_heap,
                 s.platform_heap);
}

Step steps[4];

// Heap bytes per interface that step puts on the heap for the interfaces
// [kInterfaces, 2 kInterfaces): the first kInterfaces use up whatever the
// pools held before, so the second ones grow every pool by whole chunks.
template <typename Step>
double per_interface(Step step) {
    for (uint32_t i = 0; i < kInterfaces; ++i) step(kFirst + i);
    const size_t before = heap_in_use();
    for (uint32_t i = kInterfaces; i < 2 * kInterfaces; ++i) step(kFirst + i);
    return double(heap_in_use() - before) / kInterfaces;
}

}  // namespace

void measure_memory() {
    std::vector<uint8_t> pkt = built_hello(false);
    wire::put32(&pkt[4], SDP_MAX_TX_INTERVAL);
    const double instance_heap = double(block_bytes(sdp_if_add(1, nullptr)));
    const double added = per_interface([](uint32_t i) { sdp_if_add(i, nullptr); });
    const double enabled = per_interface([](uint32_t i) { sdp_if_update(i, 1); });
    const double heard = per_interface([&](uint32_t i) { sdp_rx_pkt(pkt.data(), i); });
    srp_init([](uint32_t, srp_msg *) { return 0; }, send_nothing, nullptr);
    srp_if_add(1, 0, 1000);
    const double srp_heap = double(block_bytes(srp_inst_find(1)));
    const double srp_added = per_interface([](uint32_t i) { srp_if_add(i, 0, 1000); });
    reset_library();

    steps[0] = {"SDP interface added (instance, table node)", double(sizeof(sdp_inst)),
                instance_heap, added - instance_heap};
    steps[1] = {"  enabled: transmit timer", 0, 0, enabled};
    steps[2] = {"  first hello: dead timer", 0, 0, heard};
    steps[3] = {"SRP interface added (instance, node, timer)", double(sizeof(srp_inst)), srp_heap,
                srp_added - srp_heap};
}

void print_memory(std::FILE *out) {
    std::fprintf(out, "\n%-44s %9s %9s %12s\n", "memory per interface (bytes)", "library",
                 "its heap", "ref platform");
    for (const Step &s : steps) print_step(out, s);
}

}  // namespace bench
