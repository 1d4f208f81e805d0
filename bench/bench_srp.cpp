// SRP rows: receiving the largest request and a response, building and
// sending one request, sending a response, each against the floor of
// bench/floor_srp.cpp.
#include <cstring>
#include <memory>

#include "bench.h"
#include "floor_srp.h"
#include "floor_wire.h"
#include "srp/srp_internal.h"

namespace {

constexpr uint32_t kIf = 0xA00;

int32_t accept_all(uint32_t, srp_msg *) { return 0; }

std::vector<uint8_t> captured;
int32_t capture(uint32_t, const uint8_t *pkt, uint32_t len) {
    captured.assign(pkt, pkt + len);
    return 0;
}

// bench::reset_library sets up SDP only, so SRP is initialised on top of it, with one callback
// that accepts each message and one that drops each packet.
void setup() {
    bench::reset_library();
    srp_init(accept_all, bench::send_nothing, nullptr);
    srp_if_add(kIf, 0, 1000);
}

// The one static request is refilled on every call and shared by its callers. The data bytes count
// upwards modulo 256, so data[255] is 255 and an index of 256 would hold 0.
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

srp_response &full_response() {
    static srp_response rsp;
    rsp.u32_6 = 6;
    rsp.u8_13 = 0xAB;
    std::memset(rsp.bytes256_14, 'r', sizeof rsp.bytes256_14);
    return rsp;
}

std::vector<uint8_t> built_request() {
    setup();
    // This has to come after setup(), whose srp_init call installs send_nothing as the sender.
    srp_state.send_pkt = capture;
    uint32_t len = srp_build_request(&largest_request());
    // The request is sent from sdp_send_buf, where the build left it, so no other packet may be
    // built between these two calls.
    srp_tx(sdp_send_buf, len, kIf);
    return captured;
}

std::vector<uint8_t> built_response() {
    setup();
    srp_state.send_pkt = capture;
    srp_send_response(&full_response(), kIf);
    return captured;
}

// srp_rx against: clear the message, walk and store the TLVs, the
// handler's console line and the handler, the copy into last_msg.
template <bool Request>
struct Receive {
    std::vector<uint8_t> pkt = Request ? built_request() : built_response();
    srp_inst *inst;
    // On the heap, as the library's last message is.
    std::unique_ptr<srp_msg> kept = std::make_unique<srp_msg>();
    srp_msg &last = *kept;
    uint32_t count = 0;
    Receive() {
        setup();
        inst = srp_inst_find(kIf);
    }
    ~Receive() { bench::reset_library(); }
    void op() { benchmark::DoNotOptimize(srp_rx(pkt.data(), kIf)); }
    bool same_result() const { return std::memcmp(&inst->last_msg, &last, sizeof last) == 0; }
    void floor() {
        srp_msg working;
        floor_wire::clear(&working, sizeof working);
        if (floor_srp::decode(pkt.data(), kIf, &working) == 0) {
            floor_srp::accept(kIf, &working, &last);
            ++count;
        }
        benchmark::ClobberMemory();
    }
};

int no_resend(void *) { return 0; }

// The resend of a started request against: build it, send_pkt, the counts
// and the longer gap given to a timer of its own.
struct RequestSend {
    srp_inst *inst;
    host_timer *timer = nullptr;
    uint8_t out[SDP_MAX_PKT_LEN];
    uint32_t count = 0, period = 1000;
    RequestSend() {
        setup();
        srp_start_request(kIf, &largest_request());
        inst = srp_inst_find(kIf);
        timer = timer_new(1000, 1, no_resend, nullptr);
        timer_start(timer);  // running, as the resend timer is
    }
    ~RequestSend() { bench::reset_library(); }
    void op() { srp_periodic(inst); }
    bool same_result() const { return bench::same_packet(sdp_send_buf, out, false); }
    void floor() {
        const uint32_t len = floor_srp::encode_request(&inst->request, out);
        if (srp_state.send_pkt(kIf, out, len) == 0) {
            period += 1000;
            timer_update_period(timer, period);
        }
        ++count;
        benchmark::ClobberMemory();
    }
};

// srp_send_response against: build the response, send_pkt.
struct ResponseSend {
    uint8_t out[SDP_MAX_PKT_LEN];
    ResponseSend() { setup(); }
    ~ResponseSend() { bench::reset_library(); }
    // full_response() refills the static response on each call. The floor calls it as well, so
    // both sides of the ratio carry that cost.
    void op() { benchmark::DoNotOptimize(srp_send_response(&full_response(), kIf)); }
    bool same_result() const { return bench::same_packet(sdp_send_buf, out, false); }
    void floor() {
        const uint32_t len = floor_srp::encode_response(&full_response(), out);
        benchmark::DoNotOptimize(srp_state.send_pkt(kIf, out, len));
        benchmark::ClobberMemory();
    }
};

}  // namespace

VARIZE_PAIRED_ROW(Receive<true>, "srp_rx 4096-byte request");
VARIZE_PAIRED_ROW(Receive<false>, "srp_rx 348-byte response");
VARIZE_PAIRED_ROW(RequestSend, "build and send a 4096-byte request");
VARIZE_PAIRED_ROW(ResponseSend, "srp_send_response");
