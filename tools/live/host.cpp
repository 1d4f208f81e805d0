// The live host.  One libuv loop runs everything on one thread: the
// library's timers (LoopClock), the links (UDP sockets or AF_PACKET
// sockets), the control socket and the signals.
#include "host.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <uv.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "card_info.h"
#include "control_path.h"
#include "framing.h"
#include "loop_clock.h"
#include "link_state.h"
#include "packet_header.h"
#include "varize.h"
#include "varize_platform.h"

namespace varize::live {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxFrame = 65536;
constexpr size_t kMaxRequest = 4096;


const char *role_name(SrpRole r) {
    switch (r) {
    case SrpRole::requester: return "requester";
    case SrpRole::answerer: return "answerer";
    default: return "none";
    }
}

std::string hex(uint64_t v) { return fmt::format("0x{:x}", v); }
std::string text_of(const char *s, size_t max) { return std::string(s, strnlen(s, max)); }

std::string time_text(const timeval &tv) {
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return "never";
    struct tm tm{};
    time_t sec = tv.tv_sec;
    localtime_r(&sec, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return fmt::format("{}.{:03}", buf, tv.tv_usec / 1000);
}

timeval now_tv() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

// Every line the host writes starts with the time of day.
template <typename... Args>
void log(fmt::format_string<Args...> f, Args &&...args) {
    std::string line = time_text(now_tv()) + " " + fmt::format(f, std::forward<Args>(args)...);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Counters {
    uint64_t frames_in = 0;       // frames handed up by the transport
    uint64_t frames_short = 0;    // shorter than a header or the header's length: dropped
    uint64_t frames_refused = 0;  // the library's receive path refused them
    uint64_t frames_foreign = 0;  // not from the configured peer / destination: dropped
    uint64_t frames_out = 0;
    uint64_t send_errors = 0;
    uint64_t timeouts = 0;
    uint64_t srp_requests_in = 0;
    uint64_t srp_responses_in = 0;
    uint64_t srp_requests_out = 0;
    uint64_t srp_responses_out = 0;
};

struct Iface {
    InterfaceConfig cfg;
    sdp_inst *inst = nullptr;
    bool srp = false;  // an SRP instance exists
    uint32_t shown_state = SDP_STATE_NONE;
    Counters n;
    timeval last_rx{};
    bool peer_heard = false;
    bool requesting = false;
    bool answer_due = false;
    int send_errno = 0;  // last send failure, to log only changes
    // transports
    std::unique_ptr<uv_udp_t> udp;
    std::unique_ptr<uv_poll_t> poll;
    int fd = -1;
    std::array<uint8_t, 6> source{};
};

struct Client {
    uv_pipe_t pipe{};
    std::string in;
    std::string out;
    uv_write_t write{};
    bool answered = false;
};

class Host {
public:
    explicit Host(const Config &c) : cfg_(c) {}
    int run(const std::vector<std::string> &skipped);

    // library callbacks
    int on_sdp(sdp_info *first, sdp_info *second);
    int32_t on_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len);
    int32_t on_srp(uint32_t ifindex, srp_msg *msg);
    int on_srp_trace(uint32_t ifindex, srp_msg *msg);
    void on_shell(const char *text);

private:
    Iface *by_ifindex(uint32_t ifindex) {
        for (auto &i : ifaces_)
            if (i->cfg.ifindex == ifindex) return i.get();
        return nullptr;
    }
    Iface *by_name(const std::string &name) {
        for (auto &i : ifaces_)
            if (i->cfg.name == name) return i.get();
        return nullptr;
    }

    bool open_udp(Iface &i);
    bool open_ethernet(Iface &i);
    bool open_control();
    void apply_debug();
    void packet_in(Iface &i, const uint8_t *data, size_t n);
    void after_library();
    void check_states();
    void shutdown(int signum);

    Reply command(const std::vector<std::string> &words);
    Reply show_interfaces(bool json);
    Reply show_peer(const std::string &name, bool json);
    Reply show_srp(bool json);
    Reply show_paths(bool json);
    Reply show_log(bool json);
    Reply set_debug(const std::string &what, const std::string &value);

    static void on_udp_alloc(uv_handle_t *, size_t, uv_buf_t *buf);
    static void on_udp_recv(uv_udp_t *h, ssize_t n, const uv_buf_t *buf, const sockaddr *addr, unsigned);
    static void on_raw_readable(uv_poll_t *h, int status, int events);
    static void on_connection(uv_stream_t *server, int status);
    static void on_client_alloc(uv_handle_t *, size_t, uv_buf_t *buf);
    static void on_client_read(uv_stream_t *s, ssize_t n, const uv_buf_t *buf);
    static void on_client_written(uv_write_t *w, int status);
    static void on_client_closed(uv_handle_t *h);
    static void on_signal(uv_signal_t *h, int signum);
    void answer(Client *c, const Reply &r);

    Config cfg_;
    uv_loop_t *loop_ = nullptr;
    std::unique_ptr<LoopClock> clock_;
    std::vector<std::unique_ptr<Iface>> ifaces_;
    uv_pipe_t control_{};
    bool control_open_ = false;
    std::string control_path_;
    uv_signal_t sigint_{}, sigterm_{};
    bool stopping_ = false;
    sat_debug_ring *ring_ = nullptr;
    std::string *capture_ = nullptr;  // shell text goes here while set
    satpath_db db_{};                 // refers into itself: the Host never moves
    bool db_built_ = false;
    std::string db_problem_;
};

Host *the_host = nullptr;
uint8_t frame_buf[kMaxFrame];
uint8_t packet_buf[kMaxFrame];

int cb_sdp(sdp_info *a, sdp_info *b) { return the_host->on_sdp(a, b); }
int32_t cb_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    return the_host->on_send(ifindex, pkt, len);
}
int32_t cb_srp(uint32_t ifindex, srp_msg *msg) { return the_host->on_srp(ifindex, msg); }
int cb_srp_trace(uint32_t ifindex, srp_msg *msg) { return the_host->on_srp_trace(ifindex, msg); }
void cb_shell(void *, void *, const char *text) { the_host->on_shell(text); }

// ------------------------------------------------------------ start and stop

int Host::run(const std::vector<std::string> &skipped) {
    loop_ = uv_default_loop();
    log("varize host \"{}\" starting ({} interface(s) configured, hello every {} ms, dead after {} x)",
        cfg_.name, cfg_.interfaces.size(), cfg_.interval_ms, cfg_.multiplier);
    for (const auto &s : skipped) log("{}", s);

    ring_ = sat_debug_init(cfg_.ring_entries);
    sdp_state.dbg_log = ring_;
    platform_set_shell_sink(cb_shell, nullptr);
    apply_debug();

    CardInfo card;
    std::string card_path = cfg_.card.empty() ? default_card_path() : cfg_.card;
    db_problem_ = load_card(card_path, card);
    if (db_problem_.empty()) {
        int r = satpath_build_db(&db_, cfg_.module_no, card.card);
        db_built_ = r == 0;
        if (!db_built_) db_problem_ = fmt::format("satpath_build_db gave {}", r);
    }
    if (db_built_) log("path database of card {} ({}) built from {}", card.card, card.name, card_path);
    else log("no path database: {}", db_problem_);

    if (sdp_init(&cfg_.local, cb_sdp, cb_send, nullptr) != 0 ||
        srp_init(cb_srp, cb_send, cb_srp_trace) != 0) {
        log("the library could not start (sdp_init or srp_init failed)");
        return 1;
    }
    if (!open_control()) return 1;

    for (const InterfaceConfig &ic : cfg_.interfaces) {
        auto i = std::make_unique<Iface>();
        i->cfg = ic;
        bool ok = ic.transport == Transport::udp ? open_udp(*i) : open_ethernet(*i);
        if (!ok) continue;
        i->inst = sdp_if_add(ic.ifindex, nullptr);
        if (!i->inst) {
            log("{}: sdp_if_add({}) failed; interface left out", ic.name, hex(ic.ifindex));
            continue;
        }
        if (ic.role != SrpRole::none) {
            int r = srp_if_add(ic.ifindex, 0, ic.srp_period_ms);
            i->srp = r == 0;
            if (r != 0) log("{}: srp_if_add gave {}; SRP off on this interface", ic.name, r);
        }
        i->shown_state = i->inst->state;
        ifaces_.push_back(std::move(i));
    }
    if (ifaces_.empty()) {
        log("no interface could be started; stopping");
        uv_close(reinterpret_cast<uv_handle_t *>(&control_), nullptr);
        ::unlink(control_path_.c_str());
        uv_run(loop_, UV_RUN_DEFAULT);
        return 1;
    }
    sdp_change_timeout(cfg_.interval_ms, cfg_.multiplier);

    clock_ = std::make_unique<LoopClock>(loop_, [this] { after_library(); });
    for (auto &i : ifaces_) {
        log("{}: up ({}), ifindex {}", i->cfg.name,
            i->cfg.transport == Transport::udp
                ? "udp " + format_address(i->cfg.local) + " -> " + format_address(i->cfg.peer)
                : fmt::format("ethernet {} type {:04x} to {}", i->cfg.device, i->cfg.ethertype,
                              format_mac(i->cfg.destination.data())),
            hex(i->cfg.ifindex));
        sdp_if_update(i->cfg.ifindex, 1);
    }
    after_library();

    uv_signal_init(loop_, &sigint_);
    uv_signal_init(loop_, &sigterm_);
    sigint_.data = sigterm_.data = this;
    uv_signal_start(&sigint_, on_signal, SIGINT);
    uv_signal_start(&sigterm_, on_signal, SIGTERM);
    log("control socket {}", control_path_);

    uv_run(loop_, UV_RUN_DEFAULT);
    uv_loop_close(loop_);
    platform_set_shell_sink(nullptr, nullptr);
    sdp_state.dbg_log = nullptr;
    std::free(ring_);
    log("stopped");
    return 0;
}

void Host::shutdown(int signum) {
    if (stopping_) return;
    stopping_ = true;
    log("signal {}: shutting down", signum);
    clock_->sync();
    for (auto &i : ifaces_) {
        if (i->srp) srp_if_del(i->cfg.ifindex);
        sdp_if_update(i->cfg.ifindex, 0);
        sdp_if_delete(i->cfg.ifindex);
        i->inst = nullptr;
        if (i->udp) uv_close(reinterpret_cast<uv_handle_t *>(i->udp.get()), nullptr);
        if (i->poll) {
            uv_poll_stop(i->poll.get());
            uv_close(reinterpret_cast<uv_handle_t *>(i->poll.get()), nullptr);
        }
    }
    clock_->close();
    if (control_open_) {
        uv_close(reinterpret_cast<uv_handle_t *>(&control_), nullptr);
        ::unlink(control_path_.c_str());
        control_open_ = false;
    }
    uv_close(reinterpret_cast<uv_handle_t *>(&sigint_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t *>(&sigterm_), nullptr);
    // Clients still connected are closed by the walk below.
    uv_walk(
        loop_,
        [](uv_handle_t *h, void *) {
            if (!uv_is_closing(h)) uv_close(h, h->type == UV_NAMED_PIPE ? on_client_closed : nullptr);
        },
        nullptr);
}

void Host::on_signal(uv_signal_t *h, int signum) { static_cast<Host *>(h->data)->shutdown(signum); }

// ---------------------------------------------------------------- transports

bool Host::open_udp(Iface &i) {
    i.udp = std::make_unique<uv_udp_t>();
    uv_udp_init(loop_, i.udp.get());
    i.udp->data = &i;
    int r = uv_udp_bind(i.udp.get(), reinterpret_cast<const sockaddr *>(&i.cfg.local), 0);
    if (r == 0) r = uv_udp_recv_start(i.udp.get(), on_udp_alloc, on_udp_recv);
    if (r != 0) {
        log("{}: cannot use udp {}: {}; interface left out", i.cfg.name, format_address(i.cfg.local),
            uv_strerror(r));
        uv_close(reinterpret_cast<uv_handle_t *>(i.udp.release()),
                 [](uv_handle_t *h) { delete reinterpret_cast<uv_udp_t *>(h); });
        return false;
    }
    return true;
}

bool Host::open_ethernet(Iface &i) {
    auto fail = [&](const char *what) {
        log("{}: cannot use ethernet device {}: {}: {}; interface left out", i.cfg.name, i.cfg.device,
            what, std::strerror(errno));
        if (i.fd >= 0) ::close(i.fd);
        i.fd = -1;
        return false;
    };
    i.fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(i.cfg.ethertype));
    if (i.fd < 0) return fail("socket");
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(i.cfg.ethertype);
    sll.sll_ifindex = int(i.cfg.ifindex);
    if (::bind(i.fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) return fail("bind");
    if (i.cfg.destination[0] & 1) {  // a group address: ask the device to hand it up
        packet_mreq mr{};
        mr.mr_ifindex = int(i.cfg.ifindex);
        mr.mr_type = PACKET_MR_MULTICAST;
        mr.mr_alen = 6;
        std::memcpy(mr.mr_address, i.cfg.destination.data(), 6);
        if (::setsockopt(i.fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0)
            return fail("multicast membership");
    }
    i.source = interface_address(i.cfg.ifindex);
    i.poll = std::make_unique<uv_poll_t>();
    uv_poll_init(loop_, i.poll.get(), i.fd);
    i.poll->data = &i;
    uv_poll_start(i.poll.get(), UV_READABLE, on_raw_readable);
    return true;
}

void Host::on_udp_alloc(uv_handle_t *, size_t, uv_buf_t *buf) {
    *buf = uv_buf_init(reinterpret_cast<char *>(frame_buf), sizeof frame_buf);
}

bool same_peer(const sockaddr *a, const sockaddr_storage &b) {
    if (a->sa_family != b.ss_family) return false;
    if (a->sa_family == AF_INET) {
        const auto *x = reinterpret_cast<const sockaddr_in *>(a);
        const auto *y = reinterpret_cast<const sockaddr_in *>(&b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const auto *x = reinterpret_cast<const sockaddr_in6 *>(a);
    const auto *y = reinterpret_cast<const sockaddr_in6 *>(&b);
    return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
}

void Host::on_udp_recv(uv_udp_t *h, ssize_t n, const uv_buf_t *buf, const sockaddr *addr, unsigned) {
    auto *i = static_cast<Iface *>(h->data);
    if (n < 0) {
        log("{}: receive failed: {}", i->cfg.name, uv_strerror(int(n)));
        return;
    }
    if (!addr) return;  // nothing more to read
    if (!same_peer(addr, i->cfg.peer)) {
        ++i->n.frames_foreign;
        return;
    }
    the_host->packet_in(*i, reinterpret_cast<const uint8_t *>(buf->base), size_t(n));
}

void Host::on_raw_readable(uv_poll_t *h, int status, int) {
    auto *i = static_cast<Iface *>(h->data);
    if (status < 0) {
        log("{}: poll failed: {}", i->cfg.name, uv_strerror(status));
        return;
    }
    for (;;) {
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(i->fd, frame_buf, sizeof frame_buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                log("{}: receive failed: {}", i->cfg.name, std::strerror(errno));
            if (errno != EINTR) return;
            continue;
        }
        if (from.sll_pkttype == PACKET_OUTGOING) continue;  // our own frames
        if (size_t(n) < kEthHeader || std::memcmp(frame_buf, i->cfg.destination.data(), 6) != 0) {
            ++i->n.frames_foreign;
            continue;
        }
        the_host->packet_in(*i, frame_buf + kEthHeader, size_t(n) - kEthHeader);
        if (!i->inst) return;  // shut down meanwhile
    }
}

// A frame reaches the library only when it holds its whole header and as
// many bytes as the header's length says.
void Host::packet_in(Iface &i, const uint8_t *data, size_t n) {
    if (stopping_ || !i.inst) return;
    ++i.n.frames_in;
    size_t need = n >= SDP_HDR_LEN ? std::max<size_t>(packet_length(data), SDP_HDR_LEN) : SDP_HDR_LEN;
    if (n < need) {
        ++i.n.frames_short;
        log("{}: dropped a {}-byte frame: shorter than {} ({} dropped so far)", i.cfg.name, n,
            n < SDP_HDR_LEN ? std::string("a packet header") : fmt::format("its header's length {}", need),
            i.n.frames_short);
        return;
    }
    std::memcpy(packet_buf, data, n);
    clock_->sync();
    int r = sdp_rx_pkt(packet_buf, i.cfg.ifindex);
    if (r != 0) ++i.n.frames_refused;
    after_library();
}

int32_t Host::on_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    Iface *i = by_ifindex(ifindex);
    if (!i) return -ENODEV;
    uint32_t type = packet_type(pkt, len);
    int err = 0;
    if (i->udp) {
        uv_buf_t b = uv_buf_init(const_cast<char *>(reinterpret_cast<const char *>(pkt)), len);
        int r = uv_udp_try_send(i->udp.get(), &b, 1, reinterpret_cast<const sockaddr *>(&i->cfg.peer));
        if (r < 0) err = -r;
    } else if (i->fd >= 0) {
        std::vector<uint8_t> frame = ethernet_frame(i->cfg.destination, i->source, i->cfg.ethertype, pkt, len);
        if (::send(i->fd, frame.data(), frame.size(), 0) < 0) err = errno;
    } else {
        err = ENOTCONN;
    }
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

// ------------------------------------------------------- library callbacks

int Host::on_sdp(sdp_info *first, sdp_info *second) {
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        if (!i.inst) continue;
        if (first == &i.inst->peer) {  // the dead timer: first is the lost peer
            ++i.n.timeouts;
            i.peer_heard = false;
            check_states();
            log("{}: timeout: peer \"{}\" silent for the dead interval of {} ms (last heard {})", i.cfg.name,
                text_of(first->serial_17, SDP_SERIAL_LEN), i.inst->dead_interval, time_text(i.last_rx));
            if (i.requesting) {
                srp_stop_request(i.cfg.ifindex);
                i.requesting = false;
            }
            return 0;
        }
        if (second == &i.inst->peer) {
            i.last_rx = now_tv();
            if (!i.peer_heard)
                log("{}: peer \"{}\" / \"{}\" heard, hello every {} ms", i.cfg.name,
                    text_of(first->serial_17, SDP_SERIAL_LEN), text_of(first->serial_14, SDP_SERIAL_LEN),
                    first->tx_interval);
            i.peer_heard = true;
            return 0;
        }
    }
    return 0;
}

int32_t Host::on_srp(uint32_t ifindex, srp_msg *msg) {
    Iface *i = by_ifindex(ifindex);
    if (!i) return 0;
    if (msg->type == SDP_PKT_TYPE_SRP_REQUEST) {
        ++i->n.srp_requests_in;
        // Answered once the receive path is done with the send buffer.
        if (i->cfg.role == SrpRole::answerer) i->answer_due = true;
    } else if (msg->type == SDP_PKT_TYPE_SRP_RESPONSE) {
        ++i->n.srp_responses_in;
        if (i->requesting) {
            srp_stop_request(ifindex);
            i->requesting = false;
            log("{}: SRP response received; request stopped", i->cfg.name);
        }
    }
    return 0;
}

int Host::on_srp_trace(uint32_t ifindex, srp_msg *msg) {
    if (!cfg_.debug.srp) return 0;
    Iface *i = by_ifindex(ifindex);
    std::string name = i ? i->cfg.name : hex(ifindex);
    if (msg->type == SDP_PKT_TYPE_SRP_REQUEST)
        log("{}: srp request u64_2={} u32_1={} data \"{}\"", name, hex(msg->req.u64_2), msg->req.u32_1,
            std::string(reinterpret_cast<const char *>(msg->req.data),
                        std::min<uint32_t>(uint32_t{msg->req.data_len}, SRP_DATA_MAX)));
    else
        log("{}: srp response u32_6={} u32_7={} u32_8={} u8_13={}", name, msg->rsp.u32_6, msg->rsp.u32_7,
            msg->rsp.u32_8, msg->rsp.u8_13);
    return 0;
}

void Host::on_shell(const char *text) {
    if (capture_) *capture_ += text;
    else std::fputs(text, stdout);
}

// After every batch of library work: log state changes and do what they
// call for.
void Host::after_library() {
    check_states();
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        if (!i.inst || !i.answer_due) continue;
        i.answer_due = false;
        int r = srp_send_response(&i.cfg.response, i.cfg.ifindex);
        if (r != 0) log("{}: srp_send_response gave {}", i.cfg.name, r);
    }
}

void Host::check_states() {
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        if (!i.inst || i.inst->state == i.shown_state) continue;
        log("{}: link {} -> {}", i.cfg.name, state_name(i.shown_state), state_name(i.inst->state));
        i.shown_state = i.inst->state;
        if (i.shown_state == SDP_STATE_CONNECTED && i.srp && i.cfg.role == SrpRole::requester &&
            !i.requesting) {
            int r = srp_start_request(i.cfg.ifindex, &i.cfg.request);
            i.requesting = r == 0;
            if (r != 0) log("{}: srp_start_request gave {}", i.cfg.name, r);
        }
    }
}

void Host::apply_debug() {
    // The trace prints only while the informational messages are on.
    sdp_state.dbg_print = cfg_.debug.sdp || cfg_.debug.packets;
    sdp_state.dbg_pkt_dump = cfg_.debug.packets;
}

// ----------------------------------------------------------- control socket

bool Host::open_control() {
    control_path_ = cfg_.control_socket.empty() ? default_control_path(cfg_.name) : cfg_.control_socket;
    std::string problem = check_control_path_length(control_path_);
    if (problem.empty()) problem = check_control_dir(control_path_, cfg_.control_socket.empty());
    if (!problem.empty()) {
        log("{}", problem);
        return false;
    }
    struct stat st{};
    if (::lstat(control_path_.c_str(), &st) == 0) {
        // A socket left by a host that died is replaced; a live one is not.
        int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control_path_.c_str());
        bool alive = S_ISSOCK(st.st_mode) &&
                     ::connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(probe);
        if (alive || !S_ISSOCK(st.st_mode)) {
            log("control socket {}: {}", control_path_,
                alive ? "another host is running there" : "the path exists and is not a socket");
            return false;
        }
        ::unlink(control_path_.c_str());
    }
    uv_pipe_init(loop_, &control_, 0);
    control_.data = this;
    mode_t old = ::umask(0177);
    int r = uv_pipe_bind(&control_, control_path_.c_str());
    ::umask(old);
    if (r == 0 && ::chmod(control_path_.c_str(), 0600) != 0) r = -errno;
    if (r == 0) r = uv_listen(reinterpret_cast<uv_stream_t *>(&control_), 8, on_connection);
    if (r != 0) {
        log("control socket {}: {}", control_path_, uv_strerror(r));
        uv_close(reinterpret_cast<uv_handle_t *>(&control_), nullptr);
        uv_run(loop_, UV_RUN_NOWAIT);
        return false;
    }
    control_open_ = true;
    return true;
}

void Host::on_connection(uv_stream_t *server, int status) {
    if (status < 0) return;
    auto *c = new Client;
    uv_pipe_init(server->loop, &c->pipe, 0);
    c->pipe.data = c;
    if (uv_accept(server, reinterpret_cast<uv_stream_t *>(&c->pipe)) != 0) {
        uv_close(reinterpret_cast<uv_handle_t *>(&c->pipe), on_client_closed);
        return;
    }
    uv_read_start(reinterpret_cast<uv_stream_t *>(&c->pipe), on_client_alloc, on_client_read);
}

void Host::on_client_alloc(uv_handle_t *, size_t, uv_buf_t *buf) {
    static char in[4096];
    *buf = uv_buf_init(in, sizeof in);
}

void Host::on_client_read(uv_stream_t *s, ssize_t n, const uv_buf_t *buf) {
    auto *c = static_cast<Client *>(s->data);
    if (c->answered) return;
    if (n < 0) {
        uv_close(reinterpret_cast<uv_handle_t *>(s), on_client_closed);
        return;
    }
    c->in.append(buf->base, size_t(n));
    size_t nl = c->in.find('\n');
    if (nl == std::string::npos) {
        if (c->in.size() > kMaxRequest) the_host->answer(c, Reply{false, "request too long"});
        return;
    }
    Json req = Json::parse(c->in.substr(0, nl), nullptr, false);
    std::vector<std::string> words;
    bool good = req.is_object() && req.contains("args") && req["args"].is_array();
    if (good)
        for (const auto &w : req["args"]) {
            if (!w.is_string()) good = false;
            else words.push_back(w.get<std::string>());
        }
    if (!good) the_host->answer(c, Reply{false, "malformed request: expected {\"args\": [\"word\", ...]}"});
    else the_host->answer(c, the_host->command(words));
}

void Host::answer(Client *c, const Reply &r) {
    c->answered = true;
    uv_read_stop(reinterpret_cast<uv_stream_t *>(&c->pipe));
    c->out = Json{{"ok", r.ok}, {"output", r.output}}.dump() + "\n";
    uv_buf_t b = uv_buf_init(c->out.data(), unsigned(c->out.size()));
    c->write.data = c;
    if (uv_write(&c->write, reinterpret_cast<uv_stream_t *>(&c->pipe), &b, 1, on_client_written) != 0)
        uv_close(reinterpret_cast<uv_handle_t *>(&c->pipe), on_client_closed);
}

void Host::on_client_written(uv_write_t *w, int) {
    auto *c = static_cast<Client *>(w->data);
    if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(&c->pipe)))
        uv_close(reinterpret_cast<uv_handle_t *>(&c->pipe), on_client_closed);
}

