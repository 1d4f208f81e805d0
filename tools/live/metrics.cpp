// Metrics in the Prometheus text format (0.0.4): every counter of `show
// interfaces --json` per link, labelled by name, ifindex and transport,
// the link state, the SRP counts and the host's own counters.  Served by
// `varize ctl show metrics` and, when the configuration names an address,
// over HTTP (GET /metrics) by libmicrohttpd, which runs on the host's loop:
// its epoll descriptor is one more handle there, so the answer is built on
// the loop's thread like every other.
#include <microhttpd.h>

#include <cstring>

#include "host_impl.h"
#include "shared/link_state.h"

namespace varize::live {
namespace {

// Renders the counters and states of the running links, and the host's own totals, as one text
// page built afresh for each request. Host::metrics_text makes one label set per running link,
// then writes family after family, taking the per-link counters from a table of CounterRow
// entries. For HTTP, open_metrics puts the server's epoll descriptor and a repeating timer on the
// host's loop; both call MHD_run, which calls on_http for a request, and that asks metrics_text
// for the page. close_metrics undoes this and must run while the loop and the host still exist.
struct CounterRow {
    // The name goes without the varize_ prefix and the _total tail, which are added on output. The
    // help is written out unescaped, so it must hold no newline or backslash.
    const char *name, *help;
    // A pointer to member, so that one row serves every link: metrics_text applies it to each
    // link's own Counters as i.n.*c.field.
    uint64_t Counters::*field;
};

// Names as in `show interfaces --json`; the kernel's drops by their keys there.
constexpr CounterRow kCounters[] = {
    {"frames_in", "Frames handed up by the transport.", &Counters::frames_in},
    {"frames_out", "Frames sent.", &Counters::frames_out},
    {"frames_short", "Frames shorter than a header or the header's length.",
     &Counters::frames_short},
    {"frames_refused", "Frames the library's receive path refused.", &Counters::frames_refused},
    {"frames_foreign", "Frames not from the peer or not to the destination.",
     &Counters::frames_foreign},
    {"frames_bad_header", "Frames with a version or type the library does not take.",
     &Counters::frames_bad_header},
    {"frames_too_long", "Frames whose header's length is beyond any packet.",
     &Counters::frames_too_long},
    {"frames_policed", "Frames over the link's receive limit.", &Counters::frames_policed},
    {"frames_peer_policed", "The learned peer's frames over its own budget.",
     &Counters::frames_peer_policed},
    {"frames_bad_interval", "Hellos with an interval outside the accepted bounds.",
     &Counters::frames_bad_interval},
    {"peer_changes", "Changes of the peer's serials or source.", &Counters::peer_changes},
    {"recv_errors", "Receive errors.", &Counters::recv_errors},
    {"send_errors", "Send errors.", &Counters::send_errors},
    {"timeouts", "Dead timer expiries: the peer went silent.", &Counters::timeouts},
    {"srp_requests_in", "SRP requests received.", &Counters::srp_requests_in},
    {"srp_requests_out", "SRP requests sent.", &Counters::srp_requests_out},
    {"srp_responses_in", "SRP responses received.", &Counters::srp_responses_in},
    {"srp_responses_out", "SRP responses sent.", &Counters::srp_responses_out},
    {"kernel_drops_rxq_overflow", "Frames the socket's full queue dropped (SO_RXQ_OVFL).",
     &Counters::kernel_rxq_drops},
    {"kernel_drops_packet_statistics", "Frames the kernel dropped (PACKET_STATISTICS).",
     &Counters::kernel_packet_drops},
};

// A label value: backslash, quote and newline escaped.
std::string label(std::string_view v) {
    // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b.
    // Bytes other than the three special ones pass unchanged.
    std::string s;
    for (char c : v) {
        if (c == '\\' || c == '"') s += '\\';
        if (c == '\n') s += "\\n";
        else s += c;
    }
    return s;
}

// In this format a family is named as its samples: a counter's name ends
// in _total.
void family(std::string &out, const char *name, const char *type, const char *help) {
    // The same test is made again where samples are written, and the two must agree: frames_in as
    // a counter gives varize_frames_in_total in both places, link_state as a gauge gives
    // varize_link_state.
    const char *tail = std::strcmp(type, "counter") == 0 ? "_total" : "";
    out += fmt::format("# HELP varize_{}{} {}\n# TYPE varize_{}{} {}\n", name, tail, help, name,
                       tail, type);
}

}  // namespace

std::string Host::metrics_text() {
    // One entry per link that has an inst, in the order of ifaces_. Later passes find a link's
    // labels by counting, not by key, so they must skip exactly the same links.
    std::vector<std::string> labels;
    for (auto &ip : ifaces_) {
        Iface &i = *ip;
        if (!i.inst) continue;
        // Must come before the counters are written. The kernel's count restarts at each read, and
        // read_kernel_drops adds what it gets to the link's running total, so reading here as well
        // as in the housekeeping loses nothing.
        read_kernel_drops(i);
        labels.push_back(fmt::format("{{name=\"{}\",ifindex=\"{}\",transport=\"{}\"}}",
                                     label(i.cfg.name), i.cfg.ifindex,
                                     i.cfg.transport == Transport::udp ? "udp" : "ethernet"));
    }
    std::string out;
    // The format wants all samples of a family together under its HELP and TYPE lines, hence one
    // walk over the links per family. With no link running, the two header lines still appear,
    // without samples.
    auto per_link = [&](const char *name, const char *type, const char *help, auto value) {
        family(out, name, type, help);
        // Advances only for links with an inst, which keeps it in step with labels. If the first
        // of three links has none, the second takes labels[0] and the third labels[1].
        size_t k = 0;
        for (auto &ip : ifaces_)
            if (ip->inst)
                out += fmt::format("varize_{}{}{} {}\n", name,
                                   std::strcmp(type, "counter") == 0 ? "_total" : "", labels[k++],
                                   value(*ip));
    };
    for (const CounterRow &c : kCounters)
        per_link(c.name, "counter", c.help, [&](const Iface &i) { return i.n.*c.field; });
    per_link("rx_packets", "counter", "SDP packets the library took in.",
             [](const Iface &i) { return i.inst->rx_count; });
    per_link("tx_packets", "counter", "SDP packets the library sent.",
             [](const Iface &i) { return i.inst->tx_count; });
    // The library's number goes out as it is, so this help text has to follow the SDP_STATE_
    // values.
    per_link("link_state", "gauge", "The link state: 1 INIT, 2 TX_ONLY, 3 RX_ONLY, 4 CONNECTED.",
             [](const Iface &i) { return i.inst->state; });
    // The cast matters: fmt writes a bool as true or false, while a sample's value must be a
    // number.
    per_link("link_connected", "gauge", "1 while the link is CONNECTED.",
             [](const Iface &i) { return int(i.inst->state == SDP_STATE_CONNECTED); });
    per_link("srp_requesting", "gauge", "1 while an SRP request runs.",
             [](const Iface &i) { return int(i.requesting); });
    // Milliseconds to seconds; dividing by 1000.0 keeps the fraction, so 1500 gives 1.5 and not 1.
    per_link("tx_interval_seconds", "gauge", "The hello interval sent.",
             [](const Iface &i) { return i.inst->tx_interval / 1000.0; });
    per_link("dead_interval_seconds", "gauge", "The dead interval.",
             [](const Iface &i) { return i.inst->dead_interval / 1000.0; });
    per_link("receive_buffer_bytes", "gauge", "The receive buffer the kernel gave.",
             [](const Iface &i) { return i.rcvbuf; });
    // One sample per family, labelled with the host's name instead of a link's.
    const auto host = [&](const char *name, const char *type, const char *help, uint64_t v) {
        family(out, name, type, help);
        out += fmt::format("varize_{}{}{{host=\"{}\"}} {}\n", name,
                           std::strcmp(type, "counter") == 0 ? "_total" : "", label(cfg_.name), v);
    };
    // Counts the links that got a label set, so an interface without an inst is not in it.
    host("interfaces", "gauge", "Links running.", labels.size());
    host("sdp_rx", "counter", "SDP packets received, all links.", sdp_state.rx_total);
    host("sdp_tx", "counter", "SDP packets sent, all links.", sdp_state.tx_total);
    host("srp_library_rx", "counter", "Messages the SRP library took.", srp_state.rx_total);
    host("srp_library_tx", "counter", "Request sends of the SRP library.", srp_state.tx_total);
    host("output_lines_dropped", "counter", "Output lines dropped while the reader lagged.",
         out_.dropped());
    host("control_connections_refused", "counter", "Control connections turned away.",
         clients_refused_);
    host("internal_errors", "counter", "Exceptions caught and survived.", internal_errors_);
    host("events_missed", "counter", "Events watchers missed while they lagged.", events_missed_);
    host("watchers", "gauge", "Watchers of the event stream.", watchers_.size());
    return out;
}

// ------------------------------------------------------------------ HTTP

namespace {

// The method is checked before the path, so a POST to an unknown path gets 405, not 404. HEAD
// takes the same way as GET, and the HTTP library leaves the body out when it sends.
MHD_Result on_http(void *cls, MHD_Connection *conn, const char *url, const char *method,
                   const char *, const char *, size_t *, void **) {
    auto *host = static_cast<Host *>(cls);
    std::string body;
    unsigned status = MHD_HTTP_OK;
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        status = MHD_HTTP_METHOD_NOT_ALLOWED;
        body = "only GET\n";
    } else if (std::strcmp(url, "/metrics") != 0) {
        status = MHD_HTTP_NOT_FOUND;
        body = "the metrics are at /metrics\n";
    } else {
        host->guard("the metrics server", [&] { body = host->metrics_text(); });
    }
    // The copy is needed because body dies when this function returns, while the library may send
    // the response later.
    MHD_Response *r =
        MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes the library close the connection without an answer.
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type",
                            status == MHD_HTTP_OK ? "text/plain; version=0.0.4; charset=utf-8"
                                                  : "text/plain; charset=utf-8");
    MHD_Result ok = MHD_queue_response(conn, status, r);
    // Gives up only this function's reference; a queued response holds its own until it is sent.
    MHD_destroy_response(r);
    return ok;
}

}  // namespace

