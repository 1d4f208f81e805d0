// Which fault events happen in a run: every one the seed draws, or only
// those named, as a shrunk run keeps them.  An event is named by its kind,
// where it happens and its number there among the draws that said yes:
// "loss:3.1#17" is the 17th loss drawn on link 3 in direction 1 (parent to
// satellite), "cut:2#1" the first cut of link 2, "send-fail:e4#2" the
// second failed send drawn at end 4.  A draw is made whether or not its
// event is kept, so leaving one out shifts no other stream.
#ifndef VARIZE_TOOLS_SIM_FAULT_PICK_H
#define VARIZE_TOOLS_SIM_FAULT_PICK_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace varize::sim {

struct FaultPick {
    bool only = false;           // false: every event happens
    std::set<std::string> keep;  // with only: the events that happen

    // "none" or names joined by commas, as --only-faults takes them.
    std::string text() const {
        if (keep.empty()) return "none";
        std::string s;
        for (const std::string &k : keep) s += (s.empty() ? "" : ",") + k;
        return s;
    }
    // Reads text(); false when a name is not one.
    bool read(const std::string &t) {
        only = true;
        keep.clear();
        if (t == "none") return true;
        size_t pos = 0;
        while (pos <= t.size()) {
            size_t comma = t.find(',', pos);
            std::string k =
                t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            if (k.find(':') == std::string::npos || k.find('#') == std::string::npos) return false;
            keep.insert(k);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        return true;
    }
};

// Numbers the events of each kind and place as they are drawn.
class FaultCounter {
public:
    // The name of the next event of this kind at this place.
    std::string next(const char *kind, const std::string &where) {
        std::string key = fmt::format("{}:{}", kind, where);
        return fmt::format("{}#{}", key, ++count_[key]);
    }

private:
    std::map<std::string, uint64_t> count_;
};

inline bool kept(const FaultPick &p, const std::string &name) {
    return !p.only || p.keep.count(name) != 0;
}

}  // namespace varize::sim

#endif
