// The simulator's oracles on hand-made traces: each trace that breaks an
// invariant must be reported as broken by that oracle, and the same trace
// told right must pass.  Also the analytic false-timeout model and its
// interval.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/oracle.h"
#include "sim/report.h"
#include "sim/sim_end.h"
#include "varize.h"

namespace varize::sim {
namespace {

constexpr uint32_t kParent = 0, kSat = 1;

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
    return c;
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
    Trace &operator<<(const Event &e) {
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
    Trace &hello_in(uint64_t t, uint32_t interval = 1000) {
        return *this << at(t, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false})
                     << at(t, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SDP, interval, false})
                     << at(t, kSat, 0, ev::Accepted{}) << at(t, kSat, 0, ev::RxDone{0});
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
};

// ---- 1: dead timers -------------------------------------------------

TEST(SimOracleDeadTimer, TimeoutExactlyOneDeadIntervalAfterTheLastAcceptPasses) {
    Trace t;
    t.up().hello_in(100).hello_in(1100) << at(4100, kSat, 0, ev::Timeout{});
    t << at(9000, 0, -1, ev::Finish{});
    EXPECT_TRUE(t.broken().empty());
    EXPECT_EQ(t.oracles().stats().timeouts, 1u);
    EXPECT_EQ(t.oracles().stats().windows, 2u);  // one renewed, one timed out
}

TEST(SimOracleDeadTimer, EarlyLateMissedAndUncalledTimeoutsBreakIt) {
    {
        Trace t;  // a millisecond late
        t.up().hello_in(100) << at(3101, kSat, 0, ev::Timeout{});
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // early: a packet was accepted within the window
        t.up().hello_in(100).hello_in(1100) << at(3100, kSat, 0, ev::Timeout{});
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
        t.up().hello_in(100) << at(3100, kSat, 0, ev::Timeout{}) << at(6100, kSat, 0, ev::Timeout{});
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
    t.up().hello_in(100, 2000) << at(6100, kSat, 0, ev::Timeout{});
    EXPECT_TRUE(t.broken().empty());
    Trace u;
    u.up().hello_in(100, 2000) << at(3100, kSat, 0, ev::Timeout{});
    EXPECT_TRUE(u.breaks(1));
}

TEST(SimOracleDeadTimer, AFailedTimerServiceLeavesNoDeadlineAndNoTimeoutIsAllowed) {
    Trace t;
    t.up() << at(100, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false})
           << at(100, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SDP, 1000, false})
           << at(100, kSat, 0, ev::Accepted{})
           << console(100, kSat, "Err: sdp_rx: Failed to create dead timer")
           << at(100, kSat, -1, ev::Fault{ServiceFault::timer_new})
           << at(100, kSat, 0, ev::RxDone{12});
    t << at(9000, 0, -1, ev::Finish{});
    EXPECT_TRUE(t.broken().empty()) << t.broken().size();
    Trace u;
    u.up() << at(100, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SDP, 1000, false})
           << at(100, kSat, 0, ev::Accepted{})
           << at(100, kSat, -1, ev::Fault{ServiceFault::timer_new})
           << at(100, kSat, 0, ev::RxDone{12}) << at(3100, kSat, 0, ev::Timeout{});
    EXPECT_TRUE(u.breaks(1));
}

TEST(SimOracleDeadTimer, AResultThatDisagreesWithTheHandlerBreaksIt) {
    Trace t;  // refused, yet the handler saw it
    t.up() << at(100, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SDP, 1000, false})
           << at(100, kSat, 0, ev::Accepted{}) << at(100, kSat, 0, ev::RxDone{22});
    EXPECT_TRUE(t.breaks(1));
}

// ---- 2: link states -------------------------------------------------

TEST(SimOracleStates, StatesFollowTheStateMachine) {
    Trace t;
    t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false})
           << at(0, kSat, 0, ev::State{SDP_STATE_TX_ONLY});
    t.hello_in(100) << at(100, kSat, 0, ev::State{SDP_STATE_CONNECTED});
    t << at(3100, kSat, 0, ev::Timeout{}) << at(3100, kSat, 0, ev::State{SDP_STATE_TX_ONLY});
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleStates, AStateTheMachineCannotReachBreaksIt) {
    {
        Trace t;  // sent only: cannot be connected
        t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false})
               << at(0, kSat, 0, ev::State{SDP_STATE_CONNECTED});
        EXPECT_TRUE(t.breaks(2));
    }
    {
        Trace t;  // a timeout from RX_ONLY leads to INIT, not TX_ONLY
        t.up().hello_in(100) << at(3100, kSat, 0, ev::Timeout{})
                             << at(3100, kSat, 0, ev::State{SDP_STATE_TX_ONLY});
        EXPECT_TRUE(t.breaks(2));
    }
    {
        Trace t;  // the final counters name another state
        t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false})
               << at(9000, kSat, 0, ev::Counters{SDP_STATE_INIT, 1, 0, 0, 0});
        EXPECT_TRUE(t.breaks(2));
    }
}

