/*
 * Puts the library into a known state, takes a hello from it and compares packets. reset_library
 * ends with sdp_init and callbacks that do nothing. built_hello then swaps in a sender that copies
 * the packet, and resets again afterwards so that later sends no longer land in the captured
 * buffer. same_packet walks two packets together by the TLV lengths of the first.
 */
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "proto/header.h"
#include "proto/wire.h"
#include "sdp/sdp_internal.h"
#include "testkit.h"

namespace bench {

int32_t send_nothing(uint32_t, const uint8_t *, uint32_t) { return 0; }
int handle_nothing(sdp_info *, sdp_info *) { return 0; }

void reset_library() {
    vt::reset_library();
    sdp_cfg cfg{};
    cfg.u64_4 = 0x0102030405060708ull;
    std::strcpy(cfg.serial_17, "SAT-0001");
    std::strcpy(cfg.serial_14, "CARD-0001");
    sdp_init(&cfg, handle_nothing, send_nothing, nullptr);
}

namespace {
std::vector<uint8_t> captured;
int32_t capture(uint32_t, const uint8_t *pkt, uint32_t len) {
    captured.assign(pkt, pkt + len);
    return 0;
}
}  // namespace

std::vector<uint8_t> built_hello(bool with_fcot) {
    reset_library();
    sdp_state.send_pkt = capture;
    sdp_info info{};
    sdp_inst *inst = sdp_if_add(0x900, nullptr);
    info = inst->local;
    info.fcot_valid = with_fcot;
    sdp_inst_update(0x900, &info);
    sdp_tx(inst);
    std::vector<uint8_t> out = captured;
    reset_library();
    return out;
}

bool same_packet(const uint8_t *a, const uint8_t *b, bool with_interval) {
    const unsigned len = proto::header_length(a);
    if (len != proto::header_length(b) || std::memcmp(a, b, 4) != 0) return false;
    if (with_interval && std::memcmp(a + 4, b + 4, 4) != 0) return false;
    for (unsigned at = SDP_HDR_LEN; at < len;) {
        const unsigned tlv_len = wire::get16(a + at + 2);
        const bool stamp = wire::get16(a + at) == SDP_TLV_TIMESTAMP;
        // A length below 4 would not carry the walk past the TLV's own header, and a length of 0
        // would loop forever. The second bound keeps the memcmp below inside the packet.
        if (tlv_len < 4 || at + tlv_len > len) return false;
        if (std::memcmp(a + at, b + at, stamp ? 4 : tlv_len) != 0) return false;
        at += tlv_len;
    }
    return true;
}

void read_clock() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    benchmark::DoNotOptimize(tv);
}

}  // namespace bench
