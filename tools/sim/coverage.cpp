/*
 * Keeps, per end and link, the last reported link state and the stage of the SRP request, and
 * counts each fault against both as they stand when it hits. Events go through feed, which moves
 * the pair along; hit only reads it, so the order of feed and hit decides which state a fault is
 * booked under. A run's tallies leave through to_json, add_coverage sums such objects over a
 * sweep, and coverage_text lays the sum out as a table.
 */
#include "sim/coverage.h"

#include <fmt/format.h>

#include "varize.h"

namespace varize::sim {
namespace {

const char *const kStates[] = {"NONE", "INIT", "TX_ONLY", "RX_ONLY", "CONNECTED"};
// No request; started, sent once; sent again; answered.
const char *const kStages[] = {"none", "first", "resending", "answered"};

const char *state_name(uint32_t s) { return s < 5 ? kStates[s] : "NONE"; }

}  // namespace

// Grows both levels on demand, so an end or link not met before starts as NONE with no request.
// The reference holds only until a later call grows a vector. Callers turn away negative links
// first.
Coverage::Side &Coverage::side(uint32_t end, int32_t link) {
    if (sides_.size() <= end) sides_.resize(end + 1);
    std::vector<Side> &v = sides_[end];
    if (v.size() <= size_t(link)) v.resize(size_t(link) + 1);
    return v[size_t(link)];
}

void Coverage::feed(const Event &ev) {
    if (ev.link < 0) return;
    Side &s = side(ev.end, ev.link);
    if (auto *st = std::get_if<ev::State>(&ev.body)) {
        s.state = st->state;
    } else if (auto *start = std::get_if<ev::SrpStart>(&ev.body)) {
        // A start that failed leaves the stage of the earlier request alone.
        if (start->result == 0) s.stage = 1, s.sends = 0;
    } else if (std::holds_alternative<ev::SrpStop>(ev.body)) {
        s.stage = 0;
    } else if (std::holds_alternative<ev::SrpAnswer>(ev.body)) {
        s.stage = 3;
    } else if (auto *sent = std::get_if<ev::Sent>(&ev.body)) {
        // The stage test comes before the increment, so requests sent when none is pending are not
        // counted. The first send makes sends 1 and stays "first"; the second makes it 2 and moves
        // to "resending".
        if (sent->type == SDP_PKT_TYPE_SRP_REQUEST && (s.stage == 1 || s.stage == 2) &&
            ++s.sends > 1)
            s.stage = 2;
    }
}

void Coverage::hit(const char *kind, uint32_t end, int32_t link) {
    if (link < 0) return;
    const Side &s = side(end, link);
    ++by_state_[kind][state_name(s.state)];
    ++by_stage_[kind][kStages[s.stage]];
}

Json Coverage::to_json() const {
    Json j{{"state", Json::object()}, {"srp", Json::object()}};
    for (const auto &[kind, m] : by_state_)
        for (const auto &[k, n] : m) j["state"][kind][k] = n;
    for (const auto &[kind, m] : by_stage_)
        for (const auto &[k, n] : m) j["srp"][kind][k] = n;
    return j;
}

void add_coverage(Json &sum, const Json &run) {
    if (!run.is_object()) return;
    for (const char *axis : {"state", "srp"}) {
        if (!run.contains(axis)) continue;
        for (const auto &[kind, m] : run[axis].items())
            for (const auto &[k, n] : m.items()) {
                // A cell not met before is created as null and counts as 0.
                Json &cell = sum[axis][kind][k];
                cell = (cell.is_number() ? cell.get<uint64_t>() : 0) + n.get<uint64_t>();
            }
    }
}

namespace {

uint64_t cell(const Json &sum, const char *axis, const std::string &kind, const char *k) {
    // Only pairs that occurred are in the matrix, and a const lookup must not name a missing key.
    if (!sum.contains(axis) || !sum[axis].contains(kind) || !sum[axis][kind].contains(k)) return 0;
    return sum[axis][kind][k].get<uint64_t>();
}

}  // namespace

std::string coverage_text(const Json &sum) {
    if (!sum.is_object() || !sum.contains("state")) return "";
    // Kinds in a fixed order, those that hit something.
    const char *kinds[] = {"loss", "corrupt", "duplicate", "cut", "send-fail", "answer-drop"};
    std::string s =
        fmt::format("  {:<20} {:>7} {:>7} {:>7} {:>7} {:>9} | {:>7} {:>7} {:>9} {:>8}\n",
                    "fault by link state", "NONE", "INIT", "TX_ONLY", "RX_ONLY", "CONNECTED",
                    "no SRP", "1st", "resending", "answered");
    for (const char *k : kinds) {
        if (!sum["state"].contains(k)) continue;
        s += fmt::format("    {:<18} {:>7} {:>7} {:>7} {:>7} {:>9} | {:>7} {:>7} {:>9} {:>8}\n", k,
                         cell(sum, "state", k, "NONE"), cell(sum, "state", k, "INIT"),
                         cell(sum, "state", k, "TX_ONLY"), cell(sum, "state", k, "RX_ONLY"),
                         cell(sum, "state", k, "CONNECTED"), cell(sum, "srp", k, "none"),
                         cell(sum, "srp", k, "first"), cell(sum, "srp", k, "resending"),
                         cell(sum, "srp", k, "answered"));
    }
    return s;
}

}  // namespace varize::sim
