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

Event ev(uint64_t t, Kind k, uint32_t end, int32_t link = 0, int64_t a = 0, int64_t b = 0,
         int64_t c = 0, int64_t d = 0) {
    Event e;
    e.t = t;
    e.kind = k;
    e.end = end;
    e.link = link;
    e.a = a;
    e.b = b;
    e.c = c;
    e.d = d;
    return e;
}

Event console(uint64_t t, uint32_t end, const std::string &text) {
    Event e = ev(t, Kind::console, end, -1);
    e.text = text;
    return e;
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
            *this << ev(0, Kind::resources, end, -1, 0, 0, 0) << ev(0, Kind::added, end, 0, 1, 1)
                  << ev(0, Kind::done, end, -1) << ev(0, Kind::enabled, end);
        }
        return *this;
    }
    // A hello from the parent accepted by the satellite at t.
    Trace &hello_in(uint64_t t, uint32_t interval = 1000) {
        return *this << ev(t, Kind::sent, kParent, 0, SDP_PKT_TYPE_SDP)
                     << ev(t, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SDP, interval)
                     << ev(t, Kind::accepted, kSat) << ev(t, Kind::rx, kSat, 0, 0);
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
    t.up().hello_in(100).hello_in(1100) << ev(4100, Kind::timeout, kSat);
    t << ev(9000, Kind::finish, 0, -1);
    EXPECT_TRUE(t.broken().empty());
    EXPECT_EQ(t.oracles().stats().timeouts, 1u);
    EXPECT_EQ(t.oracles().stats().windows, 2u);  // one renewed, one timed out
}

