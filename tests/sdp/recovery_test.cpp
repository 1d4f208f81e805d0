// Every failing service call the SDP side makes (allocation, timers, the
// ordered table, time conversion, send_pkt, the handler's answer) leaves a
// library that serves the next call: one table of failures, each followed
// by a full add / enable / hear / fall silent / delete cycle on the same
// interface; then a sweep that fails the k-th call of each service in a
// whole SDP and SRP scenario, for every k the scenario reaches, and checks
// that nothing leaks and that the same scenario then runs clean.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "failure.h"
#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "sdp_support.h"
#include "srp/srp_internal.h"
#include "wrap.h"

namespace {

constexpr uint32_t kIf = 0x41;

using vt::fault_fired;
using vt::kNoFault;
using vt::live_blocks;

// SDP handler: counts, remembers the timeouts and answers handler_result.
int handler_result = 0;
unsigned handler_calls = 0;
unsigned timeouts_seen = 0;
int counting_handler(sdp_info *first, sdp_info *second) {
    ++handler_calls;
    // A silence hands over the interface's own peer record; a packet the
    // record just decoded.
    const sdp_inst *inst = sdp_inst_find(first->ifindex);
    if (inst && first == &inst->peer && second->u32_7 == SDP_U32_7_RESET) ++timeouts_seen;
    return handler_result;
}

// What the library printed since the last look, for the rows' after().
vt::Console *row_console = nullptr;
std::string printed() { return row_console->take(); }

// SDP trace hook: counts.
unsigned traces_seen = 0;
int counting_trace(sdp_info *, const char *) {
    ++traces_seen;
    return 0;
}

uint32_t now_sec() { return vt::kEpoch + uint32_t(platform_now_ms() / 1000); }

// A peer's hello stamped with the current time.
int rx_hello(uint32_t ifindex) {
    std::vector<uint8_t> pkt =
        vt::PacketBuilder(3000).u32(SDP_TLV_U32_1, 7).timestamp(now_sec(), 0).finish();
    return sdp_rx(pkt.data(), ifindex);
}

void init_sdp() {
    const sdp_cfg cfg = vt::sdp::sample_cfg();
    ASSERT_EQ(sdp_init(&cfg, counting_handler, vt::record_send, nullptr), 0);
}

class SdpRecovery : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        handler_result = 0;
        handler_calls = 0;
        timeouts_seen = 0;
        traces_seen = 0;
        row_console = &console;
    }
    void restart() {
        vt::LibraryTest::TearDown();
        SetUp();
    }

    // The whole life of an interface works on ifindex: (added if need be)
    // enabled, it sends at once and then every interval; it hears its peer
    // and connects; the peer's silence times it out; it is deleted with its
    // timers.  No error is reported on the way.
    void expect_interface_works(uint32_t ifindex) {
        SCOPED_TRACE("the next calls");
        sdp_inst *inst = sdp_inst_find(ifindex);
        if (!inst) inst = sdp_if_add(ifindex, nullptr);
        ASSERT_NE(inst, nullptr);
        vt::sent.clear();
        ASSERT_EQ(sdp_if_update(ifindex, 1), 0);
        ASSERT_EQ(vt::sent.size(), 1u);
        EXPECT_EQ(vt::sent[0].ifindex, ifindex);
        EXPECT_EQ(vt::sent[0].bytes.size(), size_t(SDP_PKT_LEN));
        platform_advance(inst->tx_interval);
        EXPECT_EQ(vt::sent.size(), 2u);  // the transmit timer runs

        ASSERT_EQ(rx_hello(ifindex), 0);
        EXPECT_EQ(sdp_if_connected(inst), 1);
        EXPECT_EQ(inst->peer.u32_1, 7u);
        ASSERT_NE(inst->dead_timer, nullptr);
        EXPECT_TRUE(platform_timer_running(inst->dead_timer));

        const unsigned timeouts = timeouts_seen;
        platform_advance(inst->dead_interval);
        EXPECT_EQ(timeouts_seen, timeouts + 1);
        EXPECT_EQ(sdp_if_connected(inst), 0);
        const std::string out = console.take();
        EXPECT_EQ(out.find("Err"), std::string::npos) << out;
        EXPECT_NE(out.find("Sdp instance timed out"), std::string::npos) << out;

        EXPECT_EQ(sdp_if_delete(ifindex), 0);
        EXPECT_EQ(sdp_inst_find(ifindex), nullptr);
        EXPECT_EQ(platform_timer_count(), 0u);
    }
};

// ------------------------------------------------------------ failure rows

struct FailureRow {
    const char *name;
    std::function<void()> before;  // the library up to the call
    platform_fault fault;          // fails the call's first use of that service
    int32_t send_answer;           // send_pkt's answer during the call
    int handler_answer;            // the handler's answer during the call
    std::function<int()> call;
    int want;
    const char *messages;         // console during the call; null: after() reads call_output
    std::function<void()> after;  // what the failure left behind
};

int64_t blocks_before_call = 0;
std::string call_output;  // the console during the call
// What a row's before() saw, for its after() to compare with.
sdp_inst *kept_inst = nullptr;
host_timer *kept_timer = nullptr;

