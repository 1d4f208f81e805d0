/*
 * Adds up the results of one or more simulated runs and renders them as text or JSON. Both forms
 * draw on the same totals, which are built by reading each run's JSON report, with missing figures
 * taken as zero. When independent loss is the only relevant fault, the measured rate of false
 * timeouts is also compared with a formula. That comparison can fail a sweep in which every single
 * run passed, so it is available to callers as a separate yes or no.
 */
#include "sim/report.h"
#include "sim/coverage.h"
#include "sim/swarm.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace varize::sim {
namespace {

// The two-sided 99% point of the normal distribution, leaving 0.5% in each tail.
constexpr double kZ99 = 2.5758293035489004;

struct Spread {
    uint64_t n = 0, min = 0, median = 0, max = 0;
};

// Takes its own copy because it sorts. With an even count the median is the upper of the two
// middle values: 10, 20, 30, 40 gives 30. An empty input returns all zeros, and n = 0 tells that
// apart from real zeros.
Spread spread(std::vector<uint64_t> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.min = v.front();
    s.max = v.back();
    s.median = v[v.size() / 2];
    return s;
}

Json spread_json(const Spread &s) {
    return Json{{"count", s.n}, {"min", s.min}, {"median", s.median}, {"max", s.max}};
}

std::string spread_text(const Spread &s) {
    if (!s.n) return "none";
    return fmt::format("{} / {} / {} ms (min / median / max of {})", s.min, s.median, s.max, s.n);
}

// Reads j[a], or j[a][b] when b is given. A missing key at either level gives 0, so a report
// without some section still adds up. The reference x keeps the temporary from value() alive until
// the return.
uint64_t u(const Json &j, const char *a, const char *b = nullptr) {
    const Json &x = b ? j.value(a, Json::object()) : j;
    const char *key = b ? b : a;
    return x.contains(key) ? x[key].get<uint64_t>() : 0;
}

}  // namespace

// The formula needs each hello to arrive before the next one is due, so delay plus jitter must
// stay strictly below the interval: 900+99 ms passes at 1000 ms, 900+100 does not. Dropped answers
// and time-of-day offsets are not tested here, so they leave the comparison switched on.
bool loss_only(const SimOptions &o) {
    const LinkFaults &f = o.faults;
    return f.loss > 0 && f.duplicate == 0 && f.corrupt == 0 && f.flap_up_s == 0 &&
           o.send_fail == 0 && o.service_fail == 0 && o.toggle == 0 && o.link_faults.empty() &&
           f.delay_ms + f.jitter_ms < o.interval_ms;
}

namespace {

std::string faults_text(const SimOptions &o) {
    const LinkFaults &f = o.faults;
    std::vector<std::string> parts;
    if (f.loss > 0) parts.push_back(fmt::format("loss {}", f.loss));
    // The delay is listed even when it is zero, so the text is never empty.
    parts.push_back(fmt::format("delay {}+{} ms", f.delay_ms, f.jitter_ms));
    if (f.duplicate > 0) parts.push_back(fmt::format("duplicate {}", f.duplicate));
    if (f.corrupt > 0) parts.push_back(fmt::format("corrupt {}", f.corrupt));
    if (f.flap_up_s)
        parts.push_back(fmt::format("flaps every {} s for {} s (one-way {})", f.flap_up_s,
                                    f.flap_down_s, f.one_way));
    if (o.tod_offset_s)
        parts.push_back(fmt::format("time of day off by up to {} s", o.tod_offset_s));
    if (o.answer_drop > 0) parts.push_back(fmt::format("answers dropped {}", o.answer_drop));
    if (o.send_fail > 0) parts.push_back(fmt::format("send fails {}", o.send_fail));
    if (o.service_fail > 0) parts.push_back(fmt::format("service fails {}", o.service_fail));
    if (o.toggle > 0) parts.push_back(fmt::format("links disabled and enabled {}", o.toggle));
    if (!o.link_faults.empty())
        parts.push_back(fmt::format("{} links with their own faults", o.link_faults.size()));
    std::string s;
    for (const std::string &p : parts) s += (s.empty() ? "" : ", ") + p;
    return s;
}

}  // namespace

