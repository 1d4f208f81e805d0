// Which links `show interfaces` shows: every link, or those the words
// name.  A word is a link's name, a pattern with * (any run of characters)
// or state=STATE; a link is shown when it matches a name or pattern (or
// none is given) and every state= word's state.  Names alone are found by
// key, so asking for one link of many costs one lookup.
#include <fnmatch.h>

#include "host_impl.h"
#include "render.h"
#include "shared/link_state.h"

namespace varize::live {

bool Host::select_interfaces(const std::vector<std::string> &words, std::vector<Iface *> &out,
                             std::string &why) {
    std::vector<std::string> names, patterns;
    std::vector<uint32_t> states;
    for (const std::string &w : words) {
        if (w.rfind("state=", 0) == 0) {
            uint32_t s = SDP_STATE_INIT;
            while (s <= SDP_STATE_CONNECTED && w.substr(6) != state_name(s)) ++s;
            if (s > SDP_STATE_CONNECTED) {
                why = "show interfaces: unknown state \"" + escape_text(w.substr(6)) +
                      "\" (INIT, TX_ONLY, RX_ONLY or CONNECTED)";
                return false;
            }
            states.push_back(s);
        } else if (w.find('*') != std::string::npos) {
            patterns.push_back(w);
        } else if (!by_name(w)) {
            why = "show interfaces: unknown interface \"" + escape_text(w) + "\"";
            return false;
        } else {
            names.push_back(w);
        }
    }
    auto wanted = [&](const Iface &i) {
        for (uint32_t s : states)
            if (i.inst->state != s) return false;
        return true;
    };
    if (patterns.empty() && !names.empty()) {
        for (const std::string &n : names) {
            Iface *i = by_name(n);
            if (i->inst && wanted(*i) && std::find(out.begin(), out.end(), i) == out.end())
                out.push_back(i);
        }
        return true;
    }
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        if (!i.inst || !wanted(i)) continue;
        bool named = names.empty() && patterns.empty();
        for (const std::string &n : names) named = named || n == i.cfg.name;
        for (const std::string &p : patterns)
            named = named || fnmatch(p.c_str(), i.cfg.name.c_str(), 0) == 0;
        if (named) out.push_back(&i);
    }
    return true;
}

}  // namespace varize::live
