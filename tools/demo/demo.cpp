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
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shared/card_info.h"
#include "commands.h"
#include "demo/demo_end.h"
#include "engine/conductor.h"
#include "engine/timing_options.h"
#include "shared/framing.h"
#include "shared/packet_header.h"
#include "varize.h"

namespace varize::demo {
namespace {

using engine::Json;

// Simulated time of day at virtual time 0: 2026-01-01 00:00:00 UTC.
constexpr uint32_t kStartSec = 1767225600u;
// Parent interfaces count up from here: link index 0 gets 0x3001, index 1 gets 0x3002. The
// satellite's side takes its numbers from the card instead.
constexpr uint32_t kParentIfBase = 0x3000;
// Requests the parent leaves unanswered on the hold link. make_plan counts on the third one being
// answered, so a larger value here needs a later paths step.
constexpr uint32_t kHoldCount = 2;
constexpr uint32_t kDefaultDuration = 120;
constexpr uint32_t kMaxDuration = 86400;

struct Options : engine::TimingOptions {
    Options()
        : engine::TimingOptions{"", kDefaultDuration, SDP_DEFAULT_TX_INTERVAL,
                                SDP_DEFAULT_DEAD_MULTIPLIER} {}
    // Tells an explicit --duration from the default, which the number alone cannot do. Demo may
    // lengthen the run only while this is false.
    bool duration_given = false;
    std::string pcap;
    bool json = false;
};

// When each step of the story happens, in virtual milliseconds.
struct Plan {
    // Start times in story order. report is the earliest time at which the final report fits;
    // make_steps puts the report itself at the end of the run.
    uint64_t srp, paths, cut, restore, report;
    uint64_t dead_interval;
    uint32_t srp_period;
    // Indexes from 0 into the list of links; the printed link number is one more.
    size_t cut_link, hold_link;
};

// Lays out the story from the interval and the multiplier. With 1000 ms and 30 the dead interval
// is 30000, srp 1500, paths 8500, cut 9500, restore 40500 and report 42500. links must be at least
// 1, because the cut takes index 0 and hold_link is links - 1. With a single link both roles fall
// on it.
Plan make_plan(const Options &o, size_t links) {
    Plan p{};
    uint64_t i = o.interval_ms;
    p.dead_interval = i * o.multiplier;
    p.srp_period = o.interval_ms;
    // Steps fall between hellos (every interval from 0), so that what a
    // step changes is seen by the next hello.
    p.srp = i + i / 2;
    p.paths =
        p.srp + 7 * uint64_t(p.srp_period);  // held answer comes with the 3rd send, at 6 periods
    p.cut = p.paths + i;
    // The last hello before the cut came up to one interval earlier, so the timeout is due before
    // cut plus the dead interval. The extra interval keeps the link dark beyond that. In the
    // example: last hello 9000, timeout due 39000, restore 40500.
    p.restore = p.cut + p.dead_interval + i;
    // Leaves time for two hellos on the restored link, at 41000 and 42000 in the example, ahead of
    // the report at 42500.
    p.report = p.restore + 2 * i;
    p.cut_link = 0;
    p.hold_link = links - 1;
    return p;
}

// Rounds up so that the last step still lies inside the run: 42500 ms needs 43 s, 42000 ms needs
// 42 s.
uint32_t needed_seconds(const Plan &p) { return uint32_t((p.report + 999) / 1000); }

// The story takes 12.5 intervals plus the dead interval: the largest
// multiplier whose story fits in kMaxDuration at this interval.
constexpr uint32_t max_multiplier(uint32_t interval_ms) {
    // Solves 12.5 x i + m x i <= 86400000 for m, with both sides doubled to keep the half whole.
    // For 1000 ms: (172800000 - 25000) / 2000 = 86387.5, cut to 86387. The arithmetic is 64-bit.
    return uint32_t((uint64_t(kMaxDuration) * 2000 - 25ull * interval_ms) / (2ull * interval_ms));
}
// Taken at the shortest interval, which allows the largest multiplier. Longer intervals allow
// less, so check() still has to test the combination.
constexpr uint32_t kMaxMultiplier = max_multiplier(SDP_MIN_TX_INTERVAL);  // 86387

// The timeline shows the simulated time of day, which starts at midnight
// (hours go on past 24); JSON gives the whole date.
std::string time_text(uint64_t t_ms, bool iso) {
    // 42500 gives 00:00:42.500 here and 2026-01-01T00:00:42.500Z in the long form; 86400000 gives
    // 24:00:00.000 here.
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

// The ends: 0 the satellite, 1 its parent switch.
constexpr size_t kSatellite = 0, kParent = 1;
const char *const kEndNames[2] = {"satellite", "parent"};

// The end processes, made before the conductor that drives them.
struct DemoEnds {
    // Held in a base class listed ahead of Conductor, so it is also destroyed after the conductor
    // that was given a reference to it.
    engine::EndProcesses procs;
};

// Supplies the story to the conductor. run_story() checks the options, starts the ends and calls
// run(). The overrides do the rest: next_step() and steps() time the script, sent() turns an end's
// packet into a flight, admit() decides whether that flight arrives, and event() prints what an
// end reports.
class Demo : private DemoEnds, public engine::Conductor {
public:
    Demo(const Options &o, CardInfo card)
        : engine::Conductor(procs, engine::Delivery::one_by_one), opt_(o), card_(std::move(card)) {
        // A link's index in links_ is used throughout: as the tag of a flight, in the plan, and,
        // plus one, as the link number both ends print.
        for (size_t i = 0; i < card_.uplinks.size(); ++i)
            links_.push_back({card_.uplinks[i].ifindex, kParentIfBase + uint32_t(i) + 1});
        plan_ = make_plan(o, links_.size());
        // Only a default duration is stretched. A multiplier of 200 at 1000 ms needs 213 s, so the
        // default 120 becomes 213; an explicit 120 stays as it is and check() refuses it.
        if (!opt_.duration_given && opt_.duration_s < needed_seconds(plan_))
            opt_.duration_s = needed_seconds(plan_);
        end_ms_ = uint64_t(opt_.duration_s) * 1000;
    }
    // Covers the early returns of run_story(). After a complete run both calls come a second time,
    // so they must tolerate being repeated.
    ~Demo() override {
        procs.stop();
        close_pcap();
    }

    // Returns the exit status.
    int run_story();

private:
    enum Kind { PHASE, ACT_SAT, ACT_BOTH, CUT, RESTORE };
    // what is the title for PHASE, the name of the act for ACT_SAT and ACT_BOTH, and unused for
    // CUT and RESTORE. n is the phase number.
    struct Step {
        uint64_t t;
        Kind kind;
        std::string what;
        int n = 0;
    };

    std::string check() const;
    std::string open_pcap();
    void close_pcap();
    void print_setup();
    bool start_ends();
    std::vector<Step> make_steps() const;
    bool run_step(const Step &s);
    void print_summary();

    void sent(size_t end, const Json &item) override;
    void event(size_t end, const Json &item) override { print(kEndNames[end], item["ev"]); }
    bool admit(const engine::Flight &f) override;
    int64_t next_step() const override;
    bool steps() override;

    bool act(size_t end, const std::string &what) {
        return call(end, Json{{"op", "act"}, {"what", what}});
    }
    void print(const std::string &who, const Json &ev);
    void say(const char *kind, const std::string &text, Json extra = Json::object());
    void phase(int n, const std::string &title);
    void capture(uint32_t from_if, const std::vector<uint8_t> &bytes);

    Options opt_;
    CardInfo card_;
    std::vector<LinkPlan> links_;
    Plan plan_{};
    uint64_t end_ms_ = 0;
    std::vector<Step> steps_;
    size_t next_step_ = 0;
    bool cut_ = false;
    uint64_t delivered_ = 0, dropped_ = 0;
    // Indexed by packet type; print_summary() reads 1 as SDP, 2 as SRP request and 3 as SRP
    // response.
    uint64_t by_type_[4] = {};
    pcap_t *pcap_ = nullptr;
    pcap_dumper_t *dumper_ = nullptr;
};

// Returns the complaint to print, or an empty string when the options work together.
std::string Demo::check() const {
    // Comes first because needed_seconds() narrows to 32 bits: its result can be relied on once
    // the dead interval is known to fit.
    if (uint64_t(opt_.interval_ms) * opt_.multiplier > UINT32_MAX)
        return fmt::format(
            "--multiplier {}: the dead interval ({} ms x {}) does not fit in 32 bits",
            opt_.multiplier, opt_.interval_ms, opt_.multiplier);
    if (opt_.duration_s < needed_seconds(plan_))
        return fmt::format(
            "--duration {} s is too short: with a {} ms interval and a multiplier of "
            "{} the story needs at least {} s",
            opt_.duration_s, opt_.interval_ms, opt_.multiplier, needed_seconds(plan_));
    // Reached when the default duration was stretched past the limit, since the test above then
    // passes. At 1000 ms a multiplier of 86388 needs 86400.5 s, rounded up to 86401.
    if (needed_seconds(plan_) > kMaxDuration)
        return fmt::format(
            "a {} ms interval with a multiplier of {} needs {} s, more than the "
            "demo's limit of {} s",
            opt_.interval_ms, opt_.multiplier, needed_seconds(plan_), kMaxDuration);
    return "";
}

std::string Demo::open_pcap() {
    if (opt_.pcap.empty()) return "";
    // A handle without a device; it only gives the file its link type and snapshot length.
    pcap_ = pcap_open_dead(DLT_EN10MB, 65535);
    if (!pcap_) return "--pcap: cannot set up a capture";
    dumper_ = pcap_dump_open(pcap_, opt_.pcap.c_str());
    // The handle stays open here because the error text is read from it; close_pcap() releases it
    // later.
    if (!dumper_) return fmt::format("--pcap {}: {}", opt_.pcap, pcap_geterr(pcap_));
    return "";
}

// Clearing both pointers makes a second call harmless. The dumper goes first, which also flushes
// what it has buffered.
void Demo::close_pcap() {
    if (dumper_) pcap_dump_close(dumper_);
    if (pcap_) pcap_close(pcap_);
    dumper_ = nullptr;
    pcap_ = nullptr;
}

// Framed as the live host sends it on Ethernet, to the group address.
void Demo::capture(uint32_t from_if, const std::vector<uint8_t> &bytes) {
    if (!dumper_) return;
    std::vector<uint8_t> frame = ethernet_frame(kGroupAddress, interface_address(from_if),
                                                kEthertype, bytes.data(), bytes.size());
    struct pcap_pkthdr hdr {};
    // Virtual time becomes a date: 9500 ms is kStartSec + 9 seconds and 500000 microseconds.
    hdr.ts.tv_sec = time_t(kStartSec + now() / 1000);
    hdr.ts.tv_usec = suseconds_t((now() % 1000) * 1000);
    hdr.caplen = hdr.len = uint32_t(frame.size());
    // pcap_dump has the signature of a pcap callback, hence the dumper passed as a u_char pointer.
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &hdr, frame.data());
}

// The function given to start() holds its own copy of base and fills in role and name for its end.
// Both ends get the hold settings, but only the parent's code acts on them.
bool Demo::start_ends() {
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
    return procs.start(2, [base](size_t end, engine::Channel &channel) {
        EndConfig c = base;
        c.role = end == kSatellite ? Role::satellite : Role::parent;
        c.name = kEndNames[end];
        serve_end(c, channel);
    });
}

// A packet on a link crosses it at once; one on any other interface is
// not the demo's and goes nowhere.
void Demo::sent(size_t end, const Json &item) {
    uint32_t ifindex = item.value("if", 0u);
    for (size_t i = 0; i < links_.size(); ++i) {
        if ((end == kSatellite ? links_[i].sat_if : links_[i].par_if) != ifindex) continue;
        const auto &b = item["pkt"].get_binary();
        engine::Flight f;
        f.due = now();
        // There are two ends, 0 and 1, so this picks the other one. A satellite packet on link
        // index 1 goes to end 1 on interface 0x3002.
        f.to = 1 - end;
        f.to_if = end == kSatellite ? links_[i].par_if : links_[i].sat_if;
        f.bytes.assign(b.begin(), b.end());
        // admit() needs the link again, to match it against the cut and to find the sending
        // interface.
        f.tag = i;
        schedule(std::move(f));
        return;
    }
}

// Returns false for a packet lost on the cut link, in either direction. Such a packet counts as
// dropped and appears neither in the type counts nor in the capture.
bool Demo::admit(const engine::Flight &f) {
    if (cut_ && f.tag == plan_.cut_link) {
        ++dropped_;
        return false;
    }
    uint32_t type = packet_type(f.bytes.data(), f.bytes.size());
    // Keeps an unknown type from indexing past the array. Such a packet still counts as delivered,
    // so that total can exceed the sum of the three types.
    if (type < 4) ++by_type_[type];
    ++delivered_;
    const LinkPlan &l = links_[f.tag];
    // The flight names only its receiver, so the sending interface is the opposite side of the
    // link.
    capture(f.to == kParent ? l.sat_if : l.par_if, f.bytes);
    return true;
}

void Demo::print(const std::string &who, const Json &ev) {
    if (opt_.json) {
        Json o;
        o["t_ms"] = now();
        o["time"] = time_text(now(), true);
        o["end"] = who;
        // The event's fields go in after the common ones, so an event field called t_ms, time or
        // end would replace the common value.
        for (auto it = ev.begin(); it != ev.end(); ++it) o[it.key()] = it.value();
        fmt::print("{}\n", o.dump());
        return;
    }
    std::string kind = ev.value("event", "");
    std::string text = ev.value("text", "");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (kind == "phase") {
        fmt::print("\n== {}\n", text);
        return;
    }
    const char *mark = kind == "console" ? "| "
                       : kind == "ring"  ? "ring| "
                       : kind == "dump"  ? "dump| "
                                         : "";
    // The width of 9 is the length of "satellite", the longest of the names used.
    fmt::print("{} {:<9}  {}{}\n", time_text(now(), false), who, mark, text);
}

void Demo::say(const char *kind, const std::string &text, Json extra) {
    Json e;
    e["event"] = kind;
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    // Set after the extra fields, so that none of them can replace the text.
    e["text"] = text;
    print("demo", e);
}

void Demo::phase(int n, const std::string &title) {
    say("phase", fmt::format("{}. {}", n, title), Json{{"n", n}});
}

void Demo::print_setup() {
    std::string uplinks;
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
    for (const LinkPlan &l : links_)
        setup["uplinks"].push_back({{"sat_if", l.sat_if}, {"par_if", l.par_if}});
    say("setup",
        fmt::format("satellite card {}{} ({}): {} device{}, {}, fabric uplinks{}; "
                    "its parent switch joined by one link per uplink",
                    card_.card, card_.name.empty() ? "" : " \"" + card_.name + "\"", card_.path,
                    card_.num_devs, card_.num_devs == 1 ? "" : "s",
                    host_ports_text(card_.host_ports.size()), uplinks),
        setup);
    // The extra fields all went out with the first setup line; this one adds text alone. substr(0,
    // 19) keeps 2026-01-01T00:00:00 and drops the milliseconds and the Z.
    say("setup",
        fmt::format("hello every {} ms, dead interval {} ms (x{}), SRP resend period {} ms; "
                    "virtual time from {} UTC for {} s",
                    opt_.interval_ms, plan_.dead_interval, opt_.multiplier, plan_.srp_period,
                    time_text(0, true).substr(0, 19), opt_.duration_s));
}

// Must stay sorted by time, because steps() looks only at the first step not yet run. Steps of
// equal time run in the order listed: init has to precede enable, and a heading precedes its acts.
std::vector<Demo::Step> Demo::make_steps() const {
    const LinkPlan &cut = links_[plan_.cut_link];
    return {
        {0, PHASE, "Discovery: both ends enable SDP on every link", 1},
        {0, ACT_BOTH, "init"},
        {0, ACT_BOTH, "enable"},
        {plan_.srp, PHASE,
         fmt::format("Requests: the satellite asks on every link; the parent holds back "
                     "{} answers on link {}",
                     kHoldCount, plan_.hold_link + 1),
         2},
        {plan_.srp, ACT_SAT, "srp"},
        {plan_.paths, PHASE, "Paths: every host port gets a path to a connected uplink", 3},
        {plan_.paths, ACT_SAT, "paths"},
        {plan_.cut, PHASE,
         fmt::format("Link cut: link {} (0x{:x} - 0x{:x}) goes dark", plan_.cut_link + 1,
                     cut.sat_if, cut.par_if),
         4},
        {plan_.cut, CUT, ""},
        {plan_.restore, RESTORE, ""},
        {end_ms_, PHASE, "Report: counters, path database, debug rings", 5},
        {end_ms_, ACT_BOTH, "report"},
    };
}

bool Demo::run_step(const Step &s) {
    switch (s.kind) {
    case PHASE: phase(s.n, s.what); return true;
    case ACT_SAT: return act(kSatellite, s.what);
    // The satellite acts first; if its call fails, the parent is not asked.
    case ACT_BOTH: return act(kSatellite, s.what) && act(kParent, s.what);
    case CUT:
        // The ends are not told about the cut. They notice it when hellos stop arriving and the
        // dead interval runs out.
        cut_ = true;
        say("link_cut",
            fmt::format("link {} cut: nothing crosses it either way", plan_.cut_link + 1),
            Json{{"link", plan_.cut_link + 1}});
        return true;
    case RESTORE:
        cut_ = false;
        say("link_restored", fmt::format("link {} restored", plan_.cut_link + 1),
            Json{{"link", plan_.cut_link + 1}});
        return true;
    }
    return true;
}

// Each step is followed by what it sent crossing the links.
bool Demo::steps() {
    // The comparison is exact, so the clock has to stop at each time next_step() gives. A step
    // whose time was passed over would block those after it.
    while (next_step_ < steps_.size() && steps_[next_step_].t == now())
        if (!run_step(steps_[next_step_++]) || !deliver_due()) return false;
    return true;
}

int64_t Demo::next_step() const {
    // -1 means that no step is left.
    return next_step_ < steps_.size() ? int64_t(steps_[next_step_].t) : -1;
}

void Demo::print_summary() {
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
}

int Demo::run_story() {
    std::string bad = check();
    // Options and capture file are settled before anything starts, so a mistake there ends with
    // status 1 and no timeline output.
    if (bad.empty()) bad = open_pcap();
    if (!bad.empty()) {
        fmt::print(stderr, "varize demo: {}\n", bad);
        return 1;
    }
    print_setup();
    if (!start_ends()) {
        fmt::print(stderr, "varize demo: cannot start the two ends\n");
        return 1;
    }
    steps_ = make_steps();
    if (!run()) {
        // stdout may be buffered when it is redirected; flushing puts the timeline ahead of the
        // error message.
        std::fflush(stdout);
        fmt::print(stderr, "varize demo: the {} end stopped unexpectedly\n",
                   kEndNames[failed_end()]);
        return 1;
    }
    print_summary();
    procs.stop();
    close_pcap();
    return 0;
}

int run_demo(const Options &o) {
    // Time texts of the library and of the timeline are in UTC, whatever
    // the machine's zone: the output is the same everywhere.
    setenv("TZ", "UTC", 1);
    // Done before the ends are started, so that their processes inherit the setting.
    tzset();
    CardInfo card;
    std::string path = o.card.empty() ? default_card_path() : o.card;
    std::string bad = load_card(path, card);
    if (!bad.empty()) {
        fmt::print(stderr, "varize demo: {}\n", bad);
        return 1;
    }
    Demo demo(o, std::move(card));
    return demo.run_story();
}

void setup_demo(CLI::App &app) {
    // Shared, because the parser writes into it and the callback reads it after this function has
    // returned.
    auto opts = std::make_shared<Options>();
    CLI::App *sub = app.add_subcommand(
        "demo",
        "Bring up a satellite and its parent switch in virtual time and print the story:\n"
        "discovery on every link, SRP requests and answers, paths from the host ports to the\n"
        "uplinks, a cut link timing out and coming back, then counters, the path database and\n"
        "the debug rings.  Deterministic: the same output on every run.");
    engine::add_timing_options(
        *sub, *opts,
        {kMaxDuration, kMaxMultiplier, "Card description of the satellite (JSON)",
         fmt::format("Simulated seconds to run, 1 to {} (default {}, or what the story needs "
                     "when the timing makes it longer)",
                     kMaxDuration, kDefaultDuration),
         fmt::format("SDP hello interval in ms, {} to {} (default {}); also the SRP base period",
                     engine::kMinInterval, engine::kMaxInterval, SDP_DEFAULT_TX_INTERVAL),
         fmt::format("Dead interval = the peer's interval x N, N from 1 to {} (default {}); the "
                     "story must fit in {} s, so N is at most {} with a {} ms interval",
                     kMaxMultiplier, SDP_DEFAULT_DEAD_MULTIPLIER, kMaxDuration,
                     max_multiplier(SDP_DEFAULT_TX_INTERVAL), SDP_DEFAULT_TX_INTERVAL)});
    sub->add_option("--pcap", opts->pcap,
                    "Write every packet that crosses a link to this capture file (Ethernet, "
                    "ethertype 0x88B5)")
        ->type_name("FILE");
    sub->add_flag("--json", opts->json, "Print the timeline as JSON lines");
    sub->callback([opts, sub] {
        Options o = *opts;
        // count() is above zero only when the option was on the command line, whatever value it
        // had.
        o.duration_given = sub->count("--duration") > 0;
        set_exit_status(run_demo(o));
    });
}

VARIZE_COMMAND(10, setup_demo);

}  // namespace
}  // namespace varize::demo
