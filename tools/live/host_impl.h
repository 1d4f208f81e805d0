// The live host's insides, shared by its files: host.cpp (start, stop and
// the library's callbacks), links.cpp (the transports and what is let in
// front of the library), control_server.cpp (the control socket and its
// commands).  One libuv loop runs everything on one thread.
#ifndef VARIZE_TOOLS_LIVE_HOST_IMPL_H
#define VARIZE_TOOLS_LIVE_HOST_IMPL_H

#include <sys/socket.h>
#include <sys/types.h>
#include <uv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "control.h"
#include "loop_clock.h"
#include "output.h"
#include "render.h"
#include "rx_gate.h"
#include "varize.h"

struct MHD_Daemon;

namespace varize::live {

constexpr size_t kRxBatch = 64;     // frames read per link and wake-up
constexpr int kRcvBuf = 4 << 20;    // asked-for socket receive buffer (bytes)
constexpr size_t kMaxClients = 16;  // control connections at once
constexpr uint64_t kClientIdleMs =
    5000;  // a connection's time to start asking, and to take its answer
constexpr uint64_t kRequestMs = 1000;  // from a request's first byte to its end
constexpr uint32_t kDropLogsPerSecond = 10;

std::string hex(uint64_t v);
std::string time_text(const timeval &tv);
timeval now_tv();

// Why a frame did not reach the library, cheapest check first.
struct Counters {
    uint64_t frames_in = 0;            // frames handed up by the transport
    uint64_t frames_foreign = 0;       // not from the configured peer / destination
    uint64_t frames_short = 0;         // shorter than a header or the header's length
    uint64_t frames_bad_header = 0;    // a version or type the library does not take
    uint64_t frames_too_long = 0;      // the header's length is beyond any packet
    uint64_t frames_policed = 0;       // over the link's receive limit (others' budget)
    uint64_t frames_peer_policed = 0;  // the learned peer's frames over its own budget
    uint64_t frames_bad_interval = 0;  // a hello interval outside the accepted bounds
    uint64_t frames_refused = 0;       // the library's receive path refused them
    uint64_t frames_out = 0;
    uint64_t send_errors = 0;
    uint64_t recv_errors = 0;
    uint64_t timeouts = 0;
    uint64_t srp_requests_in = 0;
    uint64_t srp_responses_in = 0;
    uint64_t srp_requests_out = 0;
    uint64_t srp_responses_out = 0;
    uint64_t kernel_rxq_drops = 0;     // SO_RXQ_OVFL: the socket's queue was full
    uint64_t kernel_packet_drops = 0;  // PACKET_STATISTICS (raw Ethernet)
    uint64_t peer_changes = 0;         // the peer's serials or source changed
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
    int fd = -1;         // the UDP or AF_PACKET socket
    std::unique_ptr<uv_poll_t> poll;
    std::array<uint8_t, 6> source{};
    int rcvbuf = 0;  // the receive buffer the kernel gave
    RxLimit limit{};
    RxGate gate;                  // the peer's budget and everyone else's
    std::string peer_serials;     // the serials first heard, escaped
    bool kernel_filter = false;   // the packet rule runs in the kernel too
    uint32_t drop_logs = 0;       // drop lines logged in this second
    uint64_t drop_logs_held = 0;  // and those held back
    uint64_t policed_told = 0;
    bool dirty = false;  // the library touched it since after_library last looked
};

struct Client {
    uv_pipe_t pipe{};
    uv_timer_t idle{};
    int open_handles = 0;
    std::string in;
    std::string out;
    uv_write_t write{};
    bool answered = false;
    // a watcher (events.cpp)
    bool watching = false;
    bool json = false;
    bool writing = false;  // out is being written
    std::string queue;     // events waiting for the write under way
    uint64_t missed = 0;   // events lost since it last got one
    // a large answer in pieces (control_server.cpp)
    bool streaming = false;
    std::vector<std::string> stream;  // the links still to show, by name
    size_t stream_at = 0, stream_shown = 0;
};

// Where the links' packets go out when not to sockets: a test's fake link.
// open makes i's link (false: the interface is left out), send takes one
// packet and gives 0 or an errno, close lets the link go.
class LinkIo {
public:
    virtual ~LinkIo() = default;
    virtual bool open(Iface &i) = 0;
    virtual int send(Iface &i, const uint8_t *pkt, uint32_t len) = 0;
    virtual void close(Iface &i) = 0;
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

    // Every line the host writes starts with the time of day; every text
    // in it is escaped unless it is Shown already (render.h).
    template <typename... Args>
    void log(fmt::format_string<decltype(loggable(std::declval<Args>()))...> f, Args &&...args) {
        out_.write_shown(time_text(now_tv()) + " " +
                         log_text<Args...>(f, std::forward<Args>(args)...) + "\n");
    }
    // Runs body; whatever it throws is logged, counted and survived.
    template <typename F>
    void guard(const char *where, F &&body) noexcept {
        try {
            body();
        } catch (const std::exception &e) {
            internal_error(where, e.what());
        } catch (...) {
            internal_error(where, "unknown exception");
        }
    }

private:
    friend struct HostProbe;  // the core's unit tests

    // start and stop (host.cpp)
    bool start_library();
    void load_paths();
    void open_interfaces();
    void start_links();
    void shutdown(int signum);
    int summary(int status);
    void internal_error(const char *where, const char *what) noexcept;
    void after_library();
    void touched(Iface &i);
    void check_state(Iface &i);
    void note_identity(Iface &i, const sdp_info &peer);
    bool raise_descriptor_limit(size_t links);
    Iface *add_interface(const InterfaceConfig &ic);
    void announce(Iface &i);
    void remove_interface(Iface &i);
    Reply reload(const std::string &why);  // reload.cpp

