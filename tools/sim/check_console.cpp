// Oracle 7: no "Err:" line that an injected failure or a corrupted packet
// does not explain.  A failed timer creation or start explains its timer
// messages, a failed allocation "Failed to allocate", a failed send its
// two lines; a call on a link whose add failed its "Unknown If(".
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
    explicit Console(const Context &cx) : Checker(7, cx), errors_(cx.cfg.links.size()) {}

    void on(const Event &ev, const ev::Console &x) override {
        if (x.text.rfind("Err:", 0) == 0) errors_[ev.end].push_back(x.text);
    }
    void closed(const Event &ev, const Call &c) override;

private:
    void explain(std::vector<std::string> &errors, const Call &c) const;
    std::vector<std::vector<std::string>> errors_;  // per end, of the call in progress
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

void Console::closed(const Event &ev, const Call &c) {
    std::vector<std::string> errors;
    errors.swap(errors_[ev.end]);
    // A link whose add failed (and was reported) has no SDP instance.
    const World &w = world();
    bool known = ev.link >= 0 && size_t(ev.link) < w.ends[ev.end].links.size();
    if (c.is_rx && known && !w.ends[ev.end].links[size_t(ev.link)].exists)
        take(errors, "Unknown If(");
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
