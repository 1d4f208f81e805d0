#include "engine/transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varize::engine {
namespace {

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n) {
        // A peer that is gone is an error here, not a signal.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

constexpr uint32_t kWithRaw = 0x80000000u;

}  // namespace

// The lengths and the body go out in one write: one system call.
bool send_msg(int fd, const Json &msg, const std::vector<uint8_t> &raw) {
    size_t head = raw.empty() ? 4 : 8;
    std::vector<uint8_t> frame(head);
    Json::to_cbor(msg, frame);
    uint32_t cbor = uint32_t(frame.size() - head);
    frame.insert(frame.end(), raw.begin(), raw.end());
    uint32_t len = uint32_t(frame.size() - 4) | (raw.empty() ? 0 : kWithRaw);
    std::memcpy(frame.data(), &len, sizeof len);
    if (!raw.empty()) std::memcpy(frame.data() + 4, &cbor, sizeof cbor);
    return write_all(fd, frame.data(), frame.size());
}

bool send_msg(int fd, const Json &msg) { return send_msg(fd, msg, {}); }

namespace {

// Waits in poll, not in read: a reader asleep in read on a socket pair is
// woken as well each time its peer takes in what it sent (room to write),
// only to sleep again; poll wakes it for data alone.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// A message being read in: its bytes are buf[0, have).  The buffer only
// grows and is never cleared, so a read costs no filling.
struct Frame {
    std::vector<uint8_t> buf;
    size_t have = 0;
    const uint8_t *data() const { return buf.data(); }
    size_t size() const { return have; }
};

// Reads what is there, up to want bytes in all, waiting for at least one;
// false when the peer is gone.
bool read_some(int fd, Frame &f, size_t want, int spins = 0) {
    if (f.buf.size() < want) f.buf.resize(want);
    for (;;) {
        ssize_t r = ::recv(fd, f.buf.data() + f.have, want - f.have, MSG_DONTWAIT);
        if (r > 0) {
            f.have += size_t(r);
            return true;
        }
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        if (spins > 0) {
            --spins;
            continue;
        }
        if (errno != EINTR && !wait_readable(fd)) return false;
    }
}

uint32_t frame_len(const Frame &f) {
    uint32_t len = 0;
    std::memcpy(&len, f.data(), sizeof len);
    return len;
}

bool parse(const Frame &frame, Json &msg, std::vector<uint8_t> &raw) {
    uint32_t len = frame_len(frame);
    bool with_raw = (len & kWithRaw) != 0;
    len &= ~kWithRaw;
    const uint8_t *body = frame.data() + 4;
    size_t at = 0, cbor = len;
    raw.clear();
    if (with_raw) {
        uint32_t c = 0;
        if (len < 4) return false;
        std::memcpy(&c, body, sizeof c);
        if (c > len - 4) return false;
        at = 4;
        cbor = c;
        raw.assign(body + 4 + c, body + len);
    }
    msg = Json::from_cbor(body + at, body + at + cbor, true, false);
    return !msg.is_discarded();
}

}  // namespace

bool recv_msg(int fd, Json &msg, std::vector<uint8_t> &raw) {
    Frame frame;
    while (frame.size() < 4)
        if (!read_some(fd, frame, 4)) return false;
    size_t total = 4 + size_t(frame_len(frame) & ~kWithRaw);
    while (frame.size() < total)
        if (!read_some(fd, frame, total)) return false;
    return parse(frame, msg, raw);
}

// The peer waits for an answer after each message, so nothing lies behind
// it: one read takes in the whole of a message that fits the buffer.
bool recv_turn(int fd, Json &msg, std::vector<uint8_t> &raw, int spins) {
    constexpr size_t kFirstRead = 1 << 16;
    static thread_local Frame frame;
    frame.have = 0;
    while (frame.size() < 4)
        if (!read_some(fd, frame, kFirstRead, spins)) return false;
    size_t total = 4 + size_t(frame_len(frame) & ~kWithRaw);
    if (frame.size() > total) return false;  // a second message: the peer broke the turns
    while (frame.size() < total)
        if (!read_some(fd, frame, total)) return false;
    return parse(frame, msg, raw);
}

bool recv_msg(int fd, Json &msg) {
    std::vector<uint8_t> raw;
    return recv_msg(fd, msg, raw);
}

}  // namespace varize::engine
