// `varize demo`: a satellite built from a card description and its parent
// switch, joined by one link per fabric uplink, brought up in virtual time.
//
// The library keeps process-wide records (sdp_state, srp_state,
// sdp_send_buf), so each end runs in a child process of its own with its own
// copy of the library.  The conductor (this process) drives both on one
// virtual clock in lockstep: it asks each end for its next timer deadline,
// moves both clocks to the earliest one, and carries every packet an end
// sent to the other end at the same instant, after send_pkt has returned.
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "card_info.h"
#include "commands.h"
#include "demo_end.h"
#include "demo_ipc.h"
#include "framing.h"
#include "packet_header.h"
#include "varize.h"

namespace varize::demo {
namespace {

// Simulated time of day at virtual time 0: 2026-01-01 00:00:00 UTC.
constexpr uint32_t kStartSec = 1767225600u;
// Parent interfaces are numbered from one past this base: the link of uplink 0 ends at 0x3001,
// that of uplink 1 at 0x3002.
constexpr uint32_t kParentIfBase = 0x3000;
constexpr uint32_t kHoldCount = 2;
constexpr uint32_t kDefaultDuration = 120;
constexpr uint32_t kMaxDuration = 86400;

struct Options {
    std::string card;
    uint32_t duration_s = kDefaultDuration;
    // Tells an explicit --duration from the default: a default that is too short is stretched to
    // fit the story, a given one is refused.
    bool duration_given = false;
    uint32_t interval_ms = SDP_DEFAULT_TX_INTERVAL;
    uint32_t multiplier = SDP_DEFAULT_DEAD_MULTIPLIER;
    std::string pcap;
    bool json = false;
};

// When each step of the story happens, in virtual milliseconds.
struct Plan {
    uint64_t srp, paths, cut, restore, report;
    uint64_t dead_interval;
    uint32_t srp_period;
    size_t cut_link, hold_link;
};

// With an interval of 1000 ms and a multiplier of 3: dead interval 3000, srp 1500, paths 8500, cut
// 9500, restore 13500, report 15500. The 64-bit i keeps the product with the multiplier from
// wrapping; check() refuses a dead interval over 32 bits later.
Plan make_plan(const Options &o, size_t links) {
    Plan p{};
    uint64_t i = o.interval_ms;
    p.dead_interval = i * o.multiplier;
    p.srp_period = o.interval_ms;
    // Steps fall between hellos (every interval from 0), so that what a
    // step changes is seen by the next hello.
    p.srp = i + i / 2;
    p.paths = p.srp + 7 * uint64_t(p.srp_period);  // held answer comes with the 3rd send, at 6 periods
    p.cut = p.paths + i;
    // The link stays dark one interval longer than the dead interval, so the timeout falls inside
    // the cut even if the last hello came just before it.
    p.restore = p.cut + p.dead_interval + i;
    p.report = p.restore + 2 * i;
    p.cut_link = 0;
    // Needs at least one link, as links is unsigned. With a single link the held link and the cut
    // link are the same one.
    p.hold_link = links - 1;
    return p;
}

// Rounds up, so that the report step still falls inside the run: 15500 ms gives 16 s.
uint32_t needed_seconds(const Plan &p) { return uint32_t((p.report + 999) / 1000); }

// The timeline shows the simulated time of day, which starts at midnight
// (hours go on past 24); JSON gives the whole date.
std::string time_text(uint64_t t_ms, bool iso) {
    // At t_ms 1500 this gives "00:00:01.500". The hours are not taken modulo 24, which keeps the
    // times of a run longer than a day rising.
    if (!iso)
        return fmt::format("{:02}:{:02}:{:02}.{:03}", t_ms / 3600000, t_ms / 60000 % 60,
                           t_ms / 1000 % 60, t_ms % 1000);
    time_t sec = time_t(kStartSec + t_ms / 1000);
    struct tm tm {};
    gmtime_r(&sec, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return fmt::format("{}.{:03}Z", buf, t_ms % 1000);
}

// The conductor's side of one child process. A pid or fd of -1 means not started or already
// stopped, and stop_ends() relies on that; a next of -1 means the end has no timer pending.
struct EndProc {
    std::string name;
    pid_t pid = -1;
    int fd = -1;
    int64_t next = -1;
};

// A packet sent but not yet carried across. The ifindex is the sender's own; deliver_all() turns
// it into the receiver's.
struct Pending {
    size_t from;  // end index
    uint32_t ifindex;
    std::vector<uint8_t> bytes;
};

// Drives the two ends. Only run() moves t_, and call() stamps it on every command, so both ends
// work at the same instant. Packets in the replies collect in queue_ until deliver_all() empties
// it. An object is good for one run().
class Conductor {
public:
    Conductor(const Options &o, CardInfo card) : opt_(o), card_(std::move(card)) {
        for (size_t i = 0; i < card_.uplinks.size(); ++i)
            links_.push_back({card_.uplinks[i].ifindex, kParentIfBase + uint32_t(i) + 1});
        // Comes after the links are filled in, as the plan picks its held link from their number;
        // the duration below in turn depends on the plan.
        plan_ = make_plan(o, links_.size());
        if (!opt_.duration_given && opt_.duration_s < needed_seconds(plan_))
            opt_.duration_s = needed_seconds(plan_);
        end_ms_ = uint64_t(opt_.duration_s) * 1000;
    }
    // Covers the early returns of run(). After a normal run both calls find nothing left to do.
    ~Conductor() { stop_ends(); close_pcap(); }

    // Returns the exit status.
    int run();

private:
    std::string check() const;
    std::string open_pcap();
    void close_pcap();
    bool start_ends();
    void stop_ends();
    bool call(size_t end, Json cmd);
    bool advance_all();
    bool deliver_all();
    void print(const std::string &who, const Json &ev);
    void say(const char *kind, const std::string &text, Json extra = Json::object());
    void phase(int n, const std::string &title);
    void capture(const Pending &p);

    Options opt_;
    CardInfo card_;
    std::vector<LinkPlan> links_;
    Plan plan_{};
    uint64_t end_ms_ = 0;
    uint64_t t_ = 0;
    // Index 0 is the satellite and 1 the parent, here and in Pending::from, so the other end is
    // always 1 minus the index.
    EndProc ends_[2];
    std::deque<Pending> queue_;
    bool cut_ = false;
    uint64_t delivered_ = 0, dropped_ = 0;
    // Indexed by packet type; the summary reads 1 as SDP, 2 as SRP request and 3 as SRP response.
    uint64_t by_type_[4] = {};
    pcap_t *pcap_ = nullptr;
    pcap_dumper_t *dumper_ = nullptr;
    std::string failure_;
};

// Returns an empty text when the options fit together, else the reason they don't. These tests
// involve several options at once, which the parser's range checks on single options cannot cover.
std::string Conductor::check() const {
    // Has to come first: needed_seconds() narrows to 32 bits, and its result is exact only once
    // the dead interval is known to fit.
    if (uint64_t(opt_.interval_ms) * opt_.multiplier > UINT32_MAX)
        return fmt::format("--multiplier {}: the dead interval ({} ms x {}) does not fit in 32 bits",
                           opt_.multiplier, opt_.interval_ms, opt_.multiplier);
    // Only a given duration can fail here, as the constructor has already raised a default one to
    // what is needed.
    if (opt_.duration_s < needed_seconds(plan_))
        return fmt::format("--duration {} s is too short: with a {} ms interval and a multiplier of "
                           "{} the story needs at least {} s",
                           opt_.duration_s, opt_.interval_ms, opt_.multiplier,
                           needed_seconds(plan_));
    // A given duration never exceeds the limit, so this catches a stretched default: an interval
    // of 1000 ms with a multiplier of 86400 needs 86413 s.
    if (needed_seconds(plan_) > kMaxDuration)
        return fmt::format("a {} ms interval with a multiplier of {} needs {} s, more than the "
                           "demo's limit of {} s",
                           opt_.interval_ms, opt_.multiplier, needed_seconds(plan_), kMaxDuration);
    return "";
}

// Returns an empty text on success or when no capture was asked for. On failure the handle stays
// in pcap_ for close_pcap() to release.
std::string Conductor::open_pcap() {
    if (opt_.pcap.empty()) return "";
    pcap_ = pcap_open_dead(DLT_EN10MB, 65535);
    if (!pcap_) return "--pcap: cannot set up a capture";
    dumper_ = pcap_dump_open(pcap_, opt_.pcap.c_str());
    if (!dumper_) return fmt::format("--pcap {}: {}", opt_.pcap, pcap_geterr(pcap_));
    return "";
}

// The dump file is closed before the handle it was opened from. Clearing both pointers makes a
// second call harmless.
void Conductor::close_pcap() {
    if (dumper_) pcap_dump_close(dumper_);
    if (pcap_) pcap_close(pcap_);
    dumper_ = nullptr;
    pcap_ = nullptr;
}

// Framed as the live host sends it on Ethernet, to the group address.
void Conductor::capture(const Pending &p) {
    if (!dumper_) return;
    std::vector<uint8_t> frame = ethernet_frame(kGroupAddress, interface_address(p.ifindex), kEthertype,
                                                p.bytes.data(), p.bytes.size());
    struct pcap_pkthdr hdr {};
    // Stamped from the virtual clock, not the machine's, so the times in the capture are the same
    // on every run.
    hdr.ts.tv_sec = time_t(kStartSec + t_ / 1000);
    hdr.ts.tv_usec = suseconds_t((t_ % 1000) * 1000);
    hdr.caplen = hdr.len = uint32_t(frame.size());
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &hdr, frame.data());
}

// Forks one child per end, each with its own socket pair to the conductor. On false an end may
// already be running; the destructor stops it.
bool Conductor::start_ends() {
    EndConfig base{};
    base.links = links_;
    base.interval_ms = opt_.interval_ms;
    base.multiplier = opt_.multiplier;
    base.srp_period_ms = plan_.srp_period;
    base.hold_link = plan_.hold_link;
    base.hold_count = kHoldCount;
    base.start_sec = kStartSec;
    base.card = card_;
    base.module_no = 1;
    const char *names[2] = {"satellite", "parent"};
    for (size_t i = 0; i < 2; ++i) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
        EndConfig c = base;
        c.role = i == 0 ? Role::satellite : Role::parent;
        c.name = names[i];
        // Text still in the stdio buffers would be copied into the child and could be printed
        // twice.
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::close(sv[0]);
            // The second child inherits the conductor's socket to the first. Were that copy left
            // open, the first end would not see its socket close when the conductor goes away.
            for (size_t k = 0; k < i; ++k) ::close(ends_[k].fd);
            // The child is meant to stay in here for good: if this returned, it would run on
            // through the conductor's own code.
            serve_end(c, sv[1]);
        }
        ::close(sv[1]);
        // Recorded only once the fork has succeeded, so stop_ends() never waits for a child that
        // does not exist.
        ends_[i].name = names[i];
        ends_[i].pid = pid;
        ends_[i].fd = sv[0];
    }
    return true;
}

