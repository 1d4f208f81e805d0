// The simulator's oracles on hand-made traces: each trace that breaks an
// invariant must be reported as broken by that oracle, and the same trace
// told right must pass.  Also the analytic false-timeout model and its
// interval.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/model_sdp.h"
#include "sim/oracle.h"
#include "sim/report.h"
#include "sim/sim_end.h"
#include "varize.h"

namespace varize::sim {
namespace {

constexpr uint32_t kParent = 0, kSat = 1;
constexpr uint32_t kParentIf = 0x3001, kSatIf = 0x1000;

// One parent (end 0) and one satellite (end 1) joined by one link; the
// satellite has two host ports; hello 1000 ms, multiplier 3, SRP period
// 1000 ms.
OracleConfig two_ends() {
    OracleConfig c;
    c.multiplier = 3;
    c.srp_period_ms = 1000;
    c.interval_ms = 1000;
    c.satellite = {false, true};
    c.links = {1, 1};
    c.ports = {0, 2};
    c.peer = {{{kSat, 0}}, {{kParent, 0}}};
    c.local_if = {{kParentIf}, {kSatIf}};
    c.start_sec = {0, 0};
    return c;
}

// Packets written here, byte by byte, big-endian: the header, then TLVs.
void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
std::vector<uint8_t> tlv_u32(uint32_t type, uint32_t value, uint32_t length = 8) {
    std::vector<uint8_t> b;
    put16(b, type);
    put16(b, length);
    put32(b, value);
    b.resize(length, 0);
    return b;
}
std::vector<uint8_t> tlv_time(uint32_t sec, uint32_t usec) {
    std::vector<uint8_t> b;
    put16(b, 18);
    put16(b, 12);
    put32(b, sec);
    put32(b, usec);
    return b;
}
std::vector<uint8_t> packet(uint32_t word, uint32_t interval,
                            const std::vector<std::vector<uint8_t>> &tlvs = {}) {
    std::vector<uint8_t> b;
    size_t len = 8;
    for (const auto &t : tlvs) len += t.size();
    put16(b, word);
    put16(b, uint32_t(len));
    put32(b, interval);
    for (const auto &t : tlvs) b.insert(b.end(), t.begin(), t.end());
    return b;
}
ev::Delivered delivered(std::vector<uint8_t> bytes, bool corrupted = false) {
    uint32_t word = uint32_t(bytes[0]) << 8 | bytes[1];
    uint32_t interval = uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 |
                        uint32_t(bytes[6]) << 8 | bytes[7];
    return ev::Delivered{word & 0xFFF, interval, corrupted, std::move(bytes)};
}
ev::Delivered hello(uint32_t interval, bool corrupted = false) {
    return delivered(packet(0x1001, interval), corrupted);
}

// The request the satellite starts, and the bytes it must send for it,
// laid out here: TLVs 1, 2, 3, 4 and 5 after the header.
SrpRequestFields asked() {
    SrpRequestFields r{};
    r.u32_1 = 1;
    r.u64_2 = 0x5341540000000001ull;
    std::memcpy(r.bytes36_3, "satellite 1", 11);
    std::memcpy(r.bytes6_4, "\x02\x00\x00\x00\x10\x00", 6);
    r.data_len = 4;
    std::memcpy(r.data, "join", 4);
    return r;
}
std::vector<uint8_t> request_bytes(const SrpRequestFields &r) {
    std::vector<uint8_t> b = packet(0x1002, 0);
    for (const auto &t : {tlv_u32(1, r.u32_1)}) b.insert(b.end(), t.begin(), t.end());
    put16(b, 2);
    put16(b, 12);
    put32(b, uint32_t(r.u64_2 >> 32));
    put32(b, uint32_t(r.u64_2));
    auto raw = [&b](uint32_t type, const uint8_t *v, size_t n) {
        put16(b, type);
        put16(b, uint32_t(n + 4));
        b.insert(b.end(), v, v + n);
    };
    raw(3, r.bytes36_3, 36);
    raw(4, r.bytes6_4, 6);
    raw(5, r.data, r.data_len);
    b[2] = uint8_t(b.size() >> 8);
    b[3] = uint8_t(b.size());
    return b;
}
// A response: TLVs 6, 7, 8, 15, 9 .. 13, 16 and 14 after the header.
std::vector<uint8_t> response_bytes(const SrpResponseFields &rsp) {
    std::vector<uint8_t> b = packet(0x1003, 0);
    for (uint32_t type : {6u, 7u, 8u, 15u, 9u, 10u, 11u, 12u, 13u, 16u}) {
        auto v = tlv_u32(type, rsp.u32[type - 6]);
        b.insert(b.end(), v.begin(), v.end());
    }
    put16(b, 14);
    put16(b, 260);
    b.insert(b.end(), rsp.bytes256_14, rsp.bytes256_14 + 256);
    b[2] = uint8_t(b.size() >> 8);
    b[3] = uint8_t(b.size());
    return b;
}
// An answer that accepts (u32_8 = 1).
std::vector<uint8_t> welcome() {
    SrpResponseFields rsp{};
    rsp.u32[8 - 6] = 1;
    return response_bytes(rsp);
}

ev::Sent request_sent(bool failed, std::vector<uint8_t> bytes = request_bytes(asked())) {
    return ev::Sent{SDP_PKT_TYPE_SRP_REQUEST, failed, std::move(bytes)};
}

// The record a header-only hello gives the satellite's handler, as the
// test states it.
sdp_info record_of(uint32_t interval) {
    sdp_info r{};
    r.ifindex = kSatIf;
    r.tx_interval = interval;
    return r;
}

Event at(uint64_t t, uint32_t end, int32_t link, EventBody body) {
    Event e;
    e.t = t;
    e.end = end;
    e.link = link;
    e.body = std::move(body);
    return e;
}

Event console(uint64_t t, uint32_t end, const std::string &text) {
    return at(t, end, -1, ev::Console{text});
}

class Trace {
public:
    explicit Trace(OracleConfig c = two_ends()) : o_(std::move(c)) {}
    // An Accepted or Timeout of the satellite with digests 0 is handed the
    // records the test expects: the last hello's and the peer it keeps.
    Trace &operator<<(Event e) {
        if (auto *d = std::get_if<ev::Delivered>(&e.body); d && e.end == kSat)
            last_interval_ = d->interval;
        if (auto *a = std::get_if<ev::Accepted>(&e.body); a && e.end == kSat && !a->first) {
            sdp_info now = record_of(last_interval_);
            now.timestamp = stamp_;
            *a = ev::Accepted{record_digest(now), record_digest(peer_)};
            peer_ = now;
        }
        // Enabling and disabling clear the stored peer's interval.
        if ((std::holds_alternative<ev::Enabled>(e.body) ||
             std::holds_alternative<ev::Disabled>(e.body)) &&
            e.end == kSat)
            peer_.tx_interval = 0;
        if (auto *x = std::get_if<ev::Timeout>(&e.body); x && e.end == kSat && !x->first) {
            *x = ev::Timeout{record_digest(peer_), record_digest(cleared_record())};
            peer_ = cleared_record();
        }
        o_.feed(e);
        return *this;
    }
    // Both ends add and enable their link.
    Trace &up() {
        for (uint32_t end : {kParent, kSat}) {
            *this << at(0, end, -1, ev::Resources{0, 0, 0, false}) << at(0, end, 0, ev::Added{true, true})
                  << at(0, end, -1, ev::CallDone{}) << at(0, end, 0, ev::Enabled{});
        }
        return *this;
    }
    // A hello from the parent accepted by the satellite at t.
    // Stamped with the sender's clock (which starts at 0, as the
    // satellite's), so that no time-stamp warning is due.
    Trace &hello_in(uint64_t t, uint32_t interval = 1000) {
        uint32_t sec = uint32_t(t / 1000), usec = uint32_t(t % 1000 * 1000);
        *this << at(t, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
              << at(t, kSat, 0, delivered(packet(0x1001, interval, {tlv_time(sec, usec)})));
        stamp_ = {sec, usec};
        *this << at(t, kSat, 0, ev::Accepted{0, 0});
        stamp_ = {0, 0};
        return *this << at(t, kSat, 0, ev::RxDone{0});
    }
    std::vector<int> broken() const {
        std::vector<int> v;
        for (const Violation &x : o_.violations()) v.push_back(x.oracle);
        return v;
    }
    bool breaks(int oracle) const {
        for (const Violation &x : o_.violations())
            if (x.oracle == oracle) return true;
        return false;
    }
    const Oracles &oracles() const { return o_; }

private:
    Oracles o_;
    uint32_t last_interval_ = 0;
    sat_timeval stamp_{0, 0};  // of the hello hello_in delivers
    sdp_info peer_ = cleared_record();
};

// ---- 1: dead timers -------------------------------------------------

TEST(SimOracleDeadTimer, TimeoutExactlyOneDeadIntervalAfterTheLastAcceptPasses) {
    Trace t;
    t.up().hello_in(100).hello_in(1100) << at(4100, kSat, 0, ev::Timeout{0, 0});
    t << at(9000, 0, -1, ev::Finish{});
    EXPECT_TRUE(t.broken().empty());
    EXPECT_EQ(t.oracles().stats().timeouts, 1u);
    EXPECT_EQ(t.oracles().stats().windows, 2u);  // one renewed, one timed out
}

TEST(SimOracleDeadTimer, EarlyLateMissedAndUncalledTimeoutsBreakIt) {
    {
        Trace t;  // a millisecond late
        t.up().hello_in(100) << at(3101, kSat, 0, ev::Timeout{0, 0});
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // early: a packet was accepted within the window
        t.up().hello_in(100).hello_in(1100) << at(3100, kSat, 0, ev::Timeout{0, 0});
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // never came, and time went on
        t.up().hello_in(100) << at(5000, kParent, -1, ev::CallDone{});
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // the run ended past the deadline without it
        t.up().hello_in(100) << at(3100, 0, -1, ev::Finish{});
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // a second timeout for the same silence
        t.up().hello_in(100) << at(3100, kSat, 0, ev::Timeout{0, 0}) << at(6100, kSat, 0, ev::Timeout{0, 0});
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // accepted at the deadline, before the timer fired
        t.up().hello_in(100).hello_in(3100);
        EXPECT_TRUE(t.breaks(1));
    }
}

TEST(SimOracleDeadTimer, TheIntervalComesFromTheDeliveredHeader) {
    Trace t;
    t.up().hello_in(100, 2000) << at(6100, kSat, 0, ev::Timeout{0, 0});
    EXPECT_TRUE(t.broken().empty());
    Trace u;
    u.up().hello_in(100, 2000) << at(3100, kSat, 0, ev::Timeout{0, 0});
    EXPECT_TRUE(u.breaks(1));
}

TEST(SimOracleDeadTimer, DisablingStopsTheDeadTimerUntilThePacketAfterEnabling) {
    Trace t;  // disabled after a hello: no timeout is due, and none may come
    t.up().hello_in(100) << at(500, kSat, 0, ev::Disabled{})
                         << at(5000, kParent, -1, ev::CallDone{});
    EXPECT_TRUE(t.broken().empty());
    Trace still;  // the same without the disabling: a timeout was due at 3100
    still.up().hello_in(100) << at(5000, kParent, -1, ev::CallDone{});
    EXPECT_TRUE(still.breaks(1));
    Trace late;  // a timeout while disabled
    late.up().hello_in(100) << at(500, kSat, 0, ev::Disabled{})
                            << at(3100, kSat, 0, ev::Timeout{0, 0});
    EXPECT_TRUE(late.breaks(1));
    Trace back;  // a packet while disabled arms nothing; one after enabling does
    back.up().hello_in(100) << at(500, kSat, 0, ev::Disabled{});
    back.hello_in(1100) << at(1500, kSat, 0, ev::Enabled{});
    back.hello_in(2100) << at(5100, kSat, 0, ev::Timeout{0, 0});
    EXPECT_TRUE(back.broken().empty());
}

TEST(SimOracleDeadTimer, AFailedTimerServiceLeavesNoDeadlineAndNoTimeoutIsAllowed) {
    Trace t;
    t.up() << at(100, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
           << at(100, kSat, 0, hello(1000))
           << at(100, kSat, 0, ev::Accepted{0, 0})
           << console(100, kSat, "Err: sdp_rx: Failed to create dead timer")
           << at(100, kSat, -1, ev::Fault{ServiceFault::timer_new})
           << at(100, kSat, 0, ev::RxDone{12});
    t << at(9000, 0, -1, ev::Finish{});
    EXPECT_TRUE(t.broken().empty()) << t.broken().size();
    Trace u;
    u.up() << at(100, kSat, 0, hello(1000))
           << at(100, kSat, 0, ev::Accepted{0, 0})
           << at(100, kSat, -1, ev::Fault{ServiceFault::timer_new})
           << at(100, kSat, 0, ev::RxDone{12}) << at(3100, kSat, 0, ev::Timeout{0, 0});
    EXPECT_TRUE(u.breaks(1));
}

TEST(SimOracleDeadTimer, AResultThatDisagreesWithTheHandlerBreaksIt) {
    Trace t;  // refused, yet the handler saw it
    t.up() << at(100, kSat, 0, hello(1000))
           << at(100, kSat, 0, ev::Accepted{0, 0}) << at(100, kSat, 0, ev::RxDone{22});
    EXPECT_TRUE(t.breaks(1));
}

// ---- 2: link states -------------------------------------------------

TEST(SimOracleStates, StatesFollowTheStateMachine) {
    Trace t;
    t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
           << at(0, kSat, 0, ev::State{SDP_STATE_TX_ONLY});
    t.hello_in(100) << at(100, kSat, 0, ev::State{SDP_STATE_CONNECTED});
    t << at(3100, kSat, 0, ev::Timeout{0, 0}) << at(3100, kSat, 0, ev::State{SDP_STATE_TX_ONLY});
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleStates, AStateTheMachineCannotReachBreaksIt) {
    {
        Trace t;  // sent only: cannot be connected
        t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
               << at(0, kSat, 0, ev::State{SDP_STATE_CONNECTED});
        EXPECT_TRUE(t.breaks(2));
    }
    {
        Trace t;  // a timeout from RX_ONLY leads to INIT, not TX_ONLY
        t.up().hello_in(100) << at(3100, kSat, 0, ev::Timeout{0, 0})
                             << at(3100, kSat, 0, ev::State{SDP_STATE_TX_ONLY});
        EXPECT_TRUE(t.breaks(2));
    }
    {
        Trace t;  // the final counters name another state
        t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
               << at(9000, kSat, 0, ev::Counters{SDP_STATE_INIT, 1, 0, 0, 0});
        EXPECT_TRUE(t.breaks(2));
    }
}

// ---- 3: SRP -------------------------------------------------------------

TEST(SimOracleSrp, SendsAtBThenGrowingGapsAndAFailedSendRepeatsItsGap) {
    Trace t;
    t.up() << at(0, kSat, 0, ev::SrpStart{0, asked()}) << at(1000, kSat, 0, request_sent(false))
           << at(3000, kSat, 0, request_sent(true))  // failed: the gap stays 2B
           << at(5000, kSat, 0, request_sent(false)) << at(8000, kSat, 0, request_sent(false));
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleSrp, AMistimedSendASendAfterTheStopAndAnAnswerNotActedOnBreakIt) {
    {
        Trace t;
        t.up() << at(0, kSat, 0, ev::SrpStart{0, asked()}) << at(1000, kSat, 0, request_sent(false))
               << at(2500, kSat, 0, request_sent(false));
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;
        t.up() << at(0, kSat, 0, ev::SrpStart{0, asked()}) << at(500, kSat, 0, ev::SrpStop{})
               << at(1000, kSat, 0, request_sent(false));
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;  // a failed start runs no request
        t.up() << at(0, kSat, 0, ev::SrpStart{22, asked()}) << at(1000, kSat, 0, request_sent(false));
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;  // the answer was taken and the call ended without a stop
        t.up() << at(0, kSat, 0, ev::SrpStart{0, asked()})
               << at(1000, kSat, 0, request_sent(false))
               << at(1010, kSat, 0, delivered(welcome()))
               << at(1010, kSat, 0, ev::SrpAnswer{1}) << at(1010, kSat, 0, ev::RxDone{0});
        EXPECT_TRUE(t.breaks(3));
        Trace good;
        good.up() << at(0, kSat, 0, ev::SrpStart{0, asked()})
                  << at(1000, kSat, 0, request_sent(false))
                  << at(1010, kSat, 0, delivered(welcome()))
                  << at(1010, kSat, 0, ev::SrpAnswer{1}) << at(1010, kSat, 0, ev::SrpStop{})
                  << at(1010, kSat, 0, ev::RxDone{0});
        EXPECT_TRUE(good.broken().empty());
        EXPECT_EQ(good.oracles().stats().srp_ms, std::vector<uint64_t>{1010});
    }
}

// ---- 4: paths -----------------------------------------------------------

Trace &connected_sat(Trace &t) {
    t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}});
    return t.hello_in(100);
}

TEST(SimOraclePaths, PortsOnAConnectedUplinkWithMatchingCountsPass) {
    Trace t;
    connected_sat(t) << at(100, kSat, 0, ev::PathPlace{0x1012, 1, -1})
                     << at(100, kSat, 0, ev::PathPlace{0x1110, 2, 256})
                     << at(100, kSat, -1, ev::ReplyEnd{});
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOraclePaths, APortOnALostUplinkAWrongCountAndAMissingPathBreakIt) {
    {
        Trace t;  // timed out, the port left where it was
        connected_sat(t) << at(100, kSat, 0, ev::PathPlace{0x1012, 1, -1})
                         << at(3100, kSat, 0, ev::Timeout{0, 0}) << at(3100, kSat, -1, ev::ReplyEnd{});
        EXPECT_TRUE(t.breaks(4));
    }
    {
        Trace t;  // two ports behind one internal link share one pin
        connected_sat(t) << at(100, kSat, 0, ev::PathPlace{0x1110, 1, 256})
                         << at(100, kSat, 0, ev::PathPlace{0x1111, 2, 256});
        EXPECT_TRUE(t.breaks(4));
    }
}

// ---- 3 again: sends that must happen, and what they hold -------------------

TEST(SimOracleSrp, ADueSendThatNeverComesBreaksIt) {
    Trace t;  // started at 0: due at 1000, yet time goes on without it
    t.up() << at(0, kSat, 0, ev::SrpStart{0, asked()}) << at(1001, kParent, -1, ev::CallDone{});
    EXPECT_EQ(t.broken(), std::vector<int>{3});
    Trace end;  // the run ends with the send overdue
    end.up() << at(0, kSat, 0, ev::SrpStart{0, asked()}) << at(2000, 0, -1, ev::Finish{});
    EXPECT_EQ(end.broken(), std::vector<int>{3});
    Trace good;
    good.up() << at(0, kSat, 0, ev::SrpStart{0, asked()}) << at(1000, kSat, 0, request_sent(false))
              << at(2999, kSat, 0, ev::InFlight{1}) << at(2999, 0, -1, ev::Finish{});
    EXPECT_TRUE(good.broken().empty());
}

TEST(SimOracleSrp, AnAnswerDeliveredWholeReachesTheHandlerWithItsContent) {
    auto run = [](std::vector<Event> in_call) {
        Trace t;
        t.up() << at(0, kSat, 0, ev::SrpStart{0, asked()})
               << at(10, kSat, 0, delivered(welcome()));
        for (Event &e : in_call) t << e;
        t << at(10, kSat, 0, ev::RxDone{0});
        return t.breaks(3);
    };
    EXPECT_FALSE(run({at(10, kSat, 0, ev::SrpAnswer{1}), at(10, kSat, 0, ev::SrpStop{})}));
    EXPECT_TRUE(run({}));  // the handler never saw it
    EXPECT_TRUE(run({at(10, kSat, 0, ev::SrpAnswer{0}), at(10, kSat, 0, ev::SrpStop{})}));
}

TEST(SimOracleSrp, ARequestOrAnAnswerWithOtherBytesBreaksIt) {
    SrpRequestFields short_data = asked();
    short_data.data_len = 3;  // one byte of the data left out
    Trace t;
    t.up() << at(0, kSat, 0, ev::SrpStart{0, asked()})
           << at(1000, kSat, 0, request_sent(false, request_bytes(short_data)));
    EXPECT_EQ(t.broken(), std::vector<int>{3});

    // The parent's answer: its TLVs 6, 7, 8, 15, 9 .. 13, 16 and 14.
    SrpResponseFields rsp{};
    for (uint32_t i = 0; i < 11; ++i) rsp.u32[i] = 100 + i;
    std::memcpy(rsp.bytes256_14, "welcome", 7);
    std::vector<uint8_t> b = response_bytes(rsp);
    ASSERT_EQ(b.size(), 348u);
    auto answer = [&](std::vector<uint8_t> bytes) {
        Trace p;
        p.up() << at(500, kParent, 0, ev::Sent{SDP_PKT_TYPE_SRP_RESPONSE, false, std::move(bytes)})
               << at(500, kParent, 0, ev::Answered{false, 0, rsp});
        return p.broken();
    };
    EXPECT_TRUE(answer(b).empty());
    std::vector<uint8_t> swapped = b;
    std::swap(swapped[33], swapped[41]);  // types 15 and 9 in each other's place
    EXPECT_EQ(answer(swapped), std::vector<int>{3});
    EXPECT_EQ(answer({}), std::vector<int>{3});  // answered, but nothing sent
}

// ---- 8: liveness ----------------------------------------------------------

// Both ends up, the link connected at the satellite, then the faults end.
Trace &settled(Trace &t) {
    t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
           << at(0, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}});
    sdp_info heard{};
    heard.ifindex = kParentIf;
    heard.tx_interval = 1000;
    t.hello_in(100) << at(200, kParent, 0, hello(1000))
                    << at(200, kParent, 0,
                          ev::Accepted{record_digest(heard), record_digest(cleared_record())})
                    << at(200, kParent, 0, ev::RxDone{0});
    return t << at(1000, 0, -1, ev::FaultsOver{});
}

