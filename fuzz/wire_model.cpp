/*
 * Reads received packets and builds outgoing ones directly from the byte layout, giving answers
 * that another codec can be compared with. route() looks at version and type alone; the two
 * decoders then walk the TLVs behind the 8-byte header and fill a zeroed record, returning with
 * accepted still false at the first broken rule. The encoders append to an Out in a fixed order,
 * since their result is compared byte by byte, and finish() patches in the length once it is
 * known. Nothing is kept between calls.
 */
#include "wire_model.h"

#include <cstring>

namespace model {

namespace {

// The bytes are read one at a time, so neither alignment nor host byte order matters: 0x12 0x34
// gives 0x1234 everywhere. be32 and be64 build on this and inherit it.
uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t(be16(p)) << 16) | be16(p + 2); }
uint64_t be64(const uint8_t *p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// n is both the next write position and the packet length so far. The append methods do no bounds
// check, so an encoder has to keep its total within b.
struct Out {
    uint8_t b[SDP_MAX_PKT_LEN + 8];
    size_t n = 0;
    void u16(uint16_t v) {
        b[n++] = uint8_t(v >> 8);
        b[n++] = uint8_t(v);
    }
    void u32(uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void raw(const void *p, size_t len) {
        std::memcpy(b + n, p, len);
        n += len;
    }
    void zeros(size_t len) {
        std::memset(b + n, 0, len);
        n += len;
    }
    // A TLV header: type, then the whole length (header included).
    void tlv(uint16_t type, size_t value_len) {
        u16(type);
        u16(uint16_t(4 + value_len));
    }
    void tlv32(uint16_t type, uint32_t v) {
        tlv(type, 4);
        u32(v);
    }
    // Header word, length, interval; the length is patched by finish().
    void header(uint16_t word, uint32_t interval) {
        u16(word);
        u16(0);
        u32(interval);
    }
    // header() left bytes 2 and 3 as zero because the total was not known yet. Calling this last
    // makes the length cover every TLV: n = 348 is stored as 0x01 0x5C.
    std::vector<uint8_t> finish() {
        b[2] = uint8_t(n >> 8);
        b[3] = uint8_t(n);
        return std::vector<uint8_t>(b, b + n);
    }
};

struct Header {
    unsigned version, type, length;
    uint32_t interval;
};
Header header_of(const uint8_t *pkt) {
    // The first word holds the version in its top 4 bits and the type in the low 12: 0x1003 is
    // version 1, type 3.
    return {unsigned(be16(pkt) >> 12), unsigned(be16(pkt) & 0x0FFF), be16(pkt + 2), be32(pkt + 4)};
}

// A received text: the string up to its NUL, at most 63 characters, the
// rest of the field zero (also over an earlier copy of the same type).
void text_into(char (&field)[SDP_SERIAL_LEN], const uint8_t *value) {
    size_t n = 0;
    while (n < SDP_SERIAL_LEN && value[n]) ++n;
    // 64 bytes without a NUL give n = 64; dropping the last one leaves room for the terminator, so
    // the stored field ends in a NUL whatever was received.
    if (n == SDP_SERIAL_LEN) n = SDP_SERIAL_LEN - 1;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, value, n);
}

// A sent text: the string, then zeros to 64 bytes.
void text_out(Out &o, uint16_t type, const char (&field)[SDP_SERIAL_LEN]) {
    o.tlv(type, SDP_SERIAL_LEN);
    size_t n = 0;
    while (n < SDP_SERIAL_LEN && field[n]) ++n;
    o.raw(field, n);
    // A field with no NUL gives n = 64, so all of it is sent and no zeros are added; text_into()
    // would keep 63 of those characters.
    o.zeros(SDP_SERIAL_LEN - n);
}

}  // namespace

Route route(const uint8_t *pkt) {
    const Header h = header_of(pkt);
    // The bounds are tighter than the decoders' own, which let type 4 through: such a packet ends
    // here. Types 2 and 3, request and response, share the srp route.
    if (h.version != 1 || h.type == 0 || h.type > 3) return Route::refused;
    return h.type == 1 ? Route::sdp : Route::srp;
}