TEST(SimOracleDeadTimer, EarlyLateMissedAndUncalledTimeoutsBreakIt) {
    {
        Trace t;  // a millisecond late
        t.up().hello_in(100) << ev(3101, Kind::timeout, kSat);
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // early: a packet was accepted within the window
        t.up().hello_in(100).hello_in(1100) << ev(3100, Kind::timeout, kSat);
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // never came, and time went on
        t.up().hello_in(100) << ev(5000, Kind::done, kParent, -1);
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // the run ended past the deadline without it
        t.up().hello_in(100) << ev(3100, Kind::finish, 0, -1);
        EXPECT_TRUE(t.breaks(1));
    }
    {
        Trace t;  // a second timeout for the same silence
        t.up().hello_in(100) << ev(3100, Kind::timeout, kSat) << ev(6100, Kind::timeout, kSat);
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
    t.up().hello_in(100, 2000) << ev(6100, Kind::timeout, kSat);
    EXPECT_TRUE(t.broken().empty());
    Trace u;
    u.up().hello_in(100, 2000) << ev(3100, Kind::timeout, kSat);
    EXPECT_TRUE(u.breaks(1));
}

TEST(SimOracleDeadTimer, AFailedTimerServiceLeavesNoDeadlineAndNoTimeoutIsAllowed) {
    Trace t;
    t.up() << ev(100, Kind::sent, kParent, 0, SDP_PKT_TYPE_SDP)
           << ev(100, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SDP, 1000)
           << ev(100, Kind::accepted, kSat)
           << console(100, kSat, "Err: sdp_rx: Failed to create dead timer")
           << ev(100, Kind::fault, kSat, -1, int64_t(ServiceFault::timer_new))
           << ev(100, Kind::rx, kSat, 0, 12);
    t << ev(9000, Kind::finish, 0, -1);
    EXPECT_TRUE(t.broken().empty()) << t.broken().size();
    Trace u;
    u.up() << ev(100, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SDP, 1000)
           << ev(100, Kind::accepted, kSat)
           << ev(100, Kind::fault, kSat, -1, int64_t(ServiceFault::timer_new))
           << ev(100, Kind::rx, kSat, 0, 12) << ev(3100, Kind::timeout, kSat);
    EXPECT_TRUE(u.breaks(1));
}

TEST(SimOracleDeadTimer, AResultThatDisagreesWithTheHandlerBreaksIt) {
    Trace t;  // refused, yet the handler saw it
    t.up() << ev(100, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SDP, 1000)
           << ev(100, Kind::accepted, kSat) << ev(100, Kind::rx, kSat, 0, 22);
    EXPECT_TRUE(t.breaks(1));
}

// ---- 2: link states -------------------------------------------------

TEST(SimOracleStates, StatesFollowTheStateMachine) {
    Trace t;
    t.up() << ev(0, Kind::sent, kSat, 0, SDP_PKT_TYPE_SDP)
           << ev(0, Kind::state, kSat, 0, SDP_STATE_TX_ONLY);
    t.hello_in(100) << ev(100, Kind::state, kSat, 0, SDP_STATE_CONNECTED);
    t << ev(3100, Kind::timeout, kSat) << ev(3100, Kind::state, kSat, 0, SDP_STATE_TX_ONLY);
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleStates, AStateTheMachineCannotReachBreaksIt) {
    {
        Trace t;  // sent only: cannot be connected
        t.up() << ev(0, Kind::sent, kSat, 0, SDP_PKT_TYPE_SDP)
               << ev(0, Kind::state, kSat, 0, SDP_STATE_CONNECTED);
        EXPECT_TRUE(t.breaks(2));
    }
    {
        Trace t;  // a timeout from RX_ONLY leads to INIT, not TX_ONLY
        t.up().hello_in(100) << ev(3100, Kind::timeout, kSat)
                             << ev(3100, Kind::state, kSat, 0, SDP_STATE_TX_ONLY);
        EXPECT_TRUE(t.breaks(2));
    }
    {
        Trace t;  // the final counters name another state
        t.up() << ev(0, Kind::sent, kSat, 0, SDP_PKT_TYPE_SDP)
               << ev(9000, Kind::counters, kSat, 0, SDP_STATE_INIT, 1, 0);
        EXPECT_TRUE(t.breaks(2));
    }
}

// ---- 3: SRP -------------------------------------------------------------

TEST(SimOracleSrp, SendsAtBThenGrowingGapsAndAFailedSendRepeatsItsGap) {
    Trace t;
    t.up() << ev(0, Kind::srp_start, kSat, 0, 0) << ev(1000, Kind::sent, kSat, 0, 2)
           << ev(3000, Kind::sent, kSat, 0, 2, 1)  // failed: the gap stays 2B
           << ev(5000, Kind::sent, kSat, 0, 2) << ev(8000, Kind::sent, kSat, 0, 2);
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleSrp, AMistimedSendASendAfterTheStopAndAnAnswerNotActedOnBreakIt) {
    {
        Trace t;
        t.up() << ev(0, Kind::srp_start, kSat, 0, 0) << ev(1000, Kind::sent, kSat, 0, 2)
               << ev(2500, Kind::sent, kSat, 0, 2);
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;
        t.up() << ev(0, Kind::srp_start, kSat, 0, 0) << ev(500, Kind::srp_stop, kSat)
               << ev(1000, Kind::sent, kSat, 0, 2);
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;  // a failed start runs no request
        t.up() << ev(0, Kind::srp_start, kSat, 0, 22) << ev(1000, Kind::sent, kSat, 0, 2);
        EXPECT_TRUE(t.breaks(3));
    }
    {
        Trace t;  // the answer was taken and the call ended without a stop
        t.up() << ev(0, Kind::srp_start, kSat, 0, 0)
               << ev(1010, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SRP_RESPONSE)
               << ev(1010, Kind::srp_answer, kSat, 0, 1) << ev(1010, Kind::rx, kSat, 0, 0);
        EXPECT_TRUE(t.breaks(3));
        Trace good;
        good.up() << ev(0, Kind::srp_start, kSat, 0, 0)
                  << ev(1010, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SRP_RESPONSE)
                  << ev(1010, Kind::srp_answer, kSat, 0, 1) << ev(1010, Kind::srp_stop, kSat)
                  << ev(1010, Kind::rx, kSat, 0, 0);
        EXPECT_TRUE(good.broken().empty());
        EXPECT_EQ(good.oracles().stats().srp_ms, std::vector<uint64_t>{1010});
    }
}

// ---- 4: paths -----------------------------------------------------------

Trace &connected_sat(Trace &t) {
    t.up() << ev(0, Kind::sent, kSat, 0, SDP_PKT_TYPE_SDP);
    return t.hello_in(100);
}

TEST(SimOraclePaths, PortsOnAConnectedUplinkWithMatchingCountsPass) {
    Trace t;
    connected_sat(t) << ev(100, Kind::path_place, kSat, 0, 0x1012, 1, -1)
                     << ev(100, Kind::path_place, kSat, 0, 0x1110, 2, 256)
                     << ev(100, Kind::reply_end, kSat, -1);
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOraclePaths, APortOnALostUplinkAWrongCountAndAMissingPathBreakIt) {
    {
        Trace t;  // timed out, the port left where it was
        connected_sat(t) << ev(100, Kind::path_place, kSat, 0, 0x1012, 1, -1)
                         << ev(3100, Kind::timeout, kSat) << ev(3100, Kind::reply_end, kSat, -1);
        EXPECT_TRUE(t.breaks(4));
    }
    {
        Trace t;  // two ports behind one internal link share one pin
        connected_sat(t) << ev(100, Kind::path_place, kSat, 0, 0x1110, 1, 256)
                         << ev(100, Kind::path_place, kSat, 0, 0x1111, 2, 256);
        EXPECT_TRUE(t.breaks(4));
    }
    {
        Trace t;  // quiet for long enough, yet a port has no path
        connected_sat(t) << ev(1000, Kind::faults_over, 0, -1)
                         << ev(20000, Kind::paths, kSat, -1, 1, 2);
        EXPECT_TRUE(t.breaks(4));
    }
}

// ---- 5: conservation and counters ---------------------------------------

TEST(SimOracleConservation, PacketsAndCountersAddUp) {
    Trace t;
    t.up().hello_in(100) << ev(1000, Kind::sent, kParent, 0, SDP_PKT_TYPE_SDP)
                         << ev(1000, Kind::dropped, kParent, 0, drop_loss)
                         << ev(2000, Kind::sent, kParent, 0, SDP_PKT_TYPE_SDP);
    Event par = ev(3000, Kind::counters, kParent, 0, SDP_STATE_TX_ONLY, 3, 0);
    Event sat = ev(3000, Kind::counters, kSat, 0, SDP_STATE_RX_ONLY, 0, 1);
    t << par << sat << ev(3000, Kind::totals, kSat, -1, 0, 1, 0)
      << ev(3000, Kind::in_flight, kParent, 0, 1) << ev(3000, Kind::in_flight, kSat, 0, 0)
      << ev(3000, Kind::finish, 0, -1);
    EXPECT_TRUE(t.broken().empty());
}

TEST(SimOracleConservation, ALostPacketNotAccountedAndAWrongCounterBreakIt) {
    {
        Trace t;  // the second packet was neither delivered, dropped nor in flight
        t.up().hello_in(100) << ev(1000, Kind::sent, kParent, 0, SDP_PKT_TYPE_SDP)
                             << ev(3000, Kind::in_flight, kParent, 0, 0)
                             << ev(3000, Kind::finish, 0, -1);
        EXPECT_EQ(t.broken(), std::vector<int>{5});
    }
    {
        Trace t;  // the library counts a packet nobody delivered
        t.up().hello_in(100) << ev(3100, Kind::timeout, kSat)
                             << ev(9000, Kind::counters, kSat, 0, SDP_STATE_INIT, 0, 2, 0);
        EXPECT_TRUE(t.breaks(5));
    }
}

// ---- 6: resources ---------------------------------------------------------

TEST(SimOracleResources, TeardownBackToTheStartAndSteadyWithinBounds) {
    Trace t;
    t.up() << ev(9000, Kind::resources, kSat, -1, 1, 3, 3, 1)
           << ev(9000, Kind::resources, kSat, -1, 2, 0, 0, 1);
    EXPECT_TRUE(t.broken().empty());
    Trace leak;
    leak.up() << ev(9000, Kind::resources, kSat, -1, 2, 1, 0, 1);
    EXPECT_TRUE(leak.breaks(6));
    Trace blocks;
    blocks.up() << ev(9000, Kind::resources, kSat, -1, 1, 3, 5, 1);
    EXPECT_TRUE(blocks.breaks(6));
    Trace timers;
    timers.up() << ev(9000, Kind::resources, kSat, -1, 1, 4, 3, 1);
    EXPECT_TRUE(timers.breaks(6));
}

// ---- 7: console -----------------------------------------------------------

TEST(SimOracleConsole, ErrorsNeedAnInjectedFaultOrACorruptedPacket) {
    const std::string refused = "Err: sdp_rx: Failed to process packet on if(3001)";
    {
        Trace t;
        t.up() << ev(100, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SDP, 1000)
               << console(100, kSat, refused) << ev(100, Kind::rx, kSat, 0, 22);
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;
        t.up() << ev(100, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SDP, 1000, 1)
               << console(100, kSat, refused) << ev(100, Kind::rx, kSat, 0, 22);
        EXPECT_TRUE(t.broken().empty());
    }
    {
        Trace t;  // a corrupted packet still may not break the state machine
        t.up() << ev(100, Kind::delivered, kSat, 0, SDP_PKT_TYPE_SDP, 1000, 1)
               << console(100, kSat, "Err: sdp_next_state: Invalid event 4 while in 2 state")
               << ev(100, Kind::rx, kSat, 0, 22);
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;  // a timer fault explains a timer message, not an allocation one
        t.up() << console(200, kSat, "Err: srp_start_request: Failed to start the timer")
               << ev(200, Kind::fault, kSat, -1, int64_t(ServiceFault::timer_start))
               << ev(200, Kind::done, kSat, -1);
        EXPECT_TRUE(t.broken().empty());
        t << console(300, kSat, "Err: sdp_if_add: Failed to allocate the interface(1000)")
          << ev(300, Kind::fault, kSat, -1, int64_t(ServiceFault::timer_start))
          << ev(300, Kind::done, kSat, -1);
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;  // a failed send explains its two lines, once
        t.up() << ev(1000, Kind::sent, kSat, 0, SDP_PKT_TYPE_SDP, 1)
               << console(1000, kSat, "Err: sdp_tx: Failed to send Sdp packet on if(1000)")
               << console(1000, kSat, "Err: sdp_tx_periodic: Failed to send the packet")
               << ev(1000, Kind::done, kSat, -1);
        EXPECT_TRUE(t.broken().empty());
        t << console(2000, kSat, "Err: sdp_tx: Failed to send Sdp packet on if(1000)")
          << ev(2000, Kind::done, kSat, -1);
        EXPECT_TRUE(t.breaks(7));
    }
    {
        Trace t;  // warnings and notices are not errors
        t.up() << console(100, kSat,
                          "Warn: possible pkt loss on 0x1000. Last pkt timestamp x. current pkt y.")
               << ev(100, Kind::done, kSat, -1);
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
