// sdp_rx_pkt on a library with a few SDP and SRP interfaces.  The first
// input byte picks the receiving interface and the debug flags, the rest is
// the packet.
//
// Beyond "no crash":
//  - a refused packet (22, or one of no known version and type) leaves every SDP and SRP instance byte for byte
//    as it was, and counts nothing;
//  - the record of an accepted SDP packet (as the handler sees it) encodes
//    to TLVs that decode back to the same record.
#include <cstdio>

#include "fuzz_common.h"
#include "sdp/sdp_internal.h"
#include "srp/srp_internal.h"

namespace {

bool handler_called = false;
sdp_info handled;

int capture_handler(sdp_info *first, sdp_info *) {
    handler_called = true;
    handled = *first;
    return 0;
}

int32_t accept_srp(uint32_t, srp_msg *) { return 0; }

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_rx_pkt: %s\n", what);
    std::abort();
}

// Encodes the record, then decodes each TLV of the result into a record
// that starts with only what the header carries.
void check_round_trip(const sdp_info &info) {
    static uint8_t buf[SDP_MAX_PKT_LEN];
    const uint8_t *end = sdp_encode_info(&info, buf);
    if (end < buf || size_t(end - buf) > sizeof buf) fail("encoded TLVs overrun the buffer");
    sdp_info back;
    std::memset(&back, 0, sizeof back);
    back.ifindex = info.ifindex;
    back.tx_interval = info.tx_interval;
    for (const uint8_t *p = buf; p < end;) {
        if (end - p < SDP_TLV_MIN_LEN) fail("encoded TLV header cut");
        unsigned len = wire::get16(p + 2);
        if (len < SDP_TLV_MIN_LEN || len > size_t(end - p)) fail("encoded TLV length wrong");
        sdp_decode_tlv(&back, p, len);
        p += len;
    }
    if (std::memcmp(&back, &info, sizeof info) != 0) fail("record does not survive encode/decode");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static sdp_cfg cfg;
    cfg.u64_4 = 0x1122334455667788ull;
    cfg.u32_1 = 3;
    std::strcpy(cfg.serial_17, "FUZZ-17");
    std::strcpy(cfg.serial_14, "FUZZ-14");
    sdp_init(&cfg, capture_handler, fuzz::quiet_send, nullptr);
    srp_init(accept_srp, fuzz::quiet_send, nullptr);
    sdp_state.dbg_log = sat_debug_init(8);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint32_t ifindex =
        fuzz::kIfChoice[(data[0] & 0x7f) % (sizeof fuzz::kIfChoice / sizeof(uint32_t))];
    // The top bit turns the traces on: they read the packet before any check.
    sdp_state.dbg_print = sdp_state.dbg_pkt_dump = data[0] >> 7;
    fuzz::Packet pkt(data + 1, size - 1);

    fuzz::build_interfaces();
    platform_advance(500);  // some state in flight: a hello sent, a request resent
    const auto sdp_before = fuzz::snapshot<sdp_inst>(sdp_state.inst_tree);
    const auto srp_before = fuzz::snapshot<srp_inst>(srp_state.inst_tree);
    const uint32_t sdp_rx_before = sdp_state.rx_total, srp_rx_before = srp_state.rx_total;
    const unsigned type = wire::header_type(pkt.bytes);
    // Packets nobody takes are dropped (some with result 0).
    const bool routed = wire::header_version(pkt.bytes) == SDP_VERSION && type >= 1 && type <= 3;

    handler_called = false;
    const int rc = sdp_rx_pkt(pkt.bytes, ifindex);

    if (rc == 22 || !routed) {
        if (fuzz::snapshot<sdp_inst>(sdp_state.inst_tree) != sdp_before)
            fail("refused packet changed an SDP instance");
        if (fuzz::snapshot<srp_inst>(srp_state.inst_tree) != srp_before)
            fail("refused packet changed an SRP instance");
        if (sdp_state.rx_total != sdp_rx_before || srp_state.rx_total != srp_rx_before)
            fail("refused packet counted as received");
        if (handler_called) fail("handler called for a refused packet");
    } else if (rc == 0 && type == SDP_PKT_TYPE_SDP) {
        if (!handler_called) fail("accepted SDP packet without a handler call");
        if (handled.ifindex != ifindex) fail("record names another interface");
        check_round_trip(handled);
    }
    // Let the timers run over what the packet set up.
    platform_advance(4000);
    fuzz::remove_interfaces();
    return 0;
}
