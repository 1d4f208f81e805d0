// A sweep split into shards, as many machines run it: the shards' results
// merged give the very bytes of the whole sweep; a shard takes its place
// from the environment a batch system sets; a seed of a swarm runs alone
// from the command its result spells out; shards that do not make up one
// sweep are refused.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools_support.h"

namespace {

using namespace vt::tools;
using json = nlohmann::json;

// Every fault kind, and a link of its own: each seed draws its subset.
const std::vector<std::string> kSweep =
    with(with({"sim", "--seeds", "1-10", "--satellites", "3", "--parents", "2", "--duration", "90"},
              kEveryFaultKind),
         {"--link", "2:loss=0.2,jitter=300"});

std::string write_temp(const std::string &text) {
    std::string path = temp_path("varize_shard");
    std::ofstream(path) << text;
    return path;
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

class SimShards : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 4; ++i) {
            Result r = run_tool(with(kSweep, {"-j", "2", "--shard", std::to_string(i) + "/4"}));
            ASSERT_EQ(r.status, 0) << r.err;
            shard_text_.push_back(r.out);
            files_.push_back(write_temp(r.out));
        }
    }
    static void TearDownTestSuite() {
        for (const std::string &f : files_) std::remove(f.c_str());
    }
    static std::vector<std::string> shard_text_, files_;
};
std::vector<std::string> SimShards::shard_text_, SimShards::files_;

TEST_F(SimShards, FourShardsMergedGiveTheWholeSweepByteForByte) {
    for (bool as_json : {false, true}) {
        std::vector<std::string> flag =
            as_json ? std::vector<std::string>{"--json"} : std::vector<std::string>{};
        Result whole = run_tool(with(with(kSweep, {"-j", "3"}), flag));
        ASSERT_EQ(whole.status, 0) << whole.err;
        // The files in any order.
        Result merged = run_tool(
            with(with({"sim", "merge"}, flag), {files_[2], files_[0], files_[3], files_[1]}));
        EXPECT_EQ(merged.status, whole.status) << merged.err;
        EXPECT_EQ(merged.out, whole.out);
        EXPECT_NE(merged.out.find("10"), std::string::npos);
    }
}

// Shard I of N runs the seeds first + I, first + I + N, ...
TEST_F(SimShards, AShardRunsEveryNthSeed) {
    json j = json::parse(shard_text_[1]);
    std::vector<uint64_t> seeds;
    for (const json &r : j["results"]) seeds.push_back(r["seed"]);
    EXPECT_EQ(seeds, (std::vector<uint64_t>{2, 6, 10}));
    EXPECT_EQ(j["shard"], 1);
    EXPECT_EQ(j["of"], 4);
}

TEST_F(SimShards, AShardTakesItsPlaceFromTheBatchSystem) {
    struct Case {
        std::string shard_arg;
        std::vector<std::string> env;
    } cases[] = {
        {"4", {"JOB_COMPLETION_INDEX=3"}},
        {"4", {"SLURM_ARRAY_TASK_ID=3"}},
        {"4", {"SLURM_ARRAY_TASK_ID=4", "SLURM_ARRAY_TASK_MIN=1"}},
        {"auto", {"SLURM_ARRAY_TASK_ID=3", "SLURM_ARRAY_TASK_COUNT=4"}},
    };
    for (const Case &c : cases) {
        Result r = run_tool(with(kSweep, {"--shard", c.shard_arg}), c.env);
        EXPECT_EQ(r.status, 0) << c.shard_arg << " " << c.env[0] << r.err;
        EXPECT_EQ(r.out, shard_text_[3]) << c.shard_arg << " " << c.env[0];
    }
    struct Bad {
        std::string shard_arg;
        std::vector<std::string> env;
        std::string says;
    } bad[] = {
        {"4", {}, "no JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID"},
        {"4", {"JOB_COMPLETION_INDEX=4"}, "shard 4 of 4 (shards count from 0)"},
        {"4", {"JOB_COMPLETION_INDEX=x1"}, "JOB_COMPLETION_INDEX=x1 is not a number"},
        {"auto", {"SLURM_ARRAY_TASK_ID=1"}, "no SLURM_ARRAY_TASK_COUNT"},
        {"2/0", {}, "no shards"},
        {"1-4", {}, "expected I/N, N or auto"},
    };
    for (const Bad &b : bad) {
        Result r = run_tool(with(kSweep, {"--shard", b.shard_arg}), b.env);
        EXPECT_EQ(r.status, 1) << b.shard_arg;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << b.shard_arg << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    Result one = run_tool({"sim", "--seed", "3", "--shard", "0/2"});
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("--shard goes with --seeds"), std::string::npos) << one.err;
}

// A swarm seed's own command runs just that seed again: the same figures
// as it had in the sweep, and its faults are the subset it drew.
TEST_F(SimShards, ASwarmSeedRunsAloneFromItsReplayCommand) {
    json j = json::parse(shard_text_[0]);
    int drawn_fewer = 0;
    for (const json &res : j["results"]) {
        json in_sweep = res["report"];
        std::vector<std::string> cmd = words(in_sweep["replay"].get<std::string>());
        ASSERT_GE(cmd.size(), 2u);
        ASSERT_EQ(cmd[0], "varize");
        cmd.erase(cmd.begin());
        cmd.push_back("--json");
        Result alone = run_tool(cmd);
        ASSERT_EQ(alone.status, 0) << alone.err;
        json run = json::parse(alone.out)["run"];
        in_sweep.erase("replay");
        in_sweep.erase("swarm");
        in_sweep.erase("coverage");  // a sweep's figure
        EXPECT_EQ(run, in_sweep) << res["seed"];
        if (res["report"]["swarm"].size() < 9) ++drawn_fewer;
    }
    EXPECT_GT(drawn_fewer, 0);
}

TEST_F(SimShards, ShardsThatAreNotOneWholeSweepAreRefused) {
    Result other = run_tool(with(kSweep, {"--shard", "2/4", "--srp-period", "900"}));
    ASSERT_EQ(other.status, 0) << other.err;
    std::string other_file = write_temp(other.out);
    std::string not_shard = write_temp("{\"format\": \"something else\"}");
    std::string not_json = write_temp("shard?");
    struct Case {
        std::vector<std::string> files;
        std::string says;
    } cases[] = {
        {{files_[0], files_[1], files_[2]}, "merge: shard 3 of 4 is missing"},
        {{files_[0], files_[1], files_[2], files_[3], files_[1]}, "merge: shard 1 given twice"},
        {{files_[0], files_[1], other_file, files_[3]}, "is of another sweep"},
        {{files_[0], not_shard}, "not a shard's result"},
        {{not_json}, "not JSON"},
        {{"/nonexistent/shard.json"}, "cannot read the file"},
    };
    for (const Case &c : cases) {
        Result r = run_tool(with({"sim", "merge"}, c.files));
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.says;
    }
    for (const std::string &f : {other_file, not_shard, not_json}) std::remove(f.c_str());
}

}  // namespace