sdp_inst *inst() { return sdp_inst_find(kIf); }
int added(const sdp_inst *p) { return p ? 0 : -1; }
void add_if() { ASSERT_NE(sdp_if_add(kIf, nullptr), nullptr); }
void enable_if() { ASSERT_EQ(sdp_if_update(kIf, 1), 0); }
void keep() {
    kept_inst = inst();
    kept_timer = kept_inst ? kept_inst->tx_timer : nullptr;
}
// A row's own ring, freed before the leak check.
void ring() { sdp_state.dbg_log = sat_debug_init(4); }
void drop_ring() {
    std::free(sdp_state.dbg_log);
    sdp_state.dbg_log = nullptr;
}
// sdp_init fails: the table is missing; the callbacks, the defaults and the
// reset of the multiplier are kept; nothing can be added.
void expect_init_failed() {
    EXPECT_EQ(sdp_state.inst_tree, nullptr);
    const sdp_cfg cfg = vt::sdp::sample_cfg();
    EXPECT_EQ(std::memcmp(&sdp_state.cfg, &cfg, sizeof cfg), 0);
    EXPECT_EQ(sdp_state.handler, &counting_handler);
    EXPECT_EQ(sdp_state.send_pkt, &vt::record_send);
    EXPECT_EQ(sdp_state.info_trace, &counting_trace);
    EXPECT_EQ(sdp_state.dead_multiplier, 10u);
    EXPECT_EQ(sdp_if_add(kIf, nullptr), nullptr);  // until a second sdp_init
    EXPECT_EQ(printed(), "Err: sdp_if_add: sdp_init has not succeeded\n");
}
int init_with_trace() {
    const sdp_cfg cfg = vt::sdp::sample_cfg();
    return int(sdp_init(&cfg, counting_handler, vt::record_send, counting_trace));
}

// A hello line's time stamp in the packet trace.
const char *const kTracedStamp = "  Sdp Tlv: type=18, len=12, val=";

