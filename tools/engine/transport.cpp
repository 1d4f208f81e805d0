#include "engine/transport.h"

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

bool read_all(int fd, uint8_t *p, size_t n) {
    while (n) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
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

bool recv_msg(int fd, Json &msg, std::vector<uint8_t> &raw) {
    uint32_t len = 0;
    if (!read_all(fd, reinterpret_cast<uint8_t *>(&len), sizeof len)) return false;
    bool with_raw = (len & kWithRaw) != 0;
    len &= ~kWithRaw;
    std::vector<uint8_t> body(len);
    if (!read_all(fd, body.data(), len)) return false;
    size_t at = 0, cbor = len;
    raw.clear();
    if (with_raw) {
        uint32_t c = 0;
        if (len < 4) return false;
        std::memcpy(&c, body.data(), sizeof c);
        if (c > len - 4) return false;
        at = 4;
        cbor = c;
        raw.assign(body.begin() + long(4 + c), body.end());
    }
    msg = Json::from_cbor(body.begin() + long(at), body.begin() + long(at + cbor), true, false);
    return !msg.is_discarded();
}

bool recv_msg(int fd, Json &msg) {
    std::vector<uint8_t> raw;
    return recv_msg(fd, msg, raw);
}

}  // namespace varize::engine
