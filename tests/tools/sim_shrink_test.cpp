// Shrinking a failing seed: a planted break (a corruption and a duplicate
// on one link within a second) is reduced from the hundreds of fault
// events of its seed to the few it needs, each of which it needs; the
// printed command replays the small run and it breaks the same oracle.
// A run keeps only the fault events it is told to.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools_support.h"

namespace {

using namespace vt::tools;
using json = nlohmann::json;

const std::vector<std::string> kMixed =
    with({"--satellites", "3", "--parents", "2", "--duration", "120"}, kEveryFaultKind);

std::string line_with(const std::string &text, const std::string &part) {
    size_t at = text.find(part);
    if (at == std::string::npos) return "";
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// The replay command's words after "varize", without trace and capture.
std::vector<std::string> replay_words(const std::string &out) {
    std::string line = line_with(out, "  replay: varize sim ");
    std::istringstream in(line.substr(line.find("sim ")));
    std::vector<std::string> w;
    for (std::string x; in >> x;) {
        if (x == "--trace") continue;
        if (x == "--pcap") {
            in >> x;
            continue;
        }
        w.push_back(x);
    }
    return w;
}

TEST(SimShrink, APlantedBreakShrinksToTheFewEventsItNeeds) {
    Result r = run_tool(with({"sim", "--seed", "7", "--shrink", "--plant-break"}, kMixed));
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    std::string kept = line_with(r.out, "  kept ");
    ASSERT_FALSE(kept.empty()) << r.out;
    unsigned k = 0, of = 0;
    ASSERT_EQ(std::sscanf(kept.c_str(), "  kept %u of %u fault events", &k, &of), 2) << kept;
    EXPECT_GT(of, 50u) << kept;
    EXPECT_GE(k, 2u) << kept;  // the break needs a corruption and a duplicate
    EXPECT_LE(k, 4u) << kept;
    EXPECT_NE(r.out.find("breaks oracle 100"), std::string::npos) << r.out;

    // The printed run breaks the same oracle.
    std::vector<std::string> cmd = replay_words(r.out);
    ASSERT_FALSE(cmd.empty()) << r.out;
    Result again = run_tool(cmd);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out.rfind("seed 7: oracle 100 broken", 0), 0u) << again.out;

    // And needs every event it kept: without any one of them it holds.
    auto only = std::find(cmd.begin(), cmd.end(), "--only-faults");
    ASSERT_NE(only, cmd.end());
    std::string list = *(only + 1);
    std::vector<std::string> events;
    std::istringstream in(list);
    for (std::string e; std::getline(in, e, ',');) events.push_back(e);
    ASSERT_EQ(events.size(), k);
    for (size_t drop = 0; drop < events.size(); ++drop) {
        std::string fewer;
        for (size_t i = 0; i < events.size(); ++i)
            if (i != drop) fewer += (fewer.empty() ? "" : ",") + events[i];
        std::vector<std::string> c = cmd;
        c[size_t(only - cmd.begin()) + 1] = fewer.empty() ? "none" : fewer;
        Result without = run_tool(c);
        EXPECT_EQ(without.status, 0) << "without " << events[drop] << ": " << without.out;
    }
}

TEST(SimShrink, ASeedThatHoldsHasNothingToShrink) {
    Result r = run_tool(with({"sim", "--seed", "7", "--shrink"}, kMixed));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "varize sim: seed 7 holds: nothing to shrink\n");
}

// With no fault event kept the same options drop, cut, corrupt and fail
// nothing; all of them kept is the run as drawn.
TEST(SimShrink, ARunKeepsOnlyTheFaultEventsItIsTold) {
    Result all = run_tool(with({"sim", "--seed", "5", "--json"}, kMixed));
    Result none = run_tool(with({"sim", "--seed", "5", "--json", "--only-faults", "none"}, kMixed));
    ASSERT_EQ(all.status, 0) << all.err;
    ASSERT_EQ(none.status, 0) << none.err;
    json a = json::parse(all.out), n = json::parse(none.out);
    EXPECT_GT(a["drops"]["loss"].get<int>() + a["cuts"].get<int>(), 0);
    EXPECT_GT(a["packets"]["duplicated"].get<int>() + a["packets"]["corrupted"].get<int>(), 0);
    EXPECT_EQ(n["drops"]["loss"], 0);
    EXPECT_EQ(n["drops"]["cut"], 0);
    EXPECT_EQ(n["drops"]["send_failed"], 0);
    EXPECT_EQ(n["cuts"], 0);
    EXPECT_EQ(n["packets"]["duplicated"], 0);
    EXPECT_EQ(n["packets"]["corrupted"], 0);

    struct Bad {
        std::vector<std::string> args;
        std::string says;
    } bad[] = {
        {{"--only-faults", "loss"}, "--only-faults loss: expected none or KIND:PLACE#N"},
        {{"--seeds", "1-3", "--shrink"}, "--shrink goes with one seed"},
        {{"--seeds", "1-3", "--html", "x.html"}, "--html goes with one seed only"},
    };
    for (const Bad &b : bad) {
        Result r = run_tool(with(with({"sim"}, b.args), kMixed));
        EXPECT_EQ(r.status, 1) << b.says;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    }
}

}  // namespace
