#include "floor_srp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "floor_wire.h"

namespace floor_srp {
namespace {

using wire::get16;
using wire::get32;
using namespace floor_wire;

enum class Val : uint8_t { skip, u32, u8, u64, bytes, data };
struct Tlv {
    uint16_t min, max;  // whole TLV lengths accepted; min is also what is sent
    Val val;
    uint16_t at;    // field offset in the record (srp_request or srp_response)
    uint16_t size;  // bytes copied as they are
};

#define REQ(f) uint16_t(offsetof(srp_request, f))
#define RSP(f) uint16_t(offsetof(srp_response, f))
// Indexed by TLV type. Rows 1 to 5 hold offsets into srp_request, rows 6 to 16 into srp_response,
// so a row must be used with its own record. Row 0 also serves types from 17 up.
constexpr Tlv kTlvs[17] = {
    {4, SRP_TLV_OTHER_MAX_LEN, Val::skip, 0, 0},
    {8, 8, Val::u32, REQ(u32_1), 0},
    {12, 12, Val::u64, REQ(u64_2), 0},
    {40, 40, Val::bytes, REQ(bytes36_3), 36},
    {10, 10, Val::bytes, REQ(bytes6_4), 6},
    {4, SRP_DATA_MAX + 4, Val::data, REQ(data), SRP_DATA_MAX},
    {8, 8, Val::u32, RSP(u32_6), 0},
    {8, 8, Val::u32, RSP(u32_7), 0},
    {8, 8, Val::u32, RSP(u32_8), 0},
    {8, 8, Val::u32, RSP(u32_9), 0},
    {8, 8, Val::u32, RSP(u32_10), 0},
    {8, 8, Val::u32, RSP(u32_11), 0},
    {8, 8, Val::u32, RSP(u32_12), 0},
    {8, 8, Val::u8, RSP(u8_13), 0},
    {260, 260, Val::bytes, RSP(bytes256_14), 256},
    {8, 8, Val::u32, RSP(u32_15), 0},
    {8, 8, Val::u32, RSP(u32_16), 0},
};
#undef REQ
#undef RSP

constexpr uint8_t kRequestOrder[] = {1, 2, 3, 4, 5};
// The response's wire order is not numeric: 15 goes out between 8 and 9, and 16 before 14.
// One-byte entries let sizeof give the count.
constexpr uint8_t kResponseOrder[] = {6, 7, 8, 15, 9, 10, 11, 12, 13, 16, 14};

int32_t refuse(uint32_t ifindex) {
    std::printf("Err: %s: Failed to process packet on if(%x)\n", "srp_rx", ifindex);
    return 22;
}

uint32_t encode(unsigned pkt_type, const uint8_t *order, size_t n, const uint8_t *rec,
                uint8_t *out) {
    // The header is filled in last, because its length is known only after the TLVs. A response
    // comes to SDP_HDR_LEN + 340: ten TLVs of 8 bytes and one of 260.
    uint8_t *p = out + SDP_HDR_LEN;
    for (size_t i = 0; i < n; ++i) {
        const unsigned type = order[i];
        const Tlv &t = kTlvs[type];
        const uint8_t *field = rec + t.at;
        switch (t.val) {
        case Val::u32: p = put_u32(p, type, load32(field)); break;
        case Val::u8: p = put_u32(p, type, field[0]); break;
        case Val::u64: p = put_u64(p, type, load64(field)); break;
        case Val::bytes: p = put_bytes(p, type, field, t.size); break;
        case Val::data:
            // The one length taken from the record: data_len 16 makes a 20-byte TLV. Callers must
            // keep data_len within the data field.
            p = put_bytes(p, type, field, load32(rec + offsetof(srp_request, data_len)));
            break;
        case Val::skip: break;
        }
    }
    const uint32_t len = uint32_t(p - out);
    wire::put16(out, proto::first_word(SDP_VERSION, pkt_type));
    wire::put16(out + 2, uint16_t(len));
    return len;
}

}  // namespace

int32_t decode(const uint8_t *pkt, uint32_t ifindex, srp_msg *msg) {
    const unsigned word = get16(pkt), length = get16(pkt + 2);
    if (word >> 12 != SDP_VERSION || (word & 0xFFF) - 1 > 3 || length > SDP_MAX_PKT_LEN)
        return refuse(ifindex);
    msg->type = word & 0xFFF;
    const uint8_t *p = pkt + SDP_HDR_LEN;
    size_t left = length > SDP_HDR_LEN ? length - SDP_HDR_LEN : 0;
    while (left > 0) {
        const unsigned type = left >= 4 ? get16(p) : 0, len = left >= 4 ? get16(p + 2) : 0;
        const Tlv &t = kTlvs[type < 17 ? type : 0];
        // One unsigned comparison for the type's range of lengths.
        if (len - t.min > unsigned(t.max - t.min) || len > left) {
            std::printf("Err: %s: Invalid Tlv for type=%d\n", "srp_process_tlvs", int(type));
            std::printf("Err: %s: Srp packet processing failed\n", "srp_rx_process");
            return refuse(ifindex);
        }
        uint8_t *rec = type < SRP_TLV_U32_6 ? reinterpret_cast<uint8_t *>(&msg->req)
                                            : reinterpret_cast<uint8_t *>(&msg->rsp);
        uint8_t *field = rec + t.at;
        const uint8_t *value = p + 4;
        switch (t.val) {
        case Val::u32: store32(field, get32(value)); break;
        case Val::u8: field[0] = value[3]; break;
        case Val::u64: store64(field, wire::get64(value)); break;
        case Val::bytes: std::memcpy(field, value, t.size); break;
        case Val::data:
            std::memcpy(field, value, len - 4);
            store32(rec + offsetof(srp_request, data_len), len - 4);
            break;
        case Val::skip: break;
        }
        p += len;
        left -= len;
    }
    return 0;
}

void accept(uint32_t ifindex, srp_msg *working, srp_msg *last) {
    if (srp_state.handler) {
        std::fputs("srp_rx: Calling Srp handler\n", stdout);  // a fixed line
        if (srp_state.handler(ifindex, working) != 0) return;
    }
    floor_wire::copy(last, working, sizeof *last);
}

uint32_t encode_request(const srp_request *req, uint8_t *out) {
    return encode(SDP_PKT_TYPE_SRP_REQUEST, kRequestOrder, sizeof kRequestOrder,
                  reinterpret_cast<const uint8_t *>(req), out);
}

uint32_t encode_response(const srp_response *rsp, uint8_t *out) {
    return encode(SDP_PKT_TYPE_SRP_RESPONSE, kResponseOrder, sizeof kResponseOrder,
                  reinterpret_cast<const uint8_t *>(rsp), out);
}

}  // namespace floor_srp