// For p = 0.1, m = 3 and a jitter of 1 ms, q = 3/4 and the rate is 0.01 * (0.1 + 0.9 * 0.75) =
// 0.00775. The arguments are widened to double before any arithmetic, so the division is not cut
// to whole numbers and m - 1 cannot wrap.
double expected_timeout_rate(double p, uint32_t m, uint32_t jitter_ms) {
    double q = (double(jitter_ms) + 2) / (2 * (double(jitter_ms) + 1));
    return std::pow(p, double(m) - 1) * (p + (1 - p) * q);
}

RateEstimate estimate_rate(const std::vector<std::pair<uint64_t, uint64_t>> &ht) {
    RateEstimate r;
    double hits = 0, trials = 0;
    for (auto [h, t] : ht) hits += double(h), trials += double(t);
    // Without any trials the rate and both bounds stay 0, which also avoids dividing by zero.
    if (trials <= 0) return r;
    r.rate = hits / trials;
    size_t n = 0;
    // Only seeds that had windows count towards the sample size.
    for (auto [h, t] : ht) n += t > 0;
    if (n >= 30) {
        double ss = 0;
        // Each seed's distance from the hits the pooled rate would give it. Take 30 seeds of 100
        // windows, half with 1 hit and half with 3: the rate is 0.02, every d is 1 or -1, ss is
        // 30, se is about 0.00186 and the interval is about 0.0152 to 0.0248.
        for (auto [h, t] : ht) {
            double d = double(h) - r.rate * double(t);
            ss += d * d;
        }
        double mean_t = trials / double(n);
        double se = std::sqrt(ss / (double(n) * double(n - 1))) / mean_t;
        // The normal approximation can reach below zero for small rates, which no rate can, so the
        // lower bound is clamped.
        r.low = std::max(0.0, r.rate - kZ99 * se);
        r.high = r.rate + kZ99 * se;
        return r;
    }
    // Wilson's interval keeps a width even without hits: 0 of 1000 gives about 0 to 0.0066, where
    // a plain normal interval would shrink to a point. It treats the windows as independent
    // trials.
    double z2 = kZ99 * kZ99, ph = r.rate;
    double centre = (ph + z2 / (2 * trials)) / (1 + z2 / trials);
    double half =
        kZ99 * std::sqrt(ph * (1 - ph) / trials + z2 / (4 * trials * trials)) / (1 + z2 / trials);
    r.low = std::max(0.0, centre - half);
    r.high = centre + half;
    return r;
}

namespace {

// A sweep's figures: each run's added up.
struct Sums {
    uint64_t seeds = 0, failed = 0;
    std::vector<uint64_t> failed_seeds;
    uint64_t ends = 0, links = 0, virtual_ms = 0;
    uint64_t sent = 0, delivered = 0, duplicated = 0, corrupted = 0, sdp = 0, srq = 0, srs = 0;
    uint64_t loss = 0, cut = 0, send_failed = 0, cuts = 0;
    uint64_t exp_to = 0, seen_to = 0, false_to = 0, windows = 0, moves = 0, faults = 0;
    uint64_t started = 0, answered = 0, ports = 0, with_path = 0;
    std::vector<uint64_t> detect, srp;
    // One pair of timeouts and windows per run, kept apart because the interval is estimated from
    // the spread between runs.
    std::vector<std::pair<uint64_t, uint64_t>> loss_ht;
    // Violations per oracle number; the map's order makes the output ascend by oracle.
    std::map<int, uint64_t> broken;
    // The analytic check of the false-timeout rate, where it applies.
    bool analytic = false, agrees = false;
    // These figures mean something only when analytic is set. Otherwise expected is 0 and agrees
    // is an accident, so each reader tests analytic first.
    double expected = 0;
    RateEstimate measured;
    // A swarm sweep: how often each fault kind was on.
    bool swarm = false;
    std::string swarm_row;
    Json swarm_counts;
    Json coverage = Json::object();

