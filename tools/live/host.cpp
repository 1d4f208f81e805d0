// The live host: start, stop, and what it does with the library's
// callbacks.  One libuv loop runs everything on one thread: the library's
// timers (LoopClock), the links (links.cpp), the control socket
// (control_server.cpp), the signals and the host's output (output.h).
// Nothing thrown leaves a callback: each is guarded, and an exception is
// logged, counted (`show interfaces`) and survived.
#include "host.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <tuple>

#include "host_impl.h"
#include "render.h"
#include "shared/card_info.h"
#include "shared/framing.h"
#include "shared/link_state.h"
#include "shared/packet_header.h"
#include "varize_platform.h"

namespace varize::live {

// Runs the host from start to stop and turns the library's callbacks into sends, counters, log
// lines and SRP actions. run() starts the library, opens the control socket and the interfaces,
// and stays in the loop until shutdown() has closed the handles; summary() then releases the rest.
// The library's callbacks carry no Host pointer, so they go through the_host, which must be set
// before run() starts. An SRP request is not answered inside its callback: on_srp() leaves a flag
// that after_library() acts on.
Host *the_host = nullptr;

std::string hex(uint64_t v) { return fmt::format("0x{:x}", v); }

std::string time_text(const timeval &tv) {
    // An all-zero time stands for something that has not happened yet.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return "never";
    struct tm tm {};
    time_t sec = tv.tv_sec;
    localtime_r(&sec, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    // Microseconds are cut to milliseconds, not rounded, and padded to three digits: 7999 prints
    // as .007.
    return fmt::format("{}.{:03}", buf, tv.tv_usec / 1000);
}

timeval now_tv() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

namespace {

std::string text_of(const char *s) { return field_bytes(s, SDP_SERIAL_LEN); }

const char *kCallback = "a library callback";

int cb_sdp(sdp_info *a, sdp_info *b) {
    int r = 0;
    the_host->guard(kCallback, [&] { r = the_host->on_sdp(a, b); });
    return r;
}
int32_t cb_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    // Keeps this value if on_send() throws, so that the library sees a failed send and not a
    // success.
    int32_t r = -EIO;
    the_host->guard(kCallback, [&] { r = the_host->on_send(ifindex, pkt, len); });
    return r;
}
int32_t cb_srp(uint32_t ifindex, srp_msg *msg) {
    int32_t r = 0;
    the_host->guard(kCallback, [&] { r = the_host->on_srp(ifindex, msg); });
    return r;
}
int cb_srp_trace(uint32_t ifindex, srp_msg *msg) {
    int r = 0;
    the_host->guard(kCallback, [&] { r = the_host->on_srp_trace(ifindex, msg); });
    return r;
}
void cb_shell(void *, void *, const char *text) {
    the_host->guard(kCallback, [&] { the_host->on_shell(text); });
}

}  // namespace

// ------------------------------------------------------------ start and stop

int Host::run(const std::vector<std::string> &skipped) {
    loop_ = uv_default_loop();
    out_.capture_stdout();
    out_.attach(loop_);
    log("varize host \"{}\" starting ({} interface(s) configured, hello every {} ms, "
        "dead after {} x)",
        cfg_.name, cfg_.interfaces.size(), cfg_.interval_ms, cfg_.multiplier);
    for (const auto &s : skipped) log("{}", Shown{s});  // the parser's own safe words

    if (!raise_descriptor_limit(cfg_.interfaces.size()) || !start_library()) return summary(1);
    load_paths();
    if (!open_control()) return summary(1);
    if (!open_metrics()) {
        close_control();
        return summary(1);
    }
    ready_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    open_interfaces();
    if (ifaces_.empty()) {
        log("no interface could be started; stopping");
        close_control();
        return summary(1);
    }
    if (!drop_privileges()) {
        for (auto &i : ifaces_) remove_interface(*i);
        close_control();
        close_metrics();
        return summary(1);
    }
    start_links();
    log("control socket {}", control_path_);
    start_notify();
    uv_run(loop_, UV_RUN_DEFAULT);
    return summary(0);
}

bool Host::start_library() {
    ring_ = sat_debug_init(cfg_.ring_entries);
    sdp_state.dbg_log = ring_;
    platform_set_shell_sink(cb_shell, nullptr);
    apply_debug();
    // SDP and SRP share cb_send, so on_send() sees the packets of both and tells them apart by
    // type. srp_init is not tried when sdp_init has failed.
    if (sdp_init(&cfg_.local, cb_sdp, cb_send, nullptr) != 0 ||
        srp_init(cb_srp, cb_send, cb_srp_trace) != 0) {
        log("the library could not start (sdp_init or srp_init failed)");
        return false;
    }
    return true;
}

void Host::load_paths() {
    CardInfo card;
    std::string card_path = cfg_.card.empty() ? default_card_path() : cfg_.card;
    db_problem_ = load_card(card_path, card, db_, cfg_.module_no);
    db_built_ = db_problem_.empty();
    if (db_built_)
        log("path database of card {} ({}) built from {}", card.card, card.name, card.path);
    else log("no path database: {}", db_problem_);
}

void Host::open_interfaces() {
    for (const InterfaceConfig &ic : cfg_.interfaces) add_interface(ic);
}

// Opens the link and makes its instances; null (with a line) when it
// cannot, and the interface is left out.  Its hellos start with announce.
Iface *Host::add_interface(const InterfaceConfig &ic) {
    auto i = std::make_unique<Iface>();
    i->cfg = ic;
    bool ok = io_                              ? io_->open(*i)
              : ic.transport == Transport::udp ? open_udp(*i)
                                               : open_ethernet(*i);
    if (!ok) return nullptr;
    i->inst = sdp_if_add(ic.ifindex, nullptr);
    if (!i->inst) {
        log("{}: sdp_if_add({}) failed; interface left out", ic.name, hex(ic.ifindex));
        close_link(*i);
        return nullptr;
    }
    if (ic.role != SrpRole::none) {
        int r = srp_if_add(ic.ifindex, 0, ic.srp_period_ms);
        i->srp = r == 0;
        if (r != 0) log("{}: srp_if_add gave {}; SRP off on this interface", ic.name, r);
    }
    i->shown_state = i->inst->state;
    i->limit = rx_limit_for(ic, cfg_.interval_ms);
    index(*i);
    ifaces_.push_back(std::move(i));
    return ifaces_.back().get();
}

// Its line, its receive limit from now, and its hellos in the queue of
// staggered starts.
void Host::announce(Iface &i) {
    i.gate.reset(i.limit.packets_per_s, i.limit.burst, clock_->now_ms());
    log("{}: up ({}), ifindex {}, receive limit {}/s (burst {})", i.cfg.name,
        i.cfg.transport == Transport::udp
            ? "udp " + format_address(i.cfg.local) + " -> " + format_address(i.cfg.peer)
            : fmt::format("ethernet {} type {:04x} to {}", i.cfg.device, i.cfg.ethertype,
                          format_mac(i.cfg.destination.data())),
        hex(i.cfg.ifindex), i.limit.packets_per_s, i.limit.burst);
    waiting_.push_back(&i);
}

// Its instances deleted (no more hellos) and its socket closed; the
// record stays in ifaces_ until the caller lets it go.
void Host::remove_interface(Iface &i) {
    unindex(i);
    if (!i.inst) return;
    if (i.srp) srp_if_del(i.cfg.ifindex);
    sdp_if_update(i.cfg.ifindex, 0);
    sdp_if_delete(i.cfg.ifindex);
    i.inst = nullptr;
    close_link(i);
}

void Host::start_links() {
    sdp_change_timeout(cfg_.interval_ms, cfg_.multiplier);
    if (!clock_)
        clock_ = std::make_unique<LoopClock>(
            loop_, [this] { guard("a timer", [this] { after_library(); }); },
            [this] { guard("a timer", [this] { read_pending(); }); });
    for (auto &i : ifaces_) announce(*i);
    uv_timer_init(loop_, &stagger_);
    stagger_.data = this;
    start_staggered();

    start_signals();
    uv_timer_init(loop_, &housekeeping_);
    housekeeping_.data = this;
    uv_timer_start(&housekeeping_, on_housekeeping, 1000, 1000);
}

// SIGINT and SIGTERM stop the host, SIGHUP reloads its configuration;
// the others here are logged and ignored, so that none of them kills it
// by its default action.
namespace {
struct SignalUse {
    int signum;
    const char *name;
    bool stops;
};
constexpr SignalUse kSignals[] = {{SIGINT, "SIGINT", true},
                                  {SIGTERM, "SIGTERM", true},
                                  {SIGHUP, "SIGHUP", false},
                                  {SIGUSR1, "SIGUSR1", false},
                                  {SIGUSR2, "SIGUSR2", false}};
}  // namespace

void Host::start_signals() {
    static_assert(std::size(kSignals) == std::tuple_size_v<decltype(signals_)>);
    for (size_t k = 0; k < signals_.size(); ++k) {
        uv_signal_init(loop_, &signals_[k]);
        signals_[k].data = this;
        uv_signal_start(&signals_[k], on_signal, kSignals[k].signum);
    }
}

void Host::close_signals() {
    for (uv_signal_t &s : signals_)
        if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(&s)))
            uv_close(reinterpret_cast<uv_handle_t *>(&s), nullptr);
}

