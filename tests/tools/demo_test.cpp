// The demo as a user runs it: its JSON timeline tells the story of the
// bring-up, its capture file holds the packets, and its options are
// checked.
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools_support.h"

namespace {

using namespace vt::tools;
using json = nlohmann::json;

// The demo's JSON events in the order they were printed. Each one names the end it belongs to:
// "satellite", "parent", or "demo" for the run itself.
struct Timeline {
    std::vector<json> events;

    // An empty end matches all ends and link 0 matches all links. An event without a link field
    // counts as link 0, so asking for a given link leaves it out. The events must carry "event"
    // and "end", because operator[] on a const json does not tolerate a missing key.
    std::vector<json> of(const std::string &end, const std::string &kind, int link = 0) const {
        std::vector<json> found;
        for (const json &e : events)
            if ((end.empty() || e["end"] == end) && e["event"] == kind &&
                (link == 0 || e.value("link", 0) == link))
                found.push_back(e);
        return found;
    }
    // No match gives a null json, which callers can tell from an event because it is not an
    // object.
    json first(const std::string &end, const std::string &kind) const {
        auto all = of(end, kind);
        return all.empty() ? json() : all.front();
    }
    // The default 0 covers an event without t_ms. With no matching event at all, value() throws on
    // the null from first(), and GoogleTest reports that as a failure.
    uint64_t time_of(const std::string &end, const std::string &kind) const {
        return first(end, kind).value("t_ms", uint64_t(0));
    }
};

// Runs the demo in JSON form with the given options and parses its output line by line. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value; a failed run
// therefore still hands back what was parsed, and the caller goes on with it.
Timeline demo(std::vector<std::string> args) {
    args.insert(args.begin(), {"demo", "--json"});
    Result r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Timeline tl;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions turned off a malformed line comes back as discarded, so it is reported
        // with its text and the lines after it are still read.
        json e = json::parse(line, nullptr, false);
        EXPECT_FALSE(e.is_discarded()) << line;
        if (!e.is_discarded()) tl.events.push_back(e);
    }
    EXPECT_FALSE(tl.events.empty());
    return tl;
}

const char *const kEnds[] = {"satellite", "parent"};
std::string other(const std::string &end) { return end == "satellite" ? "parent" : "satellite"; }

json setup_of(const Timeline &tl) { return tl.first("demo", "setup"); }
// The link count comes from the setup event and so follows the card in use. Links are numbered
// from 1 to this count, which leaves 0 free to mean "no filter" in Timeline::of().
int links_of(const Timeline &tl) { return int(setup_of(tl)["uplinks"].size()); }

// What a run asked for: the demo's arguments and the hello interval they
// mean (3000 ms when none is given), which is also the SRP base period.
struct Asked {
    // Options only; demo() puts the command name and --json in front of them.
    std::vector<std::string> args;
    uint64_t interval_ms;
};

void PrintTo(const Asked &a, std::ostream *os) { *os << "interval " << a.interval_ms; }

// The first entry passes no option and so also pins the default interval to 3000 ms.
const Asked kAsked[] = {{{}, 3000}, {{"--interval", "2500"}, 2500}, {{"--interval", "1000"}, 1000}};

// Gives default_interval_3000, interval_2500 and interval_1000. The names must differ within a
// suite and use only letters, digits and underscores.
std::string asked_name(const ::testing::TestParamInfo<Asked> &info) {
    return (info.param.args.empty() ? "default_" : "") + std::string("interval_") +
           std::to_string(info.param.interval_ms);
}

// ---------------------------------------------------------------- discovery

class DemoDiscovery : public ::testing::TestWithParam<Asked> {};

