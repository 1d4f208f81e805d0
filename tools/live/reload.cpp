// Reload (SIGHUP, `varize ctl reload`): the configuration file is read
// again and the difference applied.  A link whose keys are all alike runs
// on untouched (its state, its timers, its peer); one gone from the file
// is stopped, a new one started, a changed one stopped and started anew.
// A file that cannot be used, or that changes what a running host cannot
// take, is refused whole and the running configuration stays.
#include <set>
#include <unordered_map>

#include "host_impl.h"
#include "render.h"

namespace varize::live {

Reply Host::reload(const std::string &why) {
    auto refuse = [&](const std::string &what) {
        event("reload", nullptr,
              log_text("reload ({}): {}; the running configuration stays", why, what),
              {{"refused", true}});
        return Reply{false, "reload: " + what + "; the running configuration stays"};
    };
    if (stopping_) return Reply{false, "reload: the host is stopping"};
    notify("RELOADING=1");
    struct Ready {  // whatever the outcome, the service is ready again
        Host *h;
        ~Ready() { h->notify("READY=1"); }
    } ready{this};
    ParseResult parsed = load_config(cfg_.path);
    if (!parsed.config) return refuse(parsed.error);
    Config next = std::move(*parsed.config);
    if (const char *key = fixed_key_changed(cfg_, next))
        return refuse(cfg_.path + ": \"" + key + "\" cannot change while the host runs");
    if (!raise_descriptor_limit(next.interfaces.size()))
        return refuse("too many links for the descriptor limit");
    for (const std::string &s : parsed.skipped) log("reload: {}", s);

    clock_->sync();
    std::unordered_map<std::string, const InterfaceConfig *> wanted;
    for (const InterfaceConfig &ic : next.interfaces) wanted[ic.name] = &ic;
    size_t kept = 0, removed = 0, added = 0;
    std::set<std::string> changed;
    for (auto &ip : ifaces_) {
        auto it = wanted.find(ip->cfg.name);
        if (it != wanted.end() && same_interface(ip->cfg, *it->second)) {
            ++kept;
            continue;
        }
        if (it == wanted.end()) ++removed;
        else changed.insert(ip->cfg.name);
        log("{}: {} by the reload", ip->cfg.name, it == wanted.end() ? "removed" : "changed");
        remove_interface(*ip);
    }
    ifaces_.erase(
        std::remove_if(ifaces_.begin(), ifaces_.end(), [](const auto &p) { return !p->inst; }),
        ifaces_.end());

    const bool timing = next.interval_ms != cfg_.interval_ms || next.multiplier != cfg_.multiplier;
    const std::string path = cfg_.path;
    cfg_ = std::move(next);
    cfg_.path = path;
    if (timing) sdp_change_timeout(cfg_.interval_ms, cfg_.multiplier);
    apply_debug();
    for (const InterfaceConfig &ic : cfg_.interfaces) {
        if (by_name(ic.name)) continue;
        Iface *i = add_interface(ic);
        if (!i) continue;
        announce(*i);
        added += changed.count(ic.name) == 0;
    }
    start_staggered();
    after_library();
    const std::string line = fmt::format(
        "reload ({}): {} unchanged, {} added, {} removed, {} changed{}", why, kept, added, removed,
        changed.size(), timing ? "; the hello timing of every link changed" : "");
    event(
        "reload", nullptr, escape_text(line),
        {{"unchanged", kept}, {"added", added}, {"removed", removed}, {"changed", changed.size()}});
    return Reply{true, line + "\n"};
}

}  // namespace varize::live
