// The host under a service manager and without one.  Under systemd
// (NOTIFY_SOCKET set) it tells readiness once its links start, reloads and
// stopping as they happen, and feeds the watchdog at half its interval.
// Without systemd, a configured user and group are taken once every socket
// is open: the host then runs with no capability at all.
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_impl.h"

namespace varize::live {

void Host::notify(const std::string &state) {
    if (notifying_) sd_notify(0, state.c_str());
}

void Host::start_notify() {
    notifying_ = std::getenv("NOTIFY_SOCKET") != nullptr;
    if (!notifying_) return;
    notify(
        fmt::format("READY=1\nSTATUS={} link(s) running\nMAINPID={}", ifaces_.size(), ::getpid()));
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec < 2000) return;
    uv_timer_init(loop_, &watchdog_);
    watchdog_.data = this;
    watchdog_on_ = true;
    // The loop itself feeds it: a loop that hangs is restarted.
    uv_timer_start(
        &watchdog_, [](uv_timer_t *h) { static_cast<Host *>(h->data)->notify("WATCHDOG=1"); },
        usec / 2000, usec / 2000);
}

void Host::stop_notify() {
    notify("STOPPING=1");
    if (!watchdog_on_) return;
    uv_timer_stop(&watchdog_);
    uv_close(reinterpret_cast<uv_handle_t *>(&watchdog_), nullptr);
    watchdog_on_ = false;
}

// setgroups, setgid, setuid in that order; with the user's uid no
// capability is left (no keep-caps), and none can be gained again.
bool Host::drop_privileges() {
    if (cfg_.user.empty()) return true;
    errno = 0;
    const passwd *pw = ::getpwnam(cfg_.user.c_str());
    if (!pw) {
        log("no user \"{}\" to run as: {}; not starting", cfg_.user,
            errno ? std::strerror(errno) : "unknown user");
        return false;
    }
    gid_t gid = pw->pw_gid;
    if (!cfg_.group.empty()) {
        const group *gr = ::getgrnam(cfg_.group.c_str());
        if (!gr) {
            log("no group \"{}\" to run as; not starting", cfg_.group);
            return false;
        }
        gid = gr->gr_gid;
    }
    const uid_t uid = pw->pw_uid;
    if (!control_path_.empty() && ::chown(control_path_.c_str(), uid, gid) != 0)
        log("control socket {}: chown: {}", control_path_, std::strerror(errno));
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        log("cannot run as user \"{}\": {}; not starting", cfg_.user, std::strerror(errno));
        return false;
    }
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (::setuid(0) == 0 && uid != 0) {  // must not work any more
        log("the user \"{}\" could take root back; not starting", cfg_.user);
        return false;
    }
    log("running as user \"{}\" (uid {}, gid {}) with no capability", cfg_.user, uid, gid);
    return true;
}

}  // namespace varize::live
