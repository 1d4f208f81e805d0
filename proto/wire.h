// Big-endian access to wire bytes.  Every packet field of SDP and SRP is
// read and written here, byte by byte, so the code is the same on big- and
// little-endian targets and no field needs alignment (a TLV may start at
// any offset).
#ifndef VARIZE_PROTO_WIRE_H
#define VARIZE_PROTO_WIRE_H

#include <cstddef>
#include <cstdint>

namespace wire {

inline uint16_t get16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t get64(const uint8_t *p) { return (uint64_t(get32(p)) << 32) | get32(p + 4); }

inline void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void put64(uint8_t *p, uint64_t v) {
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

// Write cursor over a fixed buffer.  Reserving more than is left fails for
// good: nothing is written after.
class Writer {
public:
    Writer(uint8_t *pos, size_t room) : start_(pos), pos_(pos), end_(pos + room) {}

    bool failed() const { return failed_; }
    size_t written() const { return size_t(pos_ - start_); }

    // Room for n bytes, or nullptr once anything did not fit.
    uint8_t *reserve(size_t n) {
        if (!has_room(n)) {
            fail();
            return nullptr;
        }
        return advance(n);
    }
    bool has_room(size_t n) const { return n <= size_t(end_ - pos_); }
    // The next n bytes, which has_room(n) has found there.
    uint8_t *advance(size_t n) {
        uint8_t *p = pos_;
        pos_ += n;
        return p;
    }
    void fail() {
        failed_ = true;
        end_ = pos_;
    }

private:
    uint8_t *start_;
    uint8_t *pos_;
    uint8_t *end_;
    bool failed_ = false;
};

}  // namespace wire

#endif