TEST(SimOracleLiveness, AtTheEndLinksAreUpPortsPlacedAndRequestsAnswered) {
    // 2 dead intervals + 2 hellos after the faults: 8 s.  Hellos keep the
    // link alive on the satellite's side until then.
    // (The parent hears nothing more and times out; only the satellite's
    // side is judged here.)
    auto keep_alive = [](Trace &t,
                         const std::function<void(uint64_t)> &before = nullptr) -> Trace & {
        sdp_info heard{};
        heard.ifindex = kParentIf;
        heard.tx_interval = 1000;
        for (uint64_t h = 1100; h <= 9100; h += 1000) {
            if (h == 4100)
                t << at(3200, kParent, 0,
                        ev::Timeout{record_digest(heard), record_digest(cleared_record())});
            if (before) before(h);
            t.hello_in(h);
        }
        return t;
    };
    Trace good;
    keep_alive(settled(good)) << at(9500, kSat, 0, ev::Counters{SDP_STATE_CONNECTED, 1, 10, 0, 0})
                              << at(9500, kSat, -1, ev::Paths{2, 2});
    std::vector<int> broken = good.broken();
    broken.erase(std::remove(broken.begin(), broken.end(), 5), broken.end());  // counts aside
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(good.broken());
    {
        Trace t;  // a port without a path
        keep_alive(settled(t)) << at(9500, kSat, -1, ev::Paths{1, 2});
        EXPECT_TRUE(t.breaks(8));
    }
    {
        Trace t;  // the link timed out and never came back
        settled(t).hello_in(1100) << at(4100, kSat, 0, ev::Timeout{0, 0})
                                  << at(9500, kSat, 0, ev::Counters{SDP_STATE_TX_ONLY, 1, 2, 0, 0});
        EXPECT_TRUE(t.breaks(8));
    }
    for (bool answered : {false, true}) {
        // A request started after the faults, sent at B, 3B, 6B; answered
        // after its last send, or never.
        Trace t;
        keep_alive(settled(t), [&t, answered](uint64_t h) {
            if (h == 2100) t << at(2000, kSat, 0, ev::SrpStart{0, asked()});
            for (uint64_t send : {3000, 5000, 8000})
                if (h == send + 100) t << at(send, kSat, 0, request_sent(false));
            if (h == 8100 && answered) t << at(8050, kSat, 0, ev::SrpStop{});
        });
        t << at(9500, kSat, 0, ev::Counters{SDP_STATE_CONNECTED, 1, 10, 3, 0});
        EXPECT_EQ(t.breaks(8), !answered);
        EXPECT_FALSE(t.breaks(3));
    }
    {
        Trace t;  // too soon after the faults to judge
        settled(t) << at(1500, kSat, -1, ev::Paths{1, 2});
        EXPECT_FALSE(t.breaks(8));
    }
}