void Host::shutdown(int signum) {
    if (stopping_) return;
    stopping_ = true;
    // A reader that does not read must not hold the loop open: what it
    // has not taken by the end is dropped and counted (Output::close).
    out_.detach();
    log("signal {}: shutting down", signum);
    stop_notify();
    clock_->sync();
    uv_timer_stop(&stagger_);
    uv_close(reinterpret_cast<uv_handle_t *>(&stagger_), nullptr);
    for (auto &i : ifaces_) remove_interface(*i);
    clock_->close();
    close_control();
    close_metrics();
    close_signals();
    uv_timer_stop(&housekeeping_);
    uv_close(reinterpret_cast<uv_handle_t *>(&housekeeping_), nullptr);
    if (ready_fd_ >= 0) ::close(ready_fd_);
    ready_fd_ = -1;
}

// One descriptor per link, the control connections and a few of the
// loop's own: raised to what the configuration needs where the hard limit
// allows (or the host may raise that), else the host does not start.
bool Host::raise_descriptor_limit(size_t links) {
    const rlim_t need = rlim_t(links) + kMaxClients + 64;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= need) return true;
    rlimit want{need, std::max(need, lim.rlim_max)};
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) return true;
    want.rlim_max = lim.rlim_max;
    if (lim.rlim_max >= need && ::setrlimit(RLIMIT_NOFILE, &want) == 0) return true;
    log("the descriptor limit (RLIMIT_NOFILE) is {} and at most {}; {} link(s) need {}: raise it "
        "(ulimit -n, or LimitNOFILE= in a unit); not starting",
        lim.rlim_cur, lim.rlim_max, links, need);
    return false;
}

