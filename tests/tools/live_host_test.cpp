// The live host's core on a fake link and the platform's virtual clock:
// one host of two interfaces whose links are wired to each other, so each
// hears the other's hellos.  Nothing here opens a socket or waits: time
// moves only when a test moves it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "host_impl.h"
#include "varize_platform.h"

namespace varize::live {

// The host's insides, for the tests alone.
struct HostProbe {
    Host &h;
    Iface *find(const std::string &name) { return h.by_name(name); }
    Iface &iface(const std::string &name) { return *h.by_name(name); }
    void set_io(LinkIo *io) { h.io_ = io; }
    void set_clock(std::unique_ptr<HostClock> c) { h.clock_ = std::move(c); }
    void set_loop(uv_loop_t *loop) { h.loop_ = loop; }
    bool start_library() { return h.start_library(); }
    Iface *add_interface(const InterfaceConfig &ic) { return h.add_interface(ic); }
    void start_links() { h.start_links(); }
    // What the loop does after the library's timers ran: its staggered
    // starts first when due, then the host's look at what changed.
    void after_timers() {
        if (uv_is_active(reinterpret_cast<uv_handle_t *>(&h.stagger_)))
            Host::on_stagger(&h.stagger_);
        h.after_library();
    }
    void frame_in(Iface &i, const std::vector<uint8_t> &b) {
        h.frame_in(i, b.data(), b.size(), nullptr);
    }
    Reply command(const std::vector<std::string> &words) { return h.command(words); }
    void shutdown(int signum) { h.shutdown(signum); }
    int summary(int status) { return h.summary(status); }
    bool stopping() const { return h.stopping_; }
    uint64_t lines_dropped() const { return h.out_.dropped(); }
    size_t lines_waiting() const { return h.out_.waiting(); }
};

}  // namespace varize::live

namespace {

using namespace varize::live;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

constexpr uint32_t kInterval = 1000, kMultiplier = 3, kDead = kInterval * kMultiplier;
constexpr uint32_t kA = 0x10, kB = 0x20;
constexpr uint32_t kEpoch = 1800000000u;  // 2027-01-15 08:00:00 UTC

// a asks (SRP requester), b answers; both heard under the host's own serials.
const char *kConfig = R"({
  "name": "core",
  "sdp": { "interval_ms": 1000, "multiplier": 3 },
  "local": { "u64_4": "0x5341540000000001", "serial_17": "SAT-0001", "serial_14": "sat-host" },
  "interfaces": [
    { "name": "a", "transport": "udp", "ifindex": "0x10",
      "local": "127.0.0.1:47201", "peer": "127.0.0.1:47202",
      "srp": { "role": "requester", "period_ms": 2000,
               "request": { "u64_2": "0x1", "u32_1": 1, "data": "join" } } },
    { "name": "b", "transport": "udp", "ifindex": "0x20",
      "local": "127.0.0.1:47202", "peer": "127.0.0.1:47201",
      "srp": { "role": "answerer",
               "response": { "u32_6": 1, "u32_7": 2, "u32_8": 3, "u8_13": 1 } } }
  ]
})";

// Packets in wire form, written here byte by byte: 4 bits of version and
// 12 of type, the length, the sender's hello interval (all big-endian).
Bytes header(unsigned version, unsigned type, size_t length, uint32_t interval, size_t size) {
    Bytes b(size, 0);
    b[0] = uint8_t(version << 4 | (type >> 8 & 0x0F));
    b[1] = uint8_t(type);
    b[2] = uint8_t(length >> 8);
    b[3] = uint8_t(length);
    for (int k = 0; k < 4; ++k) b[4 + k] = uint8_t(interval >> (24 - 8 * k));
    return b;
}

unsigned type_of(const Bytes &b) { return b.size() >= 2 ? unsigned(b[0] & 0x0F) << 8 | b[1] : 0; }