TEST_P(DemoDiscovery, EveryLinkGoesFromInitThroughTxOnlyToConnectedAtBothEnds) {
    Timeline tl = demo(GetParam().args);
    EXPECT_EQ(setup_of(tl)["interval_ms"], GetParam().interval_ms);
    ASSERT_EQ(links_of(tl), 2);  // the default card's two listed fabric uplinks
    for (const std::string end : kEnds) {
        for (int link = 1; link <= links_of(tl); ++link) {
            SCOPED_TRACE(end + " link " + std::to_string(link));
            auto added = tl.of(end, "added", link);
            ASSERT_EQ(added.size(), 1u);
            EXPECT_EQ(added[0]["state"], "INIT");
            auto states = tl.of(end, "state", link);
            // Only the first two changes belong to the bring-up. The link that is cut later adds
            // more, so the count is a lower bound.
            ASSERT_GE(states.size(), 2u);
            EXPECT_EQ(states[0]["from"], "INIT");
            EXPECT_EQ(states[0]["to"], "TX_ONLY");
            EXPECT_EQ(states[1]["from"], "TX_ONLY");
            EXPECT_EQ(states[1]["to"], "CONNECTED");
            // Time 0 means that the first exchange is complete before the simulated clock has
            // moved.
            EXPECT_EQ(states[1]["t_ms"], 0);

            // What the peer advertised is the other end's own record.
            auto peers = tl.of(end, "peer", link);
            ASSERT_GE(peers.size(), 1u);
            json them = tl.first(other(end), "init");
            EXPECT_EQ(peers[0]["serial_17"], them["serial_17"]);
            EXPECT_EQ(peers[0]["serial_14"], them["serial_14"]);
            // Both ends use the same number for a link, so the other end's "added" event for it
            // holds the interface at the far side.
            uint32_t their_if = tl.of(other(end), "added", link)[0]["ifindex"];
            // Only the low 24 bits of link_id are compared with the interface index; its top byte
            // is left out of the check.
            EXPECT_EQ(peers[0]["link_id"].get<uint32_t>() & 0xffffff, their_if & 0xffffff);
            EXPECT_EQ(peers[0]["tx_interval"], GetParam().interval_ms);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Intervals, DemoDiscovery, ::testing::ValuesIn(kAsked), asked_name);

// ---------------------------------------------------------------- dead timer

struct Timing {
    // Kept as text because the values are passed as arguments and go into the test name; the test
    // converts them where it calculates.
    const char *interval;
    const char *multiplier;
};

void PrintTo(const Timing &t, std::ostream *os) {
    *os << "--interval " << t.interval << " --multiplier " << t.multiplier;
}

class DemoDeadTimer : public ::testing::TestWithParam<Timing> {};

// The dead interval is the hello interval times the multiplier, for example 3000 ms x 10 = 30000
// ms. The timeout must come exactly that long after the last packet received, not after the cut,
// and both ends must see it.
TEST_P(DemoDeadTimer, CutLinkTimesOutOneDeadIntervalAfterItsLastPacketAndComesBack) {
    Timeline tl = demo({"--interval", GetParam().interval, "--multiplier", GetParam().multiplier});
    json setup = setup_of(tl);
    const uint64_t interval = std::stoul(GetParam().interval);
    const uint64_t dead = interval * std::stoul(GetParam().multiplier);
    EXPECT_EQ(setup["interval_ms"], interval);
    EXPECT_EQ(setup["dead_interval_ms"], dead);
    int cut_link = setup["cut_link"];
    uint64_t cut_t = tl.time_of("demo", "link_cut");
    uint64_t restore_t = tl.time_of("demo", "link_restored");
    ASSERT_GT(restore_t, cut_t);

    for (const std::string end : kEnds) {
        SCOPED_TRACE(end);
        auto timeouts = tl.of(end, "timeout", cut_link);
        ASSERT_EQ(timeouts.size(), 1u);
        const json &to = timeouts[0];
        // The two bounds below place the cut less than one interval after the last packet. With a
        // 3000 ms interval and a last packet at 9000, for instance, the cut may lie from 9000 to
        // 11999.
        uint64_t last_rx = to["last_rx_ms"];
        EXPECT_LE(last_rx, cut_t);             // the last packet came before the cut
        EXPECT_GT(last_rx + interval, cut_t);  // and it was the last one of the hellos
        // Exact equality is possible because the run uses virtual time. The get<uint64_t>() is
        // needed for the subtraction, which json values do not offer.
        EXPECT_EQ(to["t_ms"].get<uint64_t>() - last_rx, dead);
        EXPECT_EQ(to["silent_ms"], dead);
        EXPECT_EQ(to["dead_interval_ms"], dead);
        EXPECT_EQ(to["state"], "TX_ONLY");

        // The link falls back at the timeout and reconnects after the restore.
        std::vector<json> after;
        // The comparison includes equal times because the fall to TX_ONLY carries the same t_ms as
        // the timeout itself.
        for (const json &s : tl.of(end, "state", cut_link))
            if (s["t_ms"] >= to["t_ms"]) after.push_back(s);
        // One fall and one recovery: a link that went down again before the end of the run would
        // add more entries and fail here.
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0]["t_ms"], to["t_ms"]);
        EXPECT_EQ(after[0]["from"], "CONNECTED");
        EXPECT_EQ(after[0]["to"], "TX_ONLY");
        EXPECT_EQ(after[1]["to"], "CONNECTED");
        EXPECT_GE(after[1]["t_ms"].get<uint64_t>(), restore_t);
        // An end sends a hello once per interval, so the first one to get through after the
        // restore arrives at most one interval later.
        EXPECT_LE(after[1]["t_ms"].get<uint64_t>(), restore_t + interval);
        // The peer is shown again once it is heard again.
        auto peers = tl.of(end, "peer", cut_link);
        // One event from the bring-up and one from the reconnection; a peer event for each hello
        // received would fail here.
        ASSERT_EQ(peers.size(), 2u);
        EXPECT_EQ(peers[1]["t_ms"], after[1]["t_ms"]);

        // The other links never time out.
        for (int link = 1; link <= links_of(tl); ++link)
            if (link != cut_link) {
                EXPECT_TRUE(tl.of(end, "timeout", link).empty()) << link;
            }
    }
}

