/*
 * Gives a seed its own mix of the faults that the options turn on, and counts over the runs how
 * often each kind was on. One table drives it: each row can test a kind and set its strength, and
 * listing, drawing and switching off all walk the rows. A draw works on a copy of the options and
 * returns the names left on, which the summaries match against each report's "swarm" list.
 */
#include "sim/swarm.h"

#include <fmt/format.h>

#include "sim/report.h"
#include "sim/rng.h"

namespace varize::sim {
namespace {

constexpr uint64_t kSwarmStream = 0x5357524d;  // its own stream of the seed

// A kind: whether the options turn it on, and how a seed sets it, given
// a divisor of 1, 2 or 4 (0: off).
struct FaultKind {
    const char *name;
    bool (*on)(const SimOptions &);
    void (*set)(SimOptions &, uint32_t div);
};

double part(double p, uint32_t div) { return div ? p / div : 0; }

// Row order is part of a seed's meaning: swarm_draw consumes random numbers in this order, so
// moving or inserting a row changes what an old seed gives.
const FaultKind kKinds[] = {
    {"loss", [](const SimOptions &o) { return o.faults.loss > 0; },
     [](SimOptions &o, uint32_t d) { o.faults.loss = part(o.faults.loss, d); }},
    {"jitter", [](const SimOptions &o) { return o.faults.jitter_ms > 0; },
     [](SimOptions &o, uint32_t d) { o.faults.jitter_ms = d ? o.faults.jitter_ms / d : 0; }},
    {"duplicate", [](const SimOptions &o) { return o.faults.duplicate > 0; },
     [](SimOptions &o, uint32_t d) { o.faults.duplicate = part(o.faults.duplicate, d); }},
    {"corrupt", [](const SimOptions &o) { return o.faults.corrupt > 0; },
     [](SimOptions &o, uint32_t d) { o.faults.corrupt = part(o.faults.corrupt, d); }},
    // Flaps a half or a quarter as often: the time between cuts grows.
    {"flaps", [](const SimOptions &o) { return o.faults.flap_up_s > 0; },
     [](SimOptions &o, uint32_t d) {
         // An up time of 10 s with a divisor of 4 becomes 40 s. Zero still means off.
         o.faults.flap_up_s = d ? o.faults.flap_up_s * d : 0;
         // one_way has no row of its own, so it has to be cleared together with the flaps.
         if (!d) o.faults.one_way = 0;
     }},
    {"tod-offset", [](const SimOptions &o) { return o.tod_offset_s > 0; },
     [](SimOptions &o, uint32_t d) { o.tod_offset_s = d ? o.tod_offset_s / d : 0; }},
    {"answer-drop", [](const SimOptions &o) { return o.answer_drop > 0; },
     [](SimOptions &o, uint32_t d) { o.answer_drop = part(o.answer_drop, d); }},
    {"send-fail", [](const SimOptions &o) { return o.send_fail > 0; },
     [](SimOptions &o, uint32_t d) { o.send_fail = part(o.send_fail, d); }},
    {"service-fail", [](const SimOptions &o) { return o.service_fail > 0; },
     [](SimOptions &o, uint32_t d) { o.service_fail = part(o.service_fail, d); }},
};

}  // namespace

std::vector<std::string> fault_kinds(const SimOptions &o) {
    std::vector<std::string> names;
    for (const FaultKind &k : kKinds)
        if (k.on(o)) names.push_back(k.name);
    return names;
}

// An unknown name returns false and leaves the options untouched; a kind that was already off
// still returns true.
bool kind_off(SimOptions &o, const std::string &kind) {
    for (const FaultKind &k : kKinds)
        if (kind == k.name) {
            k.set(o, 0);
            return true;
        }
    return false;
}

// With a single kind the draw could vary only its strength, since the fallback in swarm_draw would
// always pick it.
bool swarm_applies(const SimOptions &o) { return fault_kinds(o).size() >= 2 && !loss_only(o); }

SimOptions swarm_draw(const SimOptions &o, uint64_t seed, std::vector<std::string> &on) {
    Rng rng(seed, kSwarmStream);
    std::vector<const FaultKind *> present;
    for (const FaultKind &k : kKinds)
        if (k.on(o)) present.push_back(&k);
    std::vector<bool> chosen(present.size());
    bool any = false;
    for (size_t i = 0; i < present.size(); ++i) any |= (chosen[i] = rng.chance(0.5));
    // When every coin flip fails, one kind is picked, so that the seed does not run without
    // faults.
    if (!any && !present.empty()) chosen[rng.below(present.size())] = true;
    SimOptions s = o;
    on.clear();
    for (size_t i = 0; i < present.size(); ++i) {
        // below(3) gives 0, 1 or 2, hence a divisor of 1, 2 or 4. Kinds not chosen draw no number
        // here.
        uint32_t div = chosen[i] ? uint32_t(1) << rng.below(3) : 0;
        present[i]->set(s, div);
        // A rate that rounds to nothing (a jitter of 1 ms halved) is off.
        if (div && present[i]->on(s)) on.push_back(present[i]->name);
        else present[i]->set(s, 0);
    }
    return s;
}

namespace {

std::vector<uint64_t> counts(const std::vector<std::string> &kinds,
                             const std::vector<RunResult> &runs) {
    std::vector<uint64_t> n(kinds.size());
    for (const RunResult &r : runs) {
        // value() throws on anything but an object, so a run without a report adds nothing.
        if (!r.report.is_object()) continue;
        for (const Json &k : r.report.value("swarm", Json::array()))
            for (size_t i = 0; i < kinds.size(); ++i)
                if (k == kinds[i]) ++n[i];
    }
    return n;
}

}  // namespace

// The total is all runs, including those without a report.
std::string swarm_text(const std::vector<std::string> &kinds, const std::vector<RunResult> &runs) {
    std::vector<uint64_t> n = counts(kinds, runs);
    std::string s;
    for (size_t i = 0; i < kinds.size(); ++i)
        s += fmt::format("{}{} {}", i ? ", " : "", kinds[i], n[i]);
    return fmt::format("seeds with each kind on: {} (of {})", s, runs.size());
}

Json swarm_json(const std::vector<std::string> &kinds, const std::vector<RunResult> &runs) {
    std::vector<uint64_t> n = counts(kinds, runs);
    Json j = Json::object();
    for (size_t i = 0; i < kinds.size(); ++i) j[kinds[i]] = n[i];
    return j;
}

}  // namespace varize::sim
