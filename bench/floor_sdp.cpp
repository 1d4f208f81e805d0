#include "floor_sdp.h"

#include <sys/time.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "floor_wire.h"

namespace floor_sdp {
namespace {

using wire::get16;
using wire::get32;
using namespace floor_wire;

enum class Val : uint8_t { none, u32, u64, stamp, text, fcot, link, link_raw };
struct Tlv {
    uint16_t exact;  // whole TLV length demanded; 0: none
    Val val;
    uint16_t at;  // field offset in sdp_info
    // The function name printed when the length is wrong.
    const char *check;
};

#define AT(f) uint16_t(offsetof(sdp_info, f))
constexpr const char *U32 = "sdp_pre_proc_u32tlv", *TEXT = "sdp_pre_proc_serial";
// The index is the TLV type, so the order of the rows matters. Types 6 and 23 share the field
// link_id but treat it differently.
constexpr Tlv kTlvs[SDP_TLV_MAX] = {
    {0, Val::none, 0, nullptr},
    {8, Val::u32, AT(u32_1), U32},
    {8, Val::u32, AT(u32_2), U32},
    {8, Val::u32, AT(u32_3), U32},
    {12, Val::u64, AT(u64_4), "sdp_pre_proc_u64tlv"},
    {8, Val::u32, AT(u32_5), U32},
    {8, Val::link, AT(link_id), U32},
    {8, Val::u32, AT(u32_7), U32},
    {8, Val::u32, AT(u32_8), U32},
    {8, Val::u32, AT(u32_9), U32},
    {8, Val::u32, AT(u32_10), U32},
    {68, Val::text, AT(serial_11), TEXT},
    {68, Val::text, AT(serial_12), TEXT},
    {68, Val::text, AT(serial_13), TEXT},
    {68, Val::text, AT(serial_14), TEXT},
    {68, Val::text, AT(serial_15), TEXT},
    {68, Val::text, AT(serial_16), TEXT},
    {68, Val::text, AT(serial_17), TEXT},
    {12, Val::stamp, AT(timestamp), "sdp_pre_proc_timestamp"},
    {8, Val::u32, AT(u32_19), U32},
    {8, Val::u32, AT(u32_20), U32},
    {424, Val::fcot, AT(fcot_info), "sdp_pre_proc_fcot_info"},
    {8, Val::u32, AT(u32_22), U32},
    {0, Val::link_raw, AT(link_id), nullptr},
};
#undef AT

// Sums to the two packet sizes: 8 header bytes, thirteen TLVs of 8, two of 12 and seven of 68 make
// 612, and the optional type 21 adds 424 for 1036. Type 23 follows 6, so on receipt the raw
// link_id is stored last.
constexpr uint8_t kSendOrder[] = {1,  2, 3,  5,  6,  23, 7,  8,  9,  10, 19, 20,
                                  22, 4, 18, 11, 12, 13, 14, 15, 16, 17, 21};

bool refuse(uint32_t ifindex) {
    std::printf("Err: %s: Error processing the packet\n", "sdp_rx_process");
    std::printf("Err: %s: Failed to process packet on if(%x)\n", "sdp_rx", ifindex);
    return false;
}

}  // namespace

namespace {

// Stores one value whose TLV has its type's exact length (link_raw: 8).
inline void store(sdp_info *info, const Tlv &t, const uint8_t *value) {
    uint8_t *field = reinterpret_cast<uint8_t *>(info) + t.at;
    switch (t.val) {
    case Val::u32: store32(field, get32(value)); break;
    case Val::u64: store64(field, wire::get64(value)); break;
    case Val::stamp:
        info->timestamp.tv_sec = get32(value);
        info->timestamp.tv_usec = get32(value + 4);
        break;
    case Val::text: floor_wire::text(field, value, SDP_SERIAL_LEN - 1); break;
    case Val::fcot:
        std::memcpy(field, value, SDP_FCOT_INFO_LEN);
        store64(field + 24, wire::get64(value + 24));
        info->fcot_valid = 1;
        break;
    case Val::link:
        if (info->link_id == 0) info->link_id = (get32(value) & 0x00FFFFFFu) | 0x20000000u;
        break;
    case Val::link_raw: info->link_id = get32(value); break;
    case Val::none: break;
    }
}

// The length a good TLV of each type has: the one its check demands (the
// raw link id: the 8 it is sent with); a value no TLV has for type 0.
struct GoodLengths {
    unsigned of[SDP_TLV_MAX];
    constexpr GoodLengths() : of() {
        for (unsigned t = 0; t < SDP_TLV_MAX; ++t)
            of[t] = kTlvs[t].val == Val::none       ? 0x10000u
                    : kTlvs[t].val == Val::link_raw ? 8u
                                                    : kTlvs[t].exact;
    }
};
constexpr GoodLengths kGood;

}  // namespace

bool decode(const uint8_t *pkt, uint32_t ifindex, sdp_info *info) {
    const unsigned word = get16(pkt), length = get16(pkt + 2);
    const uint32_t interval = get32(pkt + 4);
    if (word >> 12 != SDP_VERSION || (word & 0xFFF) - 1 > 3 || length > SDP_MAX_PKT_LEN ||
        interval - SDP_MIN_TX_INTERVAL > SDP_MAX_TX_INTERVAL - SDP_MIN_TX_INTERVAL)
        return refuse(ifindex);
    info->ifindex = ifindex;
    info->tx_interval = interval;
    const uint8_t *p = pkt + SDP_HDR_LEN;
    size_t left = length > SDP_HDR_LEN ? length - SDP_HDR_LEN : 0;
    while (left >= 4) {
        const unsigned type = get16(p), len = get16(p + 2);
        const uint8_t *value = p + 4;
        // A good TLV: one comparison with its type's length, one with what is left.
        if (type < SDP_TLV_MAX && len == kGood.of[type] && len <= left) {
            store(info, kTlvs[type], value);
        } else {
            if (len < SDP_TLV_MIN_LEN || len > SDP_TLV_MAX_LEN || len > left)
                return refuse(ifindex);
            if (type < SDP_TLV_MAX) {
                const Tlv &t = kTlvs[type];
                if (t.exact) {
                    const char *fmt = t.val == Val::fcot
                                          ? "Err: %s: Invalid TLv length. type=%d, length=%d\n"
                                          : "Err: %s: Invalid Tlv length. type=%d, length=%d\n";
                    std::printf(fmt, t.check, int(type), int(len));
                    return refuse(ifindex);
                }
                if (t.val == Val::link_raw && len >= 8) info->link_id = get32(value);
            }
        }
        p += len;
        left -= len;
    }
    return left == 0 || refuse(ifindex);
}

void accept(sdp_info *working, sdp_info *peer) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    const uint32_t interval_s = working->tx_interval / 1000, sec = working->timestamp.tv_sec;
    const uint32_t ahead = sec - uint32_t(now.tv_sec), behind = uint32_t(now.tv_sec) - sec;
    if ((ahead < behind ? ahead : behind) > interval_s ||
        sec - peer->timestamp.tv_sec > 2 * interval_s)
        std::printf("Warn: time stamp\n");  // never reached with the bench's packets
    if (sdp_state.handler) sdp_state.handler(working, peer);
    floor_wire::copy(peer, working, sizeof *peer);
}