// ---- 5: conservation and counters ---------------------------------------

TEST(SimOracleConservation, PacketsAndCountersAddUp) {
    Trace t;
    t.up().hello_in(100) << at(1000, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
                         << at(1000, kParent, 0, ev::Dropped{drop_loss})
                         << at(2000, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}});
    Event par = at(3000, kParent, 0, ev::Counters{SDP_STATE_TX_ONLY, 3, 0, 0, 0});
    Event sat = at(3000, kSat, 0, ev::Counters{SDP_STATE_RX_ONLY, 0, 1, 0, 0});
    t << par << sat << at(3000, kSat, -1, ev::Totals{0, 1, 0, 0})
      << at(3000, kParent, 0, ev::InFlight{1}) << at(3000, kSat, 0, ev::InFlight{0})
      << at(3000, 0, -1, ev::Finish{});
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleConservation, ALostPacketNotAccountedAndAWrongCounterBreakIt) {
    {
        Trace t;  // the second packet was neither delivered, dropped nor in flight
        t.up().hello_in(100) << at(1000, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false, {}})
                             << at(3000, kParent, 0, ev::InFlight{0})
                             << at(3000, 0, -1, ev::Finish{});
        EXPECT_EQ(t.broken(), std::vector<int>{5});
    }
    {
        Trace t;  // the library counts a packet nobody delivered
        t.up().hello_in(100) << at(3100, kSat, 0, ev::Timeout{0, 0})
                             << at(9000, kSat, 0, ev::Counters{SDP_STATE_INIT, 0, 2, 0, 0});
        EXPECT_TRUE(t.breaks(5));
    }
}