const FailureRow kRows[] = {
    {"sdp_init: the table cannot be created", [] { sdp_state.dead_multiplier = 4; },
     PLATFORM_FAULT_AVL_CREATE, 0, 0, init_with_trace, VARIZE_ENOMEM,
     "Err: sdp_init: failed to create avl tree\n", expect_init_failed},
    {"sdp_init: the table cannot be created, with a ring",
     [] {
         ring();
         sdp_state.dead_multiplier = 4;
     },
     PLATFORM_FAULT_AVL_CREATE, 0, 0, init_with_trace, VARIZE_ENOMEM,
     "Err: sdp_init: failed to create avl tree\n",
     [] {
         expect_init_failed();
         ASSERT_NE(sdp_state.dbg_log, nullptr);
         // The error, then the refused add.
         EXPECT_EQ(sdp_state.dbg_log->next_idx, 2u);
         EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg,
                      "Err:sdp_init: failed to create avl tree\n");
         EXPECT_EQ(sdp_state.dbg_log->entries[0].level, 0);
         drop_ring();
     }},
    {"sdp_if_add: allocation fails", init_sdp, PLATFORM_FAULT_MALLOC, 0, 0,
     [] { return added(sdp_if_add(kIf, nullptr)); }, -1,
     "Err: sdp_if_add: Failed to allocate the interface(41)\n",
     [] {
         EXPECT_EQ(inst(), nullptr);
         EXPECT_EQ(avl_get_first(sdp_state.inst_tree), nullptr);
     }},
    {"sdp_if_add: the table refuses the record", init_sdp, PLATFORM_FAULT_AVL_INSERT, 0, 0,
     [] { return added(sdp_if_add(kIf, nullptr)); }, -1, "",
     [] {
         EXPECT_EQ(inst(), nullptr);
         EXPECT_EQ(live_blocks(), blocks_before_call);  // the refused record is freed
         EXPECT_EQ(platform_timer_count(), 0u);
     }},
    {"sdp_if_update: the transmit timer cannot be created",
     [] {
         init_sdp();
         add_if();
     },
     PLATFORM_FAULT_TIMER_NEW, 0, 0, [] { return sdp_if_update(kIf, 1); }, 0,
     "Err: sdp_start_tx: Failed to create timer\n",
     [] {
         EXPECT_EQ(inst()->enabled, 1);
         EXPECT_EQ(inst()->tx_timer, nullptr);
         platform_advance(10000);
         EXPECT_EQ(vt::sent.size(), 1u);  // only the immediate packet
         // A start failing the same way says so, and still sends.
         platform_fail_next(PLATFORM_FAULT_TIMER_NEW);
         EXPECT_EQ(sdp_start_tx(inst()), VARIZE_ENOMEM);
         EXPECT_EQ(printed(), "Err: sdp_start_tx: Failed to create timer\n");
         EXPECT_EQ(vt::sent.size(), 2u);
         // The next start tries again.
         EXPECT_EQ(sdp_inst_update(kIf, &inst()->local), 0);
         EXPECT_NE(inst()->tx_timer, nullptr);
         EXPECT_TRUE(platform_timer_running(inst()->tx_timer));
         EXPECT_EQ(vt::sent.size(), 3u);
     }},
    {"sdp_if_update: the transmit timer cannot be started",
     [] {
         init_sdp();
         add_if();
     },
     PLATFORM_FAULT_TIMER_START, 0, 0, [] { return sdp_if_update(kIf, 1); }, 0,
     "Err: sdp_start_tx: Failed to start timer\n",
     [] {
         ASSERT_NE(inst()->tx_timer, nullptr);
         EXPECT_FALSE(platform_timer_running(inst()->tx_timer));
         platform_advance(10000);
         EXPECT_EQ(vt::sent.size(), 1u);
     }},
    {"sdp_inst_update: the transmit timer cannot be created",
     [] {
         init_sdp();
         add_if();
         platform_fail_next(PLATFORM_FAULT_TIMER_NEW);
         enable_if();
     },
     PLATFORM_FAULT_TIMER_NEW, 0, 0,
     [] {
         sdp_info local = inst()->local;
         local.u32_1 = 0x99;
         return sdp_inst_update(kIf, &local);
     },
     VARIZE_ENOMEM, "Err: sdp_start_tx: Failed to create timer\n",
     [] {
         EXPECT_EQ(inst()->local.u32_1, 0x99u);  // the new record is kept
         EXPECT_EQ(inst()->tx_timer, nullptr);
         EXPECT_EQ(vt::sent.size(), 2u);
     }},
    // The platform's timer_start answers 0 when it fails: not a success.
    {"sdp_inst_update: the transmit timer cannot be started",
     [] {
         init_sdp();
         add_if();
         enable_if();
         keep();
     },
     PLATFORM_FAULT_TIMER_START, 0, 0,
     [] {
         sdp_info local = inst()->local;
         return sdp_inst_update(kIf, &local);
     },
     VARIZE_EINVAL, "Err: sdp_start_tx: Failed to start timer\n",
     [] {
         EXPECT_EQ(inst()->tx_timer, kept_timer);
         EXPECT_FALSE(platform_timer_running(inst()->tx_timer));
         platform_advance(10000);
         EXPECT_EQ(vt::sent.size(), 2u);
         // Enabling again with the start failing sends, and reports 0.
         platform_fail_next(PLATFORM_FAULT_TIMER_START);
         EXPECT_EQ(sdp_if_update(kIf, 1), 0);
         EXPECT_EQ(printed(), "Err: sdp_start_tx: Failed to start timer\n");
         EXPECT_EQ(vt::sent.size(), 3u);
     }},
    {"sdp_if_update: send_pkt refuses the immediate packet",
     [] {
         init_sdp();
         add_if();
     },
     kNoFault, -1, 0, [] { return sdp_if_update(kIf, 1); }, 0,
     "Err: sdp_tx: Failed to send Sdp packet on if(41)\n"
     "Err: sdp_start_tx: Failed to send the packet\n",
     [] {
         // Attempted, counted, and the transmit timer runs all the same.
         EXPECT_EQ(vt::sent.size(), 1u);
         EXPECT_EQ(inst()->tx_count, 1u);
         EXPECT_EQ(sdp_state.tx_total, 1u);
         EXPECT_EQ(inst()->state, uint32_t(SDP_STATE_TX_ONLY));
         EXPECT_TRUE(platform_timer_running(inst()->tx_timer));
         platform_advance(inst()->tx_interval);
         EXPECT_EQ(vt::sent.size(), 2u);
         EXPECT_EQ(inst()->tx_count, 2u);
         EXPECT_EQ(sdp_state.tx_total, 2u);
         // sdp_tx hands back what send_pkt said.
         vt::send_result = -5;
         EXPECT_EQ(sdp_tx(inst()), -5);
         printed();
         vt::send_result = 0;
         EXPECT_EQ(sdp_tx(inst()), 0);
         EXPECT_EQ(printed(), "");
     }},
    // The immediate send's result is not part of sdp_start_tx's answer:
    // the timer started, so the update reports 0.
    {"sdp_inst_update: send_pkt refuses the immediate packet",
     [] {
         init_sdp();
         add_if();
         enable_if();
     },
     kNoFault, 7, 0,
     [] {
         sdp_info local = inst()->local;
         local.u32_1 = 0x55;
         return sdp_inst_update(kIf, &local);
     },
     0,
     "Err: sdp_tx: Failed to send Sdp packet on if(41)\n"
     "Err: sdp_start_tx: Failed to send the packet\n",
     [] {
         EXPECT_EQ(inst()->local.u32_1, 0x55u);
         EXPECT_EQ(vt::sent.size(), 2u);
         EXPECT_TRUE(platform_timer_running(inst()->tx_timer));
     }},
    {"sdp_tx_periodic: send_pkt refuses a periodic packet",
     [] {
         init_sdp();
         add_if();
         enable_if();
     },
     kNoFault, -1, 0,
     [] {
         platform_advance(inst()->tx_interval);
         return 0;
     },
     0,
     "Err: sdp_tx: Failed to send Sdp packet on if(41)\n"
     "Err: sdp_tx_periodic: Failed to send the packet\n",
     [] {
         EXPECT_EQ(vt::sent.size(), 2u);
         EXPECT_EQ(inst()->tx_count, 2u);
         EXPECT_EQ(sdp_state.tx_total, 2u);
         EXPECT_TRUE(platform_timer_running(inst()->tx_timer));
         platform_advance(inst()->tx_interval);  // the next one goes out
         EXPECT_EQ(vt::sent.size(), 3u);
     }},
    {"sdp_if_delete: the table refuses the removal",
     [] {
         init_sdp();
         add_if();
         enable_if();
         ASSERT_EQ(rx_hello(kIf), 0);
         keep();
     },
     PLATFORM_FAULT_AVL_DELETE, 0, 0, [] { return sdp_if_delete(kIf); }, VARIZE_EINVAL,
     "Err: sdp_if_delete: Avl delete failed for if(41)\n",
     [] {
         sdp_inst *p = inst();
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p, kept_inst);
         EXPECT_EQ(platform_timer_count(), 2u);
         EXPECT_TRUE(platform_timer_running(p->tx_timer));
         EXPECT_TRUE(platform_timer_running(p->dead_timer));
         const size_t sent = vt::sent.size();
         platform_advance(3000);
         EXPECT_EQ(vt::sent.size(), sent + 1);  // still alive and sending
         // The delete is retried and frees the record and both timers.
         EXPECT_EQ(sdp_if_delete(kIf), 0);
         EXPECT_EQ(inst(), nullptr);
         EXPECT_EQ(platform_timer_count(), 0u);
         EXPECT_EQ(live_blocks(), blocks_before_call - 1);
     }},
    // timer_start's result is not looked at for the dead timer: the packet
    // is accepted and the next one re-arms the timer.
    {"sdp_rx: the dead timer cannot be started",
     [] {
         init_sdp();
         add_if();
         ASSERT_EQ(rx_hello(kIf), 0);  // heard while disabled: no dead timer yet
         enable_if();
     },
     PLATFORM_FAULT_TIMER_START, 0, 0, [] { return rx_hello(kIf); }, 0, "",
     [] {
         ASSERT_NE(inst()->dead_timer, nullptr);
         EXPECT_FALSE(platform_timer_running(inst()->dead_timer));
         EXPECT_EQ(inst()->rx_count, 2u);
     }},
    // The first packet of an enabled interface: the event happens, the peer
    // is replaced and the hooks run; only the count and the timer are missing.
    {"sdp_rx: the dead timer cannot be created for the first packet",
     [] {
         init_sdp();
         add_if();
         enable_if();
         EXPECT_EQ(inst()->state, uint32_t(SDP_STATE_TX_ONLY));
         sdp_state.info_trace = counting_trace;
     },
     PLATFORM_FAULT_TIMER_NEW, 0, 0,
     [] {
         std::vector<uint8_t> pkt =
             vt::PacketBuilder(3000).u32(SDP_TLV_U32_1, 4).timestamp(now_sec(), 0).finish();
         return sdp_rx(pkt.data(), kIf);
     },
     VARIZE_ENOMEM,
     "Warn: possible pkt loss on 0x41. Last pkt timestamp 01/01/1970 00:00:00.0. "
     "current pkt 01/15/2027 08:00:00.0.\n"
     "Err: sdp_rx: Failed to create dead timer\n",
     [] {
         EXPECT_EQ(inst()->state, uint32_t(SDP_STATE_CONNECTED));
         EXPECT_EQ(traces_seen, 1u);
         EXPECT_EQ(handler_calls, 1u);
         EXPECT_EQ(inst()->peer.u32_1, 4u);
         EXPECT_EQ(inst()->dead_interval, 30000u);
         EXPECT_EQ(inst()->dead_timer, nullptr);
         EXPECT_EQ(inst()->rx_count, 0u);
         EXPECT_EQ(sdp_state.rx_total, 0u);
         // The next packet tries again.
         EXPECT_EQ(rx_hello(kIf), 0);
         EXPECT_NE(inst()->dead_timer, nullptr);
         EXPECT_EQ(inst()->rx_count, 1u);
         sdp_state.info_trace = nullptr;
     }},
    {"sdp_rx: the dead timer cannot be created",
     [] {
         init_sdp();
         add_if();
         ASSERT_EQ(rx_hello(kIf), 0);
         enable_if();
     },
     PLATFORM_FAULT_TIMER_NEW, 0, 0,
     [] {
         std::vector<uint8_t> pkt =
             vt::PacketBuilder(3000).u32(SDP_TLV_U32_1, 9).timestamp(now_sec(), 0).finish();
         return sdp_rx(pkt.data(), kIf);
     },
     VARIZE_ENOMEM, "Err: sdp_rx: Failed to create dead timer\n",
     [] {
         // Handled and stored, not counted, and no timer was left half made.
         EXPECT_EQ(inst()->peer.u32_1, 9u);
         EXPECT_EQ(inst()->dead_interval, 30000u);
         EXPECT_EQ(inst()->dead_timer, nullptr);
         EXPECT_EQ(inst()->rx_count, 1u);
         EXPECT_EQ(handler_calls, 2u);
         EXPECT_EQ(platform_timer_count(), 1u);
     }},
    {"sdp_rx: localtime fails for the packet-loss warning",
     [] {
         init_sdp();
         add_if();
         enable_if();
     },
     PLATFORM_FAULT_LOCALTIME, 0, 0, [] { return rx_hello(kIf); }, 0,
     // The first packet after creation warns against the zero time stamp:
     // that one cannot be converted, the current one still is.
     "Warn: possible pkt loss on 0x41. Last pkt timestamp 0.0. current pkt "
     "01/15/2027 08:00:00.0.\n",
     [] {
         EXPECT_EQ(sdp_if_connected(inst()), 1);
         EXPECT_TRUE(platform_timer_running(inst()->dead_timer));
     }},
    {"sdp_rx: localtime fails for the unknown interface message", init_sdp,
     PLATFORM_FAULT_LOCALTIME, 0, 0, [] { return rx_hello(kIf); }, VARIZE_EINVAL,
     "Err: [1800000000.0] sdp_rx: Unknown If(41)\n", [] { EXPECT_EQ(inst(), nullptr); }},
    {"sdp_pkt_dump: localtime fails for a traced time stamp",
     [] {
         init_sdp();
         add_if();
         sdp_state.dbg_pkt_dump = 1;
         sdp_state.dbg_print = 1;
     },
     PLATFORM_FAULT_LOCALTIME, 0, 0, [] { return rx_hello(kIf); }, 0, nullptr,
     [] {
         sdp_state.dbg_pkt_dump = 0;
         sdp_state.dbg_print = 0;
         const size_t at = call_output.find(kTracedStamp);
         ASSERT_NE(at, std::string::npos) << call_output;
         EXPECT_EQ(call_output.substr(at, call_output.find('\n', at) + 1 - at),
                   std::string(kTracedStamp) + "1800000000.0\n");
         EXPECT_EQ(call_output.find("Err"), std::string::npos) << call_output;
         EXPECT_EQ(inst()->rx_count, 1u);
     }},
    // A clock that cannot be read (a 32-bit clock past 2038) reads as 0.0,
    // never as what its unwritten value held.
    {"sdp_tx: the clock cannot be read for the hello's time stamp",
     [] {
         init_sdp();
         add_if();
     },
     PLATFORM_FAULT_TIME_OF_DAY, 0, 0, [] { return sdp_if_update(kIf, 1); }, 0, "",
     [] {
         EXPECT_EQ(inst()->local.timestamp.tv_sec, 0u);
         EXPECT_EQ(inst()->local.timestamp.tv_usec, 0u);
         ASSERT_EQ(vt::sent.size(), 1u);
         const vt::sdp::Bytes &pkt = vt::sent[0].bytes;
         size_t stamps = 0;
         for (const vt::sdp::Tlv &t : vt::sdp::walk(pkt)) {
             if (t.type != SDP_TLV_TIMESTAMP) continue;
             ++stamps;
             ASSERT_EQ(t.len, 12u);
             EXPECT_EQ(
                 vt::sdp::Bytes(pkt.begin() + long(t.off) + 4, pkt.begin() + long(t.off) + 12),
                 vt::sdp::Bytes(8, 0));
         }
         EXPECT_EQ(stamps, 1u);
     }},
    {"sdp_rx: the clock cannot be read for the age check",
     [] {
         init_sdp();
         add_if();
         enable_if();
         ASSERT_EQ(rx_hello(kIf), 0);
     },
     PLATFORM_FAULT_TIME_OF_DAY, 0, 0, [] { return rx_hello(kIf); }, 0,
     // A stamp of now against a clock of 0 is 57 years off.
     "Warn: received timestamp 01/15/2027 08:00:00.0 on if 0x41 is too old\n",
     [] { EXPECT_EQ(inst()->rx_count, 2u); }},
    {"sdp_rx: the clock cannot be read for the unknown interface message", init_sdp,
     PLATFORM_FAULT_TIME_OF_DAY, 0, 0, [] { return rx_hello(kIf); }, VARIZE_EINVAL,
     "Err: [01/01/1970 00:00:00.0] sdp_rx: Unknown If(41)\n", [] { EXPECT_EQ(inst(), nullptr); }},
    {"sdp_rx: the handler answers an error",
     [] {
         init_sdp();
         add_if();
         ASSERT_EQ(rx_hello(kIf), 0);
         enable_if();
     },
     kNoFault, 0, 5,
     [] {
         std::vector<uint8_t> pkt =
             vt::PacketBuilder(3000).u32(SDP_TLV_U32_1, 8).timestamp(now_sec(), 0).finish();
         return sdp_rx(pkt.data(), kIf);
     },
     0, "",
     [] {
         EXPECT_EQ(inst()->peer.u32_1, 8u);  // the answer changes nothing
         EXPECT_EQ(inst()->rx_count, 2u);
         EXPECT_EQ(sdp_if_connected(inst()), 1);
         EXPECT_TRUE(platform_timer_running(inst()->dead_timer));
     }},
    {"sdp_rx_timeout: the handler answers an error",
     [] {
         init_sdp();
         add_if();
         enable_if();
         ASSERT_EQ(rx_hello(kIf), 0);
     },
     kNoFault, 0, 5,
     [] {
         platform_advance(30000);
         return 0;
     },
     0,
     "sdp_rx_timeout: Sdp instance timed out. ifindex=41. last pkt received at "
     "01/15/2027 08:00:00.0. \n",
     [] {
         EXPECT_EQ(timeouts_seen, 1u);
         EXPECT_EQ(inst()->state, uint32_t(SDP_STATE_TX_ONLY));
         EXPECT_EQ(inst()->peer.u32_1, 0u);
         EXPECT_EQ(inst()->peer.u32_7, SDP_U32_7_RESET);
         EXPECT_FALSE(platform_timer_running(inst()->dead_timer));
     }},
    {"sdp_rx_timeout: localtime fails for the timeout message",
     [] {
         init_sdp();
         add_if();
         enable_if();
         ASSERT_EQ(rx_hello(kIf), 0);
     },
     PLATFORM_FAULT_LOCALTIME, 0, 0,
     [] {
         platform_advance(30000);
         return 0;
     },
     0,
     "sdp_rx_timeout: Sdp instance timed out. ifindex=41. last pkt received at "
     "1800000000.0. \n",
     [] {
         EXPECT_EQ(timeouts_seen, 1u);
         EXPECT_EQ(inst()->state, uint32_t(SDP_STATE_TX_ONLY));
         EXPECT_FALSE(platform_timer_running(inst()->dead_timer));
     }},
};

