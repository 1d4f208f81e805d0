// SRP rows: receiving the largest request and a response, building and
// sending one request, sending a response.
#include <cstdio>
#include <cstring>

#include "bench.h"
#include "srp/srp_internal.h"

namespace {

constexpr uint32_t kIf = 0xA00;

int32_t accept_all(uint32_t, srp_msg *) { return 0; }

std::vector<uint8_t> captured;
int32_t capture(uint32_t, const uint8_t *pkt, uint32_t len) {
    captured.assign(pkt, pkt + len);
    return 0;
}

void setup() {
    bench::reset_library();
    srp_init(accept_all, bench::send_nothing, nullptr);
    srp_if_add(kIf, 0, 1000);
}

srp_request &largest_request() {
    static srp_request req;
    req.u64_2 = 0x1122334455667788ull;
    req.u32_1 = 7;
    std::memset(req.bytes36_3, 0x36, sizeof req.bytes36_3);
    std::memset(req.bytes6_4, 0x06, sizeof req.bytes6_4);
    req.data_len = SRP_REQ_MAX_DATA_LEN;
    for (uint32_t i = 0; i < req.data_len; ++i) req.data[i] = uint8_t(i);
    return req;
}

std::vector<uint8_t> built_request() {
    setup();
    srp_state.send_pkt = capture;
    uint32_t len = srp_build_request(&largest_request());
    srp_tx(sdp_send_buf, len, kIf);
    return captured;
}

std::vector<uint8_t> built_response() {
    setup();
    srp_state.send_pkt = capture;
    srp_response rsp{};
    rsp.u32_6 = 6;
    rsp.u8_13 = 0xAB;
    std::memset(rsp.bytes256_14, 'r', sizeof rsp.bytes256_14);
    srp_send_response(&rsp, kIf);
    return captured;
}

void rx_op(benchmark::State &state, bool request) {
    std::vector<uint8_t> pkt = request ? built_request() : built_response();
    setup();
    for (auto _ : state) benchmark::DoNotOptimize(srp_rx(pkt.data(), kIf));
    bench::reset_library();
}

void rx_baseline(benchmark::State &state, bool request) {
    // Clear one message, copy the value bytes into it, copy it to last_msg,
    // and write the console line that every handled message owes.
    size_t values = request ? SRP_REQ_MAX_DATA_LEN + 58 : 300;
    static srp_msg working, last;
    static uint8_t pkt[SDP_MAX_PKT_LEN];
    for (auto _ : state) {
        std::memset(&working, 0, sizeof working);
        std::memcpy(&working.req, pkt, values);
        std::memcpy(&last, &working, sizeof last);
        std::printf("%s: Calling Srp handler\n", "srp_rx");
        benchmark::ClobberMemory();
    }
}

void request_send_op(benchmark::State &state) {
    setup();
    srp_start_request(kIf, &largest_request());
    srp_inst *inst = srp_inst_find(kIf);
    for (auto _ : state) srp_periodic(inst);
    bench::reset_library();
}

void send_baseline(benchmark::State &state, size_t len) {
    static uint8_t in[SDP_MAX_PKT_LEN], out[SDP_MAX_PKT_LEN];
    for (auto _ : state) {
        std::memcpy(out, in, len);
        benchmark::ClobberMemory();
    }
}

void response_send_op(benchmark::State &state) {
    setup();
    srp_response rsp{};
    for (auto _ : state) benchmark::DoNotOptimize(srp_send_response(&rsp, kIf));
    bench::reset_library();
}

}  // namespace

BENCHMARK_CAPTURE(rx_op, req, true)->Name("srp_rx 4096-byte request/op");
BENCHMARK_CAPTURE(rx_baseline, req, true)->Name("srp_rx 4096-byte request/baseline");
BENCHMARK_CAPTURE(rx_op, rsp, false)->Name("srp_rx 348-byte response/op");
BENCHMARK_CAPTURE(rx_baseline, rsp, false)->Name("srp_rx 348-byte response/baseline");
BENCHMARK(request_send_op)->Name("build and send a 4096-byte request/op");
BENCHMARK_CAPTURE(send_baseline, req, SDP_MAX_PKT_LEN)->Name("build and send a 4096-byte request/baseline");
BENCHMARK(response_send_op)->Name("srp_send_response/op");
BENCHMARK_CAPTURE(send_baseline, rsp, SRP_RSP_LEN)->Name("srp_send_response/baseline");