SdpVerdict decode_sdp(const uint8_t *pkt, uint32_t ifindex) {
    SdpVerdict v;
    // memset clears padding as well as members, which matters because whole records are later
    // compared with memcmp.
    std::memset(&v.record, 0, sizeof v.record);
    const Header h = header_of(pkt);
    if (h.version != 1 || h.type == 0 || h.type > 4 || h.length > 4096) return v;
    // Both limits are inclusive: 1000 and 200000 are accepted, 999 and 200001 are not.
    if (h.interval < 1000 || h.interval > 200000) return v;
    sdp_info &r = v.record;
    r.ifindex = ifindex;
    r.tx_interval = h.interval;
    // A length below 8 counts as a bare header. The loop then does not run and the packet is
    // accepted with just ifindex and tx_interval filled in.
    const size_t end = h.length > 8 ? h.length : 8;
    for (size_t at = 8; at < end;) {
        if (end - at < 4) return v;  // no room for a TLV header
        const unsigned type = be16(pkt + at), len = be16(pkt + at + 2);
        // Checked before the type is looked at, so unknown types obey it too. The minimum of 4
        // also guarantees that at moves forward, and the last test keeps the value inside the
        // packet.
        if (len < 4 || len > 512 || len > end - at) return v;
        const uint8_t *val = pkt + at + 4;
        at += len;
        // Each assigned type but 0 and 23 has one exact length.
        auto exact = [len](unsigned want) { return len == want; };
        switch (type) {
        case 1:
            if (!exact(8)) return v;
            r.u32_1 = be32(val);
            break;
        case 2:
            if (!exact(8)) return v;
            r.u32_2 = be32(val);
            break;
        case 3:
            if (!exact(8)) return v;
            r.u32_3 = be32(val);
            break;
        case 4:
            if (!exact(12)) return v;
            r.u64_4 = be64(val);
            break;
        case 5:
            if (!exact(8)) return v;
            r.u32_5 = be32(val);
            break;
        case 6:
            if (!exact(8)) return v;
            // The low 24 bits get a fixed top byte, so 0x1F123456 is stored as 0x20123456. This
            // fills in an id that is still zero, while type 23 overwrites it; a nonzero type 23
            // value therefore wins in either order.
            if (r.link_id == 0) r.link_id = (be32(val) & 0x00FFFFFFu) | 0x20000000u;
            break;
        case 7:
            if (!exact(8)) return v;
            r.u32_7 = be32(val);
            break;
        case 8:
            if (!exact(8)) return v;
            r.u32_8 = be32(val);
            break;
        case 9:
            if (!exact(8)) return v;
            r.u32_9 = be32(val);
            break;
        case 10:
            if (!exact(8)) return v;
            r.u32_10 = be32(val);
            break;
        case 11:
            if (!exact(68)) return v;
            text_into(r.serial_11, val);
            break;
        case 12:
            if (!exact(68)) return v;
            text_into(r.serial_12, val);
            break;
        case 13:
            if (!exact(68)) return v;
            text_into(r.serial_13, val);
            break;
        case 14:
            if (!exact(68)) return v;
            text_into(r.serial_14, val);
            break;
        case 15:
            if (!exact(68)) return v;
            text_into(r.serial_15, val);
            break;
        case 16:
            if (!exact(68)) return v;
            text_into(r.serial_16, val);
            break;
        case 17:
            if (!exact(68)) return v;
            text_into(r.serial_17, val);
            break;
        case 18:
            if (!exact(12)) return v;
            r.timestamp.tv_sec = be32(val);
            r.timestamp.tv_usec = be32(val + 4);
            break;
        case 19:
            if (!exact(8)) return v;
            r.u32_19 = be32(val);
            break;
        case 20:
            if (!exact(8)) return v;
            r.u32_20 = be32(val);
            break;
        case 21: {
            if (!exact(424)) return v;
            std::memcpy(r.fcot_info, val, SDP_FCOT_INFO_LEN);
            // Bytes 24 to 31 of the block are a number: big-endian on the wire, host order in the
            // record. encode_sdp() does the reverse, so both must keep the same offset.
            const uint64_t number = be64(val + 24);  // held in host order
            std::memcpy(r.fcot_info + 24, &number, sizeof number);
            r.fcot_valid = 1;
            break;
        }
        case 22:
            if (!exact(8)) return v;
            r.u32_22 = be32(val);
            break;
        case 23:
            // No length rule: a value of at least 4 bytes gives its first 4.
            if (len >= 8) r.link_id = be32(val);
            break;
        default: break;  // 0 is reported, 24 and above skipped
        }
    }
    v.accepted = true;
    return v;
}