// The hellos of the links start spread over the first interval, so that
// a host with many links never sends them all in one millisecond.
void Host::start_staggered() {
    if (started_ == 0) {  // else a spread under way takes the new ones in
        uv_update_time(loop_);
        stagger_from_ = clock_->now_ms();
    }
    on_stagger(&stagger_);
    if (started_ < waiting_.size()) uv_timer_start(&stagger_, on_stagger, 1, 1);
}

void Host::on_stagger(uv_timer_t *h) {
    auto *self = static_cast<Host *>(h->data);
    self->guard("a timer", [&] {
        const uint64_t elapsed = self->clock_->now_ms() - self->stagger_from_;
        const uint64_t n = self->waiting_.size(), interval = self->cfg_.interval_ms;
        bool any = false;
        while (!self->stopping_ && self->started_ < n && self->started_ * interval / n <= elapsed) {
            Iface *i = self->waiting_[self->started_++];
            if (!i || !i->inst) continue;
            if (!any) self->clock_->sync();
            any = true;
            sdp_if_update(i->cfg.ifindex, 1);
        }
        if (any) self->after_library();
        if (self->started_ >= n) {
            uv_timer_stop(&self->stagger_);
            self->waiting_.clear();
            self->started_ = 0;
        }
    });
}

void Host::index(Iface &i) {
    by_index_[i.cfg.ifindex] = &i;
    by_name_[i.cfg.name] = &i;
    if (i.inst) by_peer_[&i.inst->peer] = &i;
}