// Works in two passes: both ends are told to quit and have their sockets closed before either is
// waited for. Ends that never started are skipped.
void Conductor::stop_ends() {
    for (EndProc &e : ends_) {
        if (e.fd >= 0) {
            send_msg(e.fd, Json{{"op", "quit"}});
            ::close(e.fd);
            e.fd = -1;
        }
    }
    for (EndProc &e : ends_) {
        if (e.pid > 0) {
            int status = 0;
            waitpid(e.pid, &status, 0);
            e.pid = -1;
        }
    }
}

// Sends one command and blocks until its reply, which is what keeps the ends in lockstep. Events
// in the reply are printed at once, packets are only queued. On false, failure_ holds the text
// that run() prints.
bool Conductor::call(size_t end, Json cmd) {
    EndProc &e = ends_[end];
    cmd["t"] = t_;
    Json reply;
    if (!send_msg(e.fd, cmd) || !recv_msg(e.fd, reply)) {
        failure_ = fmt::format("the {} end stopped unexpectedly", e.name);
        return false;
    }
    // Refreshed from every reply, not just from an advance, as any command can start or stop a
    // timer.
    e.next = reply.value("next", int64_t(-1));
    for (const Json &item : reply["out"]) {
        if (item.contains("pkt")) {
            const auto &b = item["pkt"].get_binary();
            // Not handed to the other end here: the caller first finishes its round, then
            // deliver_all() carries the packets in the order they were sent.
            queue_.push_back({end, item.value("if", 0u), std::vector<uint8_t>(b.begin(), b.end())});
        } else {
            print(e.name, item["ev"]);
        }
    }
    return true;
}