// ---- 6: resources ---------------------------------------------------------

TEST(SimOracleResources, TeardownBackToTheStartAndSteadyWithinBounds) {
    Trace t;
    t.up() << at(9000, kSat, -1, ev::Resources{1, 3, 3, true})
           << at(9000, kSat, -1, ev::Resources{2, 0, 0, true});
    EXPECT_TRUE(t.broken().empty());
    Trace leak;
    leak.up() << at(9000, kSat, -1, ev::Resources{2, 1, 0, true});
    EXPECT_TRUE(leak.breaks(6));
    Trace blocks;
    blocks.up() << at(9000, kSat, -1, ev::Resources{1, 3, 5, true});
    EXPECT_TRUE(blocks.breaks(6));
    Trace timers;
    timers.up() << at(9000, kSat, -1, ev::Resources{1, 4, 3, true});
    EXPECT_TRUE(timers.breaks(6));
}

// ---- 7: console -----------------------------------------------------------

TEST(SimOracleConsole, ErrorsNeedAnInjectedFaultOrACorruptedPacket) {
    const std::string refused = "Err: sdp_rx: Failed to process packet on if(3001)";
    {
        Trace t;
        t.up() << at(100, kSat, 0, hello(1000))
               << console(100, kSat, refused) << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_TRUE(t.breaks(7));
    }
    {
        // A refused packet writes the lines the rules give, in their order.
        const std::string why = "Err: sdp_rx_process: tx_interval error: 999";
        const std::string failed = "Err: sdp_rx: Failed to process packet on if(1000)";
        Trace t;
        t.up() << at(100, kSat, 0, hello(999, true)) << console(100, kSat, why)
               << console(100, kSat, failed) << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_TRUE(t.broken().empty());
        Trace missing;
        missing.up() << at(100, kSat, 0, hello(999, true)) << console(100, kSat, failed)
                     << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_EQ(missing.broken(), std::vector<int>{7});
        Trace swapped;
        swapped.up() << at(100, kSat, 0, hello(999)) << console(100, kSat, failed)
                     << console(100, kSat, why) << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_EQ(swapped.broken(), std::vector<int>{7});
    }
    {
        Trace t;  // a corrupted packet still may not break the state machine
        t.up() << at(100, kSat, 0, hello(1000, true))
               << console(100, kSat, "Err: sdp_next_state: Invalid event 4 while in 2 state")
               << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;  // a timer fault explains a timer message, not an allocation one
        t.up() << console(200, kSat, "Err: srp_start_request: Failed to start the timer")
               << at(200, kSat, -1, ev::Fault{ServiceFault::timer_start})
               << at(200, kSat, -1, ev::CallDone{});
        EXPECT_TRUE(t.broken().empty());
        t << console(300, kSat, "Err: sdp_if_add: Failed to allocate the interface(1000)")
          << at(300, kSat, -1, ev::Fault{ServiceFault::timer_start})
          << at(300, kSat, -1, ev::CallDone{});
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;  // a failed send explains its two lines, once
        t.up() << at(1000, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, true, {}})
               << console(1000, kSat, "Err: sdp_tx: Failed to send Sdp packet on if(1000)")
               << console(1000, kSat, "Err: sdp_tx_periodic: Failed to send the packet")
               << at(1000, kSat, -1, ev::CallDone{});
        EXPECT_TRUE(t.broken().empty());
        t << console(2000, kSat, "Err: sdp_tx: Failed to send Sdp packet on if(1000)")
          << at(2000, kSat, -1, ev::CallDone{});
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;  // warnings and notices are not errors
        t.up() << console(100, kSat,
                          "Warn: possible pkt loss on 0x1000. Last pkt timestamp x. current pkt y.")
               << at(100, kSat, -1, ev::CallDone{});
        EXPECT_TRUE(t.broken().empty());
    }
}