SrpVerdict decode_srp(const uint8_t *pkt) {
    SrpVerdict v;
    std::memset(&v.msg, 0, sizeof v.msg);
    const Header h = header_of(pkt);
    if (h.version != 1 || h.type == 0 || h.type > 4 || h.length > 4096) return v;
    srp_msg &m = v.msg;
    m.type = h.type;
    const size_t end = h.length > 8 ? h.length : 8;
    for (size_t at = 8; at < end;) {
        if (end - at < 4) return v;
        const unsigned type = be16(pkt + at), len = be16(pkt + at + 2);
        // There is no minimum here, unlike in decode_sdp(). Each case below rejects a length under
        // 4 itself, and a new case must do so too: a zero length that got through would repeat the
        // same TLV forever.
        if (len > end - at) return v;
        const uint8_t *val = pkt + at + 4;
        at += len;
        // Fixed-width values have one length; data and unassigned types a
        // range from 4 up.
        auto exact = [len](unsigned want) { return len == want; };
        switch (type) {
        case 1:
            // The TLV type alone picks the destination. The header type is not consulted, so a
            // type 6 TLV inside a request still lands in m.rsp.
            if (!exact(8)) return v;
            m.req.u32_1 = be32(val);
            break;
        case 2:
            if (!exact(12)) return v;
            m.req.u64_2 = be64(val);
            break;
        case 3:
            if (!exact(40)) return v;
            std::memcpy(m.req.bytes36_3, val, 36);
            break;
        case 4:
            if (!exact(10)) return v;
            std::memcpy(m.req.bytes6_4, val, 6);
            break;
        case 5:
            // The packet cap bites before 5004 does: with at most 4096 bytes and an 8-byte header,
            // len can reach 4088, which is 4084 bytes of data.
            if (len < 4 || len > 5004) return v;
            m.req.data_len = len - 4;
            std::memcpy(m.req.data, val, len - 4);
            break;
        case 6:
            if (!exact(8)) return v;
            m.rsp.u32_6 = be32(val);
            break;
        case 7:
            if (!exact(8)) return v;
            m.rsp.u32_7 = be32(val);
            break;
        case 8:
            if (!exact(8)) return v;
            m.rsp.u32_8 = be32(val);
            break;
        case 9:
            if (!exact(8)) return v;
            m.rsp.u32_9 = be32(val);
            break;
        case 10:
            if (!exact(8)) return v;
            m.rsp.u32_10 = be32(val);
            break;
        case 11:
            if (!exact(8)) return v;
            m.rsp.u32_11 = be32(val);
            break;
        case 12:
            if (!exact(8)) return v;
            m.rsp.u32_12 = be32(val);
            break;
        case 13:
            if (!exact(8)) return v;
            // A full 32-bit word travels, but its low byte is what is kept: 0x00000113 becomes
            // 0x13.
            m.rsp.u8_13 = uint8_t(be32(val));
            break;
        case 14:
            if (!exact(260)) return v;
            std::memcpy(m.rsp.bytes256_14, val, 256);
            break;
        case 15:
            if (!exact(8)) return v;
            m.rsp.u32_15 = be32(val);
            break;
        case 16:
            if (!exact(8)) return v;
            m.rsp.u32_16 = be32(val);
            break;
        default:
            if (len < 4 || len > 512) return v;
            break;
        }
    }
    v.accepted = true;
    return v;
}