// Both ends are moved even if only one has a timer due, so their clocks never drift apart. The
// fixed order, satellite first, keeps the output the same on every run.
bool Conductor::advance_all() {
    for (size_t e = 0; e < 2; ++e)
        if (!call(e, Json{{"op", "advance"}})) return false;
    return true;
}

// Runs until the queue is empty, not just through what was there at the start: a delivery can make
// the receiver send, and that packet crosses at the same virtual time.
bool Conductor::deliver_all() {
    while (!queue_.empty()) {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        size_t link = links_.size();
        for (size_t i = 0; i < links_.size(); ++i)
            if ((p.from == 0 ? links_[i].sat_if : links_[i].par_if) == p.ifindex) link = i;
        if (link == links_.size()) continue;  // not a link of the demo
        // Dropped before the counters and the capture, so a lost packet shows up only in dropped_.
        // The sender is not told.
        if (cut_ && link == plan_.cut_link) {
            ++dropped_;
            continue;
        }
        uint32_t type = packet_type(p.bytes.data(), p.bytes.size());
        // Other types still count in delivered_, so the three figures of the summary need not add
        // up to the total.
        if (type < 4) ++by_type_[type];
        ++delivered_;
        capture(p);
        size_t to = 1 - p.from;
        // The receiver knows the link by its own interface: what the satellite sends on its first
        // uplink arrives at the parent's 0x3001. The bytes are moved away in the call below, so
        // type and capture must be done by then.
        uint32_t to_if = to == 0 ? links_[link].sat_if : links_[link].par_if;
        if (!call(to, Json{{"op", "deliver"}, {"if", to_if}, {"pkt", Json::binary(std::move(p.bytes))}}))
            return false;
    }
    return true;
}

