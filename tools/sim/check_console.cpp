// Oracle 7: what the library writes on the console.  For an SDP packet the
// errors and warnings of its receipt are exactly the model's, in order,
// besides what an injected failure explains; elsewhere no "Err:" line
// that an injected failure (or, for an SRP packet, its corruption) does
// not explain.  A failed timer creation or start explains its timer
// messages, a failed allocation "Failed to allocate", a failed send its
// two lines.
#include <algorithm>

#include <fmt/format.h>

#include "sim/checkers.h"

namespace varize::sim {
namespace {

// Messages a fault explains, by ServiceFault.
const std::vector<std::vector<const char *>> kFaultMessages = {
    {"Failed to create timer", "Failed to Create timer", "Failed to create dead timer",
     "Failed to initialize SRP on interface"},
    {"Failed to start timer", "Failed to start the timer"},
    {"Failed to allocate the interface"},
};

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Takes one line containing part out of lines; false when there is none.
bool take(std::vector<std::string> &lines, const char *part) {
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (contains(*it, part)) {
            lines.erase(it);
            return true;
        }
    return false;
}

class Console final : public Checker {
public:
    explicit Console(const Context &cx)
        : Checker(7, cx), errors_(cx.cfg.links.size()), notices_(errors_.size()),
          due_(errors_.size()) {}

    void on(const Event &ev, const ev::Console &x) override {
        if (x.text.rfind("Err:", 0) == 0 || x.text.rfind("Warn:", 0) == 0)
            errors_[ev.end].push_back(x.text);
        else if (x.text.rfind(kTimedOut, 0) == 0)
            notices_[ev.end].push_back(x.text);
    }
    // A timeout writes its notice with the lost peer's time stamp.
    void on(const Event &ev, const ev::Timeout &) override {
        const World &w = world();
        if (ev.link < 0 || size_t(ev.link) >= w.ends[ev.end].links.size()) return;
        const WorldLink &l = w.ends[ev.end].links[size_t(ev.link)];
        uint32_t ifindex = cfg().local_if[ev.end][size_t(ev.link)];
        due_[ev.end].push_back(
            l.peer_known ? fmt::format("{} Sdp instance timed out. ifindex={:x}. last pkt received "
                                       "at {}. ",
                                       kTimedOut, ifindex,
                                       time_text(l.peer.timestamp.tv_sec, l.peer.timestamp.tv_usec))
                         : std::string());
    }
    void closed(const Event &ev, const Call &c) override;

private:
    void explain(std::vector<std::string> &errors, const Call &c) const;
    void compare(const Event &ev, std::vector<std::string> seen, const Call &c);
    void check_notices(const Event &ev);
    static constexpr const char *kTimedOut = "sdp_rx_timeout:";
    std::vector<std::vector<std::string>> errors_;  // per end, of the call in progress
    // Per end, in the call in progress: timeout notices written, and due
    // (empty: one whose time stamp the rules leave open).
    std::vector<std::vector<std::string>> notices_, due_;
};

void Console::explain(std::vector<std::string> &errors, const Call &c) const {
    for (ServiceFault f : c.faults) {
        size_t i = size_t(f);
        if (i >= kFaultMessages.size()) continue;
        for (int n = 0; n < 2; ++n) {
            bool any = false;
            for (const char *m : kFaultMessages[i]) any = any || take(errors, m);
            if (!any) break;
        }
    }
    for (uint32_t i = 0; i < c.failed_sdp_sends; ++i) {
        take(errors, "Failed to send Sdp packet");
        take(errors, "Failed to send the packet");
    }
    for (uint32_t i = 0; i < c.failed_srp_sends; ++i) take(errors, "Failed to send Srp Request");
}

// The lines of an SDP packet's receipt against the model's.
void Console::compare(const Event &ev, std::vector<std::string> seen, const Call &c) {
    explain(seen, c);
    const std::vector<std::string> &want = c.delivery.pred.lines;
    for (size_t i = 0; i < std::max(seen.size(), want.size()); ++i) {
        if (i < seen.size() && i < want.size() && seen[i] == want[i]) continue;
        if (i >= seen.size())
            flag(ev.t, fmt::format("end {} link {}: the library did not write \"{}\"", ev.end,
                                   ev.link, want[i]));
        else if (i >= want.size())
            flag(ev.t, fmt::format("end {} link {}: the library wrote \"{}\", which the rules "
                                   "do not",
                                   ev.end, ev.link, seen[i]));
        else
            flag(ev.t, fmt::format("end {} link {}: the library wrote \"{}\" where the rules "
                                   "write \"{}\"",
                                   ev.end, ev.link, seen[i], want[i]));
        return;
    }
}

// Each timeout of the call wrote its notice, and no notice came without one.
void Console::check_notices(const Event &ev) {
    std::vector<std::string> seen, due;
    seen.swap(notices_[ev.end]);
    due.swap(due_[ev.end]);
    for (size_t i = 0; i < std::max(seen.size(), due.size()); ++i) {
        if (i < seen.size() && i < due.size() && (due[i].empty() || seen[i] == due[i])) continue;
        flag(ev.t, i >= seen.size()
                       ? fmt::format("end {}: a timeout without its notice \"{}\"", ev.end, due[i])
                   : i >= due.size()
                       ? fmt::format("end {}: \"{}\" without a timeout", ev.end, seen[i])
                       : fmt::format("end {}: \"{}\" where the rules write \"{}\"", ev.end,
                                     seen[i], due[i]));
        return;
    }
}

void Console::closed(const Event &ev, const Call &c) {
    check_notices(ev);
    std::vector<std::string> lines;
    lines.swap(errors_[ev.end]);
    Verdict v = c.has_delivery ? c.delivery.pred.verdict : Verdict::either;
    if (c.has_delivery && (v == Verdict::accept || v == Verdict::refuse))
        return compare(ev, std::move(lines), c);
    std::vector<std::string> errors;
    for (std::string &l : lines)
        if (l.rfind("Err:", 0) == 0) errors.push_back(std::move(l));
    if (c.has_delivery && c.delivery.corrupted) {
        for (const std::string &line : errors)
            if (contains(line, "Invalid event"))
                flag(ev.t, fmt::format("end {}: a corrupted packet made \"{}\"", ev.end, line));
        return;
    }
    explain(errors, c);
    for (const std::string &line : errors)
        flag(ev.t, fmt::format("end {}: console line no injected fault explains: \"{}\"", ev.end,
                               line));
}

}  // namespace

std::unique_ptr<Checker> console_checker(const Context &cx) {
    return std::make_unique<Console>(cx);
}

}  // namespace varize::sim