void PrintTo(const FailureRow &r, std::ostream *os) { *os << r.name; }

// A row's test name: its description with every run of other characters
// than letters and digits made one underscore.
std::string row_name(const ::testing::TestParamInfo<FailureRow> &info) {
    std::string out;
    for (const char *c = info.param.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            out += *c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    return out;
}

// One test per row, so that a fatal failure in one row leaves the others
// to run.
class SdpRecoveryRow : public SdpRecovery, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(SdpRecoveryRow, FailureLeavesALibraryThatServesTheNextCalls) {
    const FailureRow &row = GetParam();
    const int64_t blocks_at_start = live_blocks();
    if (row.before) row.before();
    ASSERT_FALSE(HasFatalFailure());
    console.take();

    const int got = vt::call_failing(row, handler_result, blocks_before_call);
    EXPECT_EQ(got, row.want);
    call_output = console.take();
    if (row.messages) {
        EXPECT_EQ(call_output, row.messages);
    }
    if (row.after) row.after();
    ASSERT_FALSE(HasFatalFailure());
    console.take();

    if (!sdp_state.inst_tree) init_sdp();
    expect_interface_works(kIf);
    EXPECT_EQ(live_blocks(), blocks_at_start) << "leak";
}

INSTANTIATE_TEST_SUITE_P(Failures, SdpRecoveryRow, ::testing::ValuesIn(kRows), row_name);

// ------------------------------------------------------------ the sweep

constexpr uint32_t kSdpIf = 0x41;
constexpr uint32_t kStranger = 0x42;  // has no instance
constexpr uint32_t kSrpIf = 0x51;
constexpr uint32_t kSrpDeferred = 0x52;
constexpr uint32_t kBase = 400;  // resend period

// The services a scenario can be made to fail: the platform's, the host's
// send_pkt, and the SRP handler's answer.
struct Service {
    const char *name;
    platform_fault fault;  // kNoFault for the two host callbacks
    bool send;
};

void PrintTo(const Service &s, std::ostream *os) { *os << s.name; }

const Service kServices[] = {
    {"timer_new", PLATFORM_FAULT_TIMER_NEW, false},
    {"timer_start", PLATFORM_FAULT_TIMER_START, false},
    {"avl_create", PLATFORM_FAULT_AVL_CREATE, false},
    {"avl_insert", PLATFORM_FAULT_AVL_INSERT, false},
    {"avl_delete", PLATFORM_FAULT_AVL_DELETE, false},
    {"malloc", PLATFORM_FAULT_MALLOC, false},
    {"localtime", PLATFORM_FAULT_LOCALTIME, false},
    {"send_pkt", kNoFault, true},
    {"srp_handler", kNoFault, false},
};

// Host callbacks of the scenario: each counts its calls and fails the one
// it is told to.
uint32_t sends_made = 0, fail_send_at = 0;
int32_t scenario_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    vt::record_send(ifindex, pkt, len);
    return ++sends_made == fail_send_at ? -1 : 0;
}

