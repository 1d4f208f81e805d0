// `varize sim`: a deterministic fabric simulator.  One seed runs one fabric
// (--seed); a range of seeds is swept by -j worker processes (--seeds),
// each seed judged by the oracles (sim/oracle.h); the report sums them up.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shared/card_info.h"
#include "commands.h"
#include "sim/fabric.h"
#include "sim/report.h"
#include "sim/shard.h"
#include "sim/shrink.h"
#include "sim/swarm.h"

namespace varize::sim {
namespace {

struct CliOptions {
    SimOptions sim;
    uint64_t seed = 1;
    std::string seeds;
    unsigned jobs = 1;
    bool json = false;
    unsigned show_failures = 5;
    std::string shard;  // "I/N", "N" or "auto" (sim/shard.h)
    bool shrink = false;
    std::string only_faults;
};

// "A-B" or "A".
bool parse_range(const std::string &s, uint64_t &a, uint64_t &b) {
    // Writes a and b even when it then returns false, so a caller must drop both on failure. "7"
    // gives 7 to 7, "3-9" gives 3 to 9, and "9-3" is refused.
    char *end = nullptr;
    a = std::strtoull(s.c_str(), &end, 10);
    // strtoull returns 0 both for "0" and for text without a number; an end pointer that has not
    // moved tells the two apart.
    if (end == s.c_str()) return false;
    if (*end == '\0') {
        b = a;
        return true;
    }
    if (*end != '-') return false;
    const char *rest = end + 1;
    b = std::strtoull(rest, &end, 10);
    // The first test refuses "5-", the second trailing text as in "5-8x", the third a range that
    // runs backwards, which would break the count in sweep.
    return end != rest && *end == '\0' && b >= a;
}

// "N:key=value,key=value": faults of link N that differ from the rest.
std::string parse_link(const std::string &text, const LinkFaults &base, uint32_t &no,
                       LinkFaults &f) {
    // Returns an empty string on success, else the message for the user. On an error f may already
    // hold some of the keys, so the caller uses it only after success.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return fmt::format("--link {}: expected N:key=value,...", text);
    std::string number = text.substr(0, colon);
    char *number_end = nullptr;
    unsigned long n = std::strtoul(number.c_str(), &number_end, 10);
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
    // first character must be a digit. The range test keeps the cast to 32 bits from cutting off
    // high bits.
    if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) ||
        *number_end != '\0' || n > UINT32_MAX)
        return fmt::format("--link {}: \"{}\" is not a link number", text, number);
    no = uint32_t(n);
    if (no == 0) return fmt::format("--link {}: links are numbered from 1", text);
    // Starts from the faults given for all links, so a key that is not named keeps the common
    // value: with --loss 0.1, "3:delay=5" still loses a tenth of link 3's packets.
    f = base;
    std::string rest = text.substr(colon + 1);
    size_t pos = 0;
    // pos may equal the size: an empty list ("3:") and a trailing comma then yield an empty item,
    // which is refused below as not key=value.
    while (pos <= rest.size()) {
        size_t comma = rest.find(',', pos);
        std::string kv =
            rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = kv.find('=');
        if (eq == std::string::npos)
            return fmt::format("--link {}: \"{}\" is not key=value", text, kv);
        std::string k = kv.substr(0, eq);
        const char *v = kv.c_str() + eq + 1;
        char *end = nullptr;
        double d = std::strtod(v, &end);
        // The whole value must be a number; "5ms" stops at the m and is refused.
        if (end == v || *end != '\0' || d < 0)
            return fmt::format("--link {}: bad value in \"{}\"", text, kv);
        bool share = k == "loss" || k == "duplicate" || k == "corrupt" || k == "one-way";
        if (share && d > 1) return fmt::format("--link {}: {} is a share from 0 to 1", text, k);
        // Times are read as floating point like the shares and cut to whole units, so delay=1.9
        // becomes 1 ms.
        if (k == "loss") f.loss = d;
        else if (k == "delay") f.delay_ms = uint32_t(d);
        else if (k == "jitter") f.jitter_ms = uint32_t(d);
        else if (k == "duplicate") f.duplicate = d;
        else if (k == "corrupt") f.corrupt = d;
        else if (k == "flap-up") f.flap_up_s = uint32_t(d);
        else if (k == "flap-down") f.flap_down_s = uint32_t(d);
        else if (k == "one-way") f.one_way = d;
        else return fmt::format("--link {}: unknown key \"{}\"", text, k);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return "";
}

// Reads the per-link overrides again, against faults that changed, as a
// replay of the changed options does.
void reread_links(SimOptions &s) {
    s.link_faults.clear();
    for (const std::string &text : s.link_overrides) {
        uint32_t no = 0;
        LinkFaults f;
        if (parse_link(text, s.faults, no, f).empty()) s.link_faults[no] = f;
    }
}

// The options of one seed of a sweep; on: the fault kinds a swarm left on.
SimOptions seed_options(const SimOptions &o, uint64_t seed, std::vector<std::string> &on) {
    on.clear();
    if (!o.swarm || !swarm_applies(o)) return o;
    SimOptions s = swarm_draw(o, seed, on);
    reread_links(s);
    return s;
}

// One seed of a sweep; a swarm's seed has in its report the kinds it
// turned on and the command that runs the seed alone.
RunResult sweep_seed(const SimOptions &o, const CardInfo &card, uint64_t seed) {
    std::vector<std::string> on;
    SimOptions mine = seed_options(o, seed, on);
    RunResult r = run_seed(mine, card, seed);
    if (o.swarm && swarm_applies(o) && r.report.is_object()) {
        r.report["swarm"] = on;
        r.report["replay"] = replay_command(mine, seed, false);
    }
    return r;
}

// The parent's side of one worker. A field left at -1 means there is nothing to close or to wait
// for.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
};

