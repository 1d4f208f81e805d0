// The one walk over a packet's TLVs, for both receivers and both traces.
// It yields each TLV in turn, or the reason it stopped; it never reads
// past the header's length (at most the largest packet, all the host is
// sure to have handed over) or past a TLV.
#ifndef VARIZE_PROTO_TLV_WALK_H
#define VARIZE_PROTO_TLV_WALK_H

#include <cstddef>
#include <cstdint>

#include "proto/header.h"
#include "proto/wire.h"
#include "varize.h"

namespace proto {

// Type and length, the 4 bytes in front of every value; the length
// counts them.
constexpr unsigned TLV_HEADER_LEN = sizeof(sdp_tlv);
static_assert(TLV_HEADER_LEN == 4 && alignof(sdp_tlv) == 1, "TLV header is 4 bytes");

enum class TlvStop : uint8_t {
    none,        // a whole TLV within its bounds: the walk goes on
    end,         // nothing left
    header_cut,  // fewer bytes left than a TLV header
    too_short,   // length below its type's bound (never below the header)
    too_long,    // length above its type's bound
    past_end,    // the TLV runs past the packet's end
};

// A TLV as it lies.  When the walk stops on it, what of it lies in the
// packet: the type when its two bytes are there (else 0), the length when
// its two bytes are there (else 0), the value bytes within both the TLV
// and the packet.
struct Tlv {
    unsigned type;
    unsigned length;
    const uint8_t *value;
    size_t value_len;

    // The TLV as it lies, header first.
    const uint8_t *start() const { return value - TLV_HEADER_LEN; }
};

// Whole TLV lengths a type accepts.
struct TlvBounds {
    unsigned min_len;
    unsigned max_len;
};
// Whatever a TLV says: the traces show every TLV as it lies.
struct AnyLength {
    constexpr TlvBounds operator()(unsigned) const { return {TLV_HEADER_LEN, 0xFFFFu}; }
};

class TlvWalker {
public:
    // The TLVs from offset 8 up to the header's length, held to
    // SDP_MAX_PKT_LEN; none for a length of 8 or less.
    explicit TlvWalker(const uint8_t *pkt)
        : pos_(pkt + SDP_HDR_LEN), end_(pkt + SDP_HDR_LEN + tlv_bytes(pkt)) {}

    // Bytes not walked yet.
    size_t left() const { return size_t(end_ - pos_); }

    // The next TLV, checked against bounds_of(type); TlvStop::none, or why
    // the walk has stopped (tlv then holds what of the TLV there is).
    template <typename BoundsOf = AnyLength>
    TlvStop next(Tlv &tlv, BoundsOf bounds_of = BoundsOf()) {
        const uint8_t *p = pos_;
        const size_t left = size_t(end_ - p);
        // A good TLV passes one test of its length: within its type's bounds
        // (never below its own header) and within what is left.
        if (left >= TLV_HEADER_LEN) {
            const unsigned type = wire::get16(p), length = wire::get16(p + 2);
            const TlvBounds bounds = bounds_of(type);
            const unsigned min_len =
                bounds.min_len > TLV_HEADER_LEN ? bounds.min_len : TLV_HEADER_LEN;
            if (length >= min_len && length <= bounds.max_len && length <= left) {
                tlv = {type, length, p + TLV_HEADER_LEN, length - TLV_HEADER_LEN};
                pos_ = p + length;
                return TlvStop::none;
            }
        }
        if (left == 0) return TlvStop::end;
        return stop_at(tlv, bounds_of, p, left);
    }

    // The next TLV when its length is exactly exact_of(type) (at least the
    // header, or a value above 0xFFFF for none) and lies within what is
    // left: one test; false leaves the walk where it was.
    template <typename ExactOf>
    bool next_exact(Tlv &tlv, ExactOf exact_of) {
        const uint8_t *p = pos_;
        const size_t left = size_t(end_ - p);
        if (left < TLV_HEADER_LEN) return false;
        const unsigned type = wire::get16(p), length = wire::get16(p + 2);
        if (length != exact_of(type) || length > left) return false;
        tlv = {type, length, p + TLV_HEADER_LEN, length - TLV_HEADER_LEN};
        pos_ = p + length;
        return true;
    }

private:
    // Why the walk stops at p, left bytes before the end, with what of the
    // TLV lies there.  Only a TLV that runs past the end is taken (all that
    // is left with it); the walk stays in front of any other.
    template <typename BoundsOf>
    TlvStop stop_at(Tlv &tlv, BoundsOf bounds_of, const uint8_t *p, size_t left) {
        tlv.value = p + TLV_HEADER_LEN;
        if (left < TLV_HEADER_LEN) {
            tlv.type = left >= 2 ? wire::get16(p) : 0;
            tlv.length = 0;
            tlv.value_len = 0;
            return TlvStop::header_cut;
        }
        tlv.type = wire::get16(p);
        tlv.length = wire::get16(p + 2);
        const size_t span = tlv.length < left ? tlv.length : left;
        tlv.value_len = span > TLV_HEADER_LEN ? span - TLV_HEADER_LEN : 0;
        const TlvBounds bounds = bounds_of(tlv.type);
        // Below its own header a TLV could not move the walk on.
        if (tlv.length < TLV_HEADER_LEN || tlv.length < bounds.min_len) return TlvStop::too_short;
        if (tlv.length > bounds.max_len) return TlvStop::too_long;
        pos_ = end_;
        return TlvStop::past_end;
    }

    static size_t tlv_bytes(const uint8_t *pkt) {
        const size_t length = header_length(pkt);
        const size_t walked = length < SDP_MAX_PKT_LEN ? length : SDP_MAX_PKT_LEN;
        return walked > SDP_HDR_LEN ? walked - SDP_HDR_LEN : 0;
    }

    const uint8_t *pos_;
    const uint8_t *end_;
};

}  // namespace proto

#endif
