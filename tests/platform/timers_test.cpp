#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "varize_platform.h"

namespace {

// A timer whose callback records (name, time) and then runs an optional
// action, so a test can act from inside the callback.
struct Probe {
    std::string name;
    std::vector<std::pair<std::string, uint64_t>> *log;
    std::function<void(Probe &)> action;
    host_timer *timer = nullptr;
    int fired = 0;
};

int probe_cb(void *arg) {
    auto *p = static_cast<Probe *>(arg);
    // The count goes up before the action runs, so an action that tests fired == 1 acts on the
    // first expiry.
    ++p->fired;
    p->log->emplace_back(p->name, platform_now_ms());
    if (p->action) p->action(*p);
    return 0;
}

class TimerTest : public vt::LibraryTest {
protected:
    Probe &make(const std::string &name, uint32_t period, int periodic = 1) {
        // Probes live on the heap because the timer keeps their address as its callback argument,
        // and growth of the vector must not move them.
        probes.emplace_back(new Probe{name, &log, nullptr});
        Probe &p = *probes.back();
        p.timer = timer_new(period, periodic, probe_cb, &p);
        EXPECT_NE(p.timer, nullptr);
        return p;
    }
    std::vector<uint64_t> times_of(const std::string &name) const {
        std::vector<uint64_t> t;
        for (const auto &e : log)
            if (e.first == name) t.push_back(e.second);
        return t;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto &e : log) n.push_back(e.first);
        return n;
    }
    void TearDown() override {
        vt::LibraryTest::TearDown();  // frees the timers first
        // Deleting the probes any earlier would leave live timers with dangling arguments.
        for (Probe *p : probes) delete p;
    }

    std::vector<std::pair<std::string, uint64_t>> log;
    std::vector<Probe *> probes;
};

using Times = std::vector<uint64_t>;
using Names = std::vector<std::string>;

TEST_F(TimerTest, NewTimerWaitsUntilStarted) {
    Probe &a = make("a", 10);
    EXPECT_FALSE(platform_timer_running(a.timer));
    // -1 stands for no timer queued; a deadline is otherwise a time on the clock, not a delay.
    EXPECT_EQ(platform_next_deadline(), -1);
    platform_advance(100);
    EXPECT_EQ(a.fired, 0);
    EXPECT_EQ(platform_now_ms(), 100u);
}

TEST_F(TimerTest, PeriodicTimerFiresEveryPeriodAfterStart) {
    platform_advance(5);
    Probe &a = make("a", 10);
    EXPECT_EQ(timer_start(a.timer), 1);
    EXPECT_TRUE(platform_timer_running(a.timer));
    EXPECT_EQ(platform_timer_deadline(a.timer), 15u);
    EXPECT_EQ(platform_next_deadline(), 15);
    platform_advance(34);
    EXPECT_EQ(times_of("a"), (Times{15, 25, 35}));
    EXPECT_EQ(platform_now_ms(), 39u);
    EXPECT_TRUE(platform_timer_running(a.timer));
}

TEST_F(TimerTest, OneShotTimerFiresOnce) {
    Probe &a = make("a", 10, 0);
    timer_start(a.timer);
    platform_advance(100);
    EXPECT_EQ(times_of("a"), (Times{10}));
    EXPECT_FALSE(platform_timer_running(a.timer));
}

TEST_F(TimerTest, ExpiriesComeInDeadlineOrder) {
    Probe &a = make("a", 30);
    Probe &b = make("b", 20);
    Probe &c = make("c", 50);
    for (Probe *p : {&c, &a, &b}) timer_start(p->timer);
    // At 60, a and b fall due together, and a runs first because it was created first, although b
    // had the earlier first expiry.
    platform_advance(60);
    EXPECT_EQ(log, (std::vector<std::pair<std::string, uint64_t>>{
                       {"b", 20}, {"a", 30}, {"b", 40}, {"c", 50}, {"a", 60}, {"b", 60}}));
}