// The time the host reads is the platform's virtual clock, moved by the
// test alone.
class VirtualClock : public HostClock {
public:
    explicit VirtualClock(int &closed) : closed_(closed) {}
    uint64_t now_ms() override { return platform_now_ms(); }
    void sync() override {}
    void sync_for_frame() override {}
    void close() override { ++closed_; }

private:
    int &closed_;
};

// Two links wired to each other: what one sends the other receives, unless
// that direction is cut or that packet type is held back.
class Wire : public LinkIo {
public:
    struct Packet {
        uint32_t from;
        Bytes bytes;
    };
    bool open(Iface &i) override {
        opened.insert(i.cfg.name);
        return refuse_open.count(i.cfg.name) == 0;
    }
    int send(Iface &i, const uint8_t *pkt, uint32_t len) override {
        if (send_errno) return send_errno;
        queue.push_back({i.cfg.ifindex, Bytes(pkt, pkt + len)});
        ++sent[i.cfg.ifindex][type_of(queue.back().bytes)];
        return 0;
    }
    void close(Iface &i) override { closed.insert(i.cfg.name); }

    std::deque<Packet> queue;
    std::map<uint32_t, std::map<unsigned, int>> sent;  // by sender and type
    std::set<uint32_t> cut;                            // senders whose packets are lost
    std::set<unsigned> held;                           // types that are lost
    std::set<std::string> opened, closed, refuse_open;
    int send_errno = 0;
};

class LiveHost : public ::testing::Test {
protected:
    void SetUp() override {
        platform_reset_timers();
        platform_tod_set(kEpoch, 0);  // the time of day the library reads moves with the clock
        ParseResult r = parse_config(kConfig, "core.json", [](const std::string &) { return 0u; });
        ASSERT_TRUE(r.config) << r.error;
        cfg = *r.config;
    }
    void TearDown() override {
        if (host && !probe->stopping()) probe->shutdown(SIGTERM);
        if (host && !summarised) probe->summary(0);
        // Whatever a faulty stop left behind must not reach the next test.
        for (uint32_t ifindex : {kA, kB}) {
            srp_if_del(ifindex);
            sdp_if_delete(ifindex);
        }
        the_host = nullptr;
        platform_reset_timers();
        platform_tod_clear();
    }

    // The host up to where the loop would start, its first link's hellos
    // started at once and the second's half an interval later.
    void start() {
        ASSERT_EQ(uv_loop_init(&loop), 0);
        host = std::make_unique<Host>(cfg);
        the_host = host.get();
        probe = std::make_unique<HostProbe>(HostProbe{*host});
        probe->set_loop(&loop);
        probe->set_io(&wire);
        probe->set_clock(std::make_unique<VirtualClock>(clock_closed));
        ASSERT_TRUE(probe->start_library());
        for (const InterfaceConfig &ic : cfg.interfaces) probe->add_interface(ic);
        probe->start_links();
        deliver();
    }

    // What the wire holds reaches the other link, and what that brings
    // about too.
    void deliver() {
        while (!wire.queue.empty()) {
            Wire::Packet p = wire.queue.front();
            wire.queue.pop_front();
            if (wire.cut.count(p.from) || wire.held.count(type_of(p.bytes))) continue;
            if (Iface *to = probe->find(p.from == kA ? "b" : "a")) probe->frame_in(*to, p.bytes);
        }
    }

    // Virtual time moves one millisecond at a time, as the loop would wake.
    void advance(uint64_t ms) {
        for (uint64_t k = 0; k < ms; ++k) {
            platform_advance(1);
            probe->after_timers();
            deliver();
        }
    }

    void advance_to(uint64_t t) {
        if (platform_now_ms() < t) advance(t - platform_now_ms());
    }

    Iface &a() { return probe->iface("a"); }
    Iface &b() { return probe->iface("b"); }

    Json show_json(const std::vector<std::string> &words) {
        Reply r = probe->command(words);
        EXPECT_TRUE(r.ok) << r.output;
        EXPECT_TRUE(r.json);
        return Json::parse(r.output);
    }

