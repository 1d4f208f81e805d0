// Host callbacks that delete or replace the interface they were called for,
// from a received packet (the handler, the trace hook, a TLV pre-processor)
// or from the dead timer's expiry: the library ends quietly or hands the
// rest of its work to whichever instance holds the index afterwards, never
// to the freed one.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "varize_platform.h"

namespace {

using vt::PacketBuilder;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIf = 0x10;

// Hook calls in the order they happened, with the state of the instance
// holding the index at that moment.
std::vector<std::string> events;

std::string state_now() {
    const sdp_inst *inst = sdp_inst_find(kIf);
    return std::to_string(inst ? inst->state : 99);
}
int record_trace(sdp_info *, const char *tag) {
    events.push_back(std::string("trace ") + tag + " state " + state_now());
    return 0;
}
int handler_logged(sdp_info *first, sdp_info *second) {
    vt::record_handler(first, second);
    events.push_back("handler state " + std::to_string(vt::handler_calls.back().state));
    return 0;
}

// What a callback does to its interface.
void remove_interface() { EXPECT_EQ(0, sdp_if_delete(kIf)); }
void replace_interface() {
    remove_interface();
    sdp_info local = vt::blank_info(0, 3000);
    local.u32_7 = 0x99;  // the timeout's reset shows on the new record
    ASSERT_NE(nullptr, vt::add_elsewhere(kIf, &local));
}

void (*act)() = nullptr;  // the row's action, run by the hook below

int acting_handler(sdp_info *first, sdp_info *second) {
    handler_logged(first, second);
    act();
    return 0;
}
int acting_trace(sdp_info *info, const char *tag) {
    record_trace(info, tag);
    act();
    return 0;
}
int acting_pre_processor(const sdp_tlv *) {
    act();
    return 0;
}

enum class Hook { handler, trace, pre_processor };
enum class When { packet, timeout };

struct Row {
    const char *name;
    Hook hook;
    void (*action)();
    When when;
    int want;              // what sdp_rx answers (packet rows)
    const char *messages;  // the console from the packet or the expiry on; null: not compared
    void (*after)();
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

uint32_t now_sec() { return vt::kEpoch + uint32_t(platform_now_ms() / 1000); }

// A packet stamped with the current time, carrying TLV 9 (where the rows'
// pre-processor sits) and u32_1 = 2.
int hear() {
    const Bytes pkt =
        PacketBuilder(3000).timestamp(now_sec(), 0).u32(SDP_TLV_U32_9, 1).u32(1, 2).finish();
    return sdp_rx(pkt.data(), kIf);
}

const Row kRows[] = {
    {"HandlerDeletingOnAPacketEndsQuietly", Hook::handler, remove_interface, When::packet, 0,
     nullptr,
     [] {
         EXPECT_EQ(nullptr, sdp_inst_find(kIf));
         EXPECT_EQ(1u, vt::handler_calls.size());
         EXPECT_EQ(0u, sdp_state.rx_total);
         EXPECT_EQ(0u, platform_timer_count());  // the transmit timer went with it
         platform_advance(100000);
         EXPECT_TRUE(vt::sent.empty());
     }},
    {"TraceHookDeletingOnAPacketEndsQuietly", Hook::trace, remove_interface, When::packet, 0, "",
     [] {
         EXPECT_EQ(nullptr, sdp_inst_find(kIf));
         EXPECT_TRUE(vt::handler_calls.empty());
         EXPECT_EQ(0u, sdp_state.rx_total);
     }},
    // A pre-processor runs before anything of the interface is touched:
    // once it has deleted the interface the packet is one for an unknown
    // interface; once it has added it again the packet goes to the new one.
    {"PreProcessorDeletingRefusesThePacket", Hook::pre_processor, remove_interface, When::packet,
     VARIZE_EINVAL, "Err: [01/15/2027 08:00:00.0] sdp_rx: Unknown If(10)\n",
     [] {
         EXPECT_EQ(nullptr, sdp_inst_find(kIf));
         EXPECT_TRUE(events.empty());  // neither the trace nor the handler
         EXPECT_TRUE(vt::handler_calls.empty());
         EXPECT_EQ(0u, sdp_state.rx_total);
         EXPECT_EQ(0u, platform_timer_count());
     }},
    {"PreProcessorReplacingHandsThePacketToTheNewOne", Hook::pre_processor, replace_interface,
     When::packet, 0, nullptr,
     [] {
         sdp_inst *now = sdp_inst_find(kIf);
         ASSERT_NE(nullptr, now);
         EXPECT_EQ((std::vector<std::string>{"trace Sdp-Rx state 1", "handler state 3"}), events);
         EXPECT_EQ(2u, now->peer.u32_1);
         EXPECT_EQ(SDP_STATE_RX_ONLY, now->state);
         EXPECT_EQ(1u, now->rx_count);
         EXPECT_EQ(nullptr, now->dead_timer);  // the new one is not enabled
         EXPECT_EQ(1u, sdp_state.rx_total);
     }},
    // The rest of the work goes to the instance holding the index after
    // the handler, not to the freed one.
    {"HandlerReplacingOnAPacketHandsTheRestToTheNewOne", Hook::handler, replace_interface,
     When::packet, 0, nullptr,
     [] {
         sdp_inst *now = sdp_inst_find(kIf);
         ASSERT_NE(nullptr, now);
         EXPECT_EQ(2u, now->peer.u32_1);
         EXPECT_EQ(SDP_STATE_INIT, now->state);  // the event went to the old one
         EXPECT_EQ(1u, now->rx_count);
         EXPECT_EQ(nullptr, now->dead_timer);  // the new one is not enabled
         EXPECT_EQ(1u, sdp_state.rx_total);
     }},
    // The dead timer frees itself from its own callback.
    {"HandlerDeletingFromTheTimeout", Hook::handler, remove_interface, When::timeout, 0, nullptr,
     [] {
         ASSERT_EQ(1u, vt::handler_calls.size());
         EXPECT_EQ(nullptr, sdp_inst_find(kIf));
         EXPECT_EQ(0u, platform_timer_count());
         platform_advance(100000);
         EXPECT_EQ(1u, vt::handler_calls.size());
     }},
    // The rest of the timeout applies to the instance now holding the index.
    {"HandlerReplacingFromTheTimeout", Hook::handler, replace_interface, When::timeout, 0, nullptr,
     [] {
         sdp_inst *now = sdp_inst_find(kIf);
         ASSERT_NE(nullptr, now);
         EXPECT_EQ(SDP_U32_7_RESET, now->local.u32_7);
         EXPECT_EQ(nullptr, now->dead_timer);
         EXPECT_EQ(SDP_STATE_INIT, now->state);
         EXPECT_EQ(0u, platform_timer_count());
     }},
};

class SdpHostCallbacks : public vt::LibraryTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        std::memcpy(saved_, sdp_pre_process_tlv, sizeof saved_);
        ASSERT_EQ(0, sdp_init(nullptr, handler_logged, vt::record_send, record_trace));
        ASSERT_NE(nullptr, sdp_if_add(kIf, nullptr));
        ASSERT_EQ(0, sdp_if_update(kIf, 1));  // sends: TX_ONLY
        vt::handler_calls.clear();
        events.clear();
        vt::sent.clear();
        console.take();
    }
    // The pre-processor table is the host's to change; restored after each test.
    void TearDown() override {
        std::memcpy(sdp_pre_process_tlv, saved_, sizeof saved_);
        act = nullptr;
        vt::LibraryTest::TearDown();
    }

    void install(const Row &row) {
        act = row.action;
        switch (row.hook) {
        case Hook::handler: sdp_state.handler = acting_handler; break;
        case Hook::trace: sdp_state.info_trace = acting_trace; break;
        case Hook::pre_processor: sdp_pre_process_tlv[SDP_TLV_U32_9] = acting_pre_processor; break;
        }
    }

private:
    sdp_pre_process_fn saved_[SDP_TLV_MAX];
};

TEST_P(SdpHostCallbacks, CallbackChangingItsInterface) {
    const Row &row = GetParam();
    if (row.when == When::timeout) {
        ASSERT_EQ(0, hear());  // connected, the dead timer running
        vt::handler_calls.clear();
        events.clear();
        console.take();
        install(row);
        platform_advance(30000);
    } else {
        install(row);
        EXPECT_EQ(row.want, hear());
    }
    const std::string out = console.take();
    if (row.messages) {
        EXPECT_EQ(row.messages, out);
    }
    row.after();
}

INSTANTIATE_TEST_SUITE_P(DeleteOrReplace, SdpHostCallbacks, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