    void add(const RunResult &r);
};

void Sums::add(const RunResult &r) {
    ++seeds;
    if (!r.passed) {
        ++failed;
        failed_seeds.push_back(r.seed);
    }
    const Json &j = r.report;
    // A run without a report still counts as a seed, and as a failed one if it did not pass, but
    // adds no figures.
    if (!j.is_object()) return;
    // Ends and links are assigned rather than added, because they describe the fabric of one run;
    // the last report read stands for the sweep.
    ends = u(j, "ends");
    links = u(j, "links");
    virtual_ms += u(j, "virtual_ms");
    sent += u(j, "packets", "sent");
    delivered += u(j, "packets", "delivered");
    duplicated += u(j, "packets", "duplicated");
    corrupted += u(j, "packets", "corrupted");
    sdp += u(j, "packets", "sdp");
    srq += u(j, "packets", "srp_request");
    srs += u(j, "packets", "srp_response");
    loss += u(j, "drops", "loss");
    cut += u(j, "drops", "cut");
    send_failed += u(j, "drops", "send_failed");
    cuts += u(j, "cuts");
    exp_to += u(j, "timeouts", "expected");
    seen_to += u(j, "timeouts", "seen");
    false_to += u(j, "timeouts", "false");
    windows += u(j, "timeouts", "windows");
    // Uses only the windows that closed while faults were on, which is what the loss formula
    // describes, not the totals read above.
    loss_ht.push_back({u(j, "timeouts", "loss_timeouts"), u(j, "timeouts", "loss_windows")});
    moves += u(j, "path_moves");
    faults += u(j, "faults_fired");
    started += u(j, "srp", "started");
    answered += u(j, "srp", "answered");
    ports += u(j, "ports", "of");
    with_path += u(j, "ports", "with_path");
    for (const Json &x : j.value("detect_ms", Json::array())) detect.push_back(x.get<uint64_t>());
    for (const Json &x : j.value("srp_ms", Json::array())) srp.push_back(x.get<uint64_t>());
    // Counts violations, not runs, so one bad run can raise an oracle's number several times. An
    // entry without a number goes under 0.
    for (const Json &v : j.value("violations", Json::array())) ++broken[v.value("oracle", 0)];
    if (j.contains("coverage")) add_coverage(coverage, j["coverage"]);
}

// All runs must be added before the rate is estimated, since the estimate needs the complete list
// of pairs.
Sums sum_up(const SimOptions &o, const std::vector<RunResult> &results) {
    Sums t;
    for (const RunResult &r : results) t.add(r);
    t.analytic = loss_only(o);
    t.expected =
        t.analytic ? expected_timeout_rate(o.faults.loss, o.multiplier, o.faults.jitter_ms) : 0;
    t.measured = estimate_rate(t.loss_ht);
    // Both ends of the interval count as agreement.
    t.agrees = t.expected >= t.measured.low && t.expected <= t.measured.high;
    // A swarm summary is about how often faults were on across runs, so a single run never gets
    // one.
    t.swarm = o.swarm && results.size() > 1 && swarm_applies(o);
    if (t.swarm) {
        t.swarm_row = swarm_text(fault_kinds(o), results);
        t.swarm_counts = swarm_json(fault_kinds(o), results);
    }
    return t;
}

Json figures_json(const Sums &t) {
    Json r;
    r["virtual_ms"] = t.virtual_ms;
    r["packets"] = {{"sent", t.sent},           {"delivered", t.delivered}, {"duplicated", t.duplicated},
                    {"corrupted", t.corrupted}, {"sdp", t.sdp},             {"srp_request", t.srq},
                    {"srp_response", t.srs}};
    r["drops"] = {{"loss", t.loss}, {"cut", t.cut}, {"send_failed", t.send_failed}};
    r["cuts"] = t.cuts;
    r["timeouts"] = {{"expected", t.exp_to},
                     {"seen", t.seen_to},
                     {"false", t.false_to},
                     {"windows", t.windows}};
    r["detection_latency_ms"] = spread_json(spread(t.detect));
    r["srp_completion_ms"] = spread_json(spread(t.srp));
    r["srp"] = {{"started", t.started}, {"answered", t.answered}};
    r["path_moves"] = t.moves;
    r["ports"] = {{"with_path", t.with_path}, {"of", t.ports}};
    r["host_service_failures"] = t.faults;
    if (t.swarm) r["swarm"] = t.swarm_counts;
    return r;
}

std::string render_json(const SimOptions &o, const CardInfo &card, uint64_t first, uint64_t last,
                        const std::vector<RunResult> &results, const Sums &t,
                        unsigned show_failures) {
    Json r;
    r["seeds"] = {{"first", first}, {"last", last}, {"count", t.seeds}, {"failed", t.failed}};
    r["failed_seeds"] = t.failed_seeds;
    r["fabric"] = {{"parents", o.parents},
                   {"satellites", o.satellites},
                   {"uplinks", card.uplinks.size()},
                   {"ends", t.ends},
                   {"links", t.links}};
    // Merges the figures into the top level of the report, so their keys must not clash with the
    // ones already set, or they would replace them.
    r.update(figures_json(t));
    Json b = Json::object();
    // JSON object keys are strings, so the oracle number is converted.
    for (auto [k, n] : t.broken) b[std::to_string(k)] = n;
    r["broken_oracles"] = b;
    if (t.analytic)
        r["false_timeouts"] = {{"expected_rate", t.expected},
                               {"measured_rate", t.measured.rate},
                               {"ci99_low", t.measured.low},
                               {"ci99_high", t.measured.high},
                               {"agrees", t.agrees}};
    // The coverage matrix is a sweep's: one run reads as it always did.
    if (t.seeds > 1) r["coverage"] = t.coverage;
    // One seed means exactly one result was added, so index 0 exists. The run's own report is
    // included whole except for its coverage; erasing by key throws on a value that is not an
    // object, hence the test.
    if (t.seeds == 1) {
        r["run"] = results[0].report;
        if (r["run"].is_object()) r["run"].erase("coverage");
    }
    // The limit applies only to the failure texts; failed_seeds above still names every failed
    // seed.
    Json fails = Json::array();
    for (const RunResult &x : results)
        if (!x.passed && fails.size() < show_failures) fails.push_back(x.failure);
    r["failures"] = fails;
    return r.dump(2) + "\n";
}

std::string plural(uint64_t n) { return n == 1 ? "" : "s"; }

std::string rows_text(const Sums &t) {
    std::string s;
    // Pads the label to 22 columns so the values line up. Labels longer than that would push their
    // value to the right.
    auto row = [&s](const char *what, const std::string &v) {
        s += fmt::format("  {:<22} {}\n", what, v);
    };
    row("ends, links", fmt::format("{} ends, {} links per run", t.ends, t.links));
    // Switches to hours from 3600000 ms on: 5400000 ms reads "1.5 h", while 90500 ms reads "90 s"
    // because the division drops the rest.
    row("virtual time", t.virtual_ms >= 3600000
                            ? fmt::format("{:.1f} h in all", double(t.virtual_ms) / 3.6e6)
                            : fmt::format("{} s in all", t.virtual_ms / 1000));
    row("packets", fmt::format("{} sent, {} delivered ({} SDP, {} SRP requests, {} SRP responses)",
                               t.sent, t.delivered, t.sdp, t.srq, t.srs));
    row("drops",
        fmt::format("{} lost, {} on cut links, {} failed sends; {} duplicated, {} corrupted",
                    t.loss, t.cut, t.send_failed, t.duplicated, t.corrupted));
    row("cuts", fmt::format("{}", t.cuts));
    row("timeouts", fmt::format("{} expected by the oracle, {} seen, {} without a cut", t.exp_to,
                                t.seen_to, t.false_to));
    row("detection latency", spread_text(spread(t.detect)));
    row("SRP completion", spread_text(spread(t.srp)) + fmt::format("; {} of {} requests answered",
                                                                    t.answered, t.started));
    row("path moves", fmt::format("{}; {} of {} host ports with a path at the end", t.moves,
                                  t.with_path, t.ports));
    row("host-service failures", fmt::format("{} injected and reported", t.faults));
    if (t.swarm) row("swarm", t.swarm_row);
    // Appended as it comes, without the row layout, and only for a sweep, as in the JSON form.
    if (t.seeds > 1) s += coverage_text(t.coverage);
    if (t.analytic)
        row("false timeouts",
            fmt::format(
                "{:.6f} per window measured (99% interval {:.6f} - {:.6f}), {:.6f} expected: {}",
                t.measured.rate, t.measured.low, t.measured.high, t.expected,
                t.agrees ? "they agree" : "THEY DISAGREE"));
    return s;
}

// Failed seeds take precedence. If the rate disagrees as well, this line names only the seeds, and
// the disagreement shows in the row above it.
std::string verdict_text(const Sums &t) {
    // The measured rate of false timeouts is an oracle of the sweep as a whole.
    if (t.failed == 0 && t.analytic && !t.agrees)
        return fmt::format(
            "oracles: all 8 held on {} seed{}, but the false-timeout rate FAILED: {:.6f} "
            "expected, outside the 99% interval {:.6f} - {:.6f} of the measured rate\n",
            t.seeds, plural(t.seeds), t.expected, t.measured.low, t.measured.high);
    if (t.failed == 0) return fmt::format("oracles: all 8 held on {} seed{}\n", t.seeds, plural(t.seeds));
    std::string which;
    // Two breaks of oracle 1 and one of oracle 7 read "oracle 1 (2 breaks), oracle 7 (1 break)".
    for (auto [k, n] : t.broken)
        which += fmt::format("{}oracle {} ({} break{})", which.empty() ? "" : ", ", k, n, plural(n));
    std::string list;
    // Names at most the first 20 failed seeds; with more, the line ends in an ellipsis.
    for (size_t i = 0; i < t.failed_seeds.size() && i < 20; ++i)
        list += fmt::format(" {}", t.failed_seeds[i]);
    return fmt::format("oracles: {} of {} seeds FAILED: {}; seeds{}{}\n", t.failed, t.seeds,
                       which, list, t.failed_seeds.size() > 20 ? " ..." : "");
}

std::string render_text(const SimOptions &o, const CardInfo &card, uint64_t first, uint64_t last,
                        const std::vector<RunResult> &results, const Sums &t,
                        unsigned show_failures) {
    std::string s;
    // Failure texts come first, so the summary and the verdict remain the last thing on the
    // screen. The parameter is a private copy used as a countdown, and 0 shows no failure text at
    // all.
    for (const RunResult &r : results) {
        if (r.passed) continue;
        if (show_failures == 0) break;
        --show_failures;
        s += r.failure + "\n";
    }
    size_t uplinks = card.uplinks.size();
    s += fmt::format(
        "varize sim: {} seed{} ({}), {} satellite{} x {} uplink{} on {} parent{}, "
        "{} s virtual each\n",
        t.seeds, plural(t.seeds),
        first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last), o.satellites,
        plural(o.satellites), uplinks, plural(uplinks), o.parents, plural(o.parents),
        o.duration_s);
    s += fmt::format("faults: {}; hello {} ms x{}, SRP period {} ms\n", faults_text(o),
                     o.interval_ms, o.multiplier, o.srp_period_ms);
    return s + rows_text(t) + verdict_text(t);
}

}  // namespace

// Sums the results exactly as the report does, so the answer always matches the verdict printed
// for the same options and results.
bool rate_disagrees(const SimOptions &o, const std::vector<RunResult> &results) {
    Sums t = sum_up(o, results);
    return t.analytic && !t.agrees;
}

std::string render_report(const SimOptions &o, const CardInfo &card, uint64_t first, uint64_t last,
                          const std::vector<RunResult> &results, bool json,
                          unsigned show_failures) {
    Sums t = sum_up(o, results);
    return json ? render_json(o, card, first, last, results, t, show_failures)
                : render_text(o, card, first, last, results, t, show_failures);
}

}  // namespace varize::sim
