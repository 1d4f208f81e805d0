// Swarm draws: a function of the seed, a real subset of the kinds given,
// each on about half the time, never above the rate given.
#include <gtest/gtest.h>

#include <set>

#include "sim/swarm.h"

namespace {

using varize::sim::fault_kinds;
using varize::sim::SimOptions;
using varize::sim::swarm_applies;
using varize::sim::swarm_draw;

SimOptions mixed() {
    SimOptions o;
    o.faults.loss = 0.05;
    o.faults.jitter_ms = 20;
    o.faults.duplicate = 0.02;
    o.faults.corrupt = 0.02;
    o.faults.flap_up_s = 60;
    o.faults.flap_down_s = 8;
    o.faults.one_way = 0.3;
    o.tod_offset_s = 5;
    o.answer_drop = 0.3;
    o.send_fail = 0.01;
    o.service_fail = 0.05;
    return o;
}

TEST(SimSwarm, OnlyASweepWithTwoKindsOrMoreAndNotTheLossCheckDraws) {
    SimOptions none;
    EXPECT_FALSE(swarm_applies(none));
    SimOptions loss;
    loss.faults.loss = 0.2;
    loss.faults.jitter_ms = 1;  // loss and jitter: the analytic case, run as given
    EXPECT_EQ(fault_kinds(loss).size(), 2u);
    EXPECT_FALSE(swarm_applies(loss));
    SimOptions two = loss;
    two.faults.duplicate = 0.01;
    EXPECT_TRUE(swarm_applies(two));
    EXPECT_EQ(fault_kinds(mixed()).size(), 9u);
    EXPECT_TRUE(swarm_applies(mixed()));
}

TEST(SimSwarm, ASeedDrawsTheSameSubsetEveryTime) {
    std::vector<std::string> a, b;
    for (uint64_t seed : {1ull, 2ull, 977ull, 1ull << 40}) {
        SimOptions x = swarm_draw(mixed(), seed, a), y = swarm_draw(mixed(), seed, b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(x.faults.loss, y.faults.loss);
        EXPECT_EQ(x.faults.flap_up_s, y.faults.flap_up_s);
        EXPECT_EQ(x.service_fail, y.service_fail);
    }
}

// Over many seeds: each kind on near half the time, never all nor none on
// for every seed, at the rate given or a half or a quarter of it, zero
// when off; the kinds reported on are exactly those with a rate.
TEST(SimSwarm, KindsAreOnAboutHalfTheTimeAtNoMoreThanTheirRate) {
    const SimOptions base = mixed();
    std::vector<std::string> kinds = fault_kinds(base);
    std::map<std::string, int> on_count;
    std::set<std::vector<std::string>> subsets;
    std::set<double> loss_rates;
    const int seeds = 400;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        std::vector<std::string> on;
        SimOptions s = swarm_draw(base, seed, on);
        ASSERT_FALSE(on.empty()) << seed;
        subsets.insert(on);
        for (const std::string &k : on) ++on_count[k];
        EXPECT_EQ(fault_kinds(s), on) << seed;
        if (s.faults.loss > 0) loss_rates.insert(s.faults.loss);
        EXPECT_LE(s.faults.loss, base.faults.loss);
        EXPECT_LE(s.faults.jitter_ms, base.faults.jitter_ms);
        EXPECT_LE(s.answer_drop, base.answer_drop);
        if (s.faults.flap_up_s) EXPECT_GE(s.faults.flap_up_s, base.faults.flap_up_s);
        else EXPECT_EQ(s.faults.one_way, 0);
        EXPECT_EQ(s.faults.delay_ms, base.faults.delay_ms);  // timing is not a fault
        EXPECT_EQ(s.satellites, base.satellites);
    }
    EXPECT_GT(subsets.size(), 100u);
    EXPECT_EQ(loss_rates, (std::set<double>{0.05, 0.025, 0.0125}));
    for (const std::string &k : kinds) {
        EXPECT_GT(on_count[k], seeds * 35 / 100) << k;
        EXPECT_LT(on_count[k], seeds * 65 / 100) << k;
    }
}

}  // namespace