    // events (events.cpp): text is the log line without its time, shown
    // already; fields go with it in JSON.
    void event(const char *kind, const Iface *i, const std::string &text,
               nlohmann::json fields = nlohmann::json::object());
    void queue_event(Client *c, const std::string &line);
    void flush_watcher(Client *c);
    bool start_watch(Client *c, std::string_view request);
    static void on_watch_written(uv_write_t *w, int status);
    bool start_stream(Client *c, std::string_view request);
    void next_piece(Client *c);

public:
    std::string metrics_text();  // metrics.cpp

private:
    bool open_metrics();
    void close_metrics();

    // service.cpp
    void notify(const std::string &state);
    void start_notify();
    void stop_notify();
    bool drop_privileges();
    void start_staggered();
    static void on_stagger(uv_timer_t *h);
    void apply_debug();
    void start_signals();
    void close_signals();
    static void on_signal(uv_signal_t *h, int signum);
    static void on_housekeeping(uv_timer_t *h);

    // links (links.cpp)
    bool open_udp(Iface &i);
    bool open_ethernet(Iface &i);
    bool open_socket_common(Iface &i);
    int send_socket(Iface &i, const uint8_t *pkt, uint32_t len);
    void close_link(Iface &i);
    void read_batch(Iface &i);
    void read_pending();
    void frame_in(Iface &i, const uint8_t *data, size_t n, const uint8_t *mac);
    bool admitted(Iface &i, const uint8_t *data, size_t n, const RxGate::Source &source);
    void learn_source(Iface &i, const RxGate::Source &source);
    void attach_filter(Iface &i);
    bool drop_log_allowed(Iface &i);
    void link_housekeeping(Iface &i);
    void read_kernel_drops(Iface &i);
    static void on_readable(uv_poll_t *h, int status, int events);

    // control socket and commands (control_server.cpp)
    bool open_control();
    bool listen_control();
    bool own_socket_there() const;
    void remove_own_socket();
    void release_control();
    void close_control();
    void check_control();
    Reply command(const std::vector<std::string> &words);
    Reply show_interfaces(bool json, const std::vector<std::string> &which);
    bool select_interfaces(const std::vector<std::string> &words, std::vector<Iface *> &out,
                           std::string &why);
    Reply show_peer(const std::string &name, bool json);
    Reply show_srp(bool json);
    Reply show_paths(bool json);
    Reply show_log(bool json);
    Reply set_debug(const std::string &what, const std::string &value);
    void answer(Client *c, const std::string &line);
    void close_client(Client *c);
    static void on_connection(uv_stream_t *server, int status);
    static void on_client_alloc(uv_handle_t *, size_t, uv_buf_t *buf);
    static void on_client_read(uv_stream_t *s, ssize_t n, const uv_buf_t *buf);
    static void on_client_written(uv_write_t *w, int status);
    static void on_client_idle(uv_timer_t *t);
    static void on_client_handle_closed(uv_handle_t *h);

    // Lookups by key: per frame and per timer the host's work does not
    // grow with the number of links.
    template <typename K>
    static Iface *find(const std::unordered_map<K, Iface *> &m, const K &k) {
        auto it = m.find(k);
        return it == m.end() ? nullptr : it->second;
    }
    Iface *by_ifindex(uint32_t ifindex) { return find(by_index_, ifindex); }
    Iface *by_name(const std::string &name) { return find(by_name_, name); }
    Iface *by_peer(const sdp_info *peer) { return find(by_peer_, peer); }
    void index(Iface &i);
    void unindex(Iface &i);

    Config cfg_;
    Output out_;
    uv_loop_t *loop_ = nullptr;
    std::unique_ptr<HostClock> clock_;  // a LoopClock unless set before start_links
    LinkIo *io_ = nullptr;              // null: the sockets
    std::vector<std::unique_ptr<Iface>> ifaces_;
    std::unordered_map<uint32_t, Iface *> by_index_;
    std::unordered_map<std::string, Iface *> by_name_;
    std::unordered_map<const sdp_info *, Iface *> by_peer_;
    std::vector<Iface *> dirty_;    // links to look at after the library's work
    std::vector<Iface *> waiting_;  // links whose hellos start later, in order
    size_t started_ = 0;            // of waiting_
    uint64_t stagger_from_ = 0;     // loop time of the first start
    uv_timer_t stagger_{};
    int ready_fd_ = -1;  // epoll set of the links, to read what waits
    std::unique_ptr<uv_pipe_t> control_;
    bool control_open_ = false;
    std::pair<dev_t, ino_t> control_id_{};  // the socket file that is ours
    bool control_taken_told_ = false;
    std::string control_path_;
    std::set<Client *> clients_;
    std::set<Client *> watchers_;
    ::MHD_Daemon *http_ = nullptr;  // the metrics server, when configured
    uv_poll_t http_poll_{};
    uv_timer_t http_timer_{};
    bool notifying_ = false;  // under systemd
    bool watchdog_on_ = false;
    uv_timer_t watchdog_{};
    uint64_t events_missed_ = 0;
    uint64_t clients_refused_ = 0;
    std::array<uv_signal_t, 5> signals_{};  // kSignals in host.cpp
    uv_timer_t housekeeping_{};
    bool stopping_ = false;
    uint64_t internal_errors_ = 0;
    sat_debug_ring *ring_ = nullptr;
    std::string *capture_ = nullptr;  // shell text goes here while set
    satpath_db db_{};                 // refers into itself: the Host never moves
    bool db_built_ = false;
    std::string db_problem_;
};

// How a source shows in the log and in show interfaces.
std::string source_text(const Iface &i, const RxGate::Source &s);

extern Host *the_host;

}  // namespace varize::live

#endif