    Config cfg;
    uv_loop_t loop{};
    Wire wire;
    int clock_closed = 0;
    std::unique_ptr<Host> host;
    std::unique_ptr<HostProbe> probe;
    bool summarised = false;
};

// ------------------------------------------------------------------ state

TEST_F(LiveHost, HellosStartStaggeredOverTheFirstInterval) {
    start();
    EXPECT_GT(wire.sent[kA][SDP_PKT_TYPE_SDP], 0);
    EXPECT_EQ(wire.sent[kB][SDP_PKT_TYPE_SDP], 0);
    advance(kInterval / 2 - 1);
    EXPECT_EQ(wire.sent[kB][SDP_PKT_TYPE_SDP], 0) << "b starts half an interval after a";
    advance(1);
    EXPECT_GT(wire.sent[kB][SDP_PKT_TYPE_SDP], 0);
}

TEST_F(LiveHost, BothLinksGoConnectedOnEachOthersHellos) {
    start();
    EXPECT_NE(a().inst->state, SDP_STATE_CONNECTED);
    advance(3 * kInterval);
    for (Iface *i : {&a(), &b()}) {
        EXPECT_EQ(i->inst->state, SDP_STATE_CONNECTED) << i->cfg.name;
        EXPECT_EQ(i->shown_state, SDP_STATE_CONNECTED) << i->cfg.name;
        EXPECT_TRUE(i->peer_heard) << i->cfg.name;
        EXPECT_TRUE(i->gate.known()) << "the first hello taken names the peer's source";
        EXPECT_EQ(i->n.timeouts, 0u);
    }
}

// The dead timer runs from the last hello the link took: silent for less
// than the dead interval the link stays up, for the whole of it it is lost.
TEST_F(LiveHost, ALinkTimesOutAfterTheDeadIntervalOfSilence) {
    start();
    advance(3 * kInterval);
    ASSERT_EQ(b().inst->state, SDP_STATE_CONNECTED);
    wire.cut.insert(kA);  // b hears nothing more
    const uint64_t cut_at = platform_now_ms();
    const uint64_t heard_before = b().n.frames_in;
    // The last hello b took came at most one interval before the cut.
    advance(kDead - kInterval - 1);
    EXPECT_EQ(b().n.timeouts, 0u);
    EXPECT_EQ(b().inst->state, SDP_STATE_CONNECTED);
    advance_to(cut_at + kDead + 1);
    EXPECT_EQ(b().n.frames_in, heard_before);
    EXPECT_EQ(b().n.timeouts, 1u);
    EXPECT_EQ(b().inst->state, SDP_STATE_TX_ONLY) << "a lost peer leaves only the sending";
    EXPECT_EQ(b().shown_state, b().inst->state);
    EXPECT_FALSE(b().peer_heard);
    EXPECT_FALSE(b().gate.known()) << "after a timeout whoever is heard next is the peer";
    EXPECT_EQ(a().n.timeouts, 0u) << "a still hears b";
    EXPECT_EQ(a().inst->state, SDP_STATE_CONNECTED) << "each side's state is its own";

    wire.cut.clear();
    advance(3 * kInterval);
    EXPECT_EQ(b().inst->state, SDP_STATE_CONNECTED) << "hellos again bring the link back";
    EXPECT_EQ(b().n.timeouts, 1u);
}

// ------------------------------------------------------------------ SRP