// The last pair uses the longest interval the command line accepts and gives a dead interval of
// 400000 ms, so the demo has to stretch its run to fit.
INSTANTIATE_TEST_SUITE_P(Timings, DemoDeadTimer,
                         ::testing::Values(Timing{"3000", "10"}, Timing{"1000", "3"},
                                           Timing{"2500", "4"}, Timing{"200000", "2"}),
                         [](const auto &info) {
                             // Gives names such as interval_3000_x10.
                             return std::string("interval_") + info.param.interval + "_x" +
                                    info.param.multiplier;
                         });

// ---------------------------------------------------------------- SRP

class DemoRequests : public ::testing::TestWithParam<Asked> {};

// With a 3000 ms period the gaps on the held link are 3000, 6000 and 9000 ms, so its requests fall
// 3000, 9000 and 18000 ms after srp_start. The other link is answered at its first request, after
// 3000 ms.
TEST_P(DemoRequests, RequestIsResentWithGrowingGapsUntilTheResponseStopsIt) {
    Timeline tl = demo(GetParam().args);
    json setup = setup_of(tl);
    const uint64_t period = GetParam().interval_ms;
    EXPECT_EQ(setup["srp_period_ms"], period);
    int hold_link = setup["hold_link"];
    for (int link = 1; link <= links_of(tl); ++link) {
        SCOPED_TRACE("link " + std::to_string(link));
        auto start = tl.of("satellite", "srp_start", link);
        ASSERT_EQ(start.size(), 1u);
        auto requests = tl.of("satellite", "srp_request", link);
        size_t expected = link == hold_link ? 3 : 1;  // two answers held back
        ASSERT_EQ(requests.size(), expected);
        // The first gap is measured from srp_start and the later ones from the request before,
        // which the loop moves forward.
        uint64_t prev = start[0]["t_ms"];
        for (size_t n = 0; n < requests.size(); ++n) {
            EXPECT_EQ(requests[n]["n"], n + 1);
            // Each gap is one period longer than the one before.
            EXPECT_EQ(requests[n]["gap_ms"], (n + 1) * period);
            EXPECT_EQ(requests[n]["t_ms"].get<uint64_t>() - prev, (n + 1) * period);
            prev = requests[n]["t_ms"];
        }
        // All requests but the last meet a hold and the last one gets the answer: 3 requests go
        // with 2 holds, 1 request with none.
        EXPECT_EQ(tl.of("parent", "srp_hold", link).size(), expected - 1);
        ASSERT_EQ(tl.of("parent", "srp_answer", link).size(), 1u);
        EXPECT_EQ(tl.of("parent", "srp_answer", link)[0]["result"], 0);

        auto responses = tl.of("satellite", "srp_response", link);
        auto stops = tl.of("satellite", "srp_stop", link);
        ASSERT_EQ(responses.size(), 1u);
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(responses[0]["accepted"], 1);
        // The response arrives at the same simulated instant as the request it answers, and the
        // stop follows in that instant too, so no further gap can begin to run out.
        EXPECT_EQ(responses[0]["t_ms"], requests.back()["t_ms"]);
        EXPECT_EQ(stops[0]["t_ms"], responses[0]["t_ms"]);
        EXPECT_EQ(stops[0]["sent"], requests.size());
        EXPECT_EQ(stops[0]["result"], 0);
    }
    // Nothing is requested once every request has been stopped, to the end.
    json summary = tl.first("demo", "summary");
    // One request for each link and two resends on the held one: with two links that makes 4
    // requests and 2 responses.
    EXPECT_EQ(summary["srp_request"], links_of(tl) + 2);
    EXPECT_EQ(summary["srp_response"], links_of(tl));
}

INSTANTIATE_TEST_SUITE_P(Intervals, DemoRequests, ::testing::ValuesIn(kAsked), asked_name);

// ---------------------------------------------------------------- paths

void check_path(const json &p) {
    // Hops are listed from the uplink end towards the host port. With a single hop the first and
    // last element are the same, and both interface checks fall on it.
    uint32_t sat_if = p["sat_if"], fbr_if = p["fbr_if"];
    const json &hops = p["hops"];
    // This protects hops[0] below. A failed ASSERT leaves only this helper, so the calling test
    // carries on with its next check.
    ASSERT_GE(hops.size(), 1u);
    ASSERT_LE(hops.size(), 2u);
    EXPECT_EQ(hops[0]["nif_ifindex"], fbr_if);                // ends at the fabric uplink
    EXPECT_EQ(hops[hops.size() - 1]["hif_ifindex"], sat_if);  // starts at the host port
    EXPECT_EQ(p["ifindex"], fbr_if);
}

