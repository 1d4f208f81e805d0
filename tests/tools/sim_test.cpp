// `varize sim` as a user runs it: one seed gives the same bytes every
// time, whatever the number of jobs; its report holds what it says; the
// replay command it prints runs the same fabric again; bad options are
// refused with a reason.
#include <pcap/pcap.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools_support.h"

namespace {

using namespace vt::tools;
using json = nlohmann::json;

// A small fabric with every fault kind on.
const std::vector<std::string> kAllFaults =
    with(with({"--satellites", "3", "--parents", "2", "--duration", "120"}, kEveryFaultKind),
         {"--link", "2:loss=0.2,jitter=300"});

TEST(SimTool, OneSeedGivesTheSameBytesEveryTime) {
    Result a = run_tool(with({"sim", "--seed", "7"}, kAllFaults));
    Result b = run_tool(with({"sim", "--seed", "7"}, kAllFaults));
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out.find("oracles: all 8 held on 1 seed"), std::string::npos) << a.out;
    // Another seed is another run.
    Result c = run_tool(with({"sim", "--seed", "8"}, kAllFaults));
    EXPECT_NE(a.out, c.out);
}

TEST(SimTool, ASweepIsTheSameWithOneJobOrMany) {
    Result one = run_tool(with({"sim", "--seeds", "1-12", "-j", "1", "--json"}, kAllFaults));
    // Twelve seeds do not divide evenly among five jobs, so jobs may finish out of seed order. The
    // report must not show it.
    Result many = run_tool(with({"sim", "--seeds", "1-12", "-j", "5", "--json"}, kAllFaults));
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_EQ(one.out, many.out);
    // The whole of standard output is parsed, so anything printed there besides the JSON document
    // fails the test.
    json r = json::parse(one.out);
    // The range 1-12 includes both of its ends, which makes 12 seeds.
    EXPECT_EQ(r["seeds"]["count"], 12);
    EXPECT_EQ(r["seeds"]["failed"], 0);
    // Every fault kind happened somewhere in the sweep.
    EXPECT_GT(r["drops"]["loss"].get<int>(), 0);
    EXPECT_GT(r["drops"]["cut"].get<int>(), 0);
    EXPECT_GT(r["drops"]["send_failed"].get<int>(), 0);
    EXPECT_GT(r["packets"]["duplicated"].get<int>(), 0);
    EXPECT_GT(r["packets"]["corrupted"].get<int>(), 0);
    EXPECT_GT(r["host_service_failures"].get<int>(), 0);
    // The two counts are compared with each other rather than with fixed numbers, because they
    // vary with the seeds and the fault options.
    EXPECT_EQ(r["timeouts"]["expected"], r["timeouts"]["seen"]);
    EXPECT_GT(r["detection_latency_ms"]["count"].get<int>(), 0);
    EXPECT_GT(r["srp"]["answered"].get<int>(), 0);
    EXPECT_EQ(r["ports"]["with_path"], r["ports"]["of"]);
    // The progress line went to standard error.
    EXPECT_NE(one.err.find("12/12 seeds, 0 failed"), std::string::npos) << one.err;
}