TEST_F(LiveHost, SrpRequestStartsOnConnectedAndStopsOnTheAnswer) {
    wire.cut.insert(kB);  // a sends but hears nothing yet
    start();
    advance(3 * kInterval);
    ASSERT_EQ(a().inst->state, SDP_STATE_TX_ONLY);
    EXPECT_FALSE(a().requesting) << "no request before the link is up";
    EXPECT_EQ(wire.sent[kA][SDP_PKT_TYPE_SRP_REQUEST], 0);
    wire.cut.clear();
    advance(3 * kInterval);
    ASSERT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    EXPECT_EQ(wire.sent[kA][SDP_PKT_TYPE_SRP_REQUEST], int(a().n.srp_requests_out));
    EXPECT_GE(a().n.srp_requests_out, 1u);
    EXPECT_EQ(b().n.srp_requests_in, a().n.srp_requests_out);
    EXPECT_EQ(b().n.srp_responses_out, b().n.srp_requests_in) << "each request answered";
    EXPECT_EQ(a().n.srp_responses_in, b().n.srp_responses_out);
    EXPECT_FALSE(a().requesting) << "the answer stops the request";
    EXPECT_EQ(wire.sent[kB][SDP_PKT_TYPE_SRP_REQUEST], 0) << "b only answers";

    const uint64_t asked = a().n.srp_requests_out;
    advance(5 * cfg.interfaces[0].srp_period_ms);
    EXPECT_EQ(a().n.srp_requests_out, asked) << "no request after the answer";
}

TEST_F(LiveHost, AnUnansweredRequestGoesOnUntilTheLinkTimesOut) {
    wire.held.insert(SDP_PKT_TYPE_SRP_RESPONSE);
    start();
    advance(3 * kInterval);
    ASSERT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    EXPECT_TRUE(a().requesting);
    const uint64_t asked = a().n.srp_requests_out;
    advance(4 * cfg.interfaces[0].srp_period_ms);
    EXPECT_GT(a().n.srp_requests_out, asked) << "the request is sent again";
    EXPECT_EQ(a().n.srp_responses_in, 0u);

    wire.cut.insert(kB);  // a hears nothing more
    advance(kDead + 1);
    EXPECT_EQ(a().n.timeouts, 1u);
    EXPECT_FALSE(a().requesting) << "a timeout stops the request";
    const uint64_t at_timeout = a().n.srp_requests_out;
    advance(4 * cfg.interfaces[0].srp_period_ms);
    EXPECT_EQ(a().n.srp_requests_out, at_timeout);
}

// ------------------------------------------------------------------ receive

struct RxCase {
    const char *what;
    Bytes frame;
    uint64_t Counters::*counter;  // the one that counts it; null: it reaches the library
};

// Every frame is counted in frames_in and in exactly one reason.
TEST_F(LiveHost, EachFrameIsRefusedForItsOneReason) {
    cfg.peer_interval_min = 500;
    cfg.peer_interval_max = 2000;
    const std::vector<RxCase> cases = {
        {"shorter than a header", Bytes{0x10, 0x01, 0x00, 0x08}, &Counters::frames_short},
        {"version 2", header(2, SDP_PKT_TYPE_SDP, 8, 1000, 8), &Counters::frames_bad_header},
        {"type 0", header(1, 0, 8, 1000, 8), &Counters::frames_bad_header},
        {"type 4", header(1, 4, 8, 1000, 8), &Counters::frames_bad_header},
        {"length beyond the frame", header(1, SDP_PKT_TYPE_SDP, 64, 1000, 32),
         &Counters::frames_short},
        {"length beyond any packet", header(1, SDP_PKT_TYPE_SDP, 8000, 1000, 8000),
         &Counters::frames_too_long},
        {"hello interval too short", header(1, SDP_PKT_TYPE_SDP, 8, 499, 8),
         &Counters::frames_bad_interval},
        {"hello interval too long", header(1, SDP_PKT_TYPE_SDP, 8, 2001, 8),
         &Counters::frames_bad_interval},
        {"a TLV cut by the packet's end",
         [] {
             Bytes b = header(1, SDP_PKT_TYPE_SDP, 14, 1000, 14);
             b[8] = 0x00, b[9] = 0x01, b[10] = 0x00, b[11] = 0x40;  // says 64 bytes
             return b;
         }(),
         &Counters::frames_refused},
    };
    const uint64_t Counters::*reasons[] = {
        &Counters::frames_foreign,      &Counters::frames_short,   &Counters::frames_bad_header,
        &Counters::frames_too_long,     &Counters::frames_policed, &Counters::frames_peer_policed,
        &Counters::frames_bad_interval, &Counters::frames_refused};
    start();
    for (const RxCase &c : cases) {
        SCOPED_TRACE(c.what);
        Counters before = a().n;
        probe->frame_in(a(), c.frame);
        EXPECT_EQ(a().n.frames_in, before.frames_in + 1);
        for (auto r : reasons) EXPECT_EQ(a().n.*r, before.*r + (r == c.counter ? 1 : 0));
    }
}