void Host::on_client_closed(uv_handle_t *h) {
    if (h == reinterpret_cast<uv_handle_t *>(&the_host->control_)) return;
    delete static_cast<Client *>(h->data);
}

// ------------------------------------------------------------ the commands

const char *kUsage =
    "commands: show interfaces | show peer IF | show srp | show paths | show log"
    " | debug sdp|srp|packets on|off; add --json for JSON";

Reply Host::command(const std::vector<std::string> &all) {
    std::vector<std::string> w;
    bool json = false;
    for (const auto &x : all) {
        if (x == "--json") json = true;
        else w.push_back(x);
    }
    std::string said;
    for (const auto &x : all) said += (said.empty() ? "" : " ") + x;
    clock_->sync();
    after_library();
    Reply r;
    if (w.size() == 2 && w[0] == "show" && w[1] == "interfaces") r = show_interfaces(json);
    else if (w.size() == 3 && w[0] == "show" && w[1] == "peer") r = show_peer(w[2], json);
    else if (w.size() == 2 && w[0] == "show" && w[1] == "srp") r = show_srp(json);
    else if (w.size() == 2 && w[0] == "show" && w[1] == "paths") r = show_paths(json);
    else if (w.size() == 2 && w[0] == "show" && w[1] == "log") r = show_log(json);
    else if (w.size() == 3 && w[0] == "debug") r = set_debug(w[1], w[2]);
    else r = Reply{false, "unknown command \"" + said + "\"; " + kUsage};
    if (!r.ok) log("control: \"{}\" refused: {}", said, r.output);
    return r;
}

