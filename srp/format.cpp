// The SRP packets on the wire: one catalogue of TLV types that the request
// and response builders and the receive walk read.
#include <array>
#include <cstddef>
#include <cstring>

#include "proto/catalogue.h"
#include "proto/tlv_write.h"
#include "srp/srp_internal.h"

namespace {

using proto::TlvDesc;
using K = proto::ValueKind;

#define REQ(f) uint16_t(offsetof(srp_request, f)), uint16_t(sizeof(srp_request::f))
#define RSP(f) uint16_t(offsetof(srp_response, f)), uint16_t(sizeof(srp_response::f))

// Indexed by type.  Row 0 stands for every unassigned type (0, and 17 on).
constexpr std::array<TlvDesc, SRP_TLV_MAX> catalogue = {{
    {0, K::none, 0, 0},
    {SRP_TLV_U32_1, K::u32, REQ(u32_1)},
    {SRP_TLV_U64_2, K::u64, REQ(u64_2)},
    {SRP_TLV_BYTES36_3, K::bytes, REQ(bytes36_3)},
    {SRP_TLV_BYTES6_4, K::bytes, REQ(bytes6_4)},
    {SRP_TLV_DATA_5, K::data, REQ(data)},
    {SRP_TLV_U32_6, K::u32, RSP(u32_6)},
    {SRP_TLV_U32_7, K::u32, RSP(u32_7)},
    {SRP_TLV_U32_8, K::u32, RSP(u32_8)},
    {SRP_TLV_U32_9, K::u32, RSP(u32_9)},
    {SRP_TLV_U32_10, K::u32, RSP(u32_10)},
    {SRP_TLV_U32_11, K::u32, RSP(u32_11)},
    {SRP_TLV_U32_12, K::u32, RSP(u32_12)},
    {SRP_TLV_U8_13, K::u8_in_u32, RSP(u8_13)},
    {SRP_TLV_BYTES256_14, K::bytes, RSP(bytes256_14)},
    {SRP_TLV_U32_15, K::u32, RSP(u32_15)},
    {SRP_TLV_U32_16, K::u32, RSP(u32_16)},
}};

#undef REQ
#undef RSP

// The count of the data kind lies just before its bytes.
constexpr size_t DATA_COUNT_LEN = sizeof(srp_request::data_len);
static_assert(offsetof(srp_request, data_len) + DATA_COUNT_LEN == offsetof(srp_request, data),
              "data_len leads data");

// Send order of each packet.
constexpr uint8_t request_order[] = {SRP_TLV_U32_1, SRP_TLV_U64_2, SRP_TLV_BYTES36_3,
                                     SRP_TLV_BYTES6_4, SRP_TLV_DATA_5};
constexpr uint8_t response_order[] = {SRP_TLV_U32_6,  SRP_TLV_U32_7,      SRP_TLV_U32_8,
                                      SRP_TLV_U32_15, SRP_TLV_U32_9,      SRP_TLV_U32_10,
                                      SRP_TLV_U32_11, SRP_TLV_U32_12,     SRP_TLV_U8_13,
                                      SRP_TLV_U32_16, SRP_TLV_BYTES256_14};

// Fixed-width values are accepted at the one length they are sent with;
// data up to its field's capacity; unassigned types up to their own bound.
constexpr proto::TlvBounds bounds_of(const TlvDesc &d) {
    switch (d.kind) {
    case K::none: return {proto::TLV_HEADER_LEN, SRP_TLV_OTHER_MAX_LEN};
    case K::data: return {proto::TLV_HEADER_LEN, proto::TLV_HEADER_LEN + d.size};
    default: return {proto::fixed_tlv_len(d), proto::fixed_tlv_len(d)};
    }
}

constexpr std::array<proto::TlvBounds, SRP_TLV_MAX> bounds = [] {
    std::array<proto::TlvBounds, SRP_TLV_MAX> b{};
    for (size_t t = 0; t < catalogue.size(); ++t) b[t] = bounds_of(catalogue[t]);
    return b;
}();

constexpr bool catalogue_consistent() {
    for (size_t t = 0; t < catalogue.size(); ++t) {
        const TlvDesc &d = catalogue[t];
        if (d.type != t) return false;
        const bool request = t < SRP_TLV_U32_6;
        if (!proto::field_fits(d, request ? sizeof(srp_request) : sizeof(srp_response)))
            return false;
        if (d.kind == K::text || d.kind == K::timestamp || d.kind == K::fcot ||
            d.kind == K::link_id || d.kind == K::link_id_raw)
            return false;
    }
    return true;
}
static_assert(catalogue_consistent(), "SRP TLV catalogue");

constexpr uint32_t packet_len(const uint8_t *order, size_t n) {
    uint32_t len = SDP_HDR_LEN;
    for (size_t i = 0; i < n; ++i) len += bounds[order[i]].min_len;
    return len;
}
static_assert(packet_len(request_order, sizeof request_order) == SRP_REQ_FIXED_LEN,
              "request without data");
static_assert(packet_len(response_order, sizeof response_order) == SRP_RSP_LEN, "response");
static_assert(catalogue[SRP_TLV_DATA_5].size == SRP_DATA_MAX &&
                  bounds[SRP_TLV_DATA_5].max_len == SRP_DATA_MAX + proto::TLV_HEADER_LEN,
              "data capacity");

// Appends one TLV of the row, its value taken from the record rec.
void put_tlv(proto::TlvWriter &out, const TlvDesc &d, const uint8_t *rec) {
    const uint8_t *field = rec + d.offset;
    if (d.kind != K::data) {
        proto::put_value(out, d, field);
        return;
    }
    // The data field bounds what is read, the writer what is written.
    const uint32_t n = proto::load32(field - DATA_COUNT_LEN);
    if (n > d.size) out.fail();
    else out.bytes(d.type, field, n);
}

// Builds header and TLVs in sdp_send_buf; tx_interval is left as it is.
uint32_t build(unsigned pkt_type, const uint8_t *order, size_t n, const uint8_t *rec) {
    proto::PacketWriter out(sdp_send_buf, sizeof sdp_send_buf);
    for (size_t i = 0; i < n; ++i) put_tlv(out, catalogue[order[i]], rec);
    return out.finish(pkt_type);
}

}  // namespace

const TlvDesc *srp_tlv_desc(unsigned type) {
    return type < catalogue.size() ? &catalogue[type] : nullptr;
}

proto::TlvBounds srp_tlv_bounds(unsigned type) {
    return type < SRP_TLV_MAX ? bounds[type] : bounds[0];
}

void srp_store_value(const TlvDesc &d, const uint8_t *value, size_t value_len, srp_msg *msg) {
    // Both members of the message start where req does.
    uint8_t *field = reinterpret_cast<uint8_t *>(&msg->req) + d.offset;
    if (d.kind != K::data) {
        proto::store_value(d, value, field);
        return;
    }
    const size_t n = value_len < d.size ? value_len : d.size;
    std::memcpy(field, value, n);
    proto::store32(field - DATA_COUNT_LEN, uint32_t(n));
}

uint32_t srp_build_request(const srp_request *req) {
    return build(SDP_PKT_TYPE_SRP_REQUEST, request_order, sizeof request_order,
                 reinterpret_cast<const uint8_t *>(req));
}

uint32_t srp_build_response(const srp_response *rsp) {
    return build(SDP_PKT_TYPE_SRP_RESPONSE, response_order, sizeof response_order,
                 reinterpret_cast<const uint8_t *>(rsp));
}