void Host::unindex(Iface &i) {
    by_index_.erase(i.cfg.ifindex);
    by_name_.erase(i.cfg.name);
    if (i.inst) by_peer_.erase(&i.inst->peer);
    std::replace(waiting_.begin(), waiting_.end(), &i, static_cast<Iface *>(nullptr));
    std::replace(dirty_.begin(), dirty_.end(), &i, static_cast<Iface *>(nullptr));
}

// The loop has ended or never started: let go of everything.
int Host::summary(int status) {
    out_.detach();
    // After a failed start some handles may still be open. Those already closing are skipped.
    uv_walk(
        loop_,
        [](uv_handle_t *h, void *) {
            if (!uv_is_closing(h)) uv_close(h, nullptr);
        },
        nullptr);
    // Lets the pending close callbacks run; uv_loop_close() would otherwise report the loop as
    // busy.
    uv_run(loop_, UV_RUN_DEFAULT);
    uv_loop_close(loop_);
    platform_set_shell_sink(nullptr, nullptr);
    // Cleared before the ring is freed, so the library keeps no pointer to freed memory.
    sdp_state.dbg_log = nullptr;
    std::free(ring_);
    ring_ = nullptr;
    if (status == 0) log("stopped");
    out_.close();
    return status;
}

void Host::on_signal(uv_signal_t *h, int signum) {
    auto *self = static_cast<Host *>(h->data);
    self->guard("a signal", [&] {
        for (const SignalUse &u : kSignals) {
            if (u.signum != signum) continue;
            if (u.stops) self->shutdown(signum);
            else if (signum == SIGHUP) self->reload(u.name);
            else self->log("signal {} ({}): ignored", signum, u.name);
        }
    });
}

void Host::on_housekeeping(uv_timer_t *h) {
    auto *self = static_cast<Host *>(h->data);
    self->guard("housekeeping", [&] {
        self->check_control();
        for (auto &i : self->ifaces_) self->link_housekeeping(*i);
    });
}

void Host::internal_error(const char *where, const char *what) noexcept {
    // Counted before the log call, so the error shows in "show interfaces" even when logging
    // itself throws. Such a second exception is swallowed, since none may leave a noexcept
    // function.
    ++internal_errors_;
    try {
        log("internal error in {}: {}; carrying on", where, what);
    } catch (...) {}
}

// ------------------------------------------------------- library callbacks

int32_t Host::on_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    Iface *i = by_ifindex(ifindex);
    if (!i) return -ENODEV;
    touched(*i);  // the library moves the state after each send
    uint32_t type = packet_type(pkt, len);
    int err = io_ ? io_->send(*i, pkt, len) : send_socket(*i, pkt, len);
    if (err) {
        ++i->n.send_errors;
        if (err != i->send_errno) log("{}: send failed: {}", i->cfg.name, std::strerror(err));
        i->send_errno = err;
        return -err;
    }
    if (i->send_errno) log("{}: sending again", i->cfg.name);
    i->send_errno = 0;
    ++i->n.frames_out;
    if (type == SDP_PKT_TYPE_SRP_REQUEST) ++i->n.srp_requests_out;
    if (type == SDP_PKT_TYPE_SRP_RESPONSE) ++i->n.srp_responses_out;
    return 0;
}

