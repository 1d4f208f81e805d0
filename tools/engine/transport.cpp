#include "engine/transport.h"

#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

void make_frame(const Json &msg, const std::vector<uint8_t> &raw, std::vector<uint8_t> &frame) {
    size_t head = raw.empty() ? 4 : 8;
    frame.assign(head, 0);
    Json::to_cbor(msg, frame);
    uint32_t cbor = uint32_t(frame.size() - head);
    frame.insert(frame.end(), raw.begin(), raw.end());
    uint32_t len = uint32_t(frame.size() - 4) | (raw.empty() ? 0 : kWithRaw);
    std::memcpy(frame.data(), &len, sizeof len);
    if (!raw.empty()) std::memcpy(frame.data() + 4, &cbor, sizeof cbor);
}

}  // namespace

// The lengths and the body go out in one write: one system call.
bool send_msg(int fd, const Json &msg, const std::vector<uint8_t> &raw) {
    std::vector<uint8_t> frame;
    make_frame(msg, raw, frame);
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

// A ring of bytes, one writer and one reader.  head and tail count bytes
// written and read (modulo 2^32); each is the futex word that the other
// side sleeps on, and a side says it sleeps before it looks a last time, so
// a wake-up is only asked for when someone may sleep.
constexpr uint32_t kRingSize = 1u << 14;

struct Ring {
    alignas(64) std::atomic<uint32_t> head{0};
    std::atomic<uint32_t> reader_asleep{0};
    alignas(64) std::atomic<uint32_t> tail{0};
    std::atomic<uint32_t> writer_asleep{0};
    alignas(64) uint8_t buf[kRingSize];
};

struct Duplex {
    Ring ring[2];
    std::atomic<uint32_t> closed{0};  // a side closed: every wait fails
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words shared between processes");

namespace {

void futex_wake(std::atomic<uint32_t> &word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Sleeps while word is seen; a timeout only makes the sleeper look whether
// its peer is still there.
// False when it timed out.
bool futex_wait(std::atomic<uint32_t> &word, uint32_t seen) {
    timespec limit{0, 50 * 1000 * 1000};
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT, seen, &limit,
                     nullptr, 0) == 0 ||
           errno != ETIMEDOUT;
}

}  // namespace

bool Channel::open(Channel &first, Channel &second) {
    void *p =
        ::mmap(nullptr, sizeof(Duplex), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    Duplex *d = new (p) Duplex;
    first = Channel();
    second = Channel();
    first.duplex_ = second.duplex_ = d;
    second.side_ = 1;
    return true;
}

void Channel::forget() {
    if (duplex_) ::munmap(duplex_, sizeof(Duplex));
    duplex_ = nullptr;
}

void Channel::close() {
    if (!duplex_) return;
    duplex_->closed.store(1, std::memory_order_seq_cst);
    for (Ring &r : duplex_->ring) {
        futex_wake(r.head);
        futex_wake(r.tail);
    }
}

bool Channel::peer_alive() const {
    if (peer_ <= 0) return true;
    if (peer_is_parent_) return ::getppid() == peer_;
    siginfo_t info{};
    if (::waitid(P_PID, id_t(peer_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

namespace {

// Looks spins times, giving the processor up in between: the peer may be
// waiting for it (a fabric has more ends than the machine has cores), and
// on an idle processor a yield returns at once.
bool spin_for_change(std::atomic<uint32_t> &word, uint32_t seen, int spins) {
    for (int i = 0; i < spins; ++i) {
        if (word.load(std::memory_order_acquire) != seen) return true;
        sched_yield();
    }
    return word.load(std::memory_order_acquire) != seen;
}

// A side woken with nothing to read was roused: a message is near.
constexpr int kRousedSpins = 300;

// Waits until word is no longer seen: spins, then sleeps; false when the
// channel was closed or the peer is gone.
template <class Alive>
bool wait_change(const Duplex &d, std::atomic<uint32_t> &word, std::atomic<uint32_t> &asleep,
                 uint32_t seen, int spins, Alive alive, bool *slept = nullptr) {
    if (spin_for_change(word, seen, spins)) return true;
    if (slept) *slept = true;
    for (;;) {
        asleep.store(1, std::memory_order_seq_cst);
        bool woken = true;
        if (word.load(std::memory_order_seq_cst) == seen && !d.closed.load())
            woken = futex_wait(word, seen);
        asleep.store(0, std::memory_order_relaxed);
        if (spin_for_change(word, seen, woken ? kRousedSpins : 0)) return true;
        if (d.closed.load() || !alive()) return false;
    }
}

}  // namespace

void Channel::rouse() {
    if (!duplex_) return;
    Ring &r = duplex_->ring[side_];
    if (r.reader_asleep.load(std::memory_order_seq_cst)) futex_wake(r.head);
}

bool Channel::send(const Json &msg, const std::vector<uint8_t> &raw) {
    if (!duplex_ || duplex_->closed.load(std::memory_order_relaxed)) return false;
    static thread_local std::vector<uint8_t> frame;
    make_frame(msg, raw, frame);
    Ring &r = duplex_->ring[side_];
    const uint8_t *p = frame.data();
    size_t n = frame.size();
    auto alive = [this] { return peer_alive(); };
    while (n) {
        uint32_t h = r.head.load(std::memory_order_relaxed);
        uint32_t t = r.tail.load(std::memory_order_acquire);
        uint32_t room = kRingSize - (h - t);
        if (room == 0) {
            if (!wait_change(*duplex_, r.tail, r.writer_asleep, t, 1000, alive)) return false;
            continue;
        }
        size_t k = std::min<size_t>(n, room);
        size_t at = h % kRingSize, first = std::min<size_t>(k, kRingSize - at);
        std::memcpy(r.buf + at, p, first);
        std::memcpy(r.buf, p + first, k - first);
        r.head.store(h + uint32_t(k), std::memory_order_seq_cst);
        if (r.reader_asleep.load(std::memory_order_seq_cst)) futex_wake(r.head);
        p += k;
        n -= k;
    }
    return true;
}

bool Channel::recv_turn(Json &msg, std::vector<uint8_t> &raw, int spins) {
    if (!duplex_) return false;
    Ring &r = duplex_->ring[1 - side_];
    static thread_local Frame frame;
    frame.have = 0;
    slept_ = false;
    auto alive = [this] { return peer_alive(); };
    // Takes what is there, up to want bytes in all.
    auto take = [&](size_t want) {
        if (frame.buf.size() < want) frame.buf.resize(want);
        while (frame.have < want) {
            uint32_t t = r.tail.load(std::memory_order_relaxed);
            uint32_t h = r.head.load(std::memory_order_acquire);
            if (h == t) {
                if (!wait_change(*duplex_, r.head, r.reader_asleep, h, spins, alive, &slept_))
                    return false;
                continue;
            }
            size_t k = std::min<size_t>(want - frame.have, h - t);
            size_t at = t % kRingSize, first = std::min<size_t>(k, kRingSize - at);
            std::memcpy(frame.buf.data() + frame.have, r.buf + at, first);
            std::memcpy(frame.buf.data() + frame.have + first, r.buf, k - first);
            frame.have += k;
            r.tail.store(t + uint32_t(k), std::memory_order_seq_cst);
            if (r.writer_asleep.load(std::memory_order_seq_cst)) futex_wake(r.tail);
        }
        return true;
    };
    if (!take(4)) return false;
    if (!take(4 + size_t(frame_len(frame) & ~kWithRaw))) return false;
    // The peer waits for the answer: anything behind the message broke the turns.
    if (r.head.load(std::memory_order_acquire) != r.tail.load(std::memory_order_relaxed))
        return false;
    return parse(frame, msg, raw);
}

}  // namespace varize::engine