// Follows the paths through one run: the first assignment in turn, the release when the cut uplink
// times out, and the move to an uplink that is still connected.
TEST(DemoPaths, EveryHostPortGetsAPathToAConnectedUplinkInTurn) {
    Timeline tl = demo({});
    json setup = setup_of(tl);
    uint64_t built = tl.time_of("satellite", "paths_built");
    ASSERT_GT(built, 0u);
    std::vector<json> first_paths;
    // Ports that move after the timeout produce path events as well, so the time of paths_built
    // picks out the first round.
    for (const json &p : tl.of("satellite", "path"))
        if (p["t_ms"] == built) first_paths.push_back(p);
    ASSERT_EQ(first_paths.size(), setup["host_ports"].get<size_t>());
    EXPECT_TRUE(tl.of("satellite", "path_failed").empty());
    std::set<uint32_t> ports;
    for (size_t i = 0; i < first_paths.size(); ++i) {
        const json &p = first_paths[i];
        SCOPED_TRACE(p.dump());
        check_path(p);
        ports.insert(p["sat_if"].get<uint32_t>());
        // Ports are dealt out in the order of the setup event's uplinks: with two of them, paths
        // 0, 2 and 4 use the first and paths 1 and 3 the second.
        EXPECT_EQ(p["fbr_if"], setup["uplinks"][i % setup["uplinks"].size()]["sat_if"]);
    }
    // Equal sizes mean that no host port received two first paths.
    EXPECT_EQ(ports.size(), first_paths.size());
    // The default card: a port of the uplink device takes one hop, a port
    // of the host device two, through an internal link.  A port without a
    // first path counts as -1 hops.
    auto hops_of = [&first_paths](uint32_t sat_if) {
        for (const json &p : first_paths)
            if (p["sat_if"] == sat_if) return long(p["hops"].size());
        return -1L;
    };
    EXPECT_EQ(hops_of(0x1012), 1);
    EXPECT_EQ(hops_of(0x1110), 2);

    // A timed-out uplink gives its ports up to the uplinks still connected.
    int cut_link = setup["cut_link"];
    // Link numbers start at 1 and the array at 0, hence the minus one.
    uint32_t cut_if = setup["uplinks"][cut_link - 1]["sat_if"];
    auto released = tl.of("satellite", "path_released");
    std::set<uint32_t> was_on_cut;
    for (const json &p : first_paths)
        if (p["fbr_if"] == cut_if) was_on_cut.insert(p["sat_if"].get<uint32_t>());
    // The count and the membership check in the loop below belong together: the count alone would
    // accept a wrong port, the membership alone a missing one.
    ASSERT_EQ(released.size(), was_on_cut.size());
    uint64_t timeout_t = tl.of("satellite", "timeout", cut_link)[0]["t_ms"];
    for (const json &r : released) {
        EXPECT_EQ(r["t_ms"], timeout_t);
        EXPECT_TRUE(was_on_cut.count(r["sat_if"].get<uint32_t>()));
    }
    size_t moved = 0;
    for (const json &p : tl.of("satellite", "path")) {
        // Ports move at the very instant of the release, so events with another time belong to
        // other rounds and are skipped.
        if (p["t_ms"] != timeout_t) continue;
        check_path(p);
        EXPECT_NE(p["fbr_if"], cut_if);
        ++moved;
    }
    EXPECT_EQ(moved, was_on_cut.size());
}

// ---------------------------------------------------------------- report

