/*
 * Drives the library's sending side against a virtual clock and looks at what comes out: packet
 * bytes, send times, timer use, counters and messages. A typical test initialises the library,
 * adds an interface and enables it; enabling sends one packet at once and platform_advance brings
 * the periodic ones, with vt::sent recording them. The later tests let the host's own callbacks
 * delete, replace or disable the interface in the middle of a send. Those callbacks take no
 * context argument, so the tests steer them through global variables, which have to be set before
 * the call under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "link.h"
#include "sdp/sdp_internal.h"
#include "sdp_support.h"
#include "varize.h"

namespace {

using vt::sdp::be16;
using vt::sdp::be32;
using vt::sdp::be64;
using vt::sdp::Bytes;
using vt::sdp::cat;
using vt::sdp::text64;
using vt::sdp::tlv;

// Four different bytes, so a wrong byte order or a lost top byte shows. TLV 23 carries it whole;
// TLV 6 keeps the low 24 bits under 0x1F, giving 0x1F345678.
constexpr uint32_t IF = 0x12345678u;

class SdpTransmitTest : public vt::LibraryTest {
protected:
    // A failed add is only reported, since a gtest ASSERT cannot be used in a function that
    // returns a value; the caller then goes on with a null pointer.
    sdp_inst *add(uint32_t ifindex = IF) {
        sdp_inst *inst = sdp_if_add(ifindex, nullptr);
        EXPECT_NE(inst, nullptr);
        return inst;
    }
    // Serves just to create a dead timer; the test that uses it stops the timer before it runs
    // out.
    static int dead_cb(void *) { return 0; }
};

// The TLVs of the default record of IF, written out independently of the
// library, in send order, with the time stamp given.
Bytes default_tlvs(uint32_t sec, uint32_t usec) {
    // Text TLVs fill 64 bytes whatever their string, so the total stays at 604 and the header's
    // 612 is fixed. The value of TLV 4 is ABCD followed by four zero bytes.
    return cat({
        tlv(1, be32(0x11)),
        tlv(2, be32(0)),
        tlv(3, be32(0x33)),
        tlv(5, be32(0)),
        tlv(6, be32(0x1F345678u)),
        tlv(23, be32(0x12345678u)),
        tlv(7, be32(0xFFFFFFFFu)),
        tlv(8, be32(1)),
        tlv(9, be32(0)),
        tlv(10, be32(0)),
        tlv(19, be32(0)),
        tlv(20, be32(0)),
        tlv(22, be32(0)),
        tlv(4, be64(0x4142434400000000ull)),
        tlv(18, cat({be32(sec), be32(usec)})),
        tlv(11, text64("")),
        tlv(12, text64("")),
        tlv(13, text64("")),
        tlv(14, text64("SER-14")),
        tlv(15, text64("")),
        tlv(16, text64("")),
        tlv(17, text64("SER-17")),
    });
}

// length counts these 8 bytes too. The word 0x1001 is version 1, type 1.
Bytes header(uint16_t length, uint32_t interval) {
    return cat({be16(0x1001), be16(length), be32(interval)});
}

TEST_F(SdpTransmitTest, DefaultPacketByteForByte) {
    vt::sdp::init_sdp();
    add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    ASSERT_EQ(vt::sent.size(), 1u);
    const Bytes want = cat({header(612, 3000), default_tlvs(vt::kEpoch, 0)});
    // Checks the hand-written list itself, so that a TLV forgotten here is not mistaken for one
    // the library added.
    ASSERT_EQ(want.size(), 612u);
    EXPECT_EQ(vt::sent[0].ifindex, IF);
    EXPECT_EQ(vt::sent[0].bytes, want);
    // The packet was built at the start of the shared buffer.
    EXPECT_EQ(std::memcmp(sdp_send_buf, want.data(), want.size()), 0);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpTransmitTest, FcotPacketEndsWithTheBlock) {
    vt::sdp::init_sdp();
    sdp_inst *inst = add();
    sdp_info info = inst->local;
    info.fcot_valid = 7;
    for (size_t i = 0; i < SDP_FCOT_INFO_LEN; ++i) info.fcot_info[i] = uint8_t(i ^ 0x5A);
    const uint64_t number = 0x1122334455667788ull;
    std::memcpy(info.fcot_info + 24, &number, 8);  // host order in the record
    // The interface is still disabled, so this sends nothing and the packet from enabling is the
    // first.
    ASSERT_EQ(sdp_inst_update(IF, &info), 0);
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    ASSERT_EQ(vt::sent.size(), 1u);

    // The expected block is the record's, except that the 8 bytes at offset 24 go out most
    // significant first.
    Bytes block(info.fcot_info, info.fcot_info + SDP_FCOT_INFO_LEN);
    const Bytes wire_number = be64(number);
    std::copy(wire_number.begin(), wire_number.end(), block.begin() + 24);
    const Bytes want = cat({header(1036, 3000), default_tlvs(vt::kEpoch, 0), tlv(21, block)});
    ASSERT_EQ(want.size(), 1036u);
    EXPECT_EQ(vt::sent[0].bytes, want);
}

TEST_F(SdpTransmitTest, OnePacketAtOnceThenOnePerInterval) {
    vt::sdp::init_sdp();
    sdp_inst *inst = add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    EXPECT_EQ(inst->enabled, 1);
    ASSERT_EQ(vt::sent.size(), 1u);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_TX_ONLY));
    platform_advance(2999);
    EXPECT_EQ(vt::sent.size(), 1u);
    platform_advance(1);
    ASSERT_EQ(vt::sent.size(), 2u);
    platform_advance(3000);
    ASSERT_EQ(vt::sent.size(), 3u);
    const uint64_t at[] = {0, 3000, 6000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(vt::sent[i].at_ms, at[i]);
        // Each packet is stamped with the time it was built.
        const uint32_t sec = vt::kEpoch + uint32_t(at[i] / 1000);
        EXPECT_EQ(vt::sent[i].bytes, cat({header(612, 3000), default_tlvs(sec, 0)})) << i;
    }
    EXPECT_EQ(inst->local.timestamp.tv_sec, vt::kEpoch + 6);
    EXPECT_EQ(inst->tx_count, 3u);
    EXPECT_EQ(sdp_state.tx_total, 3u);
    // One periodic timer serves all the packets; it is not created anew for each.
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_NEW), 1u);
    EXPECT_EQ(platform_timer_period(inst->tx_timer), 3000u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpTransmitTest, EnablingAgainRestartsTheFullPeriod) {
    vt::sdp::init_sdp();
    add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    platform_advance(1000);
    // The second enabling sends at 1000 and starts the period over, so the next packet is due at
    // 4000 and not at 3000.
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    ASSERT_EQ(vt::sent.size(), 2u);
    EXPECT_EQ(vt::sent[1].at_ms, 1000u);
    platform_advance(2999);
    EXPECT_EQ(vt::sent.size(), 2u);
    platform_advance(1);
    ASSERT_EQ(vt::sent.size(), 3u);
    EXPECT_EQ(vt::sent[2].at_ms, 4000u);
    // The same timer is stopped and started again; a second one running beside it would double the
    // packets.
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_NEW), 1u);
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_STOP), 1u);
}

TEST_F(SdpTransmitTest, OnlyTheLow8BitsEnable) {
    vt::sdp::init_sdp();
    sdp_inst *inst = add();
    ASSERT_EQ(sdp_if_update(IF, 0x100), 0);  // 0x100 stores 0: stays disabled
    EXPECT_EQ(inst->enabled, 0);
    EXPECT_TRUE(vt::sent.empty());
    ASSERT_EQ(sdp_if_update(IF, 0x101), 0);
    EXPECT_EQ(inst->enabled, 1);
    ASSERT_EQ(vt::sent.size(), 1u);
    sdp_next_state(inst, SDP_EVENT_RX);  // heard the peer
    // No packet arrives in this test, so the dead timer that disabling has to stop is made by
    // hand.
    inst->dead_timer = timer_new(30000, 1, dead_cb, inst);
    ASSERT_EQ(timer_start(inst->dead_timer), 1);
    inst->peer.tx_interval = 3000;

    ASSERT_EQ(sdp_if_update(IF, 0x100), 0);
    EXPECT_EQ(inst->enabled, 0);
    EXPECT_FALSE(platform_timer_running(inst->tx_timer));
    EXPECT_FALSE(platform_timer_running(inst->dead_timer));
    EXPECT_EQ(inst->peer.tx_interval, 0u);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_CONNECTED));  // no event on disabling
    // Twenty transmit periods and twice the dead timer's: a timer left running would have expired.
    platform_advance(60000);
    EXPECT_EQ(vt::sent.size(), 1u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdpTransmitTest, DisablingWithoutDeadTimerStopsTheTransmitTimerOnly) {
    vt::sdp::init_sdp();
    sdp_inst *inst = add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    platform_reset_calls();
    ASSERT_EQ(sdp_if_update(IF, 0), 0);
    EXPECT_EQ(platform_calls(PLATFORM_CALL_TIMER_STOP), 1u);
    EXPECT_EQ(platform_timer_calls(), 1u);
    EXPECT_EQ(inst->dead_timer, nullptr);
    // Disabling a never-enabled instance touches no timer.
    add(2);
    platform_reset_calls();
    ASSERT_EQ(sdp_if_update(2, 0), 0);
    EXPECT_EQ(platform_timer_calls(), 0u);
}

TEST_F(SdpTransmitTest, FailedSendGoesToTheRing) {
    vt::sdp::init_sdp();
    sdp_state.dbg_log = sat_debug_init(8);
    ASSERT_NE(sdp_state.dbg_log, nullptr);
    add();
    vt::send_result = 1;
    // Enabling still returns 0 when the send fails; the failure is seen only in the messages, the
    // inner function's first.
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg,
                 "Err:sdp_tx: Failed to send Sdp packet on if(12345678)\n");
    EXPECT_STREQ(sdp_state.dbg_log->entries[1].msg,
                 "Err:sdp_start_tx: Failed to send the packet\n");
}

TEST_F(SdpTransmitTest, UpdatesOfUnknownIndexes) {
    vt::sdp::init_sdp();
    add();
    // The two calls refuse an unknown index with different codes. Their messages are compared
    // letter by letter, so a new wording has to be entered here too.
    EXPECT_EQ(sdp_if_update(0x77, 1), VARIZE_EINVAL);
    EXPECT_EQ(console.take(), "Err: sdp_if_update: Trying to update non existant if(77)\n");
    sdp_info info{};
    EXPECT_EQ(sdp_inst_update(0x77, &info), VARIZE_ENOENT);
    EXPECT_EQ(console.take(), "Err: sdp_inst_update: Trying to updat non existant sdp inst(77)\n");
    EXPECT_TRUE(vt::sent.empty());
}

TEST_F(SdpTransmitTest, RecordUpdateOnADisabledInstanceSendsNothing) {
    vt::sdp::init_sdp();
    sdp_inst *inst = add();
    // Set to non-zero so that the reset to 0 by the update can be seen.
    inst->peer.tx_interval = 3000;
    sdp_info info = inst->local;
    info.u32_9 = 99;
    EXPECT_EQ(sdp_inst_update(IF, &info), 0);
    EXPECT_EQ(std::memcmp(&inst->local, &info, sizeof info), 0);
    EXPECT_EQ(inst->peer.tx_interval, 0u);
    EXPECT_TRUE(vt::sent.empty());
    EXPECT_EQ(platform_timer_calls(), 0u);
    EXPECT_EQ(sdp_inst_update(IF, nullptr), VARIZE_EINVAL);
    EXPECT_EQ(std::memcmp(&inst->local, &info, sizeof info), 0);
}

TEST_F(SdpTransmitTest, RecordUpdateOnAnEnabledInstanceSendsAtOnce) {
    vt::sdp::init_sdp();
    sdp_inst *inst = add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    platform_advance(500);
    sdp_info info = inst->local;
    info.u32_9 = 0xA0B0C0D0u;
    info.tx_interval = 1234;  // does not reach the header
    EXPECT_EQ(sdp_inst_update(IF, &info), 0);
    ASSERT_EQ(vt::sent.size(), 2u);
    const Bytes &pkt = vt::sent[1].bytes;
    // Bytes 4 to 7 of the header are the interval. It comes from the instance, whose tx_interval
    // stays 3000 although the record now says 1234.
    EXPECT_EQ(Bytes(pkt.begin() + 4, pkt.begin() + 8), be32(3000));
    EXPECT_EQ(inst->tx_interval, 3000u);
    bool found = false;
    for (const vt::sdp::Tlv &t : vt::sdp::walk(pkt))
        if (t.type == SDP_TLV_U32_9) {
            found = true;
            EXPECT_EQ(Bytes(pkt.begin() + long(t.off) + 4, pkt.begin() + long(t.off) + 8),
                      be32(0xA0B0C0D0u));
        }
    EXPECT_TRUE(found);
    // The update at 500 restarted the period: the next packet is due at 3500, not 3000.
    platform_advance(2999);
    EXPECT_EQ(vt::sent.size(), 2u);
    platform_advance(1);
    EXPECT_EQ(vt::sent.size(), 3u);
}

// info is kept to compare addresses, while tag and ifindex are copied during the call, as the
// record may change later.
struct TraceCall {
    sdp_info *info;
    std::string tag;
    uint32_t ifindex;
    uint32_t sent_before;
};
std::vector<TraceCall> trace_calls;
int trace_hook(sdp_info *info, const char *tag) {
    trace_calls.push_back({info, tag, info->ifindex, uint32_t(vt::sent.size())});
    return 0;
}

TEST_F(SdpTransmitTest, InfoTraceSeesTheLocalRecordAfterEachAttempt) {
    trace_calls.clear();
    vt::sdp::init_sdp(nullptr, trace_hook);
    sdp_inst *inst = add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    platform_advance(3000);
    ASSERT_EQ(trace_calls.size(), 2u);
    for (const TraceCall &c : trace_calls) {
        EXPECT_EQ(c.info, &inst->local);
        EXPECT_EQ(c.tag, "Sdp-Tx");
        EXPECT_EQ(c.ifindex, IF);
    }
    EXPECT_EQ(trace_calls[0].sent_before, 1u);  // after the send
}

TEST_F(SdpTransmitTest, WithoutInfoTraceTheLocalIndexIsNotWritten) {
    vt::sdp::init_sdp();
    sdp_inst *inst = add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    // Only a trace hook brings the index into the record; without one it is still 0 after a send.
    EXPECT_EQ(inst->local.ifindex, 0u);
}

TEST_F(SdpTransmitTest, SendingMessageWithDbgPrint) {
    vt::sdp::init_sdp();
    sdp_state.dbg_print = 1;
    sdp_state.dbg_log = sat_debug_init(4);
    ASSERT_NE(sdp_state.dbg_log, nullptr);
    add();
    ASSERT_EQ(sdp_if_update(IF, 1), 0);
    EXPECT_EQ(console.take(), "sdp_send: Sending Sdp Packet on if 0x12345678\n");
    EXPECT_STREQ(sdp_state.dbg_log->entries[0].msg,
                 "sdp_send: Sending Sdp Packet on if 0x12345678\n");
}

}  // namespace

// ------------------------------------------------ host deleting while it is sent to

// What the host does from inside send_pkt or the info trace hook.
enum class HostAct { remove, remove_and_add, disable };
HostAct host_act;
bool act_from_send = false;
bool armed = false;  // only the call under test acts
// Counts the calls made while armed, including those after the first, so a value of 1 also proves
// that no second callback came.
int acts = 0;

void act_once() {
    // While not armed the count is left alone, because || stops before acts++. Once armed, the
    // first call sees 0 and goes on; later ones return.
    if (!armed || acts++) return;
    if (host_act == HostAct::disable) {
        ASSERT_EQ(sdp_if_update(IF, 0), 0);
        return;
    }
    // The library's sending code is still running when this removes the interface, so it may not
    // use its pointer to the instance afterwards.
    ASSERT_EQ(sdp_if_delete(IF), 0);
    if (host_act == HostAct::remove_and_add) {
        ASSERT_NE(vt::add_elsewhere(IF, nullptr), nullptr);
    }
}
int32_t acting_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    // Recorded before acting, so the packet counts even when its interface is then deleted.
    vt::record_send(ifindex, pkt, len);
    if (act_from_send) act_once();
    return 0;
}
int acting_trace(sdp_info *, const char *) {
    if (!act_from_send) act_once();
    return 0;
}

struct DeletingHostCase {
    const char *name;
    bool from_send;
    HostAct act;
    int (*call)();  // the operation that sends
};
// gtest prints a parameter through this; otherwise it would show the struct's raw bytes.
void PrintTo(const DeletingHostCase &c, std::ostream *os) { *os << c.name; }

int enable_call() { return sdp_if_update(IF, 1); }
int update_call() {
    // A copy on the stack: the callback can delete the instance during the update, and a pointer
    // into it would then dangle.
    sdp_info local = sdp_inst_find(IF)->local;
    return sdp_inst_update(IF, &local);
}
int periodic_call() {
    // Exactly one period after the last start, so one packet comes due. The interval is read
    // before the clock moves, while the instance still exists.
    platform_advance(sdp_inst_find(IF)->tx_interval);
    return 0;
}

class SdpTransmitDeletingHost : public SdpTransmitTest,
                                public ::testing::WithParamInterface<DeletingHostCase> {};

TEST_P(SdpTransmitDeletingHost, NothingFreedIsTouchedAndTheNewInstanceIsLeftIdle) {
    const DeletingHostCase &c = GetParam();
    armed = false;
    vt::sdp::init_sdp(nullptr, acting_trace);
    sdp_state.send_pkt = acting_send;
    add();
    // Updating sends only on an enabled interface, and the periodic packet needs a running timer.
    // This first packet goes out unarmed, so nothing is deleted yet.
    if (c.call != enable_call) {
        ASSERT_EQ(sdp_if_update(IF, 1), 0);
    }
    host_act = c.act;
    act_from_send = c.from_send;
    acts = 0;
    // The global total is used because the instance's own counter may be gone with it.
    const uint32_t total = sdp_state.tx_total;
    const size_t sent = vt::sent.size();

    armed = true;
    EXPECT_EQ(c.call(), 0);
    armed = false;
    EXPECT_EQ(acts, 1);
    EXPECT_EQ(vt::sent.size(), sent + 1);
    EXPECT_EQ(sdp_state.tx_total, total + 1);  // the attempt is counted
    sdp_inst *now = sdp_inst_find(IF);
    if (c.act == HostAct::remove) {
        EXPECT_EQ(now, nullptr);
        EXPECT_EQ(platform_timer_count(), 0u);
    } else {
        // The interface added in the callback gets the attempt's event, but
        // it is not enabled, so nothing times it.
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->state, uint32_t(SDP_STATE_TX_ONLY));
        // Not the old instance's count: the new one starts from 0 and receives just this attempt.
        EXPECT_EQ(now->tx_count, 1u);
        EXPECT_EQ(now->tx_timer, nullptr);
        EXPECT_EQ(platform_timer_count(), 0u);
    }
    platform_advance(10000);
    EXPECT_EQ(vt::sent.size(), sent + 1);  // nothing sends any more
    EXPECT_EQ(console.take().find("Err"), std::string::npos);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdpTransmitDeletingHost,
    ::testing::Values(
        DeletingHostCase{"send_deletes_on_enable", true, HostAct::remove, enable_call},
        DeletingHostCase{"send_deletes_on_update", true, HostAct::remove, update_call},
        DeletingHostCase{"send_deletes_periodic", true, HostAct::remove, periodic_call},
        DeletingHostCase{"trace_deletes_on_enable", false, HostAct::remove, enable_call},
        DeletingHostCase{"trace_deletes_periodic", false, HostAct::remove, periodic_call},
        DeletingHostCase{"send_replaces_on_enable", true, HostAct::remove_and_add, enable_call},
        DeletingHostCase{"trace_replaces_on_update", false, HostAct::remove_and_add, update_call},
        DeletingHostCase{"send_replaces_periodic", true, HostAct::remove_and_add, periodic_call}),
    [](const ::testing::TestParamInfo<DeletingHostCase> &info) { return info.param.name; });

// A host that disables the interface while its packet is being sent (its
// port went down, say): the interface stays disabled and silent.

TEST_F(SdpTransmitTest, DisabledFromInsideTheSendItStaysSilent) {
    struct Case {
        const char *name;
        bool from_send;
        int (*call)();
        bool enabled_before;  // the periodic case needs a running timer
    } cases[] = {
        {"send_pkt disables on enable", true, enable_call, false},
        {"info_trace disables on enable", false, enable_call, false},
        {"send_pkt disables on re-enable", true, enable_call, true},
        {"send_pkt disables on update", true, update_call, true},
        {"info_trace disables on update", false, update_call, true},
        {"send_pkt disables the periodic packet", true, periodic_call, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        armed = false;
        vt::sdp::init_sdp(nullptr, acting_trace);
        sdp_state.send_pkt = acting_send;
        sdp_inst *inst = add();
        if (c.enabled_before) {
            ASSERT_EQ(sdp_if_update(IF, 1), 0);
        }
        host_act = HostAct::disable;
        act_from_send = c.from_send;
        acts = 0;
        const size_t sent = vt::sent.size();
        const uint32_t count = inst->tx_count;

        armed = true;
        EXPECT_EQ(c.call(), 0);
        armed = false;
        EXPECT_EQ(acts, 1);
        EXPECT_EQ(vt::sent.size(), sent + 1);
        EXPECT_EQ(inst->enabled, 0);
        EXPECT_EQ(inst->tx_count, count + 1);
        // The timer may be missing, if the first enabling was cut short, or present but stopped;
        // both mean silence.
        EXPECT_FALSE(inst->tx_timer && platform_timer_running(inst->tx_timer));
        platform_advance(10000);
        EXPECT_EQ(vt::sent.size(), sent + 1);
        EXPECT_EQ(console.take().find("Err"), std::string::npos);
        ASSERT_EQ(sdp_if_delete(IF), 0);
    }
}

TEST_F(SdpTransmitTest, WithoutASendFunctionNothingIsSentAndTheAttemptFails) {
    const sdp_cfg cfg = vt::sdp::sample_cfg();
    ASSERT_EQ(sdp_init(&cfg, nullptr, nullptr, nullptr), 0);
    sdp_inst *inst = add();
    // Drops what initialising and adding have printed, so only the messages from sdp_tx are
    // compared.
    console.take();
    EXPECT_EQ(sdp_tx(inst), VARIZE_EINVAL);
    EXPECT_EQ(console.take(),
              "Err: sdp_send: No send function for if(12345678)\n"
              "Err: sdp_tx: Failed to send Sdp packet on if(12345678)\n");
    // A failed attempt counts like a successful one and moves the state on as well.
    EXPECT_EQ(inst->tx_count, 1u);
    EXPECT_EQ(inst->state, uint32_t(SDP_STATE_TX_ONLY));
}