uint32_t srp_handled = 0, fail_srp_handler_at = 0;
int32_t scenario_srp_handler(uint32_t ifindex, srp_msg *msg) {
    if (++srp_handled == fail_srp_handler_at) return 5;
    // The answer ends the request it answers.
    if (msg->type == SDP_PKT_TYPE_SRP_RESPONSE) srp_stop_request(ifindex);
    return 0;
}

srp_request scenario_request() {
    srp_request r;
    std::memset(&r, 0, sizeof r);
    r.u32_1 = 0xC0FFEEu;
    r.data_len = 12;
    for (uint32_t i = 0; i < r.data_len; ++i) r.data[i] = uint8_t(i + 1);
    return r;
}

// What the host saw of one run: each step's result, each packet sent, the
// console and the debug ring's lines.
struct ScenarioLog {
    std::vector<std::string> steps;
    std::vector<std::string> packets;
    std::string console;
    std::vector<std::string> ring;
};

uint32_t fnv(const std::vector<uint8_t> &bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

bool table_empty(void *table) { return !table || !avl_get_first(table); }

class Sweep : public SdpRecovery, public ::testing::WithParamInterface<Service> {
protected:
    // A debug ring for the messages; one SDP interface added, enabled,
    // sending, hearing its peer and a stranger, re-timed, timing out,
    // re-advertised; two SRP interfaces (one with a deferred timer)
    // requesting with growing gaps, answering, heard, stopped; all deleted,
    // the ring printed and freed.  A failed delete is retried once, as a
    // host would.  Starts at time 0 of a clock without timers.
    ScenarioLog run_scenario() {
        ScenarioLog log;
        auto step = [&log](const char *what, long result) {
            log.steps.push_back(std::string(what) + " = " + std::to_string(result));
        };
        auto sdp_state_of = [](uint32_t ifindex) -> long {
            const sdp_inst *p = sdp_inst_find(ifindex);
            return p ? long(p->state) : -1;
        };
        auto srp_period_of = [](uint32_t ifindex) -> long {
            const srp_inst *p = srp_inst_find(ifindex);
            return p ? long(p->cur_period) : -1;
        };
        vt::sent.clear();
        sends_made = srp_handled = 0;
        timeouts_seen = handler_calls = 0;
        console.take();

        sat_debug_ring *ring = sat_debug_init(32);
        step("ring", ring != nullptr);
        sdp_state.dbg_log = ring;
        const sdp_cfg cfg = vt::sdp::sample_cfg();
        step("sdp_init", sdp_init(&cfg, counting_handler, scenario_send, nullptr));
        step("srp_init", srp_init(scenario_srp_handler, scenario_send, nullptr));
        step("sdp_if_add", sdp_if_add(kSdpIf, nullptr) != nullptr);
        step("sdp_if_update", sdp_if_update(kSdpIf, 1));
        platform_advance(3000);
        std::vector<uint8_t> hello =
            vt::PacketBuilder(3000).u32(SDP_TLV_U32_1, 7).timestamp(now_sec(), 0).finish();
        step("hello", sdp_rx_pkt(hello.data(), kSdpIf));
        step("state after hello", sdp_state_of(kSdpIf));
        step("sdp_change_timeout", sdp_change_timeout(3000, 10));
        step("hello from a stranger", sdp_rx_pkt(hello.data(), kStranger));
        platform_advance(30000);
        step("timeouts", long(timeouts_seen));
        step("state after silence", sdp_state_of(kSdpIf));
        sdp_info local;
        std::memset(&local, 0, sizeof local);
        if (const sdp_inst *p = sdp_inst_find(kSdpIf)) local = p->local;
        local.u32_1 = 0x77;
        step("sdp_inst_update", sdp_inst_update(kSdpIf, &local));

        step("srp_if_add", srp_if_add(kSrpIf, 0, kBase));
        step("srp_if_add deferred", srp_if_add(kSrpDeferred, 1, kBase));
        const srp_request req = scenario_request();
        step("srp_start_request", srp_start_request(kSrpIf, &req));
        platform_advance(6 * kBase);  // sent at B, 3B and 6B
        step("resend period", srp_period_of(kSrpIf));
        srp_response rsp;
        std::memset(&rsp, 0, sizeof rsp);
        rsp.u32_6 = 6;
        rsp.u8_13 = 13;
        const size_t before_response = vt::sent.size();
        step("srp_send_response", srp_send_response(&rsp, kSrpIf));
        // The peer's answer: the packet this end just sent, heard back.
        std::vector<uint8_t> answer;
        if (vt::sent.size() > before_response) answer = vt::sent.back().bytes;
        step("response heard", answer.empty() ? -1 : sdp_rx_pkt(answer.data(), kSrpIf));
        platform_advance(10 * kBase);
        step("srp_start_request deferred", srp_start_request(kSrpDeferred, &req));
        platform_advance(kBase);
        step("srp_stop_request deferred", srp_stop_request(kSrpDeferred));
        platform_advance(3 * kBase);
        const srp_inst *srp = srp_inst_find(kSrpIf);
        step("requests attempted", srp ? long(srp->tx_count) : -1);
        step("responses stored", srp ? long(srp->rx_count) : -1);

        auto retried = [&step](const char *what, auto del, uint32_t ifindex) {
            int rc = del(ifindex);
            step(what, rc);
            if (rc == VARIZE_EINVAL) step("retried", del(ifindex));
        };
        retried("sdp_if_delete", sdp_if_delete, kSdpIf);
        retried("srp_if_del", srp_if_del, kSrpIf);
        retried("srp_if_del deferred", srp_if_del, kSrpDeferred);

        vt::shell_lines.clear();
        sat_debug_vprint(nullptr, ring, 0);
        log.ring = vt::shell_lines;
        sdp_state.dbg_log = nullptr;
        std::free(ring);

        for (const vt::SentPacket &p : vt::sent) {
            char line[80];
            std::snprintf(line, sizeof line, "%x at %llu: %zu bytes, %08x", unsigned(p.ifindex),
                          static_cast<unsigned long long>(p.at_ms), p.bytes.size(),
                          unsigned(fnv(p.bytes)));
            log.packets.push_back(line);
        }
        log.console = console.take();
        return log;
    }

    // Nothing of a run is left: no instance, no timer, no allocation; the
    // clock is set back for the next run.
    void expect_nothing_left(int64_t blocks_at_start) {
        EXPECT_TRUE(table_empty(sdp_state.inst_tree)) << "SDP instance left";
        EXPECT_TRUE(table_empty(srp_state.inst_tree)) << "SRP instance left";
        EXPECT_EQ(platform_timer_count(), 0u) << "timer left";
        EXPECT_EQ(live_blocks(), blocks_at_start) << "leak";
        if (platform_timer_count() == 0 && table_empty(sdp_state.inst_tree) &&
            table_empty(srp_state.inst_tree)) {
            platform_reset_timers();  // frees nothing: only the clock goes back to 0
        } else {
            restart();  // the failure is recorded; go on from a clean library
        }
    }

    void arm(const Service &s, uint32_t k) {
        if (s.fault != kNoFault) platform_fail_nth(s.fault, k);
        else if (s.send) fail_send_at = k;
        else fail_srp_handler_at = k;
    }
    // True when the k-th call was reached; disarms.
    bool disarm(const Service &s, uint32_t k) {
        bool fired;
        if (s.fault != kNoFault) fired = fault_fired(s.fault, k);
        else if (s.send) fired = sends_made >= k;
        else fired = srp_handled >= k;
        platform_clear_faults();
        fail_send_at = fail_srp_handler_at = 0;
        return fired;
    }
};

TEST_F(Sweep, TheScenarioRunsAsAHostExpects) {
    const ScenarioLog log = run_scenario();
    const std::vector<std::string> want = {
        "ring = 1",
        "sdp_init = 0",
        "srp_init = 0",
        "sdp_if_add = 1",
        "sdp_if_update = 0",
        "hello = 0",
        "state after hello = 4",
        "sdp_change_timeout = 0",
        "hello from a stranger = 22",
        "timeouts = 1",
        "state after silence = 2",
        "sdp_inst_update = 0",
        "srp_if_add = 0",
        "srp_if_add deferred = 0",
        "srp_start_request = 0",
        "resend period = 1600",
        "srp_send_response = 0",
        "response heard = 0",
        "srp_start_request deferred = 0",
        "srp_stop_request deferred = 0",
        "requests attempted = 3",
        "responses stored = 1",
        "sdp_if_delete = 0",
        "srp_if_del = 0",
        "srp_if_del deferred = 0",
    };
    EXPECT_EQ(log.steps, want);
    // SDP every 3 s from 0 until its deletion at 41 s, once more at the
    // update; the requests at
    // 33 s + B, 3B and 6B; the response; one deferred request.
    std::vector<uint64_t> sdp_times, srp_times;
    for (const vt::SentPacket &p : vt::sent)
        (p.ifindex == kSdpIf ? sdp_times : srp_times).push_back(p.at_ms);
    std::vector<uint64_t> want_sdp;
    for (uint64_t t = 0; t <= 41000; t += 3000) want_sdp.push_back(t);
    want_sdp.insert(want_sdp.begin() + 12, 33000);  // re-advertised after the timeout
    EXPECT_EQ(sdp_times, want_sdp);
    const uint64_t t0 = 33000;
    const std::vector<uint64_t> want_srp = {t0 + kBase, t0 + 3 * kBase, t0 + 6 * kBase,
                                            t0 + 6 * kBase, t0 + 17 * kBase};
    EXPECT_EQ(srp_times, want_srp);
    EXPECT_EQ(vt::sent[vt::sent.size() - 1].ifindex, kSrpDeferred);
    EXPECT_EQ(log.console,
              "Warn: possible pkt loss on 0x41. Last pkt timestamp 01/01/1970 00:00:00.0. "
              "current pkt 01/15/2027 08:00:03.0.\n"
              "Err: [01/15/2027 08:00:03.0] sdp_rx: Unknown If(42)\n"
              "sdp_rx_timeout: Sdp instance timed out. ifindex=41. last pkt received at "
              "01/15/2027 08:00:03.0. \n"
              "srp_start_request: Start Sending Srp Request\n"
              "srp_rx: Calling Srp handler\n"
              "srp_start_request: Start Sending Srp Request\n");
    // The ring holds the same messages, stamped with the time of day.
    const std::vector<std::string> want_ring = {
        "[0]01/15/2027 08:00:03.0: Warn: possible pkt loss on 0x41. Last pkt timestamp "
        "01/01/1970 00:00:00.0. current pkt 01/15/2027 08:00:03.0.\n",
        "[1]01/15/2027 08:00:03.0: Err:[01/15/2027 08:00:03.0] sdp_rx: Unknown If(42)\n",
        "[2]01/15/2027 08:00:33.0: sdp_rx_timeout: Sdp instance timed out. ifindex=41. last pkt "
        "received at 01/15/2027 08:00:03.0. \n",
        "[3]01/15/2027 08:00:33.0: srp_start_request: Start Sending Srp Request\n",
        "[4]01/15/2027 08:00:35.400000: srp_rx: Calling Srp handler\n",
        "[5]01/15/2027 08:00:39.400000: srp_start_request: Start Sending Srp Request\n",
    };
    EXPECT_EQ(log.ring, want_ring);
}

// Fails the k-th call of one service for k = 1, 2, ... until the scenario
// no longer reaches it.  Every run ends with nothing left behind, and the
// clean run that follows it sees exactly what a first clean run saw.
TEST_P(Sweep, EveryFailingCallLeavesNothingAndTheNextRunIsClean) {
    const Service &service = GetParam();
    const int64_t blocks_at_start = live_blocks();
    const ScenarioLog reference = run_scenario();
    expect_nothing_left(blocks_at_start);
    ASSERT_EQ(reference.steps.size(), 25u);

    constexpr uint32_t kMaxCalls = 64;
    uint32_t k = 1;
    for (; k <= kMaxCalls; ++k) {
        SCOPED_TRACE(std::string(service.name) + " call " + std::to_string(k) + " fails");
        const int64_t blocks = live_blocks();
        arm(service, k);
        const ScenarioLog failed = run_scenario();
        const bool reached = disarm(service, k);
        expect_nothing_left(blocks);
        if (!reached) {
            EXPECT_EQ(failed.steps, reference.steps);
            EXPECT_EQ(failed.console, reference.console);
            EXPECT_EQ(failed.ring, reference.ring);
            break;
        }
        const ScenarioLog clean = run_scenario();
        expect_nothing_left(blocks);
        EXPECT_EQ(clean.steps, reference.steps);
        EXPECT_EQ(clean.packets, reference.packets);
        EXPECT_EQ(clean.console, reference.console);
        EXPECT_EQ(clean.ring, reference.ring);
        if (HasFailure()) {
            std::fprintf(stderr, "failed run:\n%s", failed.console.c_str());
            for (const std::string &st : failed.steps) std::fprintf(stderr, "  %s\n", st.c_str());
            break;  // one failing k says enough
        }
    }

    EXPECT_GT(k, 1u) << "the scenario never calls " << service.name;
    EXPECT_LE(k, kMaxCalls) << "more calls than the sweep tries";
}

INSTANTIATE_TEST_SUITE_P(Services, Sweep, ::testing::ValuesIn(kServices),
                         [](const ::testing::TestParamInfo<Service> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