TEST(DemoReport, CountersAgreeWithThePacketsThatCrossedAndDumpAndRingFollow) {
    Timeline tl = demo({});
    json setup = setup_of(tl);
    int cut_link = setup["cut_link"];
    // Keyed by end and then by link. If an end printed counters for a link more than once, the
    // last ones would be kept.
    std::map<std::string, std::map<int, json>> counters;
    for (const std::string end : kEnds)
        for (const json &c : tl.of(end, "counters")) counters[end][c["link"].get<int>()] = c;
    uint64_t received = 0;
    for (const std::string end : kEnds) {
        ASSERT_EQ(counters[end].size(), size_t(links_of(tl)));
        for (auto &[link, c] : counters[end]) {
            const json &peer = counters[other(end)][link];
            EXPECT_EQ(c["state"], "CONNECTED");
            if (link == cut_link) {
                EXPECT_LT(c["sdp_rx"], peer["sdp_tx"]);  // hellos lost while cut
            } else {
                // Nothing was lost on this link, so what one end sent is what the other received.
                // The outer loop visits both ends and so checks both directions.
                EXPECT_EQ(c["sdp_rx"], peer["sdp_tx"]);
            }
            // SDP and SRP are added up over both ends, because the summary's "delivered" is
            // compared with the sum of the two protocols in both directions.
            received += c["sdp_rx"].get<uint64_t>() + c["srp_rx"].get<uint64_t>();
        }
        json totals = tl.first(end, "totals");
        uint64_t sdp_rx = 0;
        for (auto &[link, c] : counters[end]) sdp_rx += c["sdp_rx"].get<uint64_t>();
        EXPECT_EQ(totals["sdp_rx"], sdp_rx);
    }
    json summary = tl.first("demo", "summary");
    EXPECT_EQ(summary["delivered"], received);  // every packet that crossed was accepted
    EXPECT_GT(summary["dropped"], 0);

    auto dump = tl.of("satellite", "dump");
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump[0]["text"], "Module no: 1 Card Id: 1 Num Devs:2");
    // One matching line anywhere in the dump is enough; only the first line is compared whole.
    bool pinned = false;
    for (const json &d : dump)
        pinned |= d["text"].get<std::string>().find("Pinned to: Nif") != std::string::npos;
    EXPECT_TRUE(pinned);

    for (const std::string end : kEnds) {
        auto ring = tl.of(end, "ring");
        ASSERT_FALSE(ring.empty()) << end;
        bool timed_out = false;
        for (const json &r : ring)
            timed_out |=
                r["text"].get<std::string>().find("Sdp instance timed out") != std::string::npos;
        EXPECT_TRUE(timed_out) << end;
        // rfind() with position 0 tests for a prefix. The ring's first entry must carry the start
        // of the simulated date, not the time of the real run.
        EXPECT_EQ(ring[0]["text"].get<std::string>().rfind("[0]01/01/2026 00:00:00", 0), 0u) << end;
        // The line above the ring says how many of its entries it shows.
        json begin = tl.first(end, "ring_begin");
        // Each entry in use is printed as one ring event, so the number stated above the ring must
        // equal the events counted.
        EXPECT_EQ(begin["in_use"], ring.size()) << end;
        EXPECT_NE(begin["text"].get<std::string>().find(std::to_string(ring.size()) +
                                                        " of its 48 entries in use"),
                  std::string::npos)
            << begin;
    }
}

// ---------------------------------------------------------------- output

TEST(DemoOutput, SameBytesOnEveryRunAndInEveryTimeZone) {
    // Without the zones' data every zone is UTC and the check below passes
    // whatever the demo does.
    for (const char *zone : {"Asia/Tokyo", "America/New_York"})
        ASSERT_TRUE(std::ifstream(std::string("/usr/share/zoneinfo/") + zone).good())
            << zone << ": tzdata is not installed";
    // Two plain runs show that the output repeats; the third changes only the time zone, so a
    // difference there means local time has leaked into it.
    Result a = run_tool({"demo"});
    Result b = run_tool({"demo"});
    Result c = run_tool({"demo"}, {"TZ=Asia/Tokyo"});
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, c.out);
    // The JSON form gets the same check with a zone west of UTC, while Tokyo lies east. The
    // simulated date starts at midnight, so a western offset would change even the day.
    Result j1 = run_tool({"demo", "--json"});
    Result j2 = run_tool({"demo", "--json"}, {"TZ=America/New_York"});
    EXPECT_EQ(j1.out, j2.out);
    // The text timeline shows the simulated time on each line.
    std::istringstream in(a.out);
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        // Blank lines and section headings carry no time and are left out of the count.
        if (line.empty() || line.rfind("== ", 0) == 0) continue;
        ++lines;
        // Expects HH:MM:SS.mmm, a space and at least one character of text. The size is tested
        // first, so the fixed positions after it are within the line.
        EXPECT_TRUE(line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                    line[12] == ' ')
            << line;
    }
    // Without a minimum the loop above would pass on output that has no timed lines at all.
    EXPECT_GT(lines, 50u);
}

// ---------------------------------------------------------------- capture

uint16_t be16(const u_char *p) { return uint16_t(p[0] << 8 | p[1]); }