// 0 or the errno of the send.
int Host::send_socket(Iface &i, const uint8_t *pkt, uint32_t len) {
    if (i.fd < 0) return ENOTCONN;
    if (i.cfg.transport == Transport::udp) {
        // A connected socket reports an earlier datagram's refusal on the
        // next send, which did not go out: send it once more.
        ssize_t n = ::send(i.fd, pkt, len, MSG_DONTWAIT);
        if (n < 0 && errno == ECONNREFUSED) n = ::send(i.fd, pkt, len, MSG_DONTWAIT);
        return n < 0 ? errno : 0;
    }
    std::vector<uint8_t> frame =
        ethernet_frame(i.cfg.destination, i.source, i.cfg.ethertype, pkt, len);
    return ::send(i.fd, frame.data(), frame.size(), MSG_DONTWAIT) < 0 ? errno : 0;
}

int Host::on_sdp(sdp_info *first, sdp_info *second) {
    // The dead timer: first is the lost peer.
    if (Iface *lost = by_peer(first); lost && lost->inst) {
        Iface &i = *lost;
        ++i.n.timeouts;
        i.peer_heard = false;
        i.gate.forget();  // whoever is heard next is the peer
        check_state(i);
        event("timeout", &i,
              log_text("{}: timeout: peer \"{}\" silent for the dead interval of {} ms (last "
                       "heard {})",
                       i.cfg.name, text_of(first->serial_17), i.inst->dead_interval,
                       time_text(i.last_rx)),
              {{"dead_interval_ms", i.inst->dead_interval}});
        if (i.requesting) {
            srp_stop_request(i.cfg.ifindex);
            i.requesting = false;
            event("srp_timed_out", &i,
                  log_text("{}: SRP request stopped unanswered: the link timed out", i.cfg.name));
        }
        return 0;
    }
    if (Iface *heard = by_peer(second); heard && heard->inst) {
        Iface &i = *heard;
        i.last_rx = now_tv();
        if (!i.peer_heard) {
            const std::string s17 = text_of(first->serial_17), s14 = text_of(first->serial_14);
            event("peer_heard", &i,
                  log_text("{}: peer \"{}\" / \"{}\" heard, hello every {} ms", i.cfg.name, s17,
                           s14, first->tx_interval),
                  {{"serial_17", escape_text(s17)}, {"serial_14", escape_text(s14)}});
        }
        i.peer_heard = true;
        note_identity(i, *first);
    }
    return 0;
}

// The serials a peer is known by: a change is logged and counted.
void Host::note_identity(Iface &i, const sdp_info &peer) {
    const std::string serials = "\"" + escape_text(text_of(peer.serial_17)) + "\" / \"" +
                                escape_text(text_of(peer.serial_14)) + "\"";
    if (i.peer_serials == serials) return;
    if (!i.peer_serials.empty()) {
        ++i.n.peer_changes;
        if (drop_log_allowed(i))
            event("peer_changed", &i,
                  log_text("{}: the peer's identity changed: {} -> {}", i.cfg.name,
                           Shown{i.peer_serials}, Shown{serials}),
                  {{"serial_17", escape_text(text_of(peer.serial_17))},
                   {"serial_14", escape_text(text_of(peer.serial_14))}});
    }
    i.peer_serials = serials;
}

int32_t Host::on_srp(uint32_t ifindex, srp_msg *msg) {
    Iface *i = by_ifindex(ifindex);
    if (!i) return 0;
    if (msg->type == SDP_PKT_TYPE_SRP_REQUEST) {
        ++i->n.srp_requests_in;
        // Answered once the receive path is done with the send buffer.
        if (i->cfg.role == SrpRole::answerer) {
            i->answer_due = true;
            touched(*i);
        }
    } else if (msg->type == SDP_PKT_TYPE_SRP_RESPONSE) {
        ++i->n.srp_responses_in;
        if (i->requesting) {
            srp_stop_request(ifindex);
            i->requesting = false;
            event("srp_answered", i,
                  log_text("{}: SRP response received; request stopped", i->cfg.name));
        }
    }
    return 0;
}