void Conductor::print(const std::string &who, const Json &ev) {
    if (opt_.json) {
        Json o;
        o["t_ms"] = t_;
        o["time"] = time_text(t_, true);
        o["end"] = who;
        // The event's fields are copied last, so one named like a field set above would replace
        // it.
        for (auto it = ev.begin(); it != ev.end(); ++it) o[it.key()] = it.value();
        fmt::print("{}\n", o.dump());
        return;
    }
    std::string kind = ev.value("event", "");
    std::string text = ev.value("text", "");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // A phase is a heading, printed without time or end; every other event takes one line with
    // both.
    if (kind == "phase") {
        fmt::print("\n== {}\n", text);
        return;
    }
    const char *mark = kind == "console" ? "| " : kind == "ring" ? "ring| " : kind == "dump" ? "dump| " : "";
    fmt::print("{} {:<9}  {}{}\n", time_text(t_, false), who, mark, text);
}

// Prints an event of the conductor itself, under the name "demo". The extra fields go in before
// the text, so they cannot replace it.
void Conductor::say(const char *kind, const std::string &text, Json extra) {
    Json e;
    e["event"] = kind;
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    e["text"] = text;
    print("demo", e);
}

void Conductor::phase(int n, const std::string &title) {
    say("phase", fmt::format("{}. {}", n, title), Json{{"n", n}});
}

