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
        uint8_t *p = out_.advance(n);
        wire::put16(p, uint16_t(type));
        wire::put16(p + 2, uint16_t(n));  // counts its own header
        return p + TLV_HEADER_LEN;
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
    // Makes the packet fail: a value that cannot be sent.
    void fail() { out_.fail(); }

    bool failed() const { return out_.failed(); }
    size_t written() const { return out_.written(); }

private:
    wire::Writer out_;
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