Json peer_json(const sdp_info &p) {
    return Json{{"serial_17", text_of(p.serial_17, SDP_SERIAL_LEN)},
                {"serial_14", text_of(p.serial_14, SDP_SERIAL_LEN)},
                {"serial_11", text_of(p.serial_11, SDP_SERIAL_LEN)},
                {"serial_12", text_of(p.serial_12, SDP_SERIAL_LEN)},
                {"serial_13", text_of(p.serial_13, SDP_SERIAL_LEN)},
                {"serial_15", text_of(p.serial_15, SDP_SERIAL_LEN)},
                {"serial_16", text_of(p.serial_16, SDP_SERIAL_LEN)},
                {"tx_interval", p.tx_interval},
                {"u64_4", p.u64_4},
                {"u32_1", p.u32_1},
                {"u32_2", p.u32_2},
                {"u32_3", p.u32_3},
                {"u32_5", p.u32_5},
                {"u32_7", p.u32_7},
                {"u32_8", p.u32_8},
                {"u32_9", p.u32_9},
                {"u32_10", p.u32_10},
                {"u32_19", p.u32_19},
                {"u32_20", p.u32_20},
                {"u32_22", p.u32_22},
                {"link_id", p.link_id},
                {"timestamp", {{"sec", p.timestamp.tv_sec}, {"usec", p.timestamp.tv_usec}}},
                {"fcot_valid", p.fcot_valid}};
}

