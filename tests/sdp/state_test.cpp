/*
 * Checks what sdp_init does to the one global record, sdp_state: zero at load, filled with
 * defaults and callbacks by init, and cleared of earlier instances by a repeated init, while debug
 * controls and totals survive. The tests call the public functions and then read the record
 * directly. The load check, the instance comparison and the header constants need no set-up, so
 * they run without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "varize.h"
#include "wrap.h"

namespace {

// The module record as it is when the program starts, before any test or
// fixture writes it: taken during static initialisation, after the zero
// fill of static storage.
struct LoadSnapshot {
    unsigned char bytes[sizeof(sdp_module_state)];
    LoadSnapshot() { std::memcpy(bytes, &sdp_state, sizeof bytes); }
} const load_snapshot;

int handler_fn(sdp_info *, sdp_info *) { return 0; }
int32_t send_fn(uint32_t, const uint8_t *, uint32_t) { return 0; }
int trace_fn(sdp_info *, const char *) { return 0; }

// The fill matters to the memcmp after init: bytes past each string's terminator stay 0xA5, so a
// copy made with string functions would differ there.
sdp_cfg sample_cfg() {
    sdp_cfg cfg;
    std::memset(&cfg, 0xA5, sizeof cfg);  // padding and tails too
    cfg.u64_4 = 0x0102030405060708ull;
    cfg.u32_1 = 11;
    cfg.u32_3 = 33;
    std::strcpy(cfg.serial_17, "SER-17");
    std::strcpy(cfg.serial_14, "SER-14");
    return cfg;
}

using SdpStateTest = vt::LibraryTest;

// Reads the copy and not sdp_state itself, so the result is the same wherever this test falls in
// the run order.
TEST(SdpStateAtLoad, EveryFieldIsZero) {
    for (size_t i = 0; i < sizeof load_snapshot.bytes; ++i)
        ASSERT_EQ(load_snapshot.bytes[i], 0) << "byte " << i;
}

TEST_F(SdpStateTest, InitStoresDefaultsAndCallbacks) {
    const sdp_cfg cfg = sample_cfg();
    ASSERT_EQ(sdp_init(&cfg, handler_fn, send_fn, trace_fn), 0);
    EXPECT_EQ(std::memcmp(&sdp_state.cfg, &cfg, sizeof cfg), 0);
    EXPECT_EQ(sdp_state.handler, &handler_fn);
    EXPECT_EQ(sdp_state.send_pkt, &send_fn);
    EXPECT_EQ(sdp_state.info_trace, &trace_fn);
    EXPECT_EQ(sdp_state.dead_multiplier, 10u);
    EXPECT_NE(sdp_state.inst_tree, nullptr);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpStateTest, InitLeavesDebugControlsAndTotalsAlone) {
    // Every field that must survive is nonzero before init, so a cleared one would show. The trace
    // callback goes the other way: the null passed in must be stored.
    sat_debug_ring *ring = sat_debug_init(4);
    ASSERT_NE(ring, nullptr);
    sdp_state.dbg_log = ring;  // freed by the fixture
    sdp_state.dbg_print = 1;
    sdp_state.dbg_pkt_dump = 2;
    sdp_state.rx_total = 77;
    sdp_state.tx_total = 0xFFFFFFFFu;
    const sdp_cfg cfg = sample_cfg();
    ASSERT_EQ(sdp_init(&cfg, handler_fn, send_fn, nullptr), 0);
    EXPECT_EQ(sdp_state.dbg_log, ring);
    EXPECT_EQ(sdp_state.dbg_print, 1u);
    EXPECT_EQ(sdp_state.dbg_pkt_dump, 2u);
    EXPECT_EQ(sdp_state.rx_total, 77u);
    EXPECT_EQ(sdp_state.tx_total, 0xFFFFFFFFu);
    EXPECT_EQ(sdp_state.info_trace, nullptr);
    EXPECT_EQ(ring->next_idx, 0u);  // a successful init writes nothing
}

TEST_F(SdpStateTest, InitSetsTheMultiplierBackToTen) {
    const sdp_cfg cfg = sample_cfg();
    ASSERT_EQ(sdp_init(&cfg, handler_fn, send_fn, trace_fn), 0);
    sdp_state.dead_multiplier = 3;  // as a timeout change leaves it
    ASSERT_EQ(sdp_init(&cfg, handler_fn, send_fn, trace_fn), 0);
    EXPECT_EQ(sdp_state.dead_multiplier, 10u);
}

TEST_F(SdpStateTest, SecondInitDeletesTheInstancesOfTheFirstWithTheirTimers) {
    const sdp_cfg cfg = sample_cfg();
    ASSERT_EQ(sdp_init(&cfg, handler_fn, vt::record_send, nullptr), 0);
    // Counted after the first init, so the baseline holds whatever that init allocates; the second
    // must come back to the same number.
    const int64_t blocks = vt::live_blocks();
    for (uint32_t ifindex : {0x10u, 0x20u}) {
        sdp_inst *inst = sdp_if_add(ifindex, nullptr);
        ASSERT_NE(inst, nullptr);
        ASSERT_EQ(sdp_if_update(ifindex, 1), 0);
        // A hello from the peer arms the dead timer as well.
        std::vector<uint8_t> hello = vt::PacketBuilder(3000).finish();
        ASSERT_EQ(sdp_rx(hello.data(), ifindex), 0);
    }
    // Two instances with a send timer and a dead timer each: 2 x 2 = 4.
    ASSERT_EQ(platform_timer_count(), 4u);
    console.take();

    ASSERT_EQ(sdp_init(&cfg, handler_fn, vt::record_send, nullptr), 0);
    EXPECT_EQ(platform_timer_count(), 0u);
    EXPECT_EQ(vt::live_blocks(), blocks);
    EXPECT_EQ(sdp_inst_find(0x10), nullptr);
    EXPECT_EQ(avl_get_first(sdp_state.inst_tree), nullptr);
    const size_t sent = vt::sent.size();
    // The hellos announced 3000 ms, so with the multiplier of 10 a surviving dead timer would
    // expire after 30000 ms, well inside this span.
    platform_advance(60000);
    EXPECT_EQ(vt::sent.size(), sent);  // nothing of the first table sends
    EXPECT_EQ(console.take(), "");     // nor times out
    EXPECT_NE(sdp_if_add(0x10, nullptr), nullptr);
}

TEST_F(SdpStateTest, NullDefaultsBlockGivesZeroDefaults) {
    // Dirty bytes first, so that zeros found afterwards were written by this init.
    std::memset(&sdp_state.cfg, 0x5A, sizeof sdp_state.cfg);
    ASSERT_EQ(sdp_init(nullptr, handler_fn, send_fn, trace_fn), 0);
    sdp_cfg zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&sdp_state.cfg, &zero, sizeof zero), 0);
}

// The pairs demand an unsigned comparison: 0 - 0xFFFFFFFF wraps to 1, and 0xFFFFFFFF read as
// signed is -1, so a subtraction or a signed compare would reverse zero and max. With two nulls
// the rule for the first argument wins.
TEST(SdpInstCmp, Rules) {
    sdp_inst lo{}, hi{}, lo2{}, max{}, zero{};
    lo.ifindex = 1;
    lo2.ifindex = 1;
    lo2.tx_interval = 99;  // only the first word counts
    hi.ifindex = 0x80000001u;
    max.ifindex = 0xFFFFFFFFu;
    struct Case {
        const void *a, *b;
        int sign;
    };
    const Case cases[] = {
        {nullptr, &lo, -1}, {nullptr, nullptr, -1}, {&lo, nullptr, 1},
        {&lo, &hi, -1},     {&hi, &lo, 1},          {&lo, &lo2, 0},
        {&zero, &max, -1},  {&max, &zero, 1},       {&max, &max, 0},
    };
    for (const Case &c : cases) {
        int r = sdp_inst_cmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // A NULL first argument gives exactly -1, a NULL second exactly 1.
    EXPECT_EQ(sdp_inst_cmp(nullptr, &lo), -1);
    EXPECT_EQ(sdp_inst_cmp(&lo, nullptr), 1);
}

TEST(SdpHeader, Constants) {
    EXPECT_EQ(sizeof(sdp_hdr), 8u);
    EXPECT_EQ(sizeof(sdp_tlv), 4u);
    EXPECT_EQ(SDP_VERSION, 1);
    // The version sits above the 12 type bits of a 16-bit word: 1 << 12 is 0x1000, and type 1
    // makes it 0x1001.
    EXPECT_EQ((SDP_VERSION << 12) | SDP_PKT_TYPE_SDP, 0x1001);
    EXPECT_EQ((SDP_VERSION << 12) | SDP_PKT_TYPE_SRP_REQUEST, 0x1002);
    EXPECT_EQ((SDP_VERSION << 12) | SDP_PKT_TYPE_SRP_RESPONSE, 0x1003);
    EXPECT_EQ(SDP_MAX_PKT_LEN, 4096);
    EXPECT_EQ(sizeof(sdp_send_buf), size_t(SDP_MAX_PKT_LEN));
    EXPECT_EQ(SDP_MIN_TX_INTERVAL, 1000);
    EXPECT_EQ(SDP_MAX_TX_INTERVAL, 200000);
}

}  // namespace