// A flood from another source spends the others' budget only: the peer's
// hellos still pass and the link stays up.  The budget is 16 frames a hello
// interval plus 8 a second, with two seconds of it as the burst.
TEST_F(LiveHost, AFloodFromAnotherSourceIsPolicedAndThePeerStaysUp) {
    const uint64_t rate = 16 * 1000 / kInterval + 8, burst = 2 * rate;
    start();
    advance(3 * kInterval);
    ASSERT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    ASSERT_TRUE(a().gate.known());
    // Another source: on UDP the header tells it, and this one differs
    // from the peer's hellos in its interval.
    const Bytes spoof = header(1, SDP_PKT_TYPE_SDP, 8, 1500, 8);
    const uint64_t in = a().n.frames_in;
    for (uint64_t k = 0; k < burst + 50; ++k) probe->frame_in(a(), spoof);
    EXPECT_EQ(a().n.frames_in - in, burst + 50);
    EXPECT_EQ(a().n.frames_policed, 50u) << "all but the burst";
    // One second on: the others' budget has refilled by its rate alone.
    for (int s = 0; s < 10; ++s) {
        advance(1000);
        const uint64_t policed = a().n.frames_policed;
        for (uint64_t k = 0; k < burst; ++k) probe->frame_in(a(), spoof);
        EXPECT_EQ(a().n.frames_policed - policed, burst - rate) << "second " << s;
    }
    EXPECT_EQ(a().n.frames_peer_policed, 0u);
    EXPECT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    EXPECT_EQ(a().n.timeouts, 0u);
}

// ------------------------------------------------------------------ sending

TEST_F(LiveHost, AFailedSendIsCountedAndTheLinkSendsAgainAfter) {
    start();
    advance(2 * kInterval);
    const uint64_t out = a().n.frames_out;
    wire.send_errno = ENOBUFS;
    advance(2 * kInterval);
    EXPECT_EQ(a().n.frames_out, out);
    EXPECT_GE(a().n.send_errors, 1u);
    EXPECT_EQ(a().send_errno, ENOBUFS);
    wire.send_errno = 0;
    advance(2 * kInterval);
    EXPECT_GT(a().n.frames_out, out);
    EXPECT_EQ(a().send_errno, 0);
}

