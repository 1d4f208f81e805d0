// The SRP packets on the wire: one catalogue of TLV types that the request
// and response builders and the receive walk read.  The trace shows TLVs by
// their length alone, as they lie.
#include <cstddef>
#include <cstring>

#include "debug/report.h"
#include "sdp/wire.h"
#include "srp/srp_internal.h"

namespace {

using K = SrpKind;
using M = SrpMember;

#define REQ(f) M::Req, uint16_t(offsetof(srp_request, f)), uint16_t(sizeof(srp_request::f))
#define RSP(f) M::Rsp, uint16_t(offsetof(srp_response, f)), uint16_t(sizeof(srp_response::f))

// Indexed by type.  Entry 0 stands for every unassigned type (0, and 17 on).
constexpr SrpTlvDesc kCatalogue[SRP_TLV_MAX] = {
    {0, 0, SRP_TLV_OTHER_MAX_LEN, M::None, 0, 0, K::Skip},
    {SRP_TLV_U32_1, 8, 8, REQ(u32_1), K::U32},
    {SRP_TLV_U64_2, 12, 12, REQ(u64_2), K::U64},
    {SRP_TLV_BYTES36_3, 40, 40, REQ(bytes36_3), K::Bytes},
    {SRP_TLV_BYTES6_4, 10, 10, REQ(bytes6_4), K::Bytes},
    {SRP_TLV_DATA_5, 4, SRP_DATA_MAX + 4, REQ(data), K::Data},
    {SRP_TLV_U32_6, 8, 8, RSP(u32_6), K::U32},
    {SRP_TLV_U32_7, 8, 8, RSP(u32_7), K::U32},
    {SRP_TLV_U32_8, 8, 8, RSP(u32_8), K::U32},
    {SRP_TLV_U32_9, 8, 8, RSP(u32_9), K::U32},
    {SRP_TLV_U32_10, 8, 8, RSP(u32_10), K::U32},
    {SRP_TLV_U32_11, 8, 8, RSP(u32_11), K::U32},
    {SRP_TLV_U32_12, 8, 8, RSP(u32_12), K::U32},
    {SRP_TLV_U8_13, 8, 8, RSP(u8_13), K::U8InU32},
    {SRP_TLV_BYTES256_14, 260, 260, RSP(bytes256_14), K::Bytes},
    {SRP_TLV_U32_15, 8, 8, RSP(u32_15), K::U32},
    {SRP_TLV_U32_16, 8, 8, RSP(u32_16), K::U32},
};

#undef REQ
#undef RSP

// Send order of each packet.
constexpr uint8_t kRequestOrder[] = {1, 2, 3, 4, 5};
constexpr uint8_t kResponseOrder[] = {6, 7, 8, 15, 9, 10, 11, 12, 13, 16, 14};

constexpr size_t wire_value_len(const SrpTlvDesc &d) {
    switch (d.kind) {
    case K::U32:
    case K::U8InU32: return 4;
    case K::U64: return 8;
    case K::Bytes: return d.size;
    default: return 0;
    }
}

constexpr bool catalogue_consistent() {
    for (unsigned t = 0; t < SRP_TLV_MAX; ++t) {
        const SrpTlvDesc &d = kCatalogue[t];
        if (d.type != t) return false;
        if (d.kind == K::Skip || d.kind == K::Data) continue;
        // Fixed-width values: sent, smallest and largest length are one.
        if (d.len_sent != 4 + wire_value_len(d) || d.max_len != d.len_sent) return false;
        if (d.kind == K::U32 && d.size != 4) return false;
        if (d.kind == K::U64 && d.size != 8) return false;
        if (d.kind == K::U8InU32 && d.size != 1) return false;
    }
    return true;
}
static_assert(catalogue_consistent(), "SRP TLV catalogue");

constexpr uint32_t packet_len(const uint8_t *order, size_t n) {
    uint32_t len = SDP_HDR_LEN;
    for (size_t i = 0; i < n; ++i) len += kCatalogue[order[i]].len_sent;
    return len;
}
static_assert(packet_len(kRequestOrder, sizeof kRequestOrder) == SRP_REQ_FIXED_LEN,
              "request without data");
static_assert(packet_len(kResponseOrder, sizeof kResponseOrder) == SRP_RSP_LEN, "response");
static_assert(kCatalogue[SRP_TLV_DATA_5].size == SRP_DATA_MAX, "data capacity");

// Appends one TLV of the entry, its value taken from the record rec.
void put_tlv(wire::Writer &w, const SrpTlvDesc &d, const uint8_t *rec) {
    const uint8_t *field = rec + d.offset;
    uint32_t v32;
    uint64_t v64;
    // Fixed-width values go out with their catalogue length.
    if (d.kind != K::Data && d.kind != K::Skip) {
        w.u16(d.type);
        w.u16(d.len_sent);
    }
    switch (d.kind) {
    case K::U32:
        std::memcpy(&v32, field, 4);
        w.u32(v32);
        break;
    case K::U8InU32:
        w.u32(field[0]);
        break;
    case K::U64:
        std::memcpy(&v64, field, 8);
        w.u64(v64);
        break;
    case K::Bytes:
        w.bytes(field, d.size);
        break;
    case K::Data: {
        uint32_t n;
        std::memcpy(&n, rec + offsetof(srp_request, data_len), 4);
        // The data field bounds what is read, the Writer what is written.
        if (n > d.size || d.len_sent + n > 0xFFFFu) {
            w.reserve(SDP_MAX_PKT_LEN + 1);  // fails the writer for good
            break;
        }
        w.u16(d.type);
        w.u16(uint16_t(d.len_sent + n));
        w.bytes(field, n);
        break;
    }
    case K::Skip:
        break;
    }
}

// Builds header and TLVs in sdp_send_buf; tx_interval is left as it is.
uint32_t build(unsigned pkt_type, const uint8_t *order, size_t n, const uint8_t *rec) {
    wire::Writer w(sdp_send_buf, sizeof sdp_send_buf);
    uint8_t *hdr = w.reserve(SDP_HDR_LEN);
    for (size_t i = 0; i < n; ++i) put_tlv(w, kCatalogue[order[i]], rec);
    if (w.failed() || !hdr) return 0;
    uint32_t len = uint32_t(w.written());
    wire::put16(hdr, wire::first_word(SDP_VERSION, pkt_type));
    wire::put16(hdr + 2, uint16_t(len));
    return len;
}

}  // namespace