// ---- 1 and 7 against the model of an end --------------------------------

TEST(SimOracleModel, TheRulesDecideAcceptanceNotTheLibrary) {
    for (uint32_t interval : {999u, 200001u}) {
        Trace t;  // accepted although its interval is out of range
        t.up() << at(100, kSat, 0, hello(interval)) << at(100, kSat, 0, ev::Accepted{0, 0})
               << at(100, kSat, 0, ev::RxDone{0});
        EXPECT_TRUE(t.breaks(1)) << interval;
    }
    for (uint32_t interval : {1000u, 200000u}) {
        Trace t;  // refused without a word although the rules take it
        t.up() << at(100, kSat, 0, hello(interval)) << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_TRUE(t.breaks(1)) << interval;
        Trace good;
        good.up().hello_in(100, interval);
        EXPECT_TRUE(good.broken().empty()) << interval;
    }
    {
        Trace t;  // an SRP packet is none of the SDP handler's business
        t.up() << at(100, kSat, 0, delivered(welcome()))
               << at(100, kSat, 0, ev::Accepted{0, 0}) << at(100, kSat, 0, ev::RxDone{0});
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // a TLV of the wrong length refuses the whole packet
        const std::vector<std::string> lines = {
            "Err: sdp_pre_proc_u32tlv: Invalid Tlv length. type=2, length=12",
            "Err: sdp_rx_process: Error processing the packet",
            "Err: sdp_rx: Failed to process packet on if(1000)"};
        t.up() << at(100, kSat, 0, delivered(packet(0x1001, 1000, {tlv_u32(2, 7, 12)})));
        for (const std::string &l : lines) t << console(100, kSat, l);
        t << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_TRUE(t.broken().empty());
    }
}