uint32_t encode(sdp_info *local, uint32_t tx_interval, uint8_t *out) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    local->timestamp.tv_sec = uint32_t(now.tv_sec);
    local->timestamp.tv_usec = uint32_t(now.tv_usec);
    const auto *rec = reinterpret_cast<const uint8_t *>(local);
    uint8_t *p = out + SDP_HDR_LEN;
#pragma GCC unroll 32
    for (uint8_t type : kSendOrder) {
        const Tlv &t = kTlvs[type];
        const uint8_t *field = rec + t.at;
        switch (t.val) {
        case Val::u32: p = put_u32(p, type, load32(field)); break;
        case Val::link: p = put_u32(p, type, (local->link_id & 0x00FFFFFFu) | 0x1F000000u); break;
        case Val::link_raw: p = put_u32(p, type, local->link_id); break;
        case Val::u64: p = put_u64(p, type, load64(field)); break;
        case Val::stamp:
            p = put_u64(p, type,
                        uint64_t(local->timestamp.tv_sec) << 32 | local->timestamp.tv_usec);
            break;
        case Val::text:
            // The string, its NUL, zeros up to the field's 64 bytes.
            wire::put16(p, type);
            wire::put16(p + 2, 4 + SDP_SERIAL_LEN);
            floor_wire::text(p + 4, field, SDP_SERIAL_LEN);
            p += 4 + SDP_SERIAL_LEN;
            break;
        case Val::fcot:
            if (!local->fcot_valid) break;
            put_bytes(p, type, field, SDP_FCOT_INFO_LEN);
            wire::put64(p + 4 + 24, load64(field + 24));
            p += 4 + SDP_FCOT_INFO_LEN;
            break;
        case Val::none: break;
        }
    }
    const uint32_t len = uint32_t(p - out);
    wire::put16(out, proto::first_word(SDP_VERSION, SDP_PKT_TYPE_SDP));
    wire::put16(out + 2, uint16_t(len));
    wire::put32(out + 4, tx_interval);
    return len;
}

}  // namespace floor_sdp