bool peer_known(const sdp_inst &inst) {
    return inst.state == SDP_STATE_CONNECTED || inst.state == SDP_STATE_RX_ONLY;
}

Reply Host::show_interfaces(bool json) {
    Json list = Json::array();
    std::string text = fmt::format("{:<10} {:<8} {:<10} {:>6} {:>6} {:>6} {:>7} {:>5}  {}\n", "NAME", "IFINDEX",
                                   "STATE", "RX", "TX", "SHORT", "REFUSED", "LOST", "PEER");
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        if (!i.inst) continue;
        const sdp_inst &s = *i.inst;
        Json j{{"name", i.cfg.name},
               {"ifindex", i.cfg.ifindex},
               {"transport", i.cfg.transport == Transport::udp ? "udp" : "ethernet"},
               {"state", state_name(s.state)},
               {"enabled", s.enabled != 0},
               {"tx_interval_ms", s.tx_interval},
               {"dead_interval_ms", s.dead_interval},
               {"rx_packets", s.rx_count},
               {"tx_packets", s.tx_count},
               {"frames_in", i.n.frames_in},
               {"frames_out", i.n.frames_out},
               {"frames_short", i.n.frames_short},
               {"frames_refused", i.n.frames_refused},
               {"frames_foreign", i.n.frames_foreign},
               {"send_errors", i.n.send_errors},
               {"timeouts", i.n.timeouts},
               {"last_rx", time_text(i.last_rx)}};
        if (i.cfg.transport == Transport::udp) {
            j["local"] = format_address(i.cfg.local);
            j["peer_address"] = format_address(i.cfg.peer);
        } else {
            j["device"] = i.cfg.device;
            j["ethertype"] = i.cfg.ethertype;
            j["destination"] = format_mac(i.cfg.destination.data());
        }
        std::string peer = "-";
        if (peer_known(s)) {
            j["peer"] = Json{{"serial_17", text_of(s.peer.serial_17, SDP_SERIAL_LEN)},
                             {"serial_14", text_of(s.peer.serial_14, SDP_SERIAL_LEN)},
                             {"tx_interval", s.peer.tx_interval},
                             {"link_id", s.peer.link_id}};
            peer = fmt::format("\"{}\" / \"{}\", hello {} ms", text_of(s.peer.serial_17, SDP_SERIAL_LEN),
                               text_of(s.peer.serial_14, SDP_SERIAL_LEN), s.peer.tx_interval);
        } else {
            j["peer"] = nullptr;
        }
        list.push_back(j);
        text += fmt::format("{:<10} {:<8} {:<10} {:>6} {:>6} {:>6} {:>7} {:>5}  {}\n", i.cfg.name,
                            hex(i.cfg.ifindex), state_name(s.state), s.rx_count, s.tx_count, i.n.frames_short,
                            i.n.frames_refused, i.n.timeouts, peer);
    }
    text += fmt::format("SDP totals: {} received, {} sent\n", sdp_state.rx_total, sdp_state.tx_total);
    if (json)
        return Reply{true, Json{{"host", cfg_.name},
                                {"interfaces", list},
                                {"rx_total", sdp_state.rx_total},
                                {"tx_total", sdp_state.tx_total}}
                               .dump(2)};
    return Reply{true, text};
}