int Conductor::run() {
    std::string bad = check();
    // The capture is opened only when the options have passed, so a refused run does not overwrite
    // an existing file.
    if (bad.empty()) bad = open_pcap();
    if (!bad.empty()) {
        fmt::print(stderr, "varize demo: {}\n", bad);
        return 1;
    }

    std::string uplinks, ports;
    for (const LinkPlan &l : links_) uplinks += fmt::format(" 0x{:x}", l.sat_if);
    Json setup{{"card", card_.card},
               {"card_file", card_.path},
               {"uplinks", Json::array()},
               {"host_ports", card_.host_ports.size()},
               {"interval_ms", opt_.interval_ms},
               {"multiplier", opt_.multiplier},
               {"dead_interval_ms", plan_.dead_interval},
               {"srp_period_ms", plan_.srp_period},
               {"duration_s", opt_.duration_s},
               {"cut_link", plan_.cut_link + 1},
               {"hold_link", plan_.hold_link + 1},
               {"start", time_text(0, true)}};
    for (const LinkPlan &l : links_) setup["uplinks"].push_back({{"sat_if", l.sat_if}, {"par_if", l.par_if}});
    say("setup",
        fmt::format("satellite card {}{} ({}): {} device{}, {} host ports, fabric uplinks{}; "
                    "its parent switch joined by one link per uplink",
                    card_.card, card_.name.empty() ? "" : " \"" + card_.name + "\"", card_.path,
                    card_.num_devs, card_.num_devs == 1 ? "" : "s", card_.host_ports.size(), uplinks),
        setup);
    say("setup", fmt::format("hello every {} ms, dead interval {} ms (x{}), SRP resend period {} ms; "
                             "virtual time from {} UTC for {} s",
                             opt_.interval_ms, plan_.dead_interval, opt_.multiplier, plan_.srp_period,
                             time_text(0, true).substr(0, 19), opt_.duration_s));

    if (!start_ends()) {
        fmt::print(stderr, "varize demo: cannot start the two ends\n");
        return 1;
    }

    enum Kind { PHASE, ACT_SAT, ACT_PAR, ACT_BOTH, CUT, RESTORE };
    struct Step {
        uint64_t t;
        Kind kind;
        std::string what;
        int n = 0;
    };
    const LinkPlan &cut = links_[plan_.cut_link];
    // Must stay sorted by time, since the loop looks only at the next step. Steps at the same time
    // run in the order listed: the heading before its actions, init before enable. check() has
    // made sure that end_ms_ is not before the report time, so the last two come last.
    std::vector<Step> steps = {
        {0, PHASE, "Discovery: both ends enable SDP on every link", 1},
        {0, ACT_BOTH, "init"},
        {0, ACT_BOTH, "enable"},
        {plan_.srp, PHASE,
         fmt::format("Requests: the satellite asks on every link; the parent holds back "
                     "{} answers on link {}", kHoldCount, plan_.hold_link + 1),
         2},
        {plan_.srp, ACT_SAT, "srp"},
        {plan_.paths, PHASE, "Paths: every host port gets a path to a connected uplink", 3},
        {plan_.paths, ACT_SAT, "paths"},
        {plan_.cut, PHASE, fmt::format("Link cut: link {} (0x{:x} - 0x{:x}) goes dark",
                                       plan_.cut_link + 1, cut.sat_if, cut.par_if), 4},
        {plan_.cut, CUT, ""},
        {plan_.restore, RESTORE, ""},
        {end_ms_, PHASE, "Report: counters, path database, debug rings", 5},
        {end_ms_, ACT_BOTH, "report"},
    };

    size_t next_step = 0;
    bool ok = true;
    while (ok) {
        // Timers due now and the packets they cause are dealt with before any step of the same
        // instant.
        ok = advance_all() && deliver_all();
        // Comparing for equality is enough, as the clock never jumps past the next step.
        while (ok && next_step < steps.size() && steps[next_step].t == t_) {
            const Step &s = steps[next_step++];
            switch (s.kind) {
            case PHASE: phase(s.n, s.what); break;
            case ACT_SAT: ok = call(0, Json{{"op", "act"}, {"what", s.what}}); break;
            case ACT_PAR: ok = call(1, Json{{"op", "act"}, {"what", s.what}}); break;
            case ACT_BOTH:
                // Both ends act before either one's packets are delivered, so neither gets a
                // packet from a peer that has not yet done the same step.
                ok = call(0, Json{{"op", "act"}, {"what", s.what}}) &&
                     call(1, Json{{"op", "act"}, {"what", s.what}});
                break;
            case CUT:
                // No command goes to the ends: they can notice the cut only by the hellos that
                // stop arriving.
                cut_ = true;
                say("link_cut", fmt::format("link {} cut: nothing crosses it either way",
                                            plan_.cut_link + 1),
                    Json{{"link", plan_.cut_link + 1}});
                break;
            case RESTORE:
                cut_ = false;
                say("link_restored", fmt::format("link {} restored", plan_.cut_link + 1),
                    Json{{"link", plan_.cut_link + 1}});
                break;
            }
            // Delivers after each step, so what one step sends has crossed before the next step of
            // the same instant begins.
            ok = ok && deliver_all();
        }
        // The last steps lie at end_ms_, so running out of steps is also the end of the simulated
        // time.
        if (!ok || next_step == steps.size()) break;
        uint64_t next = steps[next_step].t;
        // The clock goes to the earliest of the next step and both deadlines: a step at 8500 and
        // deadlines at 6000 and 5000 give 5000. An end with no timer is left out by the sign test,
        // without which -1 would convert to a huge unsigned number.
        for (const EndProc &e : ends_)
            if (e.next >= 0 && uint64_t(e.next) < next) next = uint64_t(e.next);
        t_ = next;
    }
    if (!ok) {
        // Puts the timeline so far ahead of the error text when both streams go to the same place.
        std::fflush(stdout);
        fmt::print(stderr, "varize demo: {}\n", failure_);
        return 1;
    }
    say("summary",
        fmt::format("{} packets crossed the links ({} SDP, {} SRP requests, {} SRP responses), "
                    "{} lost on the cut link{}",
                    delivered_, by_type_[1], by_type_[2], by_type_[3], dropped_,
                    opt_.pcap.empty() ? "" : "; capture in " + opt_.pcap),
        Json{{"delivered", delivered_},
             {"dropped", dropped_},
             {"sdp", by_type_[1]},
             {"srp_request", by_type_[2]},
             {"srp_response", by_type_[3]}});
    // Done here so that the ends are gone and the capture is fully written before the status is
    // returned.
    stop_ends();
    close_pcap();
    return 0;
}