// Forks the workers: worker w runs seeds w, w + jobs, ... of the list and
// sends each result back with its place.
std::vector<Worker> start_workers(const SimOptions &o, const CardInfo &card,
                                  const std::vector<uint64_t> &seeds, unsigned jobs) {
    std::vector<Worker> workers(jobs);
    for (unsigned w = 0; w < jobs; ++w) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) break;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            ::close(sv[0]);
            for (unsigned k = 0; k < w; ++k) ::close(workers[k].fd);
            for (size_t k = w; k < seeds.size(); k += jobs) {
                RunResult r = sweep_seed(o, card, seeds[k]);
                Json m{{"at", k},
                       {"seed", seeds[k]},
                       {"passed", r.passed},
                       {"failure", r.failure},
                       {"report", r.report}};
                if (!engine::send_msg(sv[1], m)) break;
            }
            _exit(0);
        }
        ::close(sv[1]);
        workers[w] = {pid, sv[0]};
    }
    return workers;
}

// The progress line on standard error: in place on a terminal, else a
// line every tenth of the seeds.
class Progress {
public:
    explicit Progress(uint64_t count)
        : count_(count), tty_(isatty(STDERR_FILENO)), started_(std::chrono::steady_clock::now()) {}
    void show(uint64_t done, uint64_t failed, bool last_line) {
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::string line = fmt::format("sim: {}/{} seeds, {} failed, {:.1f} seeds/s", done,
                                       count_, failed, secs > 0 ? double(done) / secs : 0.0);
        if (tty_) fmt::print(stderr, "\r{}\x1b[K{}", line, last_line ? "\n" : "");
        else if ((last_line && shown_at_ != done) ||
                 done >= shown_at_ + std::max<uint64_t>(1, count_ / 10)) {
            fmt::print(stderr, "{}\n", line);
            shown_at_ = done;
        }
    }

private:
    uint64_t count_;
    bool tty_;
    std::chrono::steady_clock::time_point started_;
    uint64_t shown_at_ = 0;
};

// Reads the workers' results into their places until all are in or every
// worker is gone.
void collect(const std::vector<Worker> &workers, std::vector<RunResult> &results) {
    Progress progress(results.size());
    uint64_t done = 0, failed = 0;
    std::vector<pollfd> fds;
    for (const Worker &w : workers)
        if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
    while (done < results.size() && !fds.empty()) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (auto it = fds.begin(); it != fds.end();) {
            Json m;
            if (!(it->revents & (POLLIN | POLLHUP | POLLERR))) {
                ++it;
            } else if (!engine::recv_msg(it->fd, m)) {
                it = fds.erase(it);
            } else {
                uint64_t at = m.value("at", uint64_t(0));
                if (at >= results.size()) continue;
                RunResult &r = results[at];
                r.seed = m.value("seed", uint64_t(0));
                r.passed = m.value("passed", false);
                r.failure = m.value("failure", "");
                r.report = m["report"];
                ++done;
                if (!r.passed) ++failed;
                progress.show(done, failed, false);
                ++it;
            }
        }
    }
    progress.show(done, failed, true);
}