TEST_F(LiveHost, AnInterfaceWhoseLinkCannotOpenIsLeftOut) {
    wire.refuse_open.insert("b");
    start();
    EXPECT_EQ(wire.opened, (std::set<std::string>{"a", "b"}));
    Reply r = probe->command({"show", "peer", "b"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "unknown interface \"b\" (interfaces: a)");
}

// ------------------------------------------------------------------ control

TEST_F(LiveHost, ShowInterfacesTellsEachLinksStateAndCounters) {
    start();
    Json before = show_json({"show", "interfaces", "--json"});
    ASSERT_EQ(before["interfaces"].size(), 2u);
    EXPECT_NE(before["interfaces"][0]["state"], "CONNECTED");
    advance(3 * kInterval);
    probe->frame_in(a(), Bytes{1, 2, 3});
    Json j = show_json({"show", "interfaces", "--json"});
    EXPECT_EQ(j["host"], "core");
    ASSERT_EQ(j["interfaces"].size(), 2u);
    for (const Json &i : j["interfaces"]) {
        const Iface &f = probe->iface(i["name"].get<std::string>());
        EXPECT_EQ(i["state"], "CONNECTED");
        EXPECT_EQ(i["ifindex"], f.cfg.ifindex);
        EXPECT_EQ(i["transport"], "udp");
        EXPECT_EQ(i["dead_interval_ms"], kDead);
        EXPECT_EQ(i["frames_in"], f.n.frames_in);
        EXPECT_EQ(i["frames_short"], i["name"] == "a" ? 1 : 0);
        EXPECT_EQ(i["timeouts"], 0);
        EXPECT_EQ(i["peer"]["serial_17"], "SAT-0001");
        EXPECT_EQ(i["peer"]["serial_14"], "sat-host");
        EXPECT_EQ(i["peer"]["tx_interval"], kInterval);
        EXPECT_EQ(i["rx_limit"]["packets_per_s"], 16 * 1000 / kInterval + 8);
    }
    EXPECT_EQ(j["interfaces"][0]["local"], "127.0.0.1:47201");

    // The text names one link per row; a name alone picks its row.
    Reply text = probe->command({"show", "interfaces", "b"});
    ASSERT_TRUE(text.ok) << text.output;
    EXPECT_EQ(text.output.find("\na "), std::string::npos);
    const size_t row = text.output.find("\nb ");
    ASSERT_NE(row, std::string::npos) << text.output;
    const std::string line = text.output.substr(row + 1, text.output.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find(" 0x20 "), std::string::npos) << line;
    EXPECT_NE(line.find(" CONNECTED "), std::string::npos) << line;
    EXPECT_NE(line.find("\"SAT-0001\" / \"sat-host\", hello 1000 ms"), std::string::npos) << line;

    Reply lost = probe->command({"show", "interfaces", "state=INIT"});
    ASSERT_TRUE(lost.ok);
    EXPECT_EQ(lost.output.find("\na "), std::string::npos);
    EXPECT_EQ(lost.output.find("\nb "), std::string::npos);
}

TEST_F(LiveHost, ShowPeerTellsWhatTheLinkHeard) {
    start();
    Reply none = probe->command({"show", "peer", "a"});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.output, "a: no peer heard (link TX_ONLY)\n") << "it has sent, heard nothing";
    advance(3 * kInterval);
    Json j = show_json({"show", "peer", "a", "--json"});
    EXPECT_EQ(j["name"], "a");
    EXPECT_EQ(j["state"], "CONNECTED");
    EXPECT_EQ(j["peer"]["serial_17"], "SAT-0001");
    EXPECT_EQ(j["peer"]["serial_14"], "sat-host");
    EXPECT_EQ(j["peer"]["u64_4"], 0x5341540000000001ull);
    Reply text = probe->command({"show", "peer", "a"});
    ASSERT_TRUE(text.ok);
    EXPECT_EQ(text.output.rfind("a: link CONNECTED, last heard ", 0), 0u) << text.output;
    EXPECT_NE(text.output.find("SAT-0001"), std::string::npos) << text.output;

    wire.cut.insert(kB);
    advance(kDead + 1);
    Json lost = show_json({"show", "peer", "a", "--json"});
    EXPECT_EQ(lost["state"], "TX_ONLY") << "a lost peer leaves only the sending";
}

// show srp against what crossed the wire, counted by the wire itself.
TEST_F(LiveHost, ShowSrpCountsWhatCrossedTheWire) {
    wire.held.insert(SDP_PKT_TYPE_SRP_RESPONSE);
    start();
    advance(3 * kInterval + 2 * cfg.interfaces[0].srp_period_ms);
    Json asking = show_json({"show", "srp", "--json"});
    ASSERT_EQ(asking["interfaces"].size(), 2u);
    EXPECT_EQ(asking["interfaces"][0]["name"], "a");
    EXPECT_EQ(asking["interfaces"][0]["role"], "requester");
    EXPECT_EQ(asking["interfaces"][0]["requesting"], true) << "no answer came through";
    EXPECT_EQ(asking["interfaces"][0]["responses_in"], 0);
    EXPECT_EQ(asking["interfaces"][1]["role"], "answerer");

    wire.held.clear();
    advance(4 * cfg.interfaces[0].srp_period_ms);
    Json j = show_json({"show", "srp", "--json"});
    const Json &a = j["interfaces"][0], &b = j["interfaces"][1];
    const int requests = wire.sent[kA][SDP_PKT_TYPE_SRP_REQUEST];
    const int responses = wire.sent[kB][SDP_PKT_TYPE_SRP_RESPONSE];
    EXPECT_GE(requests, 2) << "sent again while unanswered";
    EXPECT_EQ(a["requesting"], false);
    EXPECT_EQ(a["requests_out"], requests);
    EXPECT_EQ(b["requests_in"], requests);
    EXPECT_EQ(b["responses_out"], responses);
    EXPECT_EQ(a["responses_in"], 1) << "only responses sent after the hold reach a";
    EXPECT_EQ(j["tx_total"], requests + responses);
    EXPECT_EQ(j["rx_total"], requests + 1);
}