TEST(SimOracleModel, TheHandlerGetsTheDecodedRecordAndTheStoredPeer) {
    Trace good;
    good.up().hello_in(100).hello_in(1100, 2000);
    EXPECT_TRUE(good.broken().empty());
    {
        Trace t;  // a field decoded wrong: the record misses the packet's u32_1
        sdp_info want = record_of(1000);
        want.u32_1 = 41;
        t.up() << at(100, kSat, 0, delivered(packet(0x1001, 1000, {tlv_u32(1, 42)})))
               << at(100, kSat, 0,
                     ev::Accepted{record_digest(want), record_digest(cleared_record())})
               << at(100, kSat, 0, ev::RxDone{0});
        EXPECT_EQ(t.broken(), std::vector<int>{1});
    }
    {
        Trace t;  // the second argument is not the record stored last
        t.up().hello_in(100) << at(1100, kSat, 0, hello(1000))
                             << at(1100, kSat, 0,
                                   ev::Accepted{record_digest(record_of(1000)),
                                                record_digest(cleared_record())})
                             << at(1100, kSat, 0, ev::RxDone{0});
        EXPECT_EQ(t.broken(), std::vector<int>{1});
    }
    {
        Trace t;  // a timeout must hand over the lost peer and a cleared record
        t.up().hello_in(100) << at(3100, kSat, 0,
                                   ev::Timeout{record_digest(cleared_record()),
                                               record_digest(cleared_record())});
        EXPECT_EQ(t.broken(), std::vector<int>{1});
    }
}