// No configured address counts as success, with http_ left null; false means that the server could
// not start.
bool Host::open_metrics() {
    if (!cfg_.metrics) return true;
    const sockaddr_storage &at = *cfg_.metrics;
    // No threading flag is given, so the library starts no thread and works only inside MHD_run.
    // The port argument of 0 is not used, since MHD_OPTION_SOCK_ADDR gives address and port; the
    // IPv6 flag has to match that address's family. At most 8 connections are held, and one idle
    // for 5 seconds is due for closing.
    http_ = MHD_start_daemon(MHD_USE_EPOLL | (at.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0), 0,
                             nullptr, nullptr, on_http, this, MHD_OPTION_SOCK_ADDR, &at,
                             MHD_OPTION_CONNECTION_LIMIT, 8u, MHD_OPTION_CONNECTION_TIMEOUT, 5u,
                             MHD_OPTION_END);
    if (!http_) {
        log("cannot serve metrics on {}: {}", format_address(at), std::strerror(errno));
        return false;
    }
    // An epoll descriptor can itself be polled: it turns readable when any socket in it has an
    // event, so one handle covers the listener and all connections.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(http_, MHD_DAEMON_INFO_EPOLL_FD);
    http_poll_.data = this;
    uv_poll_init(loop_, &http_poll_, info->epoll_fd);
    uv_poll_start(&http_poll_, UV_READABLE, [](uv_poll_t *h, int, int) {
        auto *self = static_cast<Host *>(h->data);
        self->guard("the metrics server", [&] { MHD_run(self->http_); });
    });
    // Idle connections are closed by MHD_run; once a second is enough.
    uv_timer_init(loop_, &http_timer_);
    http_timer_.data = this;
    // A silent connection causes no event on the descriptor, so without this timer its timeout
    // might go unnoticed. With ticks 1000 ms apart, it is closed about 5 to 6 seconds after its
    // last activity.
    uv_timer_start(
        &http_timer_,
        [](uv_timer_t *h) {
            auto *self = static_cast<Host *>(h->data);
            self->guard("the metrics server", [&] { MHD_run(self->http_); });
        },
        1000, 1000);
    log("metrics on http://{}/metrics", format_address(at));
    return true;
}

// May be called when nothing was opened or again after a close, because a null http_ returns
// before uv_close could see a handle twice.
void Host::close_metrics() {
    if (!http_) return;
    // The loop must let go of the descriptor before MHD_stop_daemon closes it, or it would be left
    // polling a closed or reused number.
    uv_poll_stop(&http_poll_);
    // uv_close finishes on a later turn of the loop, and both handles are members of the host, so
    // the host must outlive that turn.
    uv_close(reinterpret_cast<uv_handle_t *>(&http_poll_), nullptr);
    uv_timer_stop(&http_timer_);
    uv_close(reinterpret_cast<uv_handle_t *>(&http_timer_), nullptr);
    MHD_stop_daemon(http_);
    http_ = nullptr;
}

}  // namespace varize::live