TEST_F(LiveHost, UnknownCommandsAndNamesAreRefused) {
    start();
    Reply r = probe->command({"show", "peer", "c\x1b"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "unknown interface \"c\\x1b\" (interfaces: a, b)");
    Reply u = probe->command({"frobnicate"});
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.output.rfind("unknown command \"frobnicate\"; ", 0), 0u) << u.output;
    Reply s = probe->command({"show", "interfaces", "state=NOPE"});
    EXPECT_FALSE(s.ok);
}

// ------------------------------------------------------------------ shutdown

TEST_F(LiveHost, ShutdownStopsTheLinksAndTheLibrary) {
    start();
    advance(3 * kInterval);
    ASSERT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    probe->shutdown(SIGTERM);
    EXPECT_TRUE(probe->stopping());
    EXPECT_EQ(wire.closed, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(clock_closed, 1);
    EXPECT_EQ(platform_timer_count(), 0u) << "no timer of an interface is left running";
    EXPECT_NE(sdp_if_update(kA, 1), 0) << "the instances are gone";
    EXPECT_NE(sdp_if_update(kB, 1), 0);

    // Nothing is sent or taken in after the stop.
    wire.queue.clear();
    const auto sent = wire.sent;
    platform_advance(5 * kInterval);
    EXPECT_EQ(wire.sent, sent);
    EXPECT_TRUE(wire.queue.empty());

    probe->shutdown(SIGINT);  // a second signal changes nothing
    EXPECT_EQ(clock_closed, 1);
    EXPECT_EQ(probe->summary(0), 0);
    summarised = true;
    EXPECT_EQ(probe->lines_dropped(), 0u);
    EXPECT_EQ(probe->lines_waiting(), 0u) << "the output is drained at the end";
}

// ----------------------------------------------------------------- reload

// The file a reload reads: the test's configuration with edits.
class LiveReload : public LiveHost {
protected:
    void SetUp() override {
        LiveHost::SetUp();
        char dir[] = "/tmp/varize-reload-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        write(kConfig);
        cfg.path = folder + "/core.json";
    }
    void TearDown() override {
        LiveHost::TearDown();
        std::remove((folder + "/core.json").c_str());
        rmdir(folder.c_str());
    }
    void write(const std::string &text) {
        std::FILE *f = std::fopen((folder + "/core.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // kConfig with one text replaced.
    std::string edited(const std::string &from, const std::string &to) {
        std::string t = kConfig;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    }
    Reply reload() { return probe->command({"reload"}); }
    std::string folder;
};

// An unchanged link runs on: the same record, its state, no timeout; a
// changed one is stopped and started anew, and comes back.
TEST_F(LiveReload, AChangedLinkRestartsAndAnUnchangedOneRunsOn) {
    start();
    advance(3 * kInterval);
    ASSERT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    Iface *const a_before = &a();
    const sdp_inst *const a_inst = a().inst;
    const uint64_t a_sent = a().n.frames_out;

    Reply same = reload();
    EXPECT_TRUE(same.ok) << same.output;
    EXPECT_EQ(same.output, "reload (control): 2 unchanged, 0 added, 0 removed, 0 changed\n");
    EXPECT_EQ(wire.closed, (std::set<std::string>{}));

    write(edited("\"ifindex\": \"0x20\",",
                 "\"ifindex\": \"0x20\", \"rx_limit\": {\"packets_per_s\": 99},"));
    Reply changed = reload();
    EXPECT_TRUE(changed.ok) << changed.output;
    EXPECT_EQ(changed.output, "reload (control): 1 unchanged, 0 added, 0 removed, 1 changed\n");
    EXPECT_EQ(wire.closed, (std::set<std::string>{"b"}));
    EXPECT_EQ(&a(), a_before);
    EXPECT_EQ(a().inst, a_inst) << "the unchanged link keeps its instance";
    EXPECT_EQ(b().limit.packets_per_s, 99u);
    EXPECT_EQ(b().inst->state, SDP_STATE_TX_ONLY) << "b started again at once, alone in its queue";

    advance(3 * kInterval);
    EXPECT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    EXPECT_EQ(b().inst->state, SDP_STATE_CONNECTED);
    EXPECT_EQ(a().n.timeouts, 0u);
    EXPECT_EQ(b().n.timeouts, 0u);
    EXPECT_GE(a().n.frames_out, a_sent + 3) << "a's hellos went on through the reloads";
}

TEST_F(LiveReload, ARemovedLinkStopsAndItsPeerTimesOut) {
    start();
    advance(3 * kInterval);
    const std::string b_entry = kConfig + std::string(kConfig).find(",\n    { \"name\": \"b\"");
    write(edited(b_entry.substr(0, b_entry.rfind("\n  ]")), ""));
    Reply r = reload();
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "reload (control): 1 unchanged, 0 added, 1 removed, 0 changed\n");
    EXPECT_EQ(probe->find("b"), nullptr);
    EXPECT_NE(sdp_if_update(kB, 1), 0) << "b's instance is gone";
    advance(kDead + kInterval);
    EXPECT_EQ(a().n.timeouts, 1u) << "a hears nothing from the removed b";

    write(kConfig);
    r = reload();
    EXPECT_EQ(r.output, "reload (control): 1 unchanged, 1 added, 0 removed, 0 changed\n");
    advance(3 * kInterval);
    EXPECT_EQ(b().inst->state, SDP_STATE_CONNECTED) << "b added back";
}

// A file that cannot be used, or that changes what a running host cannot
// take, is refused whole: the running links are left as they are.
TEST_F(LiveReload, AFileThatCannotBeUsedIsRefusedWhole) {
    start();
    advance(3 * kInterval);
    const std::string path = folder + "/core.json";
    struct Case {
        std::string text, message;
    };
    for (const Case &c : {
             Case{"{\"interfaces\": [",
                  path + ": not valid JSON: parse error at line 1, column 17"},
             Case{edited("\"name\": \"core\"", "\"name\": \"other\""),
                  path + ": \"name\" cannot change while the host runs"},
             Case{edited("\"serial_17\": \"SAT-0001\"", "\"serial_17\": \"SAT-0002\""),
                  path + ": \"local\" cannot change while the host runs"},
             Case{edited("\"role\": \"answerer\"", "\"role\": \"nobody\""),
                  path + ": interfaces[1] (\"b\").\"srp\".\"role\": must be"},
         }) {
        write(c.text);
        Reply r = reload();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.output.rfind("reload: " + c.message, 0), 0u) << r.output;
        EXPECT_NE(r.output.find("; the running configuration stays"), std::string::npos)
            << r.output;
        EXPECT_EQ(wire.closed, (std::set<std::string>{})) << c.message;
    }
    advance(2 * kInterval);
    EXPECT_EQ(a().inst->state, SDP_STATE_CONNECTED);
    EXPECT_EQ(b().inst->state, SDP_STATE_CONNECTED);
    EXPECT_EQ(a().n.timeouts + b().n.timeouts, 0u);
}

}  // namespace