// The two time-stamp warnings, at their edges: clock 0 + t, interval 3 s.
TEST(SimOracleModel, TimeStampWarningsComeExactlyWhereTheRulesPutThem) {
    auto run = [](uint32_t prev_sec, uint32_t sec, const std::vector<std::string> &lines) {
        Trace t;
        auto stamped = [](uint32_t s) { return delivered(packet(0x1001, 3000, {tlv_time(s, 0)})); };
        t.up();
        sdp_info first = record_of(3000), second = record_of(3000);
        first.timestamp = {prev_sec, 0};
        second.timestamp = {sec, 0};
        t << at(prev_sec * 1000, kSat, 0, stamped(prev_sec))
          << at(prev_sec * 1000, kSat, 0,
                ev::Accepted{record_digest(first), record_digest(cleared_record())});
        for (const std::string &l : lines) t << console(prev_sec * 1000, kSat, l);
        t << at(prev_sec * 1000, kSat, 0, ev::RxDone{0}) << at(sec * 1000, kSat, 0, stamped(sec))
          << at(sec * 1000, kSat, 0, ev::Accepted{record_digest(second), record_digest(first)})
          << at(sec * 1000, kSat, 0, ev::RxDone{0});
        return t.breaks(7);
    };
    const std::string invented =
        "Warn: possible pkt loss on 0x1000. Last pkt timestamp 01/01/1970 00:00:00.0. current "
        "pkt 01/01/1970 00:00:03.0.";
    EXPECT_FALSE(run(3, 9, {}));   // 6 s apart: not above twice the interval
    EXPECT_TRUE(run(3, 10, {}));   // 7 s apart: the loss warning is missing
    EXPECT_FALSE(run(4, 4, {}));   // the same stamp twice
    EXPECT_TRUE(run(3, 9, {invented}));  // 3 s after a zero stamp: no warning is due
}

TEST(SimOracleConsole, ATimeoutWritesItsNoticeWithTheLostPeersStamp) {
    const std::string notice =
        "sdp_rx_timeout: Sdp instance timed out. ifindex=1000. last pkt received at 01/01/1970 "
        "00:00:00.100000. ";
    auto run = [](const std::vector<std::string> &lines, bool timeout) {
        Trace t;
        t.up().hello_in(100);
        if (timeout) t << at(3100, kSat, 0, ev::Timeout{0, 0});
        for (const std::string &l : lines) t << console(3100, kSat, l);
        t << at(3100, kSat, -1, ev::CallDone{});
        return t.breaks(7);
    };
    EXPECT_FALSE(run({notice}, true));
    EXPECT_TRUE(run({}, true));        // the notice left out
    EXPECT_TRUE(run({notice}, false));  // a notice with no timeout
    std::string other = notice;
    other.replace(other.find("100000"), 6, "0");  // the stamp of another packet
    EXPECT_TRUE(run({other}, true));
}

// ---- the analytic model ------------------------------------------------

