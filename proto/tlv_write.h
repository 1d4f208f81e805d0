// The one way packets are built: TLVs appended behind the common header
// through a bounds-checked cursor.  Nothing is ever written past the
// buffer: a TLV that does not fit fails the whole packet.
#ifndef VARIZE_PROTO_TLV_WRITE_H
#define VARIZE_PROTO_TLV_WRITE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "proto/header.h"
#include "proto/tlv_walk.h"
#include "proto/wire.h"

namespace proto {

// The 4-byte header of a TLV of type with value_len value bytes, at p;
// where the value goes.
inline uint8_t *put_tlv_header(uint8_t *p, unsigned type, size_t value_len) {
    wire::put16(p, uint16_t(type));
    wire::put16(p + 2, uint16_t(TLV_HEADER_LEN + value_len));  // counts its own header
    return p + TLV_HEADER_LEN;
}

class TlvWriter {
public:
    TlvWriter(uint8_t *at, size_t room) : out_(at, room) {}

    // A TLV of type with room for value_len value bytes; where they go, or
    // nullptr once anything did not fit.
    uint8_t *tlv(unsigned type, size_t value_len) {
        const size_t n = TLV_HEADER_LEN + value_len;
        if (value_len > 0xFFFFu - TLV_HEADER_LEN || !out_.has_room(n)) {
            out_.fail();
            return nullptr;
        }
        return put_tlv_header(out_.advance(n), type, value_len);
    }
    void u32(unsigned type, uint32_t v) {
        if (uint8_t *p = tlv(type, 4)) wire::put32(p, v);
    }
    void u64(unsigned type, uint64_t v) {
        if (uint8_t *p = tlv(type, 8)) wire::put64(p, v);
    }
    uint8_t *bytes(unsigned type, const void *value, size_t len) {
        uint8_t *p = tlv(type, len);
        if (p) std::memcpy(p, value, len);
        return p;
    }
    // Room for n bytes of TLVs written by other means, or nullptr (and the
    // packet fails) when they do not fit.
    uint8_t *reserve(size_t n) { return out_.reserve(n); }
    // Makes the packet fail: a value that cannot be sent.
    void fail() { out_.fail(); }

    bool failed() const { return out_.failed(); }
    size_t written() const { return out_.written(); }

private:
    wire::Writer out_;
};

// The TLVs of TlvWriter for a packet whose largest form is proven, where
// it is built, to fit its buffer: no test of the room.
class FittedWriter {
public:
    explicit FittedWriter(uint8_t *at) : start_(at), pos_(at) {}

    uint8_t *tlv(unsigned type, size_t value_len) {
        uint8_t *value = put_tlv_header(pos_, type, value_len);
        pos_ = value + value_len;
        return value;
    }
    void u32(unsigned type, uint32_t v) { wire::put32(tlv(type, 4), v); }
    void u64(unsigned type, uint64_t v) { wire::put64(tlv(type, 8), v); }
    uint8_t *bytes(unsigned type, const void *value, size_t len) {
        uint8_t *p = tlv(type, len);
        std::memcpy(p, value, len);
        return p;
    }

    size_t written() const { return size_t(pos_ - start_); }

private:
    uint8_t *start_;
    uint8_t *pos_;
};

// A packet in buf: room for the header, the TLVs, then finish() writes the
// header's first word and length.
class PacketWriter : public TlvWriter {
public:
    PacketWriter(uint8_t *buf, size_t room)
        : TlvWriter(buf + SDP_HDR_LEN, room - SDP_HDR_LEN), pkt_(buf) {}

    // The packet's length, or 0 (nothing of the header written) when its
    // TLVs did not fit.  The interval is left as it is.
    uint16_t finish(unsigned pkt_type) {
        if (failed()) return 0;
        const uint16_t length = uint16_t(SDP_HDR_LEN + written());
        put_header(pkt_, pkt_type, length);
        return length;
    }

private:
    uint8_t *pkt_;
};

}  // namespace proto

#endif
