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
#include <vector>

#include "fuzz_common.h"
#include "wire_model.h"

namespace {

void hear_peer_on_1() {
    sdp_info peer = fuzz::sample_local();
    peer.tx_interval = 1000;
    std::strcpy(peer.serial_17, "the peer");
    const std::vector<uint8_t> hello = model::encode_sdp(peer, 1000);
    const fuzz::Packet pkt(hello.data(), hello.size());
    fuzz::world::deliver(pkt, 1);
}

}  // namespace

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
    world::advance(500);  // some state in flight: hellos sent, a request resent
    hear_peer_on_1();     // and a peer heard, its dead timer running
    {
        Packet pkt(data + 1, size - 1);
        world::deliver(pkt, ifindex, data[0] & 0x40 ? 7 : 0);
    }
    world::advance(uint64_t(world::longest_dead_interval()) + 1);
    world::end();
    return 0;
}