TEST(SimTool, AReportCountsWhatCrossedTheLinks) {
    Result r = run_tool({"sim", "--seed", "3", "--satellites", "2", "--duration", "60", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json j = json::parse(r.out);
    const json &run = j["run"];
    // Two satellites and one parent make 3 ends, and two uplinks per satellite make 4 links.
    EXPECT_EQ(run["ends"], 3);
    EXPECT_EQ(run["links"], 4);
    EXPECT_EQ(run["virtual_ms"], 60000);
    // Nothing lost: every packet sent was delivered or is still on its way
    // (the delay is 1 ms), each link carries a hello a second each way.
    uint64_t sent = run["packets"]["sent"], delivered = run["packets"]["delivered"];
    // Both counts are unsigned: if more were delivered than sent, the difference below would wrap
    // to a huge number and fail as well.
    EXPECT_GE(sent, delivered);
    // At most one packet may still be under way in each direction of each link: 4 links x 2
    // directions = 8.
    EXPECT_LE(sent - delivered, 4u * 2);
    // 4 links x 2 directions x 60 seconds = 480 hellos. The margin of 16 allows two hellos more or
    // less per link and direction, for those at the start and end of the run.
    EXPECT_NEAR(double(run["packets"]["sdp"].get<uint64_t>()), 4 * 2 * 60, 16);
    EXPECT_EQ(run["timeouts"]["seen"], 0);
    // One request per uplink, answered after one period and the delays.
    EXPECT_EQ(run["srp"]["started"], 4);
    EXPECT_EQ(run["srp"]["answered"], 4);
    // 1000 ms for the period, 1 ms for the request to cross and 1 ms for the answer. No jitter is
    // set, so the figure is exact.
    for (const json &ms : run["srp_ms"]) EXPECT_EQ(ms, 1002);
}

// The words of a command line.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> w;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = line.find(' ', at);
        w.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return w;
}

// The first line of a failure report that starts with what.
std::string line_with(const std::string &out, const std::string &what) {
    size_t at = out.find(what);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

TEST(SimTool, AFailingRunsReplayLineReproducesItsBreak) {
    // Satellites that leave out the report of every 40th packet their
    // handler got: a host fault the SDP oracle must catch.
    Result first = run_tool(with({"sim", "--seed", "11", "--host-fault", "40"}, kAllFaults));
    ASSERT_EQ(first.status, 1) << first.out;
    std::string broken = line_with(first.out, "seed 11: oracle 1 broken at ");
    ASSERT_FALSE(broken.empty()) << first.out;
    EXPECT_NE(broken.find("the handler was not called"), std::string::npos) << broken;
    std::string replay = line_with(first.out, "replay: ");
    ASSERT_FALSE(replay.empty()) << first.out;
    std::vector<std::string> args = words(replay.substr(std::string("replay: ").size()));
    ASSERT_GE(args.size(), 4u);
    ASSERT_EQ(args[0], "varize");
    ASSERT_EQ(args.back(), "seed-11.pcap");
    args.erase(args.begin());
    std::string cap = temp_path("sim_replay_pcap");
    args.back() = cap;
    Result again = run_tool(args);
    std::remove(cap.c_str());
    EXPECT_EQ(again.status, 1) << again.out.substr(0, 2000);
    // The trace comes first; the break it reports is the same.
    EXPECT_EQ(line_with(again.out, "seed 11: oracle 1 broken at "), broken);
    EXPECT_NE(again.out.find(" delivered end "), std::string::npos);
    // Without the host fault the same seed holds: the break was the fault's.
    Result clean = run_tool(with({"sim", "--seed", "11"}, kAllFaults));
    EXPECT_EQ(clean.status, 0) << clean.out;
}

TEST(SimTool, TheModelAgreesWithTheLibraryUnderEveryFaultAndAHostFaultIsCaught) {
    Result held = run_tool(with({"sim", "--seeds", "1-24", "-j", "4", "--json"}, kAllFaults));
    ASSERT_EQ(held.status, 0) << held.out.substr(0, 4000);
    json r = json::parse(held.out);
    EXPECT_EQ(r["seeds"]["failed"], 0);
    EXPECT_TRUE(r["broken_oracles"].empty());
    // The same sweep with a fault of the hosts: the verdict can disagree.
    Result caught = run_tool(
        with({"sim", "--seeds", "1-24", "-j", "4", "--json", "--host-fault", "200"}, kAllFaults));
    ASSERT_EQ(caught.status, 1);
    json c = json::parse(caught.out);
    EXPECT_EQ(c["seeds"]["failed"], 24);
    EXPECT_GT(c["broken_oracles"].value("1", 0), 0);
}

TEST(SimTool, LinksDisabledAndEnabledDuringTheRunKeepTheModelAndTheLibraryAgreed) {
    Result r =
        run_tool(with({"sim", "--seeds", "1-12", "-j", "4", "--toggle", "0.05"}, kAllFaults));
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("links disabled and enabled 0.05"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("oracles: all 8 held on 12 seeds"), std::string::npos) << r.out;
}

TEST(SimTool, AllOptionsSpeltOutRunTheSameFabric) {
    // Every option spelt out, as the replay line spells them.
    Result first = run_tool(with({"sim", "--seed", "11"}, kAllFaults));
    ASSERT_EQ(first.status, 0) << first.out;
    std::vector<std::string> spelt = {"sim",
                                      "--seed",
                                      "11",
                                      "--parents",
                                      "2",
                                      "--satellites",
                                      "3",
                                      "--duration",
                                      "120",
                                      "--interval",
                                      "1000",
                                      "--multiplier",
                                      "3",
                                      "--srp-period",
                                      "1000",
                                      "--loss",
                                      "0.05",
                                      "--delay",
                                      "1",
                                      "--jitter",
                                      "20",
                                      "--duplicate",
                                      "0.02",
                                      "--corrupt",
                                      "0.03",
                                      "--flap-up",
                                      "20",
                                      "--flap-down",
                                      "5",
                                      "--one-way",
                                      "0.3",
                                      "--tod-offset",
                                      "5",
                                      "--answer-drop",
                                      "0.3",
                                      "--send-fail",
                                      "0.01",
                                      "--service-fail",
                                      "0.05",
                                      "--link",
                                      "2:loss=0.2,jitter=300"};
    Result again = run_tool(spelt);
    EXPECT_EQ(first.out, again.out);
}

TEST(SimTool, TraceAndCaptureShowEveryDelivery) {
    std::string cap = temp_path("sim_pcap");
    // With both --trace and --json, standard output holds the trace lines first and the JSON
    // report after them.
    Result r = run_tool({"sim", "--seed", "2", "--satellites", "1", "--duration", "30", "--trace",
                         "--pcap", cap, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The report starts at the first brace that opens a line. Its position is also used below as
    // the end of the trace.
    size_t json_at = r.out.find("\n{");
    // Without this stop, npos + 1 would wrap to 0 and the trace itself would be parsed as JSON.
    ASSERT_NE(json_at, std::string::npos);
    json j = json::parse(r.out.substr(json_at + 1));
    uint64_t delivered = j["run"]["packets"]["delivered"];
    size_t traced = 0;
    // The search ends at json_at, so the same words inside the report would not be counted as a
    // delivery.
    for (size_t p = r.out.find(" delivered end "); p != std::string::npos && p < json_at;
         p = r.out.find(" delivered end ", p + 1))
        ++traced;
    EXPECT_EQ(traced, delivered);
    char err[PCAP_ERRBUF_SIZE];
    pcap_t *pc = pcap_open_offline(cap.c_str(), err);
    ASSERT_NE(pc, nullptr) << err;
    pcap_pkthdr *h;
    const u_char *data;
    // pcap_next_ex returns 1 for each packet read and a negative value at the end of the file or
    // on an error, so either one ends the count.
    size_t frames = 0;
    while (pcap_next_ex(pc, &h, &data) == 1) ++frames;
    pcap_close(pc);
    std::remove(cap.c_str());
    // The trace and the capture are each held against the report's own count, so all three have to
    // agree.
    EXPECT_EQ(frames, delivered);
}

TEST(SimTool, BadOptionsAreRefusedWithAReason) {
    struct Case {
        // The second argument is the option under test, which names the case when its status is
        // wrong.
        std::vector<std::string> args;
        const char *says;
    };
    // Each text is a fragment of the expected message, picked to tell one reason from another. The
    // link 99 case relies on the default fabric having 8 links.
    const std::vector<Case> cases = {
        {{"sim", "--seeds", "9-3"}, "--seeds 9-3"},
        {{"sim", "--duration", "10"}, "leaves no time"},
        {{"sim", "--link", "99:loss=0.1"}, "the fabric has 8 links"},
        {{"sim", "--link", "1:speed=3"}, "unknown key"},
        {{"sim", "--link", "1:loss=2"}, "share from 0 to 1"},
        {{"sim", "--seeds", "1-2", "--pcap", "x.pcap"}, "one seed only"},
    };
    for (const Case &c : cases) {
        Result r = run_tool(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A refused run leaves standard output empty, so a script reading it cannot take an error
        // text for a report.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
