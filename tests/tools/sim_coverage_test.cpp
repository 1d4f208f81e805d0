// The coverage matrix of a sweep: every fault event that hit a link is in
// it once, under the state and the SRP stage it met; a dropped answer
// always meets a request that is running.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools_support.h"

namespace {

using namespace vt::tools;
using json = nlohmann::json;

uint64_t total(const json &row) {
    uint64_t n = 0;
    for (const auto &[k, v] : row.items()) n += v.get<uint64_t>();
    return n;
}

TEST(SimCoverage, EveryFaultEventIsCountedOnceByStateAndByStage) {
    Result r = run_tool({"sim",        "--seeds",       "1-6",  "-j",          "3",   "--json",
                         "--no-swarm", "--satellites",  "3",    "--parents",   "2",   "--duration",
                         "120",        "--loss",        "0.05", "--jitter",    "20",  "--duplicate",
                         "0.03",       "--corrupt",     "0.03", "--flap-up",   "20",  "--flap-down",
                         "5",          "--answer-drop", "0.5",  "--send-fail", "0.02"});
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    const json &c = j["coverage"];
    struct Row {
        const char *kind;
        uint64_t expected;
    } rows[] = {
        {"loss", j["drops"]["loss"]},
        {"cut", j["cuts"]},
        {"send-fail", j["drops"]["send_failed"]},
        {"duplicate", j["packets"]["duplicated"]},
        {"corrupt", j["packets"]["corrupted"]},
    };
    for (const Row &row : rows) {
        ASSERT_GT(row.expected, 0u) << row.kind;
        EXPECT_EQ(total(c["state"][row.kind]), row.expected) << row.kind;
        EXPECT_EQ(total(c["srp"][row.kind]), row.expected) << row.kind;
    }
    // A dropped answer mostly meets the request still running (a request
    // still in flight when its link went down and the request stopped
    // meets none), and the drops make it send again.
    const json &drops = c["srp"]["answer-drop"];
    ASSERT_GT(total(drops), 0u);
    EXPECT_GT(drops.value("first", 0) + drops.value("resending", 0),
              4 * (drops.value("none", 0) + drops.value("answered", 0)))
        << drops;
    EXPECT_GT(drops.value("resending", 0), 0) << drops;
    // Most hellos go over links that are up.
    EXPECT_GT(c["state"]["loss"].value("CONNECTED", 0) * 2, total(c["state"]["loss"]));
}

TEST(SimCoverage, TheTableShowsInASweepOnly) {
    std::vector<std::string> small = {"--satellites", "2", "--duration", "60", "--loss", "0.1"};
    std::vector<std::string> sweep = {"sim", "--seeds", "1-2"}, one = {"sim", "--seed", "1"};
    sweep.insert(sweep.end(), small.begin(), small.end());
    one.insert(one.end(), small.begin(), small.end());
    Result s = run_tool(sweep), o = run_tool(one);
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(s.out.find("fault by link state"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("    loss "), std::string::npos) << s.out;
    EXPECT_EQ(o.out.find("fault by link state"), std::string::npos) << o.out;
}

}  // namespace
