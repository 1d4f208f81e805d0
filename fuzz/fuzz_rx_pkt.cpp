// One received packet, on a library with a few SDP and SRP interfaces, then
// time runs past every dead interval.  The first input byte picks the
// receiving interface (low 6 bits), whether the SRP handler refuses the
// message (bit 6) and the traces (top bit); the rest is the packet, in a
// block of exactly its declared length.
//
// Checked (see world.h): the verdict and the record against the harness's
// own decoder, for SDP and SRP, down to the stored peer or message and the
// counters; nothing at all changes around a refused packet; the dead timer
// fires when due and its timeout is handled; no timer is left at the end.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::set_target_name("fuzz_rx_pkt");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    using namespace fuzz;
    const uint32_t ifindex = interface_of(data[0] & 0x3f);
    world::begin(data[0] & 0x80 ? 3 : 0);
    build_interfaces();
    {
        Packet pkt(data + 1, size - 1);
        world::deliver(pkt, ifindex, data[0] & 0x40 ? 7 : 0);
    }
    world::advance(uint64_t(world::longest_dead_interval()) + 1);
    world::end();
    return 0;
}
