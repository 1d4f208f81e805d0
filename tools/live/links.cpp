// The links of the live host: UDP sockets and raw Ethernet (AF_PACKET)
// sockets, read in bounded batches, and what is let in front of the
// library.  The kernel refuses what cannot be a packet of ours (the packet
// rule as a socket filter, packet_rule.h), so junk never fills a queue.
// Each wake-up reads at most kRxBatch frames per link, so that a flood on
// one link cannot starve the others, the timers or the control socket.  A
// frame then passes the cheap checks in this order, each drop counted by
// its reason: from the configured peer or to the configured destination
// (foreign), the packet rule again (short, bad header, too long), the
// accepted hello intervals if any (bad interval), and a token bucket: the
// learned peer's own, or the one every other source shares (policed), so
// that a flood of others cannot spend the peer's.  Only then does the
// library see it.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_impl.h"
#include "packet_rule.h"
#include "shared/framing.h"

namespace varize::live {
namespace {

uint8_t frame_buf[65536];
uint8_t packet_buf[65536];

bool same_peer(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto *x = reinterpret_cast<const sockaddr_in *>(&a);
        const auto *y = reinterpret_cast<const sockaddr_in *>(&b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const auto *x = reinterpret_cast<const sockaddr_in6 *>(&a);
    const auto *y = reinterpret_cast<const sockaddr_in6 *>(&b);
    return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
}

socklen_t address_length(const sockaddr_storage &a) {
    return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

// Receive buffer for bursts, and the kernel's drop counter with each frame.
bool Host::open_socket_common(Iface &i) {
    int size = kRcvBuf;
    if (::setsockopt(i.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(i.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);  // capped by rmem_max
    socklen_t len = sizeof i.rcvbuf;
    ::getsockopt(i.fd, SOL_SOCKET, SO_RCVBUF, &i.rcvbuf, &len);
    int on = 1;
    ::setsockopt(i.fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    attach_filter(i);
    i.poll = std::make_unique<uv_poll_t>();
    if (uv_poll_init(loop_, i.poll.get(), i.fd) != 0) {
        i.poll.reset();
        return false;
    }
    i.poll->data = &i;
    uv_poll_start(i.poll.get(), UV_READABLE, on_readable);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &i;
    if (ready_fd_ >= 0) ::epoll_ctl(ready_fd_, EPOLL_CTL_ADD, i.fd, &ev);
    return true;
}

// The packet rule in the kernel; without it every frame is checked here.
void Host::attach_filter(Iface &i) {
    FilterPlace place;
    place.offset = 8;  // a UDP socket's filter sees the UDP header first
    if (i.cfg.transport == Transport::ethernet) {
        place = FilterPlace{uint32_t(kEthHeader), true, i.cfg.destination, i.cfg.ethertype};
    }
    std::vector<sock_filter> code = packet_filter(place);
    sock_fprog prog{uint16_t(code.size()), code.data()};
    i.kernel_filter = ::setsockopt(i.fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
    if (!i.kernel_filter)
        log("{}: no socket filter ({}); every frame is checked here alone", i.cfg.name,
            std::strerror(errno));
}

bool Host::open_udp(Iface &i) {
    auto fail = [&](const char *what) {
        log("{}: cannot use udp {}: {}: {}; interface left out", i.cfg.name,
            format_address(i.cfg.local), what, std::strerror(errno));
        if (i.fd >= 0) ::close(i.fd);
        i.fd = -1;
        return false;
    };
    i.fd = ::socket(i.cfg.local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (i.fd < 0) return fail("socket");
    if (::bind(i.fd, reinterpret_cast<const sockaddr *>(&i.cfg.local),
               address_length(i.cfg.local)) != 0)
        return fail("bind");
    // Connected, the kernel itself drops datagrams from any other address.
    if (::connect(i.fd, reinterpret_cast<const sockaddr *>(&i.cfg.peer),
                  address_length(i.cfg.peer)) != 0)
        return fail("connect");
    if (!open_socket_common(i)) return fail("poll");
    return true;
}

bool Host::open_ethernet(Iface &i) {
    auto fail = [&](const char *what) {
        log("{}: cannot use ethernet device {}: {}: {}; interface left out", i.cfg.name,
            i.cfg.device, what, std::strerror(errno));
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
    if (!open_socket_common(i)) return fail("poll");
    return true;
}

void Host::close_link(Iface &i) {
    if (io_) {
        io_->close(i);
        return;
    }
    if (i.poll) {
        uv_poll_stop(i.poll.get());
        uv_close(reinterpret_cast<uv_handle_t *>(i.poll.release()),
                 [](uv_handle_t *h) { delete reinterpret_cast<uv_poll_t *>(h); });
    }
    if (i.fd >= 0) {
        if (ready_fd_ >= 0) ::epoll_ctl(ready_fd_, EPOLL_CTL_DEL, i.fd, nullptr);
        ::close(i.fd);
    }
    i.fd = -1;
}

// Before the library's timers run: the frames already waiting, one batch
// from each link that has any (found without a walk of every link), so
// that a hello which came by its dead timer's deadline is taken first.
void Host::read_pending() {
    if (ready_fd_ < 0 || stopping_) return;
    epoll_event ev[256];
    int n = ::epoll_wait(ready_fd_, ev, 256, 0);
    for (int k = 0; k < n && !stopping_; ++k) read_batch(*static_cast<Iface *>(ev[k].data.ptr));
}

void Host::on_readable(uv_poll_t *h, int status, int) {
    auto *i = static_cast<Iface *>(h->data);
    the_host->guard("a link", [&] {
        if (status < 0) {
            // libuv stops the handle on a socket error (as UV_EBADF): take
            // the error, which on a connected UDP socket is mostly an ICMP
            // refusal of an earlier datagram, and go on reading.
            int err = 0;
            socklen_t len = sizeof err;
            if (i->fd >= 0) ::getsockopt(i->fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != ECONNREFUSED) {
                ++i->n.recv_errors;
                if (the_host->drop_log_allowed(*i))
                    the_host->log("{}: receive failed: {}", i->cfg.name,
                                  err ? std::strerror(err) : uv_strerror(status));
            }
            if (i->fd < 0 || uv_poll_start(h, UV_READABLE, on_readable) != 0) return;
        }
        the_host->read_batch(*i);
    });
}

void Host::read_batch(Iface &i) {
    for (size_t k = 0; k < kRxBatch && i.fd >= 0 && !stopping_; ++k) {
        sockaddr_storage from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        iovec iov{frame_buf, sizeof frame_buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(i.fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == ECONNREFUSED) continue;  // an earlier datagram of ours found no peer
            ++i.n.recv_errors;
            if (drop_log_allowed(i))
                log("{}: receive failed: {}", i.cfg.name, std::strerror(errno));
            return;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                uint32_t drops;
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                i.n.kernel_rxq_drops = drops;
            }
        size_t len = std::min(size_t(n), sizeof frame_buf);  // MSG_TRUNC: n may be larger
        if (i.cfg.transport == Transport::udp) {
            if (!same_peer(from, i.cfg.peer)) {
                ++i.n.frames_in;
                ++i.n.frames_foreign;
                continue;
            }
            frame_in(i, frame_buf, len, nullptr);
        } else {
            const auto &ll = reinterpret_cast<const sockaddr_ll &>(from);
            if (ll.sll_pkttype == PACKET_OUTGOING) continue;  // our own frames
            if (len < kEthHeader || std::memcmp(frame_buf, i.cfg.destination.data(), 6) != 0) {
                ++i.n.frames_in;
                ++i.n.frames_foreign;
                continue;
            }
            frame_in(i, frame_buf + kEthHeader, len - kEthHeader, frame_buf + 6);
        }
    }
}

bool Host::drop_log_allowed(Iface &i) {
    if (i.drop_logs < kDropLogsPerSecond) {
        ++i.drop_logs;
        return true;
    }
    ++i.drop_logs_held;
    return false;
}

namespace {

const char *rule_reason(Verdict v) {
    switch (v) {
    case Verdict::short_header: return "shorter than a packet header";
    case Verdict::bad_header: return "no packet of ours";
    case Verdict::short_length: return "shorter than its header's length";
    default: return "its header's length is beyond a packet";
    }
}

}  // namespace

// The packet rule, the accepted intervals and the budget of the frame's
// source.  A dropped frame is counted; its line is written (and its reason
// formatted) only while the link's log allowance lasts.
bool Host::admitted(Iface &i, const uint8_t *data, size_t n, const RxGate::Source &source) {
    auto drop = [&](uint64_t &count, auto reason) {
        ++count;
        if (drop_log_allowed(i))
            log("{}: dropped a {}-byte frame: {} ({} dropped so far)", i.cfg.name, n, reason(),
                count);
        return false;
    };
    const Verdict v = check_packet(data, n);
    if (v != Verdict::ours) {
        uint64_t &count = v == Verdict::bad_header ? i.n.frames_bad_header
                          : v == Verdict::too_long ? i.n.frames_too_long
                                                   : i.n.frames_short;
        return drop(count, [&] {
            if (v == Verdict::short_header) return std::string(rule_reason(v));
            if (v == Verdict::bad_header)
                return fmt::format("version {} type {} is {}", header_version(data),
                                   header_type(data), rule_reason(v));
            return fmt::format("{} {}", rule_reason(v), header_length(data));
        });
    }
    const uint32_t interval = header_interval(data);
    if (cfg_.peer_interval_max && header_type(data) == SDP_PKT_TYPE_SDP &&
        (interval < cfg_.peer_interval_min || interval > cfg_.peer_interval_max))
        return drop(i.n.frames_bad_interval, [&] {
            return fmt::format("its hello interval {} ms is outside {} to {} ms", interval,
                               cfg_.peer_interval_min, cfg_.peer_interval_max);
        });
    const bool from_peer = i.gate.from_peer(source);
    if (i.gate.allow(source, clock_->now_ms())) return true;
    ++(from_peer ? i.n.frames_peer_policed : i.n.frames_policed);
    return false;
}

// A frame reaches the library only when it passes the cheap checks and
// the budget of its source.
void Host::frame_in(Iface &i, const uint8_t *data, size_t n, const uint8_t *mac) {
    if (stopping_ || !i.inst) return;
    ++i.n.frames_in;
    RxGate::Source source{};  // the source address, or on UDP the header
    std::memcpy(source.data(), mac ? mac : data, std::min<size_t>(mac ? 6 : 8, mac ? 6 : n));
    if (!admitted(i, data, n, source)) return;
    // Zeros after the packet: nothing of an earlier one is there to be read.
    std::memcpy(packet_buf, data, n);
    std::memset(packet_buf + n, 0,
                SDP_MAX_PKT_LEN + SDP_HDR_LEN - std::min<size_t>(n, SDP_MAX_PKT_LEN + SDP_HDR_LEN));
    clock_->sync_for_frame();
    touched(i);
    int r = sdp_rx_pkt(packet_buf, i.cfg.ifindex);
    if (r != 0) ++i.n.frames_refused;
    else if (header_type(data) == SDP_PKT_TYPE_SDP) learn_source(i, source);
    after_library();
}

std::string source_text(const Iface &i, const RxGate::Source &s) {
    if (i.cfg.transport == Transport::ethernet) return format_mac(s.data());
    return "hello header " + hex_bytes({reinterpret_cast<const char *>(s.data()), s.size()});
}

// The peer's source is that of the first hello the library takes, kept
// until a timeout (RxGate); a hello from elsewhere meanwhile is counted
// and logged, and does not take the peer's budget.
void Host::learn_source(Iface &i, const RxGate::Source &source) {
    switch (i.gate.took_hello(source)) {
    case RxGate::Heard::peer: return;
    case RxGate::Heard::learned:
        log("{}: the peer's source is {}", i.cfg.name, source_text(i, source));
        return;
    case RxGate::Heard::other:
        ++i.n.peer_changes;
        if (drop_log_allowed(i))
            log("{}: a hello from {}, not the peer's {}; the peer's receive budget stays its own",
                i.cfg.name, source_text(i, source), source_text(i, i.gate.peer()));
        return;
    }
}

void Host::read_kernel_drops(Iface &i) {
    if (i.fd < 0 || i.cfg.transport != Transport::ethernet) return;
    tpacket_stats st{};
    socklen_t len = sizeof st;
    if (::getsockopt(i.fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) == 0)
        i.n.kernel_packet_drops += st.tp_drops;  // the kernel counts from zero after each read
}

// Once a second: what was held back from the log, in one line each.
void Host::link_housekeeping(Iface &i) {
    read_kernel_drops(i);
    if (i.drop_logs_held)
        log("{}: {} more drop message(s) not logged in the last second", i.cfg.name,
            i.drop_logs_held);
    if (i.n.frames_policed != i.policed_told)
        event("drops", &i,
              log_text("{}: {} frame(s) over the receive limit of {}/s dropped in the last second "
                       "({} so far)",
                       i.cfg.name, i.n.frames_policed - i.policed_told, i.limit.packets_per_s,
                       i.n.frames_policed),
              {{"policed", i.n.frames_policed - i.policed_told},
               {"policed_total", i.n.frames_policed}});
    i.policed_told = i.n.frames_policed;
    i.drop_logs = 0;
    i.drop_logs_held = 0;
}

}  // namespace varize::live