// Runs the seeds on jobs processes; results come back in any order and
// are put in seed order, so the output does not depend on jobs.
std::vector<RunResult> sweep(const SimOptions &o, const CardInfo &card,
                             const std::vector<uint64_t> &seeds, unsigned jobs) {
    uint64_t count = seeds.size();
    jobs = unsigned(std::max<uint64_t>(1, std::min<uint64_t>(jobs, count)));
    std::vector<RunResult> results(count);
    std::vector<Worker> workers = start_workers(o, card, seeds, jobs);
    collect(workers, results);
    for (Worker &w : workers) {
        if (w.fd >= 0) ::close(w.fd);
        if (w.pid > 0) waitpid(w.pid, nullptr, 0);
    }
    // A worker that died leaves its seeds without a result: a failure.
    for (uint64_t k = 0; k < count; ++k)
        if (results[k].report.is_null()) {
            results[k].seed = seeds[k];
            results[k].passed = false;
            results[k].failure =
                fmt::format("seed {}: the run ended without a result\n", seeds[k]);
        }
    return results;
}

// Loads the card and reads the options that need it; an empty text when
// they make sense.
std::string prepare(CliOptions &c, CardInfo &card) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::string path = c.sim.card.empty() ? default_card_path() : c.sim.card;
    std::string bad = load_card(path, card);
    if (bad.empty()) bad = check_options(c.sim, card);
    for (const std::string &text : c.sim.link_overrides) {
        if (!bad.empty()) break;
        uint32_t no = 0;
        LinkFaults f;
        bad = parse_link(text, c.sim.faults, no, f);
        if (bad.empty() && no > c.sim.satellites * card.uplinks.size())
            bad = fmt::format("--link {}: the fabric has {} links", text,
                              c.sim.satellites * card.uplinks.size());
        if (bad.empty()) c.sim.link_faults[no] = f;
    }
    return bad;
}

int fail(const std::string &why) {
    fmt::print(stderr, "varize sim: {}\n", why);
    return 1;
}

// The options of a sweep as words of a command line, as its replay
// command spells them out after the seed.
std::string options_text(const SimOptions &o) {
    std::string r = replay_command(o, 0, false);
    const std::string head = "varize sim --seed 0 ";
    return r.compare(0, head.size(), head) == 0 ? r.substr(head.size()) : r;
}

// One shard of a sweep: its results as JSON on standard output.  It ends
// with 0 once they are written, whatever they say: the merge judges.
int run_shard(const CliOptions &c, const CardInfo &card, uint64_t first, uint64_t last) {
    ShardFile f;
    std::string bad = parse_shard(c.shard, [](const char *n) { return std::getenv(n); }, f.shard);
    if (!bad.empty()) return fail(bad);
    SimOptions quiet = c.sim;
    quiet.trace = false;
    f.options = options_text(c.sim);
    f.first = first;
    f.last = last;
    f.swarm = c.sim.swarm;
    f.show_failures = c.show_failures;
    f.results = sweep(quiet, card, shard_seeds(first, last, f.shard), c.jobs);
    fmt::print("{}\n", shard_json(f).dump());
    return 0;
}

int run_sim(CliOptions c) {
    CardInfo card;
    std::string bad = prepare(c, card);
    uint64_t first = c.seed, last = c.seed;
    if (bad.empty() && !c.seeds.empty() && !parse_range(c.seeds, first, last))
        bad = fmt::format("--seeds {}: expected A-B with A <= B", c.seeds);
    if (bad.empty() && !c.sim.pcap.empty() && first != last) bad = "--pcap goes with one seed only";
    if (bad.empty() && !c.shard.empty() && c.seeds.empty()) bad = "--shard goes with --seeds";
    if (bad.empty() && c.shrink && first != last) bad = "--shrink goes with one seed";
    if (bad.empty() && !c.sim.html.empty() && first != last) bad = "--html goes with one seed only";
    if (bad.empty() && !c.only_faults.empty() && !c.sim.pick.read(c.only_faults))
        bad = fmt::format("--only-faults {}: expected none or KIND:PLACE#N,...", c.only_faults);
    if (!bad.empty()) return fail(bad);
    if (c.shrink) {
        Shrunk s = shrink(c.sim, card, first, reread_links);
        fmt::print("{}", shrink_text(c.sim, first, s));
        return s.failed ? 1 : 0;
    }
    if (!c.shard.empty()) return run_shard(c, card, first, last);
    std::vector<RunResult> results;
    if (first == last) {
        results.push_back(run_seed(c.sim, card, first));
    } else {
        SimOptions quiet = c.sim;
        quiet.trace = false;
        std::vector<uint64_t> seeds;
        for (uint64_t s = first; s >= first && s <= last; ++s) seeds.push_back(s);
        results = sweep(quiet, card, seeds, c.jobs);
    }
    std::string out = render_report(c.sim, card, first, last, results, c.json, c.show_failures);
    fmt::print("{}", out);
    for (const RunResult &r : results)
        if (!r.passed) return 1;
    return rate_disagrees(c.sim, results) ? 1 : 0;
}

