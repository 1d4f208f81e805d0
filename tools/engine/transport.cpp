#include "engine/transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

}  // namespace

bool send_msg(int fd, const Json &msg) {
    std::vector<uint8_t> body = Json::to_cbor(msg);
    uint32_t len = uint32_t(body.size());
    return write_all(fd, reinterpret_cast<const uint8_t *>(&len), sizeof len) &&
           write_all(fd, body.data(), body.size());
}

bool recv_msg(int fd, Json &msg) {
    uint32_t len = 0;
    if (!read_all(fd, reinterpret_cast<uint8_t *>(&len), sizeof len)) return false;
    std::vector<uint8_t> body(len);
    if (!read_all(fd, body.data(), len)) return false;
    msg = Json::from_cbor(body, true, false);
    return !msg.is_discarded();
}

}  // namespace varize::engine