TEST(DemoCapture, CaptureHoldsEveryPacketThatCrossedALinkInEthernet) {
    std::string path = temp_path("varize_pcap");
    Timeline tl = demo({"--pcap", path});
    json summary = tl.first("demo", "summary");
    // The low 16 bits of the interface index at both ends of each link; bytes 10 and 11 of a
    // captured frame, the end of its source address, must be one of these.
    std::set<uint32_t> ifs;
    json setup = setup_of(tl);
    for (const json &u : setup["uplinks"]) {
        ifs.insert(u["sat_if"].get<uint32_t>() & 0xffff);
        ifs.insert(u["par_if"].get<uint32_t>() & 0xffff);
    }

    char err[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(path.c_str(), err);
    ASSERT_NE(p, nullptr) << err;
    EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
    struct pcap_pkthdr *hdr;
    const u_char *data;
    std::map<uint16_t, uint64_t> words;
    uint64_t count = 0;
    double last = 0;
    // 1 means a packet was read. The end of the file and a read error both end the loop, so a
    // truncated capture shows up in the packet count below.
    while (pcap_next_ex(p, &hdr, &data) == 1) {
        ++count;
        // 14 bytes of Ethernet header (destination 6, source 6, type 2) and the 8-byte packet
        // header. This also keeps the fixed offsets below, up to byte 17, inside the captured
        // data.
        ASSERT_GE(hdr->caplen, 14u + 8u);
        EXPECT_EQ(hdr->caplen, hdr->len);
        const u_char dst[6] = {0x03, 0x76, 0x72, 0x7a, 0x00, 0x01};
        EXPECT_EQ(std::memcmp(data, dst, 6), 0);
        EXPECT_EQ(data[6], 0x02);
        EXPECT_EQ(data[9], 0x7a);
        EXPECT_TRUE(ifs.count(be16(data + 10))) << be16(data + 10);
        EXPECT_EQ(be16(data + 12), 0x88B5);
        // The first word of the packet holds the version in its top four bits and the type in the
        // other twelve, so 0x1001 is version 1, type 1.
        words[be16(data + 14)]++;
        // A frame padded to Ethernet's minimum size would make the right side larger and fail.
        EXPECT_EQ(be16(data + 16), hdr->caplen - 14);  // the header's length, nothing more
        double ts = double(hdr->ts.tv_sec) + hdr->ts.tv_usec / 1e6;
        // Equal times are allowed, since a request and its response cross at the same simulated
        // instant.
        EXPECT_GE(ts, last);
        // In seconds since 1970 this is 2026-01-01 00:00:00 UTC, the same start as in the ring's
        // first line.
        EXPECT_GE(hdr->ts.tv_sec, 1767225600);  // the simulated date
        last = ts;
    }
    pcap_close(p);
    std::remove(path.c_str());
    EXPECT_EQ(count, summary["delivered"]);
    // Checked before the lookups below, because operator[] on a map adds an entry for a missing
    // key. Three words mean that no packet of another kind was captured.
    EXPECT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0x1001], summary["sdp"]);
    EXPECT_EQ(words[0x1002], summary["srp_request"]);
    EXPECT_EQ(words[0x1003], summary["srp_response"]);
}

// ---------------------------------------------------------------- card

TEST(DemoCard, AnotherCardWithOneUplinkRunsTheWholeStoryOnIt) {
    std::string path = temp_path("varize_card");
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // out and closed before the demo reads it.
    std::ofstream(path) << R"({"cards": [{"card": 7, "name": "small", "devices": [
        {"device": 0, "hif_count": 2, "hif_area_count": 2, "nif_count": 1,
         "nifs": [{"port": 0, "ifindex": "0x2000", "listed": true, "internal": false}],
         "hif_area": [{"port": 0, "ifindex": "0x2010", "listed": true, "internal": false},
                      {"port": 1, "ifindex": "0x2011", "listed": true, "internal": false}]}]}]})";
    Timeline tl = demo({"--card", path});
    std::remove(path.c_str());
    json setup = setup_of(tl);
    EXPECT_EQ(setup["card"], 7);
    ASSERT_EQ(links_of(tl), 1);
    // The card gives the index as the text "0x2000"; the setup event reports it as a number.
    EXPECT_EQ(setup["uplinks"][0]["sat_if"], 0x2000);
    // A single link has to play both parts, so the one whose answers are held back is also the one
    // that times out below.
    EXPECT_EQ(tl.of("satellite", "srp_request", 1).size(), 3u);  // held back and cut alike
    auto paths = tl.of("satellite", "path");
    // The count covers the whole run: one path for each of the two host ports, and no second one
    // after the release.
    ASSERT_EQ(paths.size(), 2u);
    for (const json &p : paths) {
        check_path(p);
        EXPECT_EQ(p["hops"].size(), 1u);
    }
    // With its only uplink gone the ports are released and wait.
    EXPECT_EQ(tl.of("satellite", "path_released").size(), 2u);
    EXPECT_EQ(tl.of("satellite", "timeout", 1).size(), 1u);
    EXPECT_EQ(tl.of("satellite", "dump")[0]["text"], "Module no: 1 Card Id: 7 Num Devs:1");
    EXPECT_NE(tl.first("satellite", "paths_built")["text"].get<std::string>().find(
                  "2 host ports, 1 uplink"),
              std::string::npos);
}