Reply Host::show_peer(const std::string &name, bool json) {
    Iface *i = by_name(name);
    if (!i || !i->inst) {
        std::string names;
        for (auto &ip : ifaces_) names += (names.empty() ? "" : ", ") + ip->cfg.name;
        return Reply{false, "unknown interface \"" + name + "\" (interfaces: " + names + ")"};
    }
    const sdp_inst &s = *i->inst;
    if (json) {
        Json j{{"name", name}, {"state", state_name(s.state)}};
        j["peer"] = peer_known(s) ? peer_json(s.peer) : Json(nullptr);
        return Reply{true, j.dump(2)};
    }
    if (!peer_known(s)) return Reply{true, fmt::format("{}: no peer heard (link {})\n", name, state_name(s.state))};
    std::string t = fmt::format("{}: link {}, last heard {}\n", name, state_name(s.state), time_text(i->last_rx));
    const Json fields = peer_json(s.peer);
    for (auto &[k, v] : fields.items())
        t += fmt::format("  {:<12} {}\n", k, v.is_string() ? v.get<std::string>() : v.dump());
    return Reply{true, t};
}

Reply Host::show_srp(bool json) {
    Json list = Json::array();
    std::string text = fmt::format("{:<10} {:<10} {:<11} {:>7} {:>7} {:>8} {:>8} {:>9}\n", "NAME", "ROLE",
                                   "REQUESTING", "REQ-IN", "REQ-OUT", "RSP-IN", "RSP-OUT", "PERIOD-MS");
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        if (!i.inst) continue;
        Json j{{"name", i.cfg.name},
               {"role", role_name(i.cfg.role)},
               {"requesting", i.requesting},
               {"base_period_ms", i.cfg.srp_period_ms},
               {"requests_in", i.n.srp_requests_in},
               {"requests_out", i.n.srp_requests_out},
               {"responses_in", i.n.srp_responses_in},
               {"responses_out", i.n.srp_responses_out}};
        list.push_back(j);
        text += fmt::format("{:<10} {:<10} {:<11} {:>7} {:>7} {:>8} {:>8} {:>9}\n", i.cfg.name,
                            role_name(i.cfg.role), i.requesting ? "yes" : "no", i.n.srp_requests_in,
                            i.n.srp_requests_out, i.n.srp_responses_in, i.n.srp_responses_out,
                            i.cfg.srp_period_ms);
    }
    text += fmt::format("SRP totals: {} received, {} sent\n", srp_state.rx_total, srp_state.tx_total);
    if (json)
        return Reply{true,
                     Json{{"interfaces", list}, {"rx_total", srp_state.rx_total}, {"tx_total", srp_state.tx_total}}
                         .dump(2)};
    return Reply{true, text};
}