// ---- 3: SRP -------------------------------------------------------------

TEST(SimOracleSrp, SendsAtBThenGrowingGapsAndAFailedSendRepeatsItsGap) {
    Trace t;
    t.up() << at(0, kSat, 0, ev::SrpStart{0}) << at(1000, kSat, 0, ev::Sent{2, false})
           << at(3000, kSat, 0, ev::Sent{2, true})  // failed: the gap stays 2B
           << at(5000, kSat, 0, ev::Sent{2, false}) << at(8000, kSat, 0, ev::Sent{2, false});
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleSrp, AMistimedSendASendAfterTheStopAndAnAnswerNotActedOnBreakIt) {
    {
        Trace t;
        t.up() << at(0, kSat, 0, ev::SrpStart{0}) << at(1000, kSat, 0, ev::Sent{2, false})
               << at(2500, kSat, 0, ev::Sent{2, false});
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;
        t.up() << at(0, kSat, 0, ev::SrpStart{0}) << at(500, kSat, 0, ev::SrpStop{})
               << at(1000, kSat, 0, ev::Sent{2, false});
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;  // a failed start runs no request
        t.up() << at(0, kSat, 0, ev::SrpStart{22}) << at(1000, kSat, 0, ev::Sent{2, false});
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;  // the answer was taken and the call ended without a stop
        t.up() << at(0, kSat, 0, ev::SrpStart{0})
               << at(1010, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SRP_RESPONSE, 0, false})
               << at(1010, kSat, 0, ev::SrpAnswer{1}) << at(1010, kSat, 0, ev::RxDone{0});
        EXPECT_TRUE(t.breaks(3));
        Trace good;
        good.up() << at(0, kSat, 0, ev::SrpStart{0})
                  << at(1010, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SRP_RESPONSE, 0, false})
                  << at(1010, kSat, 0, ev::SrpAnswer{1}) << at(1010, kSat, 0, ev::SrpStop{})
                  << at(1010, kSat, 0, ev::RxDone{0});
        EXPECT_TRUE(good.broken().empty());
        EXPECT_EQ(good.oracles().stats().srp_ms, std::vector<uint64_t>{1010});
    }
}

// ---- 4: paths -----------------------------------------------------------

Trace &connected_sat(Trace &t) {
    t.up() << at(0, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, false});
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
                         << at(3100, kSat, 0, ev::Timeout{}) << at(3100, kSat, -1, ev::ReplyEnd{});
        EXPECT_TRUE(t.breaks(4));
    }
    {
        Trace t;  // two ports behind one internal link share one pin
        connected_sat(t) << at(100, kSat, 0, ev::PathPlace{0x1110, 1, 256})
                         << at(100, kSat, 0, ev::PathPlace{0x1111, 2, 256});
        EXPECT_TRUE(t.breaks(4));
    }
    {
        Trace t;  // quiet for long enough, yet a port has no path
        connected_sat(t) << at(1000, 0, -1, ev::FaultsOver{})
                         << at(20000, kSat, -1, ev::Paths{1, 2});
        EXPECT_TRUE(t.breaks(4));
    }
}

// ---- 5: conservation and counters ---------------------------------------

TEST(SimOracleConservation, PacketsAndCountersAddUp) {
    Trace t;
    t.up().hello_in(100) << at(1000, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false})
                         << at(1000, kParent, 0, ev::Dropped{drop_loss})
                         << at(2000, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false});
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
        t.up().hello_in(100) << at(1000, kParent, 0, ev::Sent{SDP_PKT_TYPE_SDP, false})
                             << at(3000, kParent, 0, ev::InFlight{0})
                             << at(3000, 0, -1, ev::Finish{});
        EXPECT_EQ(t.broken(), std::vector<int>{5});
    }
    {
        Trace t;  // the library counts a packet nobody delivered
        t.up().hello_in(100) << at(3100, kSat, 0, ev::Timeout{})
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
        t.up() << at(100, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SDP, 1000, false})
               << console(100, kSat, refused) << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;
        t.up() << at(100, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SDP, 1000, true})
               << console(100, kSat, refused) << at(100, kSat, 0, ev::RxDone{22});
        EXPECT_TRUE(t.broken().empty());
    }
    {
        Trace t;  // a corrupted packet still may not break the state machine
        t.up() << at(100, kSat, 0, ev::Delivered{SDP_PKT_TYPE_SDP, 1000, true})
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
        t.up() << at(1000, kSat, 0, ev::Sent{SDP_PKT_TYPE_SDP, true})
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

}  // namespace
}  // namespace varize::sim