// The faults of the links and of the host services.
void add_fault_options(CLI::App &sub, SimOptions &s) {
    LinkFaults &f = s.faults;
    auto share = CLI::Range(0.0, 1.0);
    sub.add_option("--loss", f.loss, "Share of packets lost, per direction")
        ->check(share)
        ->type_name("P");
    sub.add_option("--delay", f.delay_ms, "Least delay of a packet in ms (default 1)")
        ->type_name("MS");
    sub.add_option("--jitter", f.jitter_ms, "Extra delay, uniform up to this many ms (reorders)")
        ->type_name("MS");
    sub.add_option("--duplicate", f.duplicate, "Share of packets delivered twice")
        ->check(share)
        ->type_name("P");
    sub.add_option("--corrupt", f.corrupt, "Share of packets with 1-3 bytes changed")
        ->check(share)
        ->type_name("P");
    sub.add_option("--flap-up", f.flap_up_s, "Mean seconds between cuts of a link (0: none)")
        ->type_name("S");
    sub.add_option("--flap-down", f.flap_down_s, "Mean seconds a cut lasts")->type_name("S");
    sub.add_option("--one-way", f.one_way, "Share of cuts that darken one direction only")
        ->check(share)
        ->type_name("P");
    sub.add_option(
           "--link", s.link_overrides,
           "Faults of one link: N:key=value,... with keys loss, delay, jitter, duplicate,\n"
           "corrupt, flap-up, flap-down, one-way (links counted from 1, satellite by\n"
           "satellite, uplink by uplink)")
        ->type_name("N:KEY=VALUE,...");
    sub.add_option("--tod-offset", s.tod_offset_s,
                    "Each end's time of day off by up to this many s")
        ->type_name("S");
    sub.add_option("--answer-drop", s.answer_drop,
                    "Share of SRP requests the parents leave unanswered")
        ->check(share)
        ->type_name("P");
    sub.add_option("--send-fail", s.send_fail, "Share of send_pkt calls that fail")
        ->check(share)
        ->type_name("P");
    sub.add_option("--service-fail", s.service_fail,
                    "Share of library calls with a timer or allocation failure armed")
        ->check(share)
        ->type_name("P");
    sub.add_option("--toggle", s.toggle,
                   "Share of an end's timer runs after which it disables SDP on a link, or\n"
                   "enables it again")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("P");
}