TEST(DemoCard, OneHostPortIsCountedInTheSingular) {
    std::string path = temp_path("varize_card");
    // This card has no "name" field, which the demo must accept.
    std::ofstream(path) << R"({"cards": [{"card": 8, "devices": [
        {"device": 0, "hif_count": 1, "hif_area_count": 1, "nif_count": 1,
         "nifs": [{"port": 0, "ifindex": "0x2000", "listed": true, "internal": false}],
         "hif_area": [{"port": 0, "ifindex": "0x2010", "listed": true, "internal": false}]}]}]})";
    Timeline tl = demo({"--card", path});
    std::remove(path.c_str());
    const std::string setup = setup_of(tl)["text"];
    EXPECT_NE(setup.find("1 device, 1 host port, fabric uplinks 0x2000"), std::string::npos)
        << setup;
    // The wording is checked a second time because setup and paths_built each carry a text of
    // their own.
    const std::string built = tl.first("satellite", "paths_built")["text"];
    EXPECT_NE(built.find("1 device, 1 host port, 1 uplink"), std::string::npos) << built;
}

// ---------------------------------------------------------------- options

struct BadArgs {
    // Becomes part of the test's name, so it has to be unique among the cases and free of
    // characters other than letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    int status;       // 1 for the demo's own checks, 2 for a refused command line
    std::string err;  // the whole of standard error
};

void PrintTo(const BadArgs &b, std::ostream *os) {
    for (const std::string &a : b.args) *os << a << ' ';
}

// A refused command line, in the one form every command gives it, and the
// demo's own refusals.
BadArgs parser(const char *name, std::vector<std::string> args, int status, const std::string &m) {
    return {name, std::move(args), status, "varize demo: " + m + "; see varize demo --help\n"};
}
// For arguments the parser accepts but the demo cannot use: the status is 1 and the message has no
// pointer to the help.
BadArgs own(const char *name, std::vector<std::string> args, const std::string &m) {
    return {name, std::move(args), 1, "varize demo: " + m + "\n"};
}

class DemoRefuses : public ::testing::TestWithParam<BadArgs> {};

