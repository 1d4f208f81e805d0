#include "sim/shrink.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "sim/swarm.h"

namespace varize::sim {
namespace {

// The oracles a run broke; 0 stands for a run that failed on its own.
std::set<int> broken(const RunResult &r) {
    std::set<int> b;
    if (r.passed) return b;
    if (r.report.is_object())
        for (const Json &v : r.report.value("violations", Json::array()))
            b.insert(v.value("oracle", 0));
    if (b.empty()) b.insert(0);
    return b;
}

int first_broken(const RunResult &r) {
    if (r.report.is_object()) {
        const Json vs = r.report.value("violations", Json::array());
        if (!vs.empty()) return vs[0].value("oracle", 0);
    }
    return 0;
}

class Shrinker {
public:
    Shrinker(const CardInfo &card, uint64_t seed, const std::function<void(SimOptions &)> &reread)
        : card_(card), seed_(seed), reread_(reread) {}

    // Whether o still breaks the oracle; keeps the failure text if so.
    bool breaks(const SimOptions &o) {
        ++runs;
        if (!check_options(o, card_).empty()) return false;
        RunResult r = run_seed(o, card_, seed_);
        if (!broken(r).count(oracle)) return false;
        failure = r.failure;
        return true;
    }
    std::vector<std::string> events_of(SimOptions o) {
        o.record_faults = true;
        ++runs;
        RunResult r = run_seed(o, card_, seed_);
        std::vector<std::string> ev;
        if (r.report.is_object())
            for (const Json &e : r.report.value("fault_events", Json::array()))
                ev.push_back(e.get<std::string>());
        return ev;
    }
    void drop_kinds(SimOptions &o);
    void drop_events(SimOptions &o, std::vector<std::string> events);
    void drop_satellites(SimOptions &o);
    void drop_seconds(SimOptions &o);

    int oracle = 0;
    unsigned runs = 0;
    std::string failure;

private:
    bool keeps_breaking(SimOptions &o, const std::vector<std::string> &keep) {
        SimOptions c = o;
        c.pick.only = true;
        c.pick.keep = std::set<std::string>(keep.begin(), keep.end());
        if (!breaks(c)) return false;
        o = c;
        return true;
    }
    const CardInfo &card_;
    uint64_t seed_;
    std::function<void(SimOptions &)> reread_;
};

void Shrinker::drop_kinds(SimOptions &o) {
    for (const std::string &k : fault_kinds(o)) {
        SimOptions c = o;
        kind_off(c, k);
        reread_(c);
        if (breaks(c)) o = c;
    }
}

// Delta debugging (ddmin): tries parts of the events and what is left
// without a part, each time in finer pieces, until no piece can go.
void Shrinker::drop_events(SimOptions &o, std::vector<std::string> ev) {
    if (!keeps_breaking(o, ev)) return;  // the numbering does not replay: keep every event
    size_t n = 2;
    while (ev.size() >= 2) {
        size_t chunk = (ev.size() + n - 1) / n;
        bool found = false;
        for (size_t at = 0; at < ev.size() && !found; at += chunk) {
            std::vector<std::string> part(ev.begin() + at,
                                          ev.begin() + std::min(ev.size(), at + chunk));
            std::vector<std::string> rest(ev.begin(), ev.begin() + at);
            rest.insert(rest.end(), ev.begin() + std::min(ev.size(), at + chunk), ev.end());
            if (keeps_breaking(o, part)) {
                ev = part, n = 2, found = true;
            } else if (n > 2 && keeps_breaking(o, rest)) {
                ev = rest, n = std::max<size_t>(n - 1, 2), found = true;
            }
        }
        if (found) continue;
        if (n >= ev.size()) break;
        n = std::min(ev.size(), n * 2);
    }
    if (ev.size() == 1) keeps_breaking(o, {});
}

void Shrinker::drop_satellites(SimOptions &o) {
    while (o.satellites > 1) {
        SimOptions c = o;
        c.satellites = std::max<uint32_t>(1, o.satellites / 2);
        if (!breaks(c)) {
            c.satellites = o.satellites - 1;
            if (!breaks(c)) return;
        }
        o = c;
    }
}

void Shrinker::drop_seconds(SimOptions &o) {
    uint32_t least = quiet_seconds(o) + 1;
    while (o.duration_s > least) {
        SimOptions c = o;
        c.duration_s = std::max(least, least + (o.duration_s - least) / 2);
        if (!breaks(c)) return;
        o = c;
    }
}

}  // namespace

Shrunk shrink(const SimOptions &o, const CardInfo &card, uint64_t seed,
              const std::function<void(SimOptions &)> &reread) {
    Shrunk s;
    Shrinker k(card, seed, reread);
    SimOptions cur = o;
    cur.trace = false;
    cur.pcap.clear();
    ++k.runs;
    RunResult first = run_seed(cur, card, seed);
    s.failed = !first.passed;
    s.options = cur;
    if (!s.failed) return s;
    k.oracle = first_broken(first);
    k.failure = first.failure;
    s.events_before = k.events_of(cur).size();
    k.drop_kinds(cur);
    k.drop_events(cur, k.events_of(cur));
    k.drop_satellites(cur);
    k.drop_seconds(cur);
    s.oracle = k.oracle;
    s.options = cur;
    s.events_kept = cur.pick.only ? cur.pick.keep.size() : k.events_of(cur).size();
    s.runs = k.runs;
    s.failure = k.failure;
    return s;
}

std::string shrink_text(const SimOptions &given, uint64_t seed, const Shrunk &s) {
    if (!s.failed) return fmt::format("varize sim: seed {} holds: nothing to shrink\n", seed);
    const SimOptions &o = s.options;
    std::string kinds;
    for (const std::string &k : fault_kinds(o)) kinds += (kinds.empty() ? "" : ", ") + k;
    std::string s_text = s.failure.substr(0, s.failure.find('\n') + 1);
    s_text += fmt::format(
        "varize sim: seed {} breaks {}: shrunk in {} runs\n"
        "  kept {} of {} fault events{}\n"
        "  fault kinds left: {}; satellites {} (of {}), {} s virtual (of {})\n"
        "  replay: {}\n",
        seed, s.oracle ? fmt::format("oracle {}", s.oracle) : std::string("the run"), s.runs,
        s.events_kept, s.events_before,
        o.pick.only && !o.pick.keep.empty() ? ": " + o.pick.text() : "",
        kinds.empty() ? "none" : kinds, o.satellites, given.satellites, o.duration_s,
        given.duration_s, replay_command(o, seed, true));
    return s_text;
}

}  // namespace varize::sim