TEST_F(TimerTest, TiesRunInCreationOrder) {
    // Whatever the order of starting, and whether an expiry is a first one
    // or a re-armed one, timers due together run in creation order.
    struct Case {
        const char *label;
        std::vector<int> start_order;  // indexes into {x, y, z}
        uint32_t periods[3];
        uint64_t advance;
        Names want;
    };
    const Case cases[] = {
        {"same period, started backwards",
         {2, 1, 0},
         {10, 10, 10},
         20,
         {"x", "y", "z", "x", "y", "z"}},
        {"re-armed tie with a first expiry",
         {1, 0, 2},
         {5, 10, 20},
         20,
         {"x", "x", "y", "x", "x", "y", "z"}},
        {"later creation never overtakes",
         {0, 1, 2},
         {20, 10, 5},
         20,
         {"z", "y", "z", "z", "x", "y", "z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The base class methods are called by name so that the platform is reset without deleting
        // the probes. Timers are freed and the clock is back at 0; old probes wait for the final
        // TearDown, and the log must be emptied by hand.
        vt::LibraryTest::TearDown();
        vt::LibraryTest::SetUp();
        log.clear();
        Probe *p[3] = {&make("x", c.periods[0]), &make("y", c.periods[1]),
                       &make("z", c.periods[2])};
        for (int i : c.start_order) timer_start(p[i]->timer);
        // In the second case x fires at 5, 10, 15 and 20, y at 10 and 20, and z at 20. The ties at
        // 10 and 20 follow creation order, which gives x, then x y, then x, then x y z.
        platform_advance(c.advance);
        EXPECT_EQ(names(), c.want);
    }
}

TEST_F(TimerTest, StopFromItsOwnCallback) {
    Probe &a = make("a", 10);
    a.action = [](Probe &p) { timer_stop(p.timer); };
    timer_start(a.timer);
    platform_advance(100);
    EXPECT_EQ(times_of("a"), (Times{10}));
    EXPECT_FALSE(platform_timer_running(a.timer));
    // Stopping a stopped timer changes nothing.
    timer_stop(a.timer);
    EXPECT_FALSE(platform_timer_running(a.timer));
    platform_advance(100);
    EXPECT_EQ(a.fired, 1);
}

TEST_F(TimerTest, TimerStoppedByItselfRunsAgainAfterRestart) {
    Probe &a = make("a", 10);
    a.action = [](Probe &p) { timer_stop(p.timer); };
    timer_start(a.timer);
    platform_advance(50);
    a.action = nullptr;
    // The clock stands at 50, so the new period 7 gives 57 and 64. timer_restart starts a stopped
    // timer too.
    timer_restart(a.timer, 7);
    EXPECT_TRUE(platform_timer_running(a.timer));
    EXPECT_EQ(platform_timer_period(a.timer), 7u);
    platform_advance(20);
    EXPECT_EQ(times_of("a"), (Times{10, 57, 64}));
}

TEST_F(TimerTest, RestartFromItsOwnCallbackCountsFromTheCall) {
    Probe &a = make("a", 10);
    a.action = [](Probe &p) {
        // Called at 10, so the next expiry is 10 + 25 = 35, and 25 stays the period for 60 and 85.
        if (p.fired == 1) timer_restart(p.timer, 25);
    };
    timer_start(a.timer);
    platform_advance(100);
    EXPECT_EQ(times_of("a"), (Times{10, 35, 60, 85}));
}

TEST_F(TimerTest, RestartOfARunningTimerMovesItsExpiry) {
    Probe &a = make("a", 10);
    timer_start(a.timer);
    platform_advance(8);
    // At 8 the pending expiry 10 is replaced by 8 + 10 = 18.
    timer_restart(a.timer, 10);
    platform_advance(20);
    EXPECT_EQ(times_of("a"), (Times{18, 28}));
}

// A restart that pushes the expiry later leaves the queue alone until the
// old deadline comes round; what anyone sees must not show it.
TEST_F(TimerTest, RestartsLaterAndEarlierKeepTrueDeadlinesAndTies) {
    Probe &a = make("a", 10);
    Probe &b = make("b", 30, 0);
    timer_start(a.timer);
    timer_start(b.timer);
    platform_advance(5);
    timer_restart(a.timer, 25);  // due at 30, tying with b created after it
    EXPECT_EQ(platform_next_deadline(), 30);
    EXPECT_EQ(platform_timer_deadline(a.timer), 30u);
    platform_advance(5);  // the old deadline 10 passes silently
    EXPECT_TRUE(log.empty());
    timer_restart(a.timer, 40);  // later again: due at 50
    timer_restart(a.timer, 12);  // then earlier: due at 22
    EXPECT_EQ(platform_next_deadline(), 22);
    // From 22 on, a follows its new period of 12: 34, 46 and then 58, past the end at 50. b fires
    // once in between, as a one-shot.
    platform_advance(40);
    EXPECT_EQ(log, (std::vector<std::pair<std::string, uint64_t>>{
                       {"a", 22}, {"b", 30}, {"a", 34}, {"a", 46}}));
}

TEST_F(TimerTest, RestartedThenStoppedOrFreedTimerNeverFires) {
    Probe &a = make("a", 10);
    Probe &b = make("b", 10);
    timer_start(a.timer);
    timer_start(b.timer);
    timer_restart(a.timer, 50);
    timer_restart(b.timer, 50);
    timer_stop(a.timer);
    timer_free(b.timer);
    b.timer = nullptr;
    EXPECT_EQ(platform_next_deadline(), -1);
    platform_advance(100);
    EXPECT_TRUE(log.empty());
    timer_start(a.timer);  // a stopped timer starts from its restart period
    platform_advance(50);
    EXPECT_EQ(times_of("a"), (Times{150}));
}

TEST_F(TimerTest, UpdatePeriodFromItsOwnCallback) {
    Probe &a = make("a", 10);
    a.action = [](Probe &p) {
        // The change takes effect at once: the expiry at 20 is followed by 23, 26 and 29, with no
        // further wait of 10.
        if (p.fired == 2) timer_update_period(p.timer, 3);
    };
    timer_start(a.timer);
    platform_advance(30);
    EXPECT_EQ(times_of("a"), (Times{10, 20, 23, 26, 29}));
    EXPECT_EQ(platform_timer_period(a.timer), 3u);
    EXPECT_TRUE(platform_timer_running(a.timer));
}

TEST_F(TimerTest, UpdatePeriodOfAnotherRunningTimerKeepsItsLastExpiryAsAnchor) {
    Probe &a = make("a", 100);
    Probe &b = make("b", 30);
    // The new period counts from a's start or last expiry, not from the moment of the call, which
    // would put the next expiry at 30 + 40 = 70.
    b.action = [&a](Probe &) { timer_update_period(a.timer, 40); };
    timer_start(a.timer);
    timer_start(b.timer);
    platform_advance(90);
    // a started at 0, so the change at 30 moves its next expiry from 100 to
    // 40; b's later calls change nothing, each expiry following the last.
    EXPECT_EQ(times_of("a"), (Times{40, 80}));
}

TEST_F(TimerTest, StartAfterUpdatePeriodUsesThePeriodOfNewOrRestart) {
    Probe &a = make("a", 100);
    a.action = [](Probe &p) {
        // timer_update_period changes the running period but not the one timer_start goes back to.
        // So the start at 100 leads to 100 + 100 = 200, not to 110.
        timer_update_period(p.timer, 10);
        timer_stop(p.timer);
    };
    timer_start(a.timer);
    platform_advance(100);
    ASSERT_EQ(a.fired, 1);
    EXPECT_EQ(timer_start(a.timer), 1);
    EXPECT_EQ(platform_timer_deadline(a.timer), 200u);

    // The same after timer_restart: its period is the one timer_start keeps.
    a.action = [](Probe &p) {
        timer_update_period(p.timer, 5);
        timer_stop(p.timer);
    };
    timer_restart(a.timer, 50);
    // Restarted at 100 with 50, a fires at 150; the start after that gives 150 + 50 = 200 again,
    // and the 5 is forgotten.
    platform_advance(50);
    ASSERT_EQ(a.fired, 2);
    timer_start(a.timer);
    EXPECT_EQ(platform_timer_period(a.timer), 50u);
    EXPECT_EQ(platform_timer_deadline(a.timer), 200u);
}

TEST_F(TimerTest, FreeFromItsOwnCallback) {
    Probe &a = make("a", 10);
    a.action = [](Probe &p) {
        // The platform must not re-arm or touch the timer once this callback returns.
        timer_free(p.timer);
        p.timer = nullptr;
    };
    timer_start(a.timer);
    EXPECT_EQ(platform_timer_count(), 1u);
    platform_advance(100);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(platform_timer_count(), 0u);
    EXPECT_EQ(platform_next_deadline(), -1);
}

TEST_F(TimerTest, RunningTimerFreedFromOutsideNeverFires) {
    Probe &a = make("a", 10);
    timer_start(a.timer);
    platform_advance(15);
    timer_free(a.timer);
    a.timer = nullptr;
    platform_advance(100);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(platform_timer_count(), 0u);
}

TEST_F(TimerTest, CallbackActsOnATimerDueAtTheSameInstant) {
    struct Case {
        const char *label;
        void (*act)(host_timer *);
        Times want_b;
    };
    // Stop and free must cancel b although it is due at this very instant. Restart at 10 with
    // period 4 gives 14 and 18; 22 lies past the end.
    const Case cases[] = {
        {"stop", [](host_timer *t) { timer_stop(t); }, {}},
        {"free", [](host_timer *t) { timer_free(t); }, {}},
        {"restart", [](host_timer *t) { timer_restart(t, 4); }, {14, 18}},
        // Its expiry at 10 is kept (10 - 10 + 5 is already past).
        {"update period", [](host_timer *t) { timer_update_period(t, 5); }, {10, 15, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        vt::LibraryTest::TearDown();
        vt::LibraryTest::SetUp();
        log.clear();
        // a and b are both due at 10; a comes first and acts on b once.
        Probe &a = make("a", 10);
        Probe &b = make("b", 10);
        auto act = c.act;
        // Acts on b once, then a stops itself, so that only b's own expiries can follow. act is
        // copied and b refers to a heap probe, so both are valid when the callback runs.
        a.action = [act, &b](Probe &p) {
            if (p.fired == 1) act(b.timer);
            timer_stop(p.timer);
        };
        timer_start(a.timer);
        timer_start(b.timer);
        platform_advance(20);
        EXPECT_EQ(times_of("b"), c.want_b);
    }
}

// A period of 0 acts as 1 ms, so the clock moves between expiries and the advance ends.
TEST_F(TimerTest, ZeroPeriodDoesNotSpin) {
    Probe &a = make("a", 0);
    EXPECT_EQ(timer_start(a.timer), 1);
    platform_advance(5);
    EXPECT_EQ(times_of("a"), (Times{1, 2, 3, 4, 5}));
    timer_restart(a.timer, 10);
    a.action = [](Probe &p) { timer_update_period(p.timer, 0); };
    // The restart at 5 puts the next expiry at 15; from there the zero period set in the callback
    // gives 16, 17 and 18, where the advance ends.
    platform_advance(13);
    EXPECT_EQ(times_of("a"), (Times{1, 2, 3, 4, 5, 15, 16, 17, 18}));
}

TEST_F(TimerTest, RunUntilNeverMovesTheClockBack) {
    Probe &a = make("a", 10);
    timer_start(a.timer);
    platform_run_until(25);
    EXPECT_EQ(platform_now_ms(), 25u);
    platform_run_until(3);
    EXPECT_EQ(platform_now_ms(), 25u);
    EXPECT_EQ(times_of("a"), (Times{10, 20}));
    EXPECT_EQ(platform_next_deadline(), 30);
}

// What the caller does at a deadline comes before the expiries due then;
// the earlier ones have run, and the clock stands at the deadline.
TEST_F(TimerTest, RunBeforeLeavesTheExpiriesAtTheTargetDue) {
    Probe &a = make("a", 10);
    Probe &b = make("b", 7, 0);
    timer_start(a.timer);
    timer_start(b.timer);
    platform_run_before(20);
    EXPECT_EQ(names(), (Names{"b", "a"}));
    EXPECT_EQ(platform_now_ms(), 20u);
    EXPECT_EQ(platform_next_deadline(), 20);
    timer_restart(a.timer, 10);  // a packet at the deadline pushes it on
    platform_run_until(29);
    EXPECT_EQ(times_of("a"), (Times{10}));
    platform_run_until(30);
    EXPECT_EQ(times_of("a"), (Times{10, 30}));
    platform_run_before(5);  // never backwards
    EXPECT_EQ(platform_now_ms(), 30u);
}

// Guards of the test platform: the timer faults and call counters every failure test here relies
// on fire and count as they say.  They check the test double, not the library.
using TestPlatformGuardTimers = TimerTest;

TEST_F(TestPlatformGuardTimers, InjectedFailures) {
    platform_fail_next(PLATFORM_FAULT_TIMER_NEW);
    EXPECT_EQ(timer_new(10, 1, probe_cb, nullptr), nullptr);
    EXPECT_EQ(platform_timer_count(), 0u);

    Probe &a = make("a", 10);  // the fault fired once only
    platform_fail_next(PLATFORM_FAULT_TIMER_START);
    EXPECT_NE(timer_start(a.timer), 1);
    EXPECT_FALSE(platform_timer_running(a.timer));
    platform_advance(50);
    EXPECT_EQ(a.fired, 0);
    EXPECT_EQ(timer_start(a.timer), 1);

    // The second call from now fails, not the first.
    platform_fail_nth(PLATFORM_FAULT_TIMER_NEW, 2);
    Probe &b = make("b", 10);
    EXPECT_NE(b.timer, nullptr);
    EXPECT_EQ(timer_new(10, 1, probe_cb, nullptr), nullptr);
    EXPECT_NE(timer_new(10, 1, probe_cb, nullptr), nullptr);

    platform_fail_next(PLATFORM_FAULT_TIMER_START);
    platform_clear_faults();
    EXPECT_EQ(timer_start(b.timer), 1);
}

TEST_F(TestPlatformGuardTimers, CallsAreCounted) {
    Probe &a = make("a", 10);
    timer_start(a.timer);
    timer_stop(a.timer);
    timer_restart(a.timer, 5);
    timer_update_period(a.timer, 6);
    timer_free(a.timer);
    a.timer = nullptr;
    for (platform_call c :
         {PLATFORM_CALL_TIMER_NEW, PLATFORM_CALL_TIMER_START, PLATFORM_CALL_TIMER_STOP,
          PLATFORM_CALL_TIMER_RESTART, PLATFORM_CALL_TIMER_UPDATE_PERIOD, PLATFORM_CALL_TIMER_FREE})
        EXPECT_EQ(platform_calls(c), 1u) << c;
    EXPECT_EQ(platform_timer_calls(), 6u);
    platform_reset_calls();
    EXPECT_EQ(platform_timer_calls(), 0u);
}

TEST_F(TimerTest, ResetFreesEveryTimerAndRewindsTheClock) {
    Probe &a = make("a", 10);
    make("b", 10);
    timer_start(a.timer);
    platform_advance(15);
    // The reset frees the timers, so a.timer is dangling from here on and must not be used; the
    // probes stay.
    platform_reset_timers();
    EXPECT_EQ(platform_timer_count(), 0u);
    EXPECT_EQ(platform_now_ms(), 0u);
    EXPECT_EQ(platform_next_deadline(), -1);
    platform_advance(100);
    EXPECT_EQ(a.fired, 1);
}

}  // namespace