int run_demo(const Options &o) {
    // Time texts of the library and of the timeline are in UTC, whatever
    // the machine's zone: the output is the same everywhere.
    setenv("TZ", "UTC", 1);
    // Done before the ends are forked, so that they inherit the zone.
    tzset();
    CardInfo card;
    std::string path = o.card.empty() ? default_card_path() : o.card;
    std::string bad = load_card(path, card);
    if (!bad.empty()) {
        fmt::print(stderr, "varize demo: {}\n", bad);
        return 1;
    }
    Conductor c(o, std::move(card));
    return c.run();
}

void setup_demo(CLI::App &app) {
    // Shared with the callback, because the parser writes into these fields after this function
    // has returned.
    auto opts = std::make_shared<Options>();
    CLI::App *sub = app.add_subcommand(
        "demo",
        "Bring up a satellite and its parent switch in virtual time and print the story:\n"
        "discovery on every link, SRP requests and answers, paths from the host ports to the\n"
        "uplinks, a cut link timing out and coming back, then counters, the path database and\n"
        "the debug rings.  Deterministic: the same output on every run.");
    sub->add_option("--card", opts->card, "Card description of the satellite (JSON)")
        ->type_name("FILE");
    sub->add_option("--duration", opts->duration_s,
                    fmt::format("Simulated seconds to run (default {}, or what the story needs)",
                                kDefaultDuration))
        ->check(CLI::Range(1u, kMaxDuration))
        ->type_name("SECONDS");
    sub->add_option("--interval", opts->interval_ms,
                    fmt::format("SDP hello interval in ms ({}..{}, default {})", SDP_MIN_TX_INTERVAL,
                                SDP_MAX_TX_INTERVAL, SDP_DEFAULT_TX_INTERVAL))
        ->check(CLI::Range(uint32_t(SDP_MIN_TX_INTERVAL), uint32_t(SDP_MAX_TX_INTERVAL)))
        ->type_name("MS");
    // The whole 32-bit range is accepted here; whether the product with the interval fits is for
    // Conductor::check(), when both values are known.
    sub->add_option("--multiplier", opts->multiplier,
                    fmt::format("Dead interval = peer's interval x this (at least 1, default {})",
                                SDP_DEFAULT_DEAD_MULTIPLIER))
        ->check(CLI::Range(1u, UINT32_MAX))
        ->type_name("N");
    sub->add_option("--pcap", opts->pcap,
                    "Write every packet that crosses a link to this capture file (Ethernet, "
                    "ethertype 0x88B5)")
        ->type_name("FILE");
    sub->add_flag("--json", opts->json, "Print the timeline as JSON lines");
    sub->callback([opts, sub] {
        Options o = *opts;
        // Asks the parser and not the value, since --duration 120 looks just like the default.
        o.duration_given = sub->count("--duration") > 0;
        set_exit_status(run_demo(o));
    });
}

VARIZE_COMMAND(10, setup_demo);

}  // namespace
}  // namespace varize::demo
