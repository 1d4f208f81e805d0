// Big-endian access to wire bytes.  Every packet field of SDP and SRP is
// read and written here, byte by byte, so the code is the same on big- and
// little-endian targets and no field needs alignment (a TLV may start at
// any offset).
#ifndef VARIZE_SDP_WIRE_H
#define VARIZE_SDP_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The common header's first word: version in the top 4 bits, type below.
inline unsigned header_version(const uint8_t *pkt) { return get16(pkt) >> 12; }
inline unsigned header_type(const uint8_t *pkt) { return get16(pkt) & 0x0FFFu; }
inline uint16_t header_length(const uint8_t *pkt) { return get16(pkt + 2); }
inline uint32_t header_interval(const uint8_t *pkt) { return get32(pkt + 4); }
inline uint16_t first_word(unsigned version, unsigned type) {
    return uint16_t((version << 12) | (type & 0x0FFFu));
}

// Read cursor over [pos, pos + left).  Reading past the end yields zeros
// and sets failed for good: one bounds check, no second length counter.
class Reader {
public:
    Reader(const uint8_t *pos, size_t left) : pos_(pos), left_(left) {}

    bool failed() const { return failed_; }
    size_t left() const { return failed_ ? 0 : left_; }
    const uint8_t *pos() const { return pos_; }

    bool take(size_t n, const uint8_t **out) {
        if (failed_ || n > left_) {
            failed_ = true;
            *out = nullptr;
            return false;
        }
        *out = pos_;
        pos_ += n;
        left_ -= n;
        return true;
    }
    uint16_t u16() {
        const uint8_t *p;
        return take(2, &p) ? get16(p) : 0;
    }
    uint32_t u32() {
        const uint8_t *p;
        return take(4, &p) ? get32(p) : 0;
    }
    uint64_t u64() {
        const uint8_t *p;
        return take(8, &p) ? get64(p) : 0;
    }
    void bytes(void *dst, size_t n) {
        const uint8_t *p;
        if (take(n, &p))
            std::memcpy(dst, p, n);
        else
            std::memset(dst, 0, n);
    }
    void skip(size_t n) {
        const uint8_t *p;
        take(n, &p);
    }

private:
    const uint8_t *pos_;
    size_t left_;
    bool failed_ = false;
};

// Write cursor over a fixed buffer; same sticky failure as Reader.
class Writer {
public:
    Writer(uint8_t *pos, size_t room) : start_(pos), pos_(pos), room_(room) {}

    bool failed() const { return failed_; }
    size_t written() const { return size_t(pos_ - start_); }
    uint8_t *pos() const { return pos_; }

    uint8_t *reserve(size_t n) {
        if (failed_ || n > room_) {
            failed_ = true;
            return nullptr;
        }
        uint8_t *p = pos_;
        pos_ += n;
        room_ -= n;
        return p;
    }
    void u16(uint16_t v) {
        if (uint8_t *p = reserve(2)) put16(p, v);
    }
    void u32(uint32_t v) {
        if (uint8_t *p = reserve(4)) put32(p, v);
    }
    void u64(uint64_t v) {
        if (uint8_t *p = reserve(8)) put64(p, v);
    }
    void bytes(const void *src, size_t n) {
        if (uint8_t *p = reserve(n)) std::memcpy(p, src, n);
    }

private:
    uint8_t *start_;
    uint8_t *pos_;
    size_t room_;
    bool failed_ = false;
};

}  // namespace wire

#endif