TEST_P(DemoRefuses, WithOneClearMessageAndAFailureStatus) {
    std::vector<std::string> args = {"demo"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Result r = run_tool(args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    // One message, on one line.
    size_t lines = 0;
    // Each comparison adds 0 or 1, so a message that lacks its final newline counts as no line and
    // fails too.
    for (char ch : r.err) lines += ch == '\n';
    EXPECT_EQ(lines, 1u) << r.err;
}

// Two names for one status, so that each case below says why it is refused.
constexpr int kOutOfRange = 2, kUnknownOption = 2;  // a refused command line

// Several numeric cases sit one step outside the accepted range, such as 999 and 200001 for 1000
// to 200000. In dead_interval_beyond_32_bits each value is valid alone, but 200000 x 30000 =
// 6000000000 is above 4294967295, so only the demo's own check can refuse the pair. VARIZE_TOOL
// serves as a file above the size limit, and /dev/zero as one that would never end.
INSTANTIATE_TEST_SUITE_P(
    Options, DemoRefuses,
    ::testing::Values(
        parser("interval_below_range", {"--interval", "999"}, kOutOfRange,
               "--interval: 999 is out of range (1000 to 200000)"),
        parser("interval_above_range", {"--interval", "200001"}, kOutOfRange,
               "--interval: 200001 is out of range (1000 to 200000)"),
        parser("interval_not_a_number", {"--interval", "fast"}, kOutOfRange,
               "--interval: \"fast\" is not a whole number (1000 to 200000)"),
        parser("duration_not_a_number", {"--duration", "abc"}, kOutOfRange,
               "--duration: \"abc\" is not a whole number (1 to 86400)"),
        parser("multiplier_above_its_max", {"--multiplier", "86388"}, kOutOfRange,
               "--multiplier: 86388 is out of range (1 to 86387)"),
        own("card_is_a_folder", {"--card", "/tmp"}, "/tmp: is a directory, not a file"),
        parser("multiplier_zero", {"--multiplier", "0"}, kOutOfRange,
               "--multiplier: 0 is out of range (1 to 86387)"),
        parser("multiplier_negative", {"--multiplier", "-3"}, kOutOfRange,
               "--multiplier: -3 is out of range (1 to 86387)"),
        own("dead_interval_beyond_32_bits", {"--interval", "200000", "--multiplier", "30000"},
            "--multiplier 30000: the dead interval (200000 ms x 30000) does not fit in 32 bits"),
        own("duration_too_short", {"--duration", "10"},
            "--duration 10 s is too short: with a 3000 ms interval and a multiplier of 10 the "
            "story needs at least 68 s"),
        parser("duration_zero", {"--duration", "0"}, kOutOfRange,
               "--duration: 0 is out of range (1 to 86400)"),
        own("card_missing", {"--card", "/nonexistent/card.json"},
            "/nonexistent/card.json: cannot read the file: No such file or directory"),
        own("card_not_json", {"--card", VARIZE_NOT_JSON_FILE},
            std::string(VARIZE_NOT_JSON_FILE) +
                ": syntax error: parse error at line 1, column 1: syntax error while parsing "
                "value - invalid literal; last read: 'c'"),
        own("card_too_large", {"--card", VARIZE_TOOL},
            std::string(VARIZE_TOOL) + ": larger than 1048576 bytes"),
        own("card_not_a_file", {"--card", "/dev/zero"}, "/dev/zero: not a regular file"),
        own("pcap_unwritable", {"--pcap", "/nonexistent/dir/x.pcap"},
            "--pcap /nonexistent/dir/x.pcap: /nonexistent/dir/x.pcap: No such file or directory"),
        parser("unknown_option", {"--frobnicate"}, kUnknownOption,
               "the following argument was not expected: --frobnicate")),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DemoRefuses, ABadCardDescriptionNamesTheFault) {
    std::string path = temp_path("varize_badcard");
    std::ofstream(path) << R"({"cards": [{"card": 1, "devices": [{"device": 0}]}]})";
    Result r = run_tool({"demo", "--card", path});
    std::remove(path.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message leads from the file to the element by its place in the JSON and then to the
    // field, so a user can find the fault in a long card description.
    EXPECT_EQ(r.err,
              "varize demo: " + path + ": cards[0].devices[0]: missing field \"nif_count\"\n");
}

TEST(DemoHelp, ToolAndDemoHelpSayWhatTheyDo) {
    Result top = run_tool({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("demo"), std::string::npos);
    Result none = run_tool({});
    // Only a failure is asked for here; the exact status and message of an empty command line are
    // compared in other tests.
    EXPECT_NE(none.status, 0);
    Result help = run_tool({"demo", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *opt :
         {"--card", "--duration", "--interval", "--multiplier", "--pcap", "--json"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    EXPECT_NE(help.out.find("virtual time"), std::string::npos);
}

// The tool as a whole: its version, its commands, its help.
TEST(ToolCommandLine, VersionAnswers) {
    Result r = run_tool({"--version"});
    EXPECT_EQ(r.status, 0);
    // Only the leading "varize 0." is fixed, so a new minor version does not break the test.
    EXPECT_EQ(r.out.rfind("varize 0.", 0), 0u) << r.out;
}

TEST(ToolCommandLine, AMissingOrUnknownCommandNamesTheValidOnes) {
    // The empty list runs the tool with no arguments at all.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"bogus"}}) {
        Result r = run_tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The list is matched in this order. A new command changes it here and in the messages
        // that the command line tests compare whole.
        EXPECT_NE(r.err.find("demo, sim, run, ctl"), std::string::npos) << r.err;
    }
    EXPECT_NE(run_tool({"bogus"}).err.find("unknown command \"bogus\""), std::string::npos);
    Result help = run_tool({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: varize "), std::string::npos) << help.out;
}

TEST(ToolCommandLine, HelpNamesTheToolAndStatesRealBounds) {
    Result r = run_tool({"demo", "--help"});
    // The help is wrapped: read it as words.
    std::istringstream in(r.out);
    // Each run of spaces and line breaks becomes one space, so a phrase is found even where the
    // help wraps in the middle of it.
    std::string text, word;
    while (in >> word) text += word + " ";
    EXPECT_NE(text.find("Usage: varize demo"), std::string::npos) << r.out;
    EXPECT_EQ(text.find("UINT"), std::string::npos) << r.out;
    EXPECT_NE(text.find("--multiplier N"), std::string::npos);
    EXPECT_NE(text.find("1 to 86387"), std::string::npos);
    EXPECT_NE(text.find("1000 to 200000 (default 3000)"), std::string::npos);
    // The advertised maximum is accepted: only the too short run is refused.
    Result max =
        run_tool({"demo", "--interval", "1000", "--multiplier", "86387", "--duration", "1"});
    // The multiplier must get past the parser and fail only on the duration. 1000 ms x 86387 is a
    // dead interval of 86387 s, and the whole story then needs 86400 s, the longest duration the
    // command line accepts.
    EXPECT_NE(max.err.find("--duration 1 s is too short"), std::string::npos) << max.err;
    EXPECT_NE(max.err.find("at least 86400 s"), std::string::npos) << max.err;
}

TEST(ToolCommandLine, TheDefaultCardIsNamedRelativeToTheCheckout) {
    Result r = run_tool({"demo", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output is one JSON object per line and parse() takes a single value, so only the first
    // line, the setup event, is passed to it.
    json setup = json::parse(r.out.substr(0, r.out.find('\n')));
    // An absolute path would make the output depend on where the checkout lies.
    EXPECT_EQ(setup["card_file"], "cards/default.json");
}

}  // namespace