// The options of a run or a sweep.
void add_sim_options(CLI::App &sub, CliOptions &c) {
    SimOptions &s = c.sim;
    s.swarm = true;
    sub.add_option("--seed", c.seed, "Run this one seed (default 1)")->type_name("S");
    sub.add_option("--seeds", c.seeds, "Sweep the seeds A to B")->type_name("A-B");
    sub.add_option("-j,--jobs", c.jobs, "Worker processes for a sweep (default 1)")
        ->check(bounded(1, 256))
        ->type_name("N");
    sub.add_option("--shard", c.shard,
                   "Run part I of N of the sweep's seeds and print its results as JSON, for\n"
                   "`varize sim merge`; N alone takes I from JOB_COMPLETION_INDEX or\n"
                   "SLURM_ARRAY_TASK_ID, auto takes both from SLURM")
        ->type_name("I/N|N|auto");
    sub.add_flag("--json", c.json, "Print the report as JSON");
    sub.add_flag("!--no-swarm", s.swarm,
                  "Sweep with the faults as given: no per-seed subset of fault kinds");
    sub.add_option("--show-failures", c.show_failures, "Failed seeds shown in full (default 5)")
        ->type_name("N");
    sub.add_option("--parents", s.parents, "Parent switches, 1 or 2 (default 1)")
        ->check(bounded(1, 2))
        ->type_name("N");
    sub.add_option("--satellites", s.satellites, "Satellites (default 4)")
        ->check(bounded(1, 1024))
        ->type_name("N");
    engine::add_timing_options(
        sub, s,
        {kMaxDuration, kMaxMultiplier, "Card description of every satellite (JSON)",
         fmt::format("Virtual seconds per run (default {})", kDefaultDuration),
         fmt::format("SDP hello interval in ms (default {})", kDefaultInterval),
         fmt::format("Dead interval = interval x this (default {})", kDefaultMultiplier)});
    sub.add_option("--srp-period", s.srp_period_ms, "SRP resend base period in ms (default 1000)")
        ->check(bounded(1, 600000))
        ->type_name("MS");
    add_fault_options(sub, s);
    sub.add_option("--quiet", s.quiet_s,
                    "Faults end this many s before the run does (default: "
                    "four dead intervals and four hellos)")
        ->type_name("S");
    sub.add_flag("--shrink", c.shrink,
                 "A failing seed: find the fewest fault events, kinds, satellites and seconds\n"
                 "that still break the oracle it broke, and print that run's replay command");
    sub.add_option("--only-faults", c.only_faults,
                   "Only these fault events happen (what --shrink prints): none, or\n"
                   "KIND:PLACE#N,... as a run with --shrink names them")
        ->type_name("LIST");
    // A break the shrinker's test plants: a corruption and a duplicate on
    // one link within a second of each other break "oracle 100" (a number
    // no oracle has).
    sub.add_flag("--plant-break", s.plant_break)->group("");
    // Not in the help: for the tests of the oracles and of the replay line.
    sub.add_option("--host-fault", s.host_fault, "Satellites leave every Nth packet unreported")
        ->group("");
    sub.add_flag("--trace", s.trace, "Print every event the conductor sees");
    sub.add_option("--html", s.html,
                   "Write the run's timeline to this page: a lane per link, states, losses,\n"
                   "cuts, timeouts, SRP, path moves and oracle breaks (one seed)")
        ->type_name("FILE");
    sub.add_option("--pcap", s.pcap, "Write every delivered packet to this capture (one seed)")
        ->type_name("FILE");
}

// Reads the shards' files and prints the report of the sweep they make up.
int run_merge(const std::vector<std::string> &paths, bool json) {
    std::vector<ShardFile> files;
    for (const std::string &path : paths) {
        std::ifstream in(path);
        if (!in) return fail(fmt::format("merge: {}: cannot read the file", path));
        Json j = Json::parse(in, nullptr, false);
        ShardFile f;
        std::string bad = j.is_discarded() ? "not JSON" : read_shard(j, f);
        if (!bad.empty()) return fail(fmt::format("merge: {}: {}", path, bad));
        files.push_back(std::move(f));
    }
    ShardFile all;
    std::string bad = merge_shards(files, all);
    if (!bad.empty()) return fail("merge: " + bad);
    CLI::App parser;
    CliOptions c;
    add_sim_options(parser, c);
    try {
        parser.parse(all.options, false);
    } catch (const CLI::ParseError &e) {
        return fail(fmt::format("merge: the shards' options do not read: {}", e.what()));
    }
    c.sim.swarm = all.swarm;
    CardInfo card;
    bad = prepare(c, card);
    if (!bad.empty()) return fail("merge: " + bad);
    fmt::print("{}", render_report(c.sim, card, all.first, all.last, all.results, json,
                                   all.show_failures));
    for (const RunResult &r : all.results)
        if (!r.passed) return 1;
    return rate_disagrees(c.sim, all.results) ? 1 : 0;
}

void setup_sim(CLI::App &app) {
    auto c = std::make_shared<CliOptions>();
    CLI::App *sub = app.add_subcommand(
        "sim",
        "Simulate a fabric of parent switches and satellites, each end a process of its own with\n"
        "its own copy of the library, on one virtual clock; faults on the links and in the host\n"
        "services; every run judged by oracles that watch only the packets and the ends' events.\n"
        "One seed fixes the whole run: the same seed prints the same bytes on every run.");
    add_sim_options(*sub, *c);
    auto files = std::make_shared<std::vector<std::string>>();
    auto merge_json = std::make_shared<bool>(false);
    CLI::App *merge = sub->add_subcommand(
        "merge",
        "Print the report of a sweep run in shards (--shard) from the shards' results: the\n"
        "same bytes the whole sweep prints");
    merge->add_option("FILES", *files, "The shards' results, one file each")->required();
    merge->add_flag("--json", *merge_json, "Print the report as JSON");
    merge->callback([files, merge_json] { set_exit_status(run_merge(*files, *merge_json)); });
    sub->callback([c, merge] {
        if (!merge->parsed()) set_exit_status(run_sim(*c));
    });
}

VARIZE_COMMAND(15, setup_sim);

}  // namespace
}  // namespace varize::sim
