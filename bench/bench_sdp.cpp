// SDP rows: transmit of the two packet sizes, an accepted hello and a
// refused one, each against the floor of bench/floor_sdp.cpp.
#include <cstring>
#include <memory>

#include "bench.h"
#include "floor_sdp.h"
#include "floor_wire.h"
#include "proto/wire.h"
#include "sdp/sdp_internal.h"

namespace {

constexpr uint32_t kIf = 0x900;

// The floor's share of the link state and the counters.
struct FloorCounts {
    uint32_t state = SDP_STATE_CONNECTED, count = 0, total = 0;
    void add() {
        benchmark::DoNotOptimize(state);
        ++count;
        ++total;
    }
};

// sdp_tx against: one clock read, the header and every TLV written once
// from the local record, send_pkt, the counters.
template <bool Fcot>
struct Transmit {
    sdp_inst *inst;
    sdp_info local;
    uint8_t out[SDP_MAX_PKT_LEN];
    FloorCounts counts;
    Transmit() {
        bench::reset_library();
        inst = sdp_if_add(kIf, nullptr);
        inst->local.fcot_valid = Fcot;
        local = inst->local;
    }
    ~Transmit() { bench::reset_library(); }
    void op() { benchmark::DoNotOptimize(sdp_tx(inst)); }
    bool same_result() const { return bench::same_packet(sdp_send_buf, out, true); }
    void floor() {
        const uint32_t len = floor_sdp::encode(&local, inst->tx_interval, out);
        benchmark::DoNotOptimize(sdp_state.send_pkt(kIf, out, len));
        counts.add();
        benchmark::ClobberMemory();
    }
};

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

// An accepted hello on an enabled interface (its dead timer restarted each
// time) against: clear the working record, decode the 22 TLVs into it, one
// clock read for the time-stamp checks, the handler, the copy into peer.
struct Accepted {
    std::vector<uint8_t> pkt = hello_for_rx();
    // On the heap, as the library's peer record is.
    std::unique_ptr<sdp_info> kept = std::make_unique<sdp_info>();
    sdp_info &peer = *kept;
    FloorCounts counts;
    Accepted() {
        rx_setup();
        sdp_rx_pkt(pkt.data(), kIf);  // creates the dead timer
    }
    ~Accepted() { bench::reset_library(); }
    void op() { benchmark::DoNotOptimize(sdp_rx_pkt(pkt.data(), kIf)); }
    bool same_result() const {
        return std::memcmp(&sdp_inst_find(kIf)->peer, &peer, sizeof peer) == 0;
    }
    void floor() {
        sdp_info working;
        floor_wire::clear(&working, sizeof working);
        if (floor_sdp::decode(pkt.data(), kIf, &working)) floor_sdp::accept(&working, &peer);
        counts.add();
        benchmark::ClobberMemory();
    }
};

// The last TLV (a 68-byte text) claims 67 bytes: its pre-processor refuses
// it after the other 21 have been decoded.  Both sides owe the console the
// same three messages.
struct Refused {
    std::vector<uint8_t> pkt = hello_for_rx();
    Refused() {
        wire::put16(&pkt[pkt.size() - 68 + 2], 67);
        rx_setup();
    }
    ~Refused() { bench::reset_library(); }
    void op() { benchmark::DoNotOptimize(sdp_rx_pkt(pkt.data(), kIf)); }
    // Neither keeps anything of a refused packet; both print the same lines.
    bool same_result() const { return sdp_inst_find(kIf)->rx_count == 0; }
    void floor() {
        sdp_info working;
        floor_wire::clear(&working, sizeof working);
        benchmark::DoNotOptimize(floor_sdp::decode(pkt.data(), kIf, &working));
        benchmark::ClobberMemory();
    }
};

}  // namespace

VARIZE_PAIRED_ROW(Transmit<false>, "sdp_tx 612 bytes");
VARIZE_PAIRED_ROW(Transmit<true>, "sdp_tx 1036 bytes");
VARIZE_PAIRED_ROW(Accepted, "sdp_rx_pkt accepted 612-byte hello");
VARIZE_PAIRED_ROW(Refused, "sdp_rx_pkt refused (bad last TLV)");