TEST(SimAnalytic, AHelloOnTheDeadlineComesTooLate) {
    // No jitter: hello m lands exactly on the deadline, so m-1 losses do.
    EXPECT_DOUBLE_EQ(expected_timeout_rate(0.2, 3, 0), 0.2 * 0.2);
    EXPECT_DOUBLE_EQ(expected_timeout_rate(0.5, 1, 0), 1.0);
    // Jitter 0..1 ms: hello m is in time only with a smaller delay (1/4).
    EXPECT_DOUBLE_EQ(expected_timeout_rate(0.2, 3, 1), 0.04 * (0.2 + 0.8 * 0.75));
    // Wide jitter: about half of hello m's arrivals are in time.
    EXPECT_NEAR(expected_timeout_rate(0.1, 2, 1000000), 0.1 * (0.1 + 0.9 * 0.5), 1e-6);
}

TEST(SimAnalytic, IntervalsHoldTheRateAndNarrowWithMoreSeeds) {
    RateEstimate few = estimate_rate({{4, 100}});
    EXPECT_DOUBLE_EQ(few.rate, 0.04);
    EXPECT_LT(few.low, 0.04);
    EXPECT_GT(few.high, 0.04);
    std::vector<std::pair<uint64_t, uint64_t>> many(100, {4, 100});
    many[0] = {8, 100};
    RateEstimate m = estimate_rate(many);
    EXPECT_NEAR(m.rate, 404.0 / 10000, 1e-12);
    EXPECT_LT(m.low, m.rate);
    EXPECT_GT(m.high, m.rate);
    EXPECT_LT(m.high - m.low, few.high - few.low);
    EXPECT_EQ(estimate_rate({}).rate, 0);
}

// The timing model worked out by brute force, not by the closed form: every
// pattern of losses of the m hellos after the accepted one, every pair of
// delays of that one and of hello m, each as likely as the next; a window
// times out when no hello arrives strictly before the deadline.
double enumerated_rate(double p, uint32_t m, uint32_t jitter, uint32_t interval = 1000) {
    double rate = 0;
    for (uint32_t lost = 0; lost < (1u << m); ++lost) {
        double chance = 1;
        for (uint32_t k = 0; k < m; ++k) chance *= (lost >> k & 1) ? p : 1 - p;
        for (uint32_t d0 = 0; d0 <= jitter; ++d0)
            for (uint32_t dm = 0; dm <= jitter; ++dm) {
                uint64_t deadline = d0 + uint64_t(m) * interval;
                bool heard = false;
                for (uint32_t k = 1; k <= m; ++k) {
                    uint64_t arrives = uint64_t(k) * interval + (k == m ? dm : 0);
                    if (!(lost >> (k - 1) & 1) && arrives < deadline) heard = true;
                }
                if (!heard) rate += chance / double((jitter + 1) * (jitter + 1));
            }
    }
    return rate;
}

TEST(SimAnalytic, TheClosedFormIsWhatTheTimingModelGives) {
    // Hellos 1 .. m-1 arrive with no delay: below the interval they are early
    // whatever it is, so only hello m's delay matters.
    for (double p : {0.05, 0.2, 0.5})
        for (uint32_t m : {1u, 2u, 3u, 5u})
            for (uint32_t j : {0u, 1u, 7u, 40u})
                EXPECT_NEAR(expected_timeout_rate(p, m, j), enumerated_rate(p, m, j), 1e-12)
                    << p << " " << m << " " << j;
}

// Wilson's score interval, 99%, for h hits in n trials.
std::pair<double, double> wilson(double h, double n) {
    const double z = 2.5758293035489004, ph = h / n;
    double centre = (ph + z * z / (2 * n)) / (1 + z * z / n);
    double half = z * std::sqrt(ph * (1 - ph) / n + z * z / (4 * n * n)) / (1 + z * z / n);
    return {centre - half, centre + half};
}

TEST(SimAnalytic, TheIntervalIsAsWideAsItsSampleAllowsAndNoWider) {
    // Few seeds: the binomial interval of all windows together.
    RateEstimate few = estimate_rate({{4, 100}, {6, 150}});
    auto [lo, hi] = wilson(10, 250);
    EXPECT_NEAR(few.low, lo, 1e-9);
    EXPECT_NEAR(few.high, hi, 1e-9);
    // Many seeds of independent windows (hits drawn here, binomially): the
    // spread between seeds gives about the binomial width, well within a
    // factor of two of it either way.
    uint64_t state = 12345;
    auto draw = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53);
    };
    std::vector<std::pair<uint64_t, uint64_t>> seeds;
    uint64_t hits = 0, trials = 0;
    for (int s = 0; s < 300; ++s) {
        uint64_t h = 0;
        for (int w = 0; w < 200; ++w) h += draw() < 0.04;
        seeds.push_back({h, 200});
        hits += h, trials += 200;
    }
    RateEstimate many = estimate_rate(seeds);
    auto [mlo, mhi] = wilson(double(hits), double(trials));
    double width = many.high - many.low, binomial = mhi - mlo;
    EXPECT_GT(width, binomial / 2);
    EXPECT_LT(width, binomial * 2);
    EXPECT_LT(many.low, 0.04);
    EXPECT_GT(many.high, 0.04);
}

}  // namespace
}  // namespace varize::sim