const SrpTlvDesc &srp_tlv_desc(unsigned type) {
    return type < SRP_TLV_MAX ? kCatalogue[type] : kCatalogue[0];
}

void srp_store_value(const SrpTlvDesc &d, const uint8_t *value, size_t value_len, srp_msg *msg) {
    uint8_t *rec = d.member == M::Req ? reinterpret_cast<uint8_t *>(&msg->req)
                                      : reinterpret_cast<uint8_t *>(&msg->rsp);
    uint8_t *field = rec + d.offset;
    uint32_t v32;
    uint64_t v64;
    switch (d.kind) {
    case K::U32:
        v32 = wire::get32(value);
        std::memcpy(field, &v32, 4);
        break;
    case K::U8InU32:
        field[0] = uint8_t(wire::get32(value));
        break;
    case K::U64:
        v64 = wire::get64(value);
        std::memcpy(field, &v64, 8);
        break;
    case K::Bytes:
        std::memcpy(field, value, d.size);
        break;
    case K::Data: {
        size_t n = value_len < d.size ? value_len : d.size;
        std::memcpy(field, value, n);
        v32 = uint32_t(n);
        std::memcpy(rec + offsetof(srp_request, data_len), &v32, 4);
        break;
    }
    case K::Skip:
        break;
    }
}

uint32_t srp_build_request(const srp_request *req) {
    return build(SDP_PKT_TYPE_SRP_REQUEST, kRequestOrder, sizeof kRequestOrder,
                 reinterpret_cast<const uint8_t *>(req));
}

uint32_t srp_build_response(const srp_response *rsp) {
    return build(SDP_PKT_TYPE_SRP_RESPONSE, kResponseOrder, sizeof kResponseOrder,
                 reinterpret_cast<const uint8_t *>(rsp));
}

int32_t srp_tx(const uint8_t *pkt, uint32_t len, uint32_t ifindex) {
    report_info("%s: Sending Srp Packet on if 0x%x\n", "srp_tx", ifindex);
    srp_pkt_dump(pkt);
    // Without a send callback nothing can go out; the caller reports it.
    if (!srp_state.send_pkt) return 22;
    return srp_state.send_pkt(ifindex, pkt, len);
}
