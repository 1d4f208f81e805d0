// SDP rows: transmit of the two packet sizes, an accepted hello and a
// refused one.
#include <array>
#include <cstdio>
#include <cstring>

#include "bench.h"
#include "sdp/sdp_internal.h"
#include "sdp/wire.h"

namespace {

constexpr uint32_t kIf = 0x900;

// Value bytes of a hello: the packet minus its header and TLV headers.
size_t value_bytes(const std::vector<uint8_t> &pkt) {
    size_t tlvs = 0;
    for (size_t at = SDP_HDR_LEN; at + 4 <= pkt.size(); at += wire::get16(&pkt[at + 2])) ++tlvs;
    return pkt.size() - SDP_HDR_LEN - 4 * tlvs;
}

void tx_op(benchmark::State &state, bool fcot) {
    bench::reset_library();
    sdp_inst *inst = sdp_if_add(kIf, nullptr);
    inst->local.fcot_valid = fcot;
    for (auto _ : state) benchmark::DoNotOptimize(sdp_tx(inst));
    bench::reset_library();
}

void tx_baseline(benchmark::State &state, bool fcot) {
    // Read the record's values once, write the whole packet once, one clock read.
    static sdp_info record;
    static std::array<uint8_t, SDP_MAX_PKT_LEN> out;
    size_t len = fcot ? SDP_PKT_LEN_FCOT : SDP_PKT_LEN;
    for (auto _ : state) {
        bench::read_clock();
        std::memcpy(out.data(), &record, len < sizeof record ? len : sizeof record);
        if (len > sizeof record) std::memset(out.data() + sizeof record, 0, len - sizeof record);
        benchmark::ClobberMemory();
    }
}

// A hello as sent by the library, advertising the largest interval so that
// re-feeding the same packet never trips the time-stamp warnings.
std::vector<uint8_t> hello_for_rx() {
    std::vector<uint8_t> pkt = bench::built_hello(false);
    wire::put32(&pkt[4], SDP_MAX_TX_INTERVAL);
    return pkt;
}

void rx_setup() {
    bench::reset_library();
    sdp_if_add(kIf, nullptr);
    sdp_if_update(kIf, 1);
}

void rx_accepted_op(benchmark::State &state) {
    std::vector<uint8_t> pkt = hello_for_rx();
    rx_setup();
    sdp_rx_pkt(pkt.data(), kIf);  // creates the dead timer
    for (auto _ : state) benchmark::DoNotOptimize(sdp_rx_pkt(pkt.data(), kIf));
    bench::reset_library();
}

void rx_baseline(benchmark::State &state, bool accepted) {
    std::vector<uint8_t> pkt = hello_for_rx();
    size_t values = value_bytes(pkt);
    static sdp_info working, peer;
    for (auto _ : state) {
        std::memset(&working, 0, sizeof working);
        std::memcpy(&working, pkt.data() + SDP_HDR_LEN, values);
        if (accepted) {
            std::memcpy(&peer, &working, sizeof peer);
            bench::read_clock();
        } else {
            // A refused packet owes the console its three messages.
            std::printf("Err: sdp_pre_proc_serial: Invalid Tlv length. type=%d, length=%d\n", 17, 67);
            std::printf("Err: sdp_rx_process: Error processing the packet\n");
            std::printf("Err: sdp_rx: Failed to process packet on if(%x)\n", kIf);
        }
        benchmark::ClobberMemory();
    }
}

void rx_refused_op(benchmark::State &state) {
    std::vector<uint8_t> pkt = hello_for_rx();
    // The last TLV (a 68-byte text) claims 67 bytes: its pre-processor refuses it.
    wire::put16(&pkt[pkt.size() - 68 + 2], 67);
    rx_setup();
    for (auto _ : state) benchmark::DoNotOptimize(sdp_rx_pkt(pkt.data(), kIf));
    bench::reset_library();
}

}  // namespace

BENCHMARK_CAPTURE(tx_op, fcot0, false)->Name("sdp_tx 612 bytes/op");
BENCHMARK_CAPTURE(tx_baseline, fcot0, false)->Name("sdp_tx 612 bytes/baseline");
BENCHMARK_CAPTURE(tx_op, fcot1, true)->Name("sdp_tx 1036 bytes/op");
BENCHMARK_CAPTURE(tx_baseline, fcot1, true)->Name("sdp_tx 1036 bytes/baseline");
BENCHMARK(rx_accepted_op)->Name("sdp_rx_pkt accepted 612-byte hello/op");
BENCHMARK_CAPTURE(rx_baseline, accepted, true)->Name("sdp_rx_pkt accepted 612-byte hello/baseline");
BENCHMARK(rx_refused_op)->Name("sdp_rx_pkt refused (bad last TLV)/op");
BENCHMARK_CAPTURE(rx_baseline, refused, false)->Name("sdp_rx_pkt refused (bad last TLV)/baseline");