// The TLVs are not in numeric order, and the order is part of the expected result. Without the
// type 21 block the packet is 612 bytes: 8 of header, 13 words of 8, two 12-byte TLVs and seven
// texts of 68.
std::vector<uint8_t> encode_sdp(const sdp_info &l, uint32_t header_interval) {
    Out o;
    o.header(0x1001, header_interval);
    o.tlv32(1, l.u32_1);
    o.tlv32(2, l.u32_2);
    o.tlv32(3, l.u32_3);
    o.tlv32(5, l.u32_5);
    // Type 6 can carry 24 bits of the id, so type 23 follows with all 32. An id of 0x05ABCDEF goes
    // out as 0x1FABCDEF and then in full; decode_sdp() first stores 0x20ABCDEF and then replaces
    // it.
    o.tlv32(6, (l.link_id & 0x00FFFFFFu) | 0x1F000000u);
    o.tlv32(23, l.link_id);
    o.tlv32(7, l.u32_7);
    o.tlv32(8, l.u32_8);
    o.tlv32(9, l.u32_9);
    o.tlv32(10, l.u32_10);
    o.tlv32(19, l.u32_19);
    o.tlv32(20, l.u32_20);
    o.tlv32(22, l.u32_22);
    o.tlv(4, 8);
    o.u64(l.u64_4);
    o.tlv(18, 8);
    o.u32(l.timestamp.tv_sec);
    o.u32(l.timestamp.tv_usec);
    text_out(o, 11, l.serial_11);
    text_out(o, 12, l.serial_12);
    text_out(o, 13, l.serial_13);
    text_out(o, 14, l.serial_14);
    text_out(o, 15, l.serial_15);
    text_out(o, 16, l.serial_16);
    text_out(o, 17, l.serial_17);
    if (l.fcot_valid) {
        o.tlv(21, SDP_FCOT_INFO_LEN);
        o.raw(l.fcot_info, 24);
        uint64_t number;
        std::memcpy(&number, l.fcot_info + 24, sizeof number);
        o.u64(number);
        o.raw(l.fcot_info + 32, SDP_FCOT_INFO_LEN - 32);
    }
    return o.finish();
}

// The fixed part is 82 bytes, so 5 bytes of data make a packet of 87. data_len has to fit the
// buffer of Out before this is called.
std::vector<uint8_t> encode_srp_request(const srp_request &r) {
    Out o;
    o.header(0x1002, 0);
    o.tlv32(1, r.u32_1);
    o.tlv(2, 8);
    o.u64(r.u64_2);
    o.tlv(3, 36);
    o.raw(r.bytes36_3, 36);
    o.tlv(4, 6);
    o.raw(r.bytes6_4, 6);
    o.tlv(5, r.data_len);
    o.raw(r.data, r.data_len);
    return o.finish();
}

// The size is constant: 8 of header, ten words of 8 and a 260-byte TLV make 348. Type 13 widens
// its single byte to a word, which decode_srp() narrows again.
std::vector<uint8_t> encode_srp_response(const srp_response &r) {
    Out o;
    o.header(0x1003, 0);
    o.tlv32(6, r.u32_6);
    o.tlv32(7, r.u32_7);
    o.tlv32(8, r.u32_8);
    o.tlv32(15, r.u32_15);
    o.tlv32(9, r.u32_9);
    o.tlv32(10, r.u32_10);
    o.tlv32(11, r.u32_11);
    o.tlv32(12, r.u32_12);
    o.tlv32(13, r.u8_13);
    o.tlv32(16, r.u32_16);
    o.tlv(14, 256);
    o.raw(r.bytes256_14, 256);
    return o.finish();
}

sdp_info cleared_peer() {
    sdp_info r;
    std::memset(&r, 0, sizeof r);
    // The one field whose cleared value is not zero.
    r.u32_7 = 0xFFFFFFFFu;
    return r;
}

}  // namespace model
