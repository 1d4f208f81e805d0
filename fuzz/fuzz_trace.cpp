// The SDP and SRP packet traces on any packet, with both debug flags on
// and a ring set, so every line goes to the console and the ring.
//
// Beyond "no crash": the packet is left as it was, and the ring stays
// well formed (its index in range, every message NUL-terminated).
#include <vector>

#include "fuzz_common.h"
#include "sdp/sdp_internal.h"
#include "srp/srp_internal.h"

namespace {

constexpr uint32_t kRingEntries = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::set_target_name("fuzz_trace");
    sdp_state.dbg_log = sat_debug_init(kRingEntries);
    sdp_state.dbg_print = 1;
    sdp_state.dbg_pkt_dump = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzz::Packet pkt(data, size);
    const std::vector<uint8_t> before(pkt.bytes(), pkt.bytes() + pkt.len());

    sdp_pkt_dump(pkt.bytes());
    srp_pkt_dump(pkt.bytes());

    if (std::memcmp(before.data(), pkt.bytes(), pkt.len()) != 0)
        fuzz::fail("a trace wrote into the packet");
    const sat_debug_ring *ring = sdp_state.dbg_log;
    if (ring->num_entries != kRingEntries || ring->next_idx >= kRingEntries)
        fuzz::fail("ring index out of range");
    for (uint32_t i = 0; i < kRingEntries; ++i)
        if (!std::memchr(ring->entries[i].msg, '\0', SAT_DEBUG_MSG_LEN))
            fuzz::fail("ring message without its NUL");
    return 0;
}
