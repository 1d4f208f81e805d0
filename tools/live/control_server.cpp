// The live host's control socket and its commands.  At most kMaxClients
// connections are served at once (one more is answered "busy" and closed);
// each has kClientIdleMs to start its request, kRequestMs from its first
// byte to finish it, and kClientIdleMs to take its answer.
// Answers are built by plain functions (control.h, render.h): JSON answers
// never fail, and text answers show peer bytes escaped.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "control_path.h"
#include "host_impl.h"
#include "render.h"
#include "shared/link_state.h"

namespace varize::live {
namespace {

using Json = nlohmann::json;

// Roles other than the two named give "none", so show_srp has a word to print for a link that
// takes no part in SRP.
const char *role_name(SrpRole r) {
    switch (r) {
    case SrpRole::requester: return "requester";
    case SrpRole::answerer: return "answerer";
    default: return "none";
    }
}

// The replace handler turns bytes that are not UTF-8 into U+FFFD, where the library's default
// would throw. Json sorts its keys by name; the ordered_json overload keeps the order in which
// they were put in.
std::string dump(const Json &j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string dump(const nlohmann::ordered_json &j) {
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Guards the peer fields: in other states callers give null, "-" or "no peer heard" instead of
// whatever the record holds.
bool peer_known(const sdp_inst &inst) {
    return inst.state == SDP_STATE_CONNECTED || inst.state == SDP_STATE_RX_ONLY;
}

const char *kUsage =
    "commands: show interfaces [IF|PATTERN|state=STATE...] | show peer IF | show srp | show paths | show log"
    " | debug sdp|srp|packets on|off | reload; add --json for JSON";

}  // namespace

// ----------------------------------------------------------- control socket

bool Host::open_control() {
    // A configured path wins over the one derived from the host's name. The directory is made only
    // in the derived case: check_control_dir gets create = true just when control_socket is empty.
    control_path_ =
        cfg_.control_socket.empty() ? default_control_path(cfg_.name) : cfg_.control_socket;
    std::string problem = check_control_path_length(control_path_);
    if (problem.empty()) problem = check_control_dir(control_path_, cfg_.control_socket.empty());
    if (!problem.empty()) {
        log("{}", Shown{problem});
        return false;
    }
    // lstat looks at the path itself, so a symbolic link there counts as something that is not a
    // socket and is refused, not followed.
    struct stat st {};
    if (::lstat(control_path_.c_str(), &st) == 0) {
        // A socket left by a host that died is replaced; a live one is not.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control_path_.c_str());
        // A successful connect means that somebody listens there. The type is tested first, so a
        // path that is no socket is not connected to.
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
    return listen_control();
}

// The listening socket is made here, not by uv_pipe_bind, whose handle
// unlinks its path at close whoever's socket is there by then; the device
// and inode say which socket file is ours.
bool Host::listen_control() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control_path_.c_str());
    // bind creates the socket file with the umask applied: 0777 without 0177 leaves 0600, so there
    // is no moment with wider rights before the chmod below. The umask belongs to the whole
    // process and is put back right after bind.
    mode_t old = ::umask(0177);
    int r = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::umask(old);
    struct stat st {};
    if (r == 0 && (::chmod(control_path_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 ||
                   ::lstat(control_path_.c_str(), &st) != 0))
        r = -1;
    if (r != 0) {
        log("control socket {}: {}", control_path_, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Taken by lstat after bind, this pair is what own_socket_there compares with, so it must be
    // set before any call of remove_own_socket, including the one on the failure path below.
    control_id_ = {st.st_dev, st.st_ino};
    control_ = std::make_unique<uv_pipe_t>();
    uv_pipe_init(loop_, control_.get(), 0);
    control_->data = this;
    r = uv_pipe_open(control_.get(), fd);
    // If the open fails, the pipe handle has not taken the descriptor, so it is closed by hand.
    // After a successful open it belongs to the handle, and release_control closes both.
    if (r != 0) ::close(fd);
    if (r == 0) r = uv_listen(reinterpret_cast<uv_stream_t *>(control_.get()), 8, on_connection);
    if (r != 0) {
        log("control socket {}: {}", control_path_, uv_strerror(r));
        release_control();
        remove_own_socket();
        return false;
    }
    control_open_ = true;
    return true;
}

// True while the path still holds the very socket file made by listen_control. A missing file,
// another type of file, or a socket with another device or inode gives false.
bool Host::own_socket_there() const {
    struct stat st {};
    return ::lstat(control_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
           std::make_pair(st.st_dev, st.st_ino) == control_id_;
}

// Unlinks after a check of the identity, so that a host shutting down does not take away the
// socket of another that has since moved in at the same path.
void Host::remove_own_socket() {
    if (own_socket_there()) ::unlink(control_path_.c_str());
}

// uv_close finishes later, in a turn of the loop, and libuv uses the handle's memory until then.
// So the unique_ptr gives up ownership here and the close callback deletes the pipe. A second call
// finds control_ empty and does nothing.
void Host::release_control() {
    if (!control_) return;
    uv_close(reinterpret_cast<uv_handle_t *>(control_.release()),
             [](uv_handle_t *h) { delete reinterpret_cast<uv_pipe_t *>(h); });
    control_open_ = false;
}

// The listener goes first, so no new client can come while the old ones are closed. The loop must
// still run afterwards for the close callbacks to free the memory.
void Host::close_control() {
    if (control_open_) {
        release_control();
        remove_own_socket();
    }
    // Walks a copy of the set, because close_client erases from clients_ and would invalidate the
    // iterator.
    for (Client *c : std::set<Client *>(clients_)) close_client(c);
}

// Once a second: a socket file removed is made anew; one that another
// host or anyone else put at the path is left alone, and said once.
void Host::check_control() {
    // Nothing to do when the control socket is not open or the file is still ours. Past this line
    // the path is either taken by something else or empty, and lstat tells which.
    if (!control_open_ || own_socket_there()) return;
    struct stat st {};
    if (::lstat(control_path_.c_str(), &st) == 0) {
        if (!control_taken_told_)
            log("control socket {}: the path now holds another socket or file; left alone, "
                "control here is unreachable",
                control_path_);
        control_taken_told_ = true;
        return;
    }
    log("control socket {} disappeared; making it anew", control_path_);
    // The old listener still works but can no longer be reached by its path. It is released before
    // listen_control puts a new pipe in control_ and records the new file's identity.
    release_control();
    control_taken_told_ = false;
    listen_control();
}

void Host::on_connection(uv_stream_t *server, int status) {
    Host *self = static_cast<Host *>(server->data);
    self->guard("the control socket", [&] {
        if (status < 0) return;
        auto *c = new Client;
        uv_pipe_init(server->loop, &c->pipe, 0);
        c->pipe.data = c;
        uv_timer_init(server->loop, &c->idle);
        c->idle.data = c;
        // One count for the pipe and one for the timer. on_client_handle_closed takes one off for
        // each and frees the Client at zero, so a further handle in Client would need the count
        // raised.
        c->open_handles = 2;
        // Inserted before uv_accept, since close_client acts only on members of clients_;
        // otherwise a failed accept would leak the client and its two handles.
        self->clients_.insert(c);
        if (uv_accept(server, reinterpret_cast<uv_stream_t *>(&c->pipe)) != 0) {
            self->close_client(c);
            return;
        }
        uv_timer_start(&c->idle, on_client_idle, kClientIdleMs, 0);  // for its first byte
        // The newcomer is already counted: with kMaxClients served, the next makes kMaxClients + 1
        // and is told "busy". It is not read from, and it stays in the set until its answer is
        // written or its time runs out.
        if (self->clients_.size() > kMaxClients) {
            ++self->clients_refused_;
            self->answer(
                c, answer_line(
                       Reply{false, fmt::format("busy: {} control connections are open; try again",
                                                kMaxClients)}));
            return;
        }
        uv_read_start(reinterpret_cast<uv_stream_t *>(&c->pipe), on_client_alloc, on_client_read);
    });
}

void Host::on_client_alloc(uv_handle_t *, size_t, uv_buf_t *buf) {
    // One buffer serves all clients: libuv calls the read callback right after this one on the
    // loop's thread, and on_client_read copies the bytes into c->in before it returns.
    static char in[4096];
    *buf = uv_buf_init(in, sizeof in);
}

void Host::on_client_read(uv_stream_t *s, ssize_t n, const uv_buf_t *buf) {
    auto *c = static_cast<Client *>(s->data);
    the_host->guard("the control socket", [&] {
        // A watching client is still read from, but just to notice that it has gone; what it sends
        // is dropped by the next line.
        if (c->watching && n < 0) return the_host->close_client(c);
        if (c->answered || c->watching) return;
        if (n < 0) {
            the_host->close_client(c);
            return;
        }
        // The whole request within kRequestMs of its first byte: a slow
        // sender cannot hold a slot.
        if (c->in.empty() && n > 0) uv_timer_start(&c->idle, on_client_idle, kRequestMs, 0);
        // A request may come in several reads, so bytes gather in c->in until the first '\n'. The
        // timer was set at the first byte and later bytes do not restart it.
        c->in.append(buf->base, size_t(n));
        size_t nl = c->in.find('\n');
        if (nl == std::string::npos) {
            // With no '\n' yet, 4096 gathered bytes still wait for more, while 4097 are refused.
            // Without this bound a client could make c->in grow until its time ran out.
            if (c->in.size() > kMaxRequest)
                the_host->answer(c, answer_line(Reply{false, "request too long"}));
            return;
        }
        // Watching and streaming get the first look because they keep the connection for more than
        // one write. Each returns false to pass the request on, and the ordinary path then gives
        // the answer or the refusal. Bytes after the '\n' are ignored, so a connection carries one
        // request.
        if (the_host->start_watch(c, std::string_view(c->in).substr(0, nl))) return;
        if (the_host->start_stream(c, std::string_view(c->in).substr(0, nl))) return;
        the_host->answer(c, handle_control_request(std::string_view(c->in).substr(0, nl),
                                                   [](const std::vector<std::string> &w) {
                                                       return the_host->command(w);
                                                   }));
    });
}

// Ends the client's conversation: reading stops, the line is written, and on_client_written closes
// the connection. The timer closes it instead when the reader does not take the answer in time.
void Host::answer(Client *c, const std::string &line) {
    c->answered = true;
    uv_timer_start(&c->idle, on_client_idle, kClientIdleMs, 0);  // to take the answer
    uv_read_stop(reinterpret_cast<uv_stream_t *>(&c->pipe));
    // uv_write does not copy the bytes, so they must live until its callback. The copy in c->out
    // does, as the Client is freed after that.
    c->out = line;
    uv_buf_t b = uv_buf_init(c->out.data(), unsigned(c->out.size()));
    c->write.data = c;
    // When uv_write itself fails, its callback does not come, so the client is closed here.
    if (uv_write(&c->write, reinterpret_cast<uv_stream_t *>(&c->pipe), &b, 1, on_client_written) !=
        0)
        close_client(c);
}

// The write's status is ignored, because the client is closed either way. If close_client came
// first, libuv still calls this with a cancelled write before the handles' close callbacks, so c
// is valid and the second close does nothing.
void Host::on_client_written(uv_write_t *w, int) {
    auto *c = static_cast<Client *>(w->data);
    the_host->guard("the control socket", [&] { the_host->close_client(c); });
}

// One timer serves the successive waits: for the first byte, for the rest of the request and for
// the taking of the answer. Starting it again replaces the wait before, and whichever runs out
// ends the connection.
void Host::on_client_idle(uv_timer_t *t) {
    auto *c = static_cast<Client *>(t->data);
    the_host->guard("the control socket", [&] { the_host->close_client(c); });
}

// Timer, write and read callbacks may all ask to close the same client. The erase lets the first
// through and turns later ones away, which matters because uv_close must not be called twice on a
// handle.
void Host::close_client(Client *c) {
    if (!clients_.erase(c)) return;  // closing already
    watchers_.erase(c);
    uv_timer_stop(&c->idle);
    uv_close(reinterpret_cast<uv_handle_t *>(&c->idle), on_client_handle_closed);
    uv_close(reinterpret_cast<uv_handle_t *>(&c->pipe), on_client_handle_closed);
}

// The two close callbacks both come here, and the one that brings the count to zero deletes the
// Client, as both handles are embedded in it.
void Host::on_client_handle_closed(uv_handle_t *h) {
    auto *c = static_cast<Client *>(h->data);
    if (--c->open_handles == 0) delete c;
}

// ------------------------------------------------------------ the commands

Reply Host::command(const std::vector<std::string> &all) {
    // "--json" is taken out wherever it stands: {"show", "--json", "srp"} becomes w = {"show",
    // "srp"} with json = true. The tests on word counts below rely on that.
    std::vector<std::string> w;
    bool json = false;
    for (const auto &x : all) {
        if (x == "--json") json = true;
        else w.push_back(x);
    }
    std::string said;
    // The command as asked, without the --json that only shapes the answer.
    for (const auto &x : w) said += (said.empty() ? "" : " ") + escape_text(x);
    clock_->sync();
    after_library();
    // A command must match in its number of words too: "show peer" without a name falls through to
    // "unknown command". Just "show interfaces" takes further words, which go on as the selection.
    // The replies for debug and metrics are text even with --json.
    Reply r;
    if (w.size() >= 2 && w[0] == "show" && w[1] == "interfaces")
        r = show_interfaces(json, std::vector<std::string>(w.begin() + 2, w.end()));
    else if (w.size() == 3 && w[0] == "show" && w[1] == "peer") r = show_peer(w[2], json);
    else if (w.size() == 2 && w[0] == "show" && w[1] == "srp") r = show_srp(json);
    else if (w.size() == 2 && w[0] == "show" && w[1] == "paths") r = show_paths(json);
    else if (w.size() == 2 && w[0] == "show" && w[1] == "log") r = show_log(json);
    else if (w.size() == 3 && w[0] == "debug") r = set_debug(w[1], w[2]);
    else if (w.size() == 1 && w[0] == "reload") r = reload("control");
    else if (w.size() == 2 && w[0] == "show" && w[1] == "metrics") r = Reply{true, metrics_text()};
    else r = Reply{false, "unknown command \"" + said + "\"; " + kUsage};
    // A refusal goes out as text whatever form was asked for; with json false it gets the
    // scrubbing that text answers get.
    if (!r.ok) {
        log("control: \"{}\" refused: {}", Shown{said}, Shown{r.output});
        r.json = false;
    }
    return r;
}

namespace {

// Shared by the heading and the rows, at once or streamed, so the columns line up. PEER comes last
// without a width because its length varies.
const char *kInterfaceRow = "{:<10} {:<8} {:<10} {:>6} {:>6} {:>6} {:>7} {:>7} {:>6} {:>5}  {}\n";

// A flat object, which interface_json merges into the link's own keys; a name used here must not
// be one of those.
Json counters_json(const Iface &i) {
    return Json{{"frames_in", i.n.frames_in},
                {"frames_out", i.n.frames_out},
                {"frames_short", i.n.frames_short},
                {"frames_refused", i.n.frames_refused},
                {"frames_foreign", i.n.frames_foreign},
                {"frames_bad_header", i.n.frames_bad_header},
                {"frames_too_long", i.n.frames_too_long},
                {"frames_policed", i.n.frames_policed},
                {"frames_peer_policed", i.n.frames_peer_policed},
                {"frames_bad_interval", i.n.frames_bad_interval},
                {"peer_changes", i.n.peer_changes},
                {"recv_errors", i.n.recv_errors},
                {"send_errors", i.n.send_errors},
                {"timeouts", i.n.timeouts}};
}

// Null without a known peer. The serials are given as escaped text to read and again under "hex",
// which shows their bytes.
Json peer_json(const sdp_inst &s) {
    if (!peer_known(s)) return nullptr;
    const std::string s17 = field_bytes(s.peer.serial_17, SDP_SERIAL_LEN);
    const std::string s14 = field_bytes(s.peer.serial_14, SDP_SERIAL_LEN);
    return Json{{"serial_17", escape_text(s17)},
                {"serial_14", escape_text(s14)},
                {"tx_interval", s.peer.tx_interval},
                {"link_id", s.peer.link_id},
                {"hex", {{"serial_17", hex_bytes(s17)}, {"serial_14", hex_bytes(s14)}}}};
}

// Needs i.inst to be set; next_piece tests it before calling. Both the answer given at once and
// the streamed one use this function, which keeps their link objects alike.
Json interface_json(const Iface &i) {
    const sdp_inst &s = *i.inst;
    Json j{{"name", i.cfg.name},
           {"ifindex", i.cfg.ifindex},
           {"transport", i.cfg.transport == Transport::udp ? "udp" : "ethernet"},
           {"state", state_name(s.state)},
           {"enabled", s.enabled != 0},
           {"tx_interval_ms", s.tx_interval},
           {"dead_interval_ms", s.dead_interval},
           {"rx_packets", s.rx_count},
           {"tx_packets", s.tx_count}};
    // update puts the counters beside the keys above, not in an object of their own, unlike the
    // kernel's drops below.
    j.update(counters_json(i));
    j["rx_limit"] = {{"packets_per_s", i.limit.packets_per_s}, {"burst", i.limit.burst}};
    j["kernel_drops"] = {{"rxq_overflow", i.n.kernel_rxq_drops},
                         {"packet_statistics", i.n.kernel_packet_drops}};
    j["kernel_filter"] = i.kernel_filter;
    j["peer_source"] = i.gate.known() ? Json(source_text(i, i.gate.peer())) : Json(nullptr);
    j["receive_buffer"] = i.rcvbuf;
    j["last_rx"] = time_text(i.last_rx);
    if (i.cfg.transport == Transport::udp) {
        j["local"] = format_address(i.cfg.local);
        j["peer_address"] = format_address(i.cfg.peer);
    } else {
        j["device"] = i.cfg.device;
        j["ethertype"] = i.cfg.ethertype;
        j["destination"] = format_mac(i.cfg.destination.data());
    }
    j["peer"] = peer_json(s);
    return j;
}

std::string interface_row(const Iface &i) {
    const sdp_inst &s = *i.inst;
    // DROPPED adds six reasons: 2 foreign and 3 policed frames with the rest at zero give 5. Short
    // and refused frames are left out, as they have columns of their own.
    const uint64_t dropped = i.n.frames_foreign + i.n.frames_bad_header + i.n.frames_too_long +
                             i.n.frames_policed + i.n.frames_peer_policed + i.n.frames_bad_interval;
    // The larger of the kernel's two counts, not their sum, so that a loss seen by both shows
    // once: 5 and 3 give 5.
    const uint64_t kdrop = std::max(i.n.kernel_rxq_drops, i.n.kernel_packet_drops);
    std::string peer = "-";
    if (peer_known(s))
        peer = fmt::format("\"{}\" / \"{}\", hello {} ms",
                           escape_text(field_bytes(s.peer.serial_17, SDP_SERIAL_LEN)),
                           escape_text(field_bytes(s.peer.serial_14, SDP_SERIAL_LEN)),
                           s.peer.tx_interval);
    return fmt::format(kInterfaceRow, i.cfg.name, hex(i.cfg.ifindex), state_name(s.state),
                       s.rx_count, s.tx_count, i.n.frames_short, i.n.frames_refused, dropped, kdrop,
                       i.n.timeouts, peer);
}

}  // namespace

// Builds the rows and the JSON list in one pass and returns the form asked for. A change to its
// keys, heading or closing lines must be repeated in start_stream and next_piece, which write the
// same answer by hand.
Reply Host::show_interfaces(bool json, const std::vector<std::string> &which) {
    std::vector<Iface *> chosen;
    std::string why;
    if (!select_interfaces(which, chosen, why)) return Reply{false, why};
    Json list = Json::array();
    std::string text = fmt::format(kInterfaceRow, "NAME", "IFINDEX", "STATE", "RX", "TX", "SHORT",
                                   "REFUSED", "DROPPED", "KDROP", "LOST", "PEER");
    for (Iface *ip : chosen) {
        // Brings the link's kernel drop counts up to date before the JSON and the row read them.
        read_kernel_drops(*ip);
        list.push_back(interface_json(*ip));
        text += interface_row(*ip);
    }
    text +=
        fmt::format("SDP totals: {} received, {} sent\n", sdp_state.rx_total, sdp_state.tx_total);
    text += fmt::format(
        "Host: {} output line(s) dropped, {} control connection(s) turned away, {} internal "
        "error(s)\n",
        out_.dropped(), clients_refused_, internal_errors_);
    if (json)
        return Reply{true,
                     dump(Json{{"host", cfg_.name},
                               {"interfaces", list},
                               {"rx_total", sdp_state.rx_total},
                               {"tx_total", sdp_state.tx_total},
                               {"output_lines_dropped", out_.dropped()},
                               {"control_connections_refused", clients_refused_},
                               {"internal_errors", internal_errors_}}),
                     true};
    return Reply{true, text};
}

// ------------------------------------------------- large answers, in pieces

namespace {

constexpr size_t kStreamAbove = 256;  // links; fewer are answered at once
constexpr size_t kStreamPiece = 256;  // links per piece, each in its own turn of the loop

// Answer text as the inside of a JSON string: pieces concatenate.
std::string string_piece(const std::string &text, bool json) {
    // Dumping the text as a JSON string does the escaping, and the substr then takes off the
    // quotes at both ends. Text is scrubbed first; JSON is not, as scrubbing is for text answers.
    // Pieces must end between characters, since half a UTF-8 sequence would be replaced.
    const std::string q =
        Json(json ? text : scrub_lines(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return q.substr(1, q.size() - 2);
}

// Moves an object dumped on its own to its depth in the list. Line breaks inside JSON strings are
// escaped, so each '\n' found here is layout and no value is changed.
std::string indented(const std::string &text, const char *by) {
    std::string out = by;
    for (char c : text) {
        out += c;
        if (c == '\n') out += by;
    }
    return out;
}

}  // namespace

// `show interfaces` for many links: the same answer, byte for byte, built
// and written a piece at a time as the reader takes it, so that hellos and
// other commands go on meanwhile.  False: answered the ordinary way.
bool Host::start_stream(Client *c, std::string_view request) {
    std::vector<std::string> words, w;
    if (!parse_control_request(request, words)) return false;
    bool json = false;
    for (const auto &x : words) {
        if (x == "--json") json = true;
        else w.push_back(x);
    }
    if (w.size() < 2 || w[0] != "show" || w[1] != "interfaces") return false;
    std::vector<Iface *> chosen;
    std::string why;
    clock_->sync();
    after_library();
    // A bad selection also returns false, so that show_interfaces words the refusal. With 256
    // links the answer is made at once; with 257 it is streamed in pieces of 256 and 1.
    if (!select_interfaces({w.begin() + 2, w.end()}, chosen, why) || chosen.size() <= kStreamAbove)
        return false;
    c->answered = true;
    uv_read_stop(reinterpret_cast<uv_stream_t *>(&c->pipe));
    uv_timer_start(&c->idle, on_client_idle, kClientIdleMs, 0);
    c->streaming = true;
    c->json = json;
    c->stream_at = c->stream_shown = 0;
    c->stream.clear();
    // Names are kept, not pointers: a reload between two pieces may remove a link and leave a
    // pointer dangling.
    for (Iface *i : chosen) c->stream.push_back(i->cfg.name);
    // The keys stand in the sorted order that Json gives in show_interfaces: these three before
    // the links, the other four in next_piece after them. A new key must go where sorting would
    // put it.
    const std::string head =
        json ? fmt::format(
                   "{{\n  \"control_connections_refused\": {},\n  \"host\": {},\n  "
                   "\"interfaces\": [\n",
                   clients_refused_, Json(cfg_.name).dump())
             : fmt::format(kInterfaceRow, "NAME", "IFINDEX", "STATE", "RX", "TX", "SHORT",
                           "REFUSED", "DROPPED", "KDROP", "LOST", "PEER");
    // Opens the answer line and its output string; the last piece closes both. As "ok" is sent
    // before any link is read, the answer can no longer turn into a refusal.
    c->queue = "{\"ok\":true,\"output\":\"" + string_piece(head, json);
    flush_watcher(c);
    return true;
}

// The next piece, once the last one is written; the end closes the answer.
void Host::next_piece(Client *c) {
    // The reader has kClientIdleMs to take each piece.
    uv_timer_start(&c->idle, on_client_idle, kClientIdleMs, 0);
    std::string piece;
    const size_t end = std::min(c->stream.size(), c->stream_at + kStreamPiece);
    for (; c->stream_at < end; ++c->stream_at) {
        Iface *i = by_name(c->stream[c->stream_at]);
        if (!i || !i->inst) continue;  // gone by a reload meanwhile
        read_kernel_drops(*i);
        // stream_shown counts links written, not places in the list, and lasts across pieces. So
        // the first link shown gets no comma even if those before it are gone, and the first of a
        // later piece does get one.
        if (c->json)
            piece += (c->stream_shown++ ? ",\n" : "") + indented(dump(interface_json(*i)), "    ");
        else piece += interface_row(*i);
    }
    // More links to come: send these and return. When the count is a multiple of 256, the last
    // links and the closing part share a piece: 512 links take two, not three.
    if (c->stream_at < c->stream.size()) {
        c->queue = string_piece(piece, c->json);
        return flush_watcher(c);
    }
    if (c->json)
        piece += fmt::format(
            "\n  ],\n  \"internal_errors\": {},\n  \"output_lines_dropped\": "
            "{},\n  \"rx_total\": {},\n  \"tx_total\": {}\n}}",
            internal_errors_, out_.dropped(), sdp_state.rx_total, sdp_state.tx_total);
    else
        piece += fmt::format("SDP totals: {} received, {} sent\n", sdp_state.rx_total,
                             sdp_state.tx_total) +
                 fmt::format(
                     "Host: {} output line(s) dropped, {} control connection(s) turned "
                     "away, {} internal error(s)\n",
                     out_.dropped(), clients_refused_, internal_errors_);
    c->queue = string_piece(piece, c->json) + "\"}\n";
    // Cleared before the last flush, so that the flush already finds an answer with nothing to
    // follow.
    c->streaming = false;
    flush_watcher(c);
}

Reply Host::show_peer(const std::string &name, bool json) {
    Iface *i = by_name(name);
    if (!i || !i->inst) {
        std::string names;
        for (auto &ip : ifaces_) names += (names.empty() ? "" : ", ") + ip->cfg.name;
        return Reply{false,
                     "unknown interface \"" + escape_text(name) + "\" (interfaces: " + names + ")"};
    }
    const sdp_inst &s = *i->inst;
    if (json) {
        // ordered_json keeps name, state and peer in this order, where Json would sort them.
        nlohmann::ordered_json j{{"name", name}, {"state", state_name(s.state)}};
        j["peer"] = peer_known(s) ? peer_record_json(s.peer) : nlohmann::ordered_json(nullptr);
        return Reply{true, dump(j), true};
    }
    // A link without a peer is no error: the command succeeded, so ok stays true.
    if (!peer_known(s))
        return Reply{true, fmt::format("{}: no peer heard (link {})\n", name, state_name(s.state))};
    return Reply{true, fmt::format("{}: link {}, last heard {}\n", name, state_name(s.state),
                                   time_text(i->last_rx)) +
                           peer_record_text(s.peer)};
}

// The totals are those of the rows: every SRP packet the host's links took
// in or sent.  The library's own totals count other things (received
// messages on SRP interfaces, request sends) and are given beside them.
Reply Host::show_srp(bool json) {
    Json list = Json::array();
    const char *kRow = "{:<10} {:<10} {:<11} {:>7} {:>7} {:>8} {:>8} {:>9}\n";
    std::string text = fmt::format(kRow, "NAME", "ROLE", "REQUESTING", "REQ-IN", "REQ-OUT",
                                   "RSP-IN", "RSP-OUT", "PERIOD-MS");
    uint64_t in = 0, out = 0;
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        // A link without an instance is left out of the rows and the sums alike, which keeps the
        // totals equal to the columns: 3 requests and 2 responses in add 5 to "received".
        if (!i.inst) continue;
        in += i.n.srp_requests_in + i.n.srp_responses_in;
        out += i.n.srp_requests_out + i.n.srp_responses_out;
        list.push_back(Json{{"name", i.cfg.name},
                            {"role", role_name(i.cfg.role)},
                            {"requesting", i.requesting},
                            {"base_period_ms", i.cfg.srp_period_ms},
                            {"requests_in", i.n.srp_requests_in},
                            {"requests_out", i.n.srp_requests_out},
                            {"responses_in", i.n.srp_responses_in},
                            {"responses_out", i.n.srp_responses_out}});
        text += fmt::format(kRow, i.cfg.name, role_name(i.cfg.role), i.requesting ? "yes" : "no",
                            i.n.srp_requests_in, i.n.srp_requests_out, i.n.srp_responses_in,
                            i.n.srp_responses_out, i.cfg.srp_period_ms);
    }
    text += fmt::format(
        "SRP totals: {} received, {} sent (library: {} messages taken, {} request sends)\n", in,
        out, srp_state.rx_total, srp_state.tx_total);
    if (json)
        return Reply{
            true,
            dump(Json{
                {"interfaces", list},
                {"rx_total", in},
                {"tx_total", out},
                {"library", {{"rx_total", srp_state.rx_total}, {"tx_total", srp_state.tx_total}}}}),
            true};
    return Reply{true, text};
}

Reply Host::show_paths(bool json) {
    if (!db_built_) return Reply{false, "no path database: " + db_problem_};
    if (json) {
        Json devs = Json::array();
        // The loops stop at the count or at the array's size, whichever is smaller, so a count
        // above the maximum cannot lead past the array.
        for (uint32_t d = 0; d < db_.num_devs && d < SATPATH_MAX_DEVS; ++d) {
            const satpath_dev &dev = db_.devs[d];
            Json nifs = Json::array(), hifs = Json::array();
            for (uint32_t n = 0; n < dev.num_nifs && n < SATPATH_MAX_NIFS; ++n) {
                const satpath_nif &x = dev.nifs[n];
                nifs.push_back({{"nif", x.nif_no},
                                {"ifindex", x.ifindex},
                                {"pinned", x.pinned_count},
                                {"hidden", x.hidden != 0},
                                {"external", x.external != 0},
                                {"linked", x.adj_dev != nullptr}});
            }
            for (uint32_t h = 0; h < dev.num_hifs && h < SATPATH_MAX_HIFS; ++h) {
                const satpath_hif &x = dev.hifs[h];
                hifs.push_back({{"hif", x.hif_no},
                                {"ifindex", x.ifindex},
                                {"use_count", x.use_count},
                                {"hidden", x.hidden != 0},
                                {"external", x.external != 0},
                                {"bif", h == dev.bif_idx},
                                {"linked", x.adj_dev != nullptr}});
            }
            devs.push_back({{"dev", dev.dev_no}, {"nifs", nifs}, {"hifs", hifs}});
        }
        return Reply{
            true,
            dump(Json{{"module_no", db_.module_no}, {"card_id", db_.card_id}, {"devices", devs}}),
            true};
    }
    std::string buf(SATPATH_DUMP_MAX, '\0');
    satpath_dump_db(&db_, buf.data());
    // The dump is a zero-terminated C string in a larger buffer; without the cut the answer would
    // carry the zero bytes after it.
    buf.resize(std::strlen(buf.c_str()));
    return Reply{true, buf};
}

Reply Host::show_log(bool json) {
    std::string text;
    // capture_ points at a local string while sat_debug_dprint runs, to collect what it prints. It
    // must be null again before this function returns, or later output would go to a dead string.
    capture_ = &text;
    sat_debug_dprint(ring_, 0);
    capture_ = nullptr;
    if (!json) return Reply{true, text};
    Json lines = Json::array();
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));  // each escaped as it came
        start = nl + 1;
    }
    // A last line without '\n' is kept: "a\nb" gives two lines, while "a\n" gives one and no empty
    // line after it.
    if (start < text.size()) lines.push_back(text.substr(start));
    return Reply{true, dump(Json{{"lines", lines}}), true};
}

Reply Host::set_debug(const std::string &what, const std::string &value) {
    // The value is checked before the flag's name, so a request wrong in both is told about the
    // value. Nothing in cfg_ has changed when either is refused.
    if (value != "on" && value != "off")
        return Reply{false, "debug " + escape_text(what) + ": say on or off, not \"" +
                                escape_text(value) + "\""};
    bool on = value == "on";
    if (what == "sdp") cfg_.debug.sdp = on;
    else if (what == "srp") cfg_.debug.srp = on;
    else if (what == "packets") cfg_.debug.packets = on;
    else
        return Reply{false,
                     "debug: unknown flag \"" + escape_text(what) + "\" (sdp, srp or packets)"};
    apply_debug();
    // Both words go in unescaped because by now they can only be one of the three flags and on or
    // off.
    log("control: debug {} {}", what, value);
    return Reply{true, "debug " + what + " " + value + "\n"};
}

}  // namespace varize::live