int Host::on_srp_trace(uint32_t ifindex, srp_msg *msg) {
    if (!cfg_.debug.srp) return 0;
    // An unknown interface is still traced, under its number in hex. The request data printed is
    // capped at SRP_DATA_MAX, whatever length the message gives.
    Iface *i = by_ifindex(ifindex);
    std::string name = i ? i->cfg.name : hex(ifindex);
    if (msg->type == SDP_PKT_TYPE_SRP_REQUEST)
        log("{}: srp request u64_2={} u32_1={} data \"{}\"", name, hex(msg->req.u64_2),
            msg->req.u32_1,
            std::string(reinterpret_cast<const char *>(msg->req.data),
                        std::min<uint32_t>(uint32_t{msg->req.data_len}, SRP_DATA_MAX)));
    else
        log("{}: srp response u32_6={} u32_7={} u32_8={} u8_13={}", name, msg->rsp.u32_6,
            msg->rsp.u32_7, msg->rsp.u32_8, msg->rsp.u8_13);
    return 0;
}

void Host::on_shell(const char *text) {
    if (capture_) *capture_ += escape_piece(text);
    else out_.write(text);
}

// After every batch of library work: log state changes and do what they
// call for.  Only the links the library touched are looked at; what is
// done here may touch them again, and they are looked at once more.
void Host::after_library() {
    while (!dirty_.empty()) {
        std::vector<Iface *> now;
        now.swap(dirty_);
        for (Iface *p : now) {
            if (!p) continue;
            Iface &i = *p;
            i.dirty = false;
            if (!i.inst) continue;
            check_state(i);
            if (!i.answer_due) continue;
            i.answer_due = false;
            int r = srp_send_response(&i.cfg.response, i.cfg.ifindex);
            if (r != 0) log("{}: srp_send_response gave {}", i.cfg.name, r);
        }
    }
}

void Host::touched(Iface &i) {
    if (i.dirty) return;
    i.dirty = true;
    dirty_.push_back(&i);
}

void Host::check_state(Iface &i) {
    if (!i.inst || i.inst->state == i.shown_state) return;
    event("state", &i,
          log_text("{}: link {} -> {}", i.cfg.name, state_name(i.shown_state),
                   state_name(i.inst->state)),
          {{"from", state_name(i.shown_state)}, {"to", state_name(i.inst->state)}});
    i.shown_state = i.inst->state;
    if (i.shown_state == SDP_STATE_CONNECTED && i.srp && i.cfg.role == SrpRole::requester &&
        !i.requesting) {
        int r = srp_start_request(i.cfg.ifindex, &i.cfg.request);
        i.requesting = r == 0;
        if (r != 0) log("{}: srp_start_request gave {}", i.cfg.name, r);
        else event("srp_started", &i, log_text("{}: SRP request started", i.cfg.name));
    }
}

// Runs at start and after each debug command. With packets on and sdp off, both library fields are
// set. The srp flag is not copied, because on_srp_trace() reads it directly.
void Host::apply_debug() {
    // The trace prints only while the informational messages are on.
    sdp_state.dbg_print = cfg_.debug.sdp || cfg_.debug.packets;
    sdp_state.dbg_pkt_dump = cfg_.debug.packets;
}

int run_host(const Config &config, const std::vector<std::string> &skipped) {
    // Writing to a socket whose reader has gone then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto host = std::make_unique<Host>(config);
        the_host = host.get();
        int r = host->run(skipped);
        the_host = nullptr;
        return r;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "varize run: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "varize run: internal error\n");
    }
    // Reached after an exception, when the Host has already been destroyed and the pointer would
    // be left dangling.
    the_host = nullptr;
    return 1;
}

}  // namespace varize::live