Reply Host::show_paths(bool json) {
    if (!db_built_) return Reply{false, "no path database: " + db_problem_};
    if (json) {
        Json devs = Json::array();
        for (uint32_t d = 0; d < db_.num_devs && d < SATPATH_MAX_DEVS; ++d) {
            const satpath_dev &dev = db_.devs[d];
            Json nifs = Json::array(), hifs = Json::array();
            for (uint32_t n = 0; n < dev.num_nifs && n < SATPATH_MAX_NIFS; ++n) {
                const satpath_nif &x = dev.nifs[n];
                nifs.push_back({{"nif", x.nif_no}, {"ifindex", x.ifindex}, {"pinned", x.pinned_count},
                                {"hidden", x.hidden != 0}, {"external", x.external != 0},
                                {"linked", x.adj_dev != nullptr}});
            }
            for (uint32_t h = 0; h < dev.num_hifs && h < SATPATH_MAX_HIFS; ++h) {
                const satpath_hif &x = dev.hifs[h];
                hifs.push_back({{"hif", x.hif_no}, {"ifindex", x.ifindex}, {"use_count", x.use_count},
                                {"hidden", x.hidden != 0}, {"external", x.external != 0},
                                {"bif", h == dev.bif_idx}, {"linked", x.adj_dev != nullptr}});
            }
            devs.push_back({{"dev", dev.dev_no}, {"nifs", nifs}, {"hifs", hifs}});
        }
        return Reply{true, Json{{"module_no", db_.module_no}, {"card_id", db_.card_id}, {"devices", devs}}.dump(2)};
    }
    std::string buf(SATPATH_DUMP_MAX, '\0');
    satpath_dump_db(&db_, buf.data());
    buf.resize(std::strlen(buf.c_str()));
    return Reply{true, buf};
}

Reply Host::show_log(bool json) {
    std::string text;
    capture_ = &text;
    sat_debug_dprint(ring_, 0);
    capture_ = nullptr;
    if (!json) return Reply{true, text};
    Json lines = Json::array();
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return Reply{true, Json{{"lines", lines}}.dump(2)};
}

Reply Host::set_debug(const std::string &what, const std::string &value) {
    if (value != "on" && value != "off")
        return Reply{false, "debug " + what + ": say on or off, not \"" + value + "\""};
    bool on = value == "on";
    if (what == "sdp") cfg_.debug.sdp = on;
    else if (what == "srp") cfg_.debug.srp = on;
    else if (what == "packets") cfg_.debug.packets = on;
    else return Reply{false, "debug: unknown flag \"" + what + "\" (sdp, srp or packets)"};
    apply_debug();
    log("control: debug {} {}", what, value);
    return Reply{true, "debug " + what + " " + value + "\n"};
}

}  // namespace

int run_host(const Config &config, const std::vector<std::string> &skipped) {
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto host = std::make_unique<Host>(config);
    the_host = host.get();
    int r = host->run(skipped);
    the_host = nullptr;
    return r;
}

}  // namespace varize::live
