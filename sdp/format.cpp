// The SDP packet on the wire: the TLV catalogue that the encoder, the
// decoder and the trace read, the pre-processors of the exported table,
// and the two link-id conversions.
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "debug/report.h"
#include "debug/stages.h"
#include "proto/wire.h"
#include "sdp/sdp_internal.h"

static_assert(sizeof(sdp_info) == 944, "sdp_info layout");
static_assert(offsetof(sdp_info, tx_interval) == 8 && offsetof(sdp_info, ifindex) == 12 &&
                  offsetof(sdp_info, u32_22) == 60 && offsetof(sdp_info, timestamp) == 64 &&
                  offsetof(sdp_info, serial_11) == 72 &&
                  offsetof(sdp_info, serial_14) == 72 + 6 * SDP_SERIAL_LEN &&
                  offsetof(sdp_info, fcot_valid) == 523 && offsetof(sdp_info, fcot_info) == 524,
              "sdp_info layout");

namespace {

// The whole TLV length each pre-processor demands, header included.
constexpr unsigned U32_TLV_LEN = proto::TLV_HEADER_LEN + 4;
constexpr unsigned U64_TLV_LEN = proto::TLV_HEADER_LEN + 8;
constexpr unsigned TIMESTAMP_TLV_LEN = proto::TLV_HEADER_LEN + 8;
constexpr unsigned TEXT_TLV_LEN = proto::TLV_HEADER_LEN + SDP_SERIAL_LEN;
constexpr unsigned FCOT_TLV_LEN = proto::TLV_HEADER_LEN + SDP_FCOT_INFO_LEN;
// The one 64-bit number inside the fcot block, converted between host and
// wire order.
constexpr size_t FCOT_U64_AT = 24;

// The two forms of a link id (the exported conversions; called here
// without going through the library's own export).
inline uint32_t link_id_to_wire(uint32_t link_id) { return (link_id & 0x00FFFFFFu) | 0x1F000000u; }
inline uint32_t link_id_to_local(uint32_t link_id) { return (link_id & 0x00FFFFFFu) | 0x20000000u; }

int check_length(const sdp_tlv *tlv, unsigned required, const char *fmt, const char *name) {
    unsigned len = wire::get16(tlv->length);
    if (len == required) return 0;
    report_error(fmt, name, int(wire::get16(tlv->type)), int(len));
    return VARIZE_EINVAL;
}

constexpr const char *INVALID_LEN = "%s: Invalid Tlv length. type=%d, length=%d\n";

}  // namespace

int sdp_pre_proc_u32tlv(const sdp_tlv *tlv) {
    return check_length(tlv, U32_TLV_LEN, INVALID_LEN, stage::sdp_pre_proc_u32tlv);
}
int sdp_pre_proc_u64tlv(const sdp_tlv *tlv) {
    return check_length(tlv, U64_TLV_LEN, INVALID_LEN, stage::sdp_pre_proc_u64tlv);
}
int sdp_pre_proc_timestamp(const sdp_tlv *tlv) {
    return check_length(tlv, TIMESTAMP_TLV_LEN, INVALID_LEN, stage::sdp_pre_proc_timestamp);
}
int sdp_pre_proc_serial(const sdp_tlv *tlv) {
    return check_length(tlv, TEXT_TLV_LEN, INVALID_LEN, stage::sdp_pre_proc_serial);
}
int sdp_pre_proc_fcot_info(const sdp_tlv *tlv) {
    return check_length(tlv, FCOT_TLV_LEN, "%s: Invalid TLv length. type=%d, length=%d\n",
                        stage::sdp_pre_proc_fcot_info);
}

namespace {

using proto::TlvDesc;
using K = proto::ValueKind;

#define FIELD(f) uint16_t(offsetof(sdp_info, f)), uint16_t(sizeof(sdp_info::f))

constexpr TlvDesc u32(uint16_t type, uint16_t offset, uint16_t size) {
    return {type, K::u32, offset, size};
}
constexpr TlvDesc text(uint16_t type, uint16_t offset, uint16_t size) {
    return {type, K::text, offset, size};
}

constexpr std::array<TlvDesc, SDP_TLV_MAX> catalogue = {{
    {0, K::none, 0, 0},
    u32(SDP_TLV_U32_1, FIELD(u32_1)),
    u32(SDP_TLV_U32_2, FIELD(u32_2)),
    u32(SDP_TLV_U32_3, FIELD(u32_3)),
    {SDP_TLV_U64_4, K::u64, FIELD(u64_4)},
    u32(SDP_TLV_U32_5, FIELD(u32_5)),
    {SDP_TLV_LINK_ID, K::link_id, FIELD(link_id)},
    u32(SDP_TLV_U32_7, FIELD(u32_7)),
    u32(SDP_TLV_U32_8, FIELD(u32_8)),
    u32(SDP_TLV_U32_9, FIELD(u32_9)),
    u32(SDP_TLV_U32_10, FIELD(u32_10)),
    text(SDP_TLV_SERIAL_11, FIELD(serial_11)),
    text(SDP_TLV_SERIAL_12, FIELD(serial_12)),
    text(SDP_TLV_SERIAL_13, FIELD(serial_13)),
    text(SDP_TLV_SERIAL_14, FIELD(serial_14)),
    text(SDP_TLV_SERIAL_15, FIELD(serial_15)),
    text(SDP_TLV_SERIAL_16, FIELD(serial_16)),
    text(SDP_TLV_SERIAL_17, FIELD(serial_17)),
    {SDP_TLV_TIMESTAMP, K::timestamp, FIELD(timestamp)},
    u32(SDP_TLV_U32_19, FIELD(u32_19)),
    u32(SDP_TLV_U32_20, FIELD(u32_20)),
    {SDP_TLV_FCOT_INFO, K::fcot, FIELD(fcot_info)},
    u32(SDP_TLV_U32_22, FIELD(u32_22)),
    {SDP_TLV_LINK_ID_RAW, K::link_id_raw, FIELD(link_id)},
}};

#undef FIELD

// The pre-processor each kind starts with in the exported table.  The raw
// link id is sent as 8 bytes but checked by nothing but the general bound.
constexpr sdp_pre_process_fn initial_pre(const TlvDesc &d) {
    switch (d.kind) {
    case K::u32:
    case K::link_id: return sdp_pre_proc_u32tlv;
    case K::u64: return sdp_pre_proc_u64tlv;
    case K::timestamp: return sdp_pre_proc_timestamp;
    case K::text: return sdp_pre_proc_serial;
    case K::fcot: return sdp_pre_proc_fcot_info;
    default: return nullptr;
    }
}

constexpr bool catalogue_is_indexed_by_type() {
    for (size_t i = 0; i < catalogue.size(); ++i)
        if (catalogue[i].type != i) return false;
    return true;
}
static_assert(catalogue_is_indexed_by_type(), "row n describes type n");

constexpr bool catalogue_fields_fit() {
    for (const TlvDesc &d : catalogue) {
        if (!proto::field_fits(d, sizeof(sdp_info))) return false;
        if (d.kind == K::data || d.kind == K::bytes || d.kind == K::u8_in_u32) return false;
        if (d.kind == K::text && d.size != SDP_SERIAL_LEN) return false;
    }
    return true;
}
static_assert(catalogue_fields_fit(), "each field holds its TLV's value");
static_assert(proto::fixed_tlv_len(catalogue[SDP_TLV_U32_1]) == U32_TLV_LEN &&
                  proto::fixed_tlv_len(catalogue[SDP_TLV_U64_4]) == U64_TLV_LEN &&
                  proto::fixed_tlv_len(catalogue[SDP_TLV_TIMESTAMP]) == TIMESTAMP_TLV_LEN &&
                  proto::fixed_tlv_len(catalogue[SDP_TLV_SERIAL_11]) == TEXT_TLV_LEN &&
                  proto::fixed_tlv_len(catalogue[SDP_TLV_FCOT_INFO]) == FCOT_TLV_LEN,
              "each pre-processor demands the length its kind is sent with");

// Send order: every TLV but the fcot block, which is last and optional.
constexpr std::array<uint8_t, 23> send_order = {
    SDP_TLV_U32_1,       SDP_TLV_U32_2,     SDP_TLV_U32_3,     SDP_TLV_U32_5,     SDP_TLV_LINK_ID,
    SDP_TLV_LINK_ID_RAW, SDP_TLV_U32_7,     SDP_TLV_U32_8,     SDP_TLV_U32_9,     SDP_TLV_U32_10,
    SDP_TLV_U32_19,      SDP_TLV_U32_20,    SDP_TLV_U32_22,    SDP_TLV_U64_4,     SDP_TLV_TIMESTAMP,
    SDP_TLV_SERIAL_11,   SDP_TLV_SERIAL_12, SDP_TLV_SERIAL_13, SDP_TLV_SERIAL_14, SDP_TLV_SERIAL_15,
    SDP_TLV_SERIAL_16,   SDP_TLV_SERIAL_17, SDP_TLV_FCOT_INFO};

constexpr size_t sent_length(bool with_fcot) {
    size_t n = SDP_HDR_LEN;
    for (uint8_t t : send_order)
        if (t != SDP_TLV_FCOT_INFO || with_fcot) n += proto::fixed_tlv_len(catalogue[t]);
    return n;
}
static_assert(sent_length(false) == SDP_PKT_LEN && sent_length(true) == SDP_PKT_LEN_FCOT,
              "packet sizes as sent");
static_assert(SDP_PKT_LEN_FCOT <= SDP_MAX_PKT_LEN, "a packet always fits the send buffer");

inline uint8_t *field_of(sdp_info *info, const TlvDesc &d) {
    return reinterpret_cast<uint8_t *>(info) + d.offset;
}
inline const uint8_t *field_of(const sdp_info *info, const TlvDesc &d) {
    return reinterpret_cast<const uint8_t *>(info) + d.offset;
}

}  // namespace

sdp_pre_process_fn sdp_pre_process_tlv[SDP_TLV_MAX] = {
#define PRE(t) initial_pre(catalogue[t])
    PRE(0),  PRE(1),  PRE(2),  PRE(3),  PRE(4),  PRE(5),  PRE(6),  PRE(7),
    PRE(8),  PRE(9),  PRE(10), PRE(11), PRE(12), PRE(13), PRE(14), PRE(15),
    PRE(16), PRE(17), PRE(18), PRE(19), PRE(20), PRE(21), PRE(22), PRE(23),
#undef PRE
};
static_assert(SDP_TLV_MAX == 24, "one PRE() per type above");

namespace {

// What the library's own pre-processor of each type demands: the function
// the exported table starts with and the whole TLV length it accepts
// (NO_LENGTH, which no TLV has, for a type without a value: it takes the
// general decode).  While an entry still holds that function and a TLV has
// that length, calling it could only answer 0.  The row rides along, so
// that a TLV taken at that length needs one look-up.
constexpr unsigned NO_LENGTH = 0x10000;
struct OwnCheck {
    sdp_pre_process_fn pre;
    unsigned tlv_len;
    TlvDesc desc;
};
constexpr std::array<OwnCheck, SDP_TLV_MAX> own_checks_of() {
    std::array<OwnCheck, SDP_TLV_MAX> checks{};
    for (size_t t = 0; t < SDP_TLV_MAX; ++t) {
        const TlvDesc &d = catalogue[t];
        checks[t] = {initial_pre(d), d.kind == K::none ? NO_LENGTH : proto::fixed_tlv_len(d), d};
    }
    return checks;
}
constexpr std::array<OwnCheck, SDP_TLV_MAX> own_checks = own_checks_of();

constexpr bool own_lengths_within_the_general_bound() {
    for (const OwnCheck &own : own_checks)
        if (own.tlv_len != NO_LENGTH &&
            (own.tlv_len < SDP_TLV_MIN_LEN || own.tlv_len > SDP_TLV_MAX_LEN))
            return false;
    return true;
}
static_assert(own_lengths_within_the_general_bound(),
              "a TLV taken at its own length passes the general bound too");

}  // namespace

const proto::TlvDesc *sdp_tlv_desc(unsigned type) {
    return type < catalogue.size() ? &catalogue[type] : nullptr;
}

uint32_t sdp_convert_link_id_for_encap(uint32_t link_id) { return link_id_to_wire(link_id); }

uint32_t sdp_convert_link_id_for_decap(uint32_t link_id) { return link_id_to_local(link_id); }

namespace {

// A whole text field's string, found and kept in registers: the 64 bytes
// at src, up to the first NUL among their first longest bytes (63 or 64),
// then zeros.
#if defined(__SSE2__)
[[gnu::always_inline]] inline void copy_whole_text(uint8_t *field, const uint8_t *src,
                                                   size_t longest) {
    // GCOVR_EXCL_BR_START: inlined at each caller with constant sizes, so
    // each copy takes one side of a test; every side is taken by one.
    // Four 16-byte loads, one 64-bit mask of their NULs, four masked stores.
    const __m128i zero = _mm_setzero_si128();
    __m128i part[4];
    uint64_t nul = longest < SDP_SERIAL_LEN ? uint64_t(1) << longest : 0;
    for (int k = 0; k < 4; ++k) {
        part[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * k));
        nul |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(part[k], zero)))) << (16 * k);
    }
    const int n = nul ? __builtin_ctzll(nul) : int(SDP_SERIAL_LEN);
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int k = 0; k < 4; ++k) {
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(char(n - 16 * k)), index);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(field + 16 * k), _mm_and_si128(part[k], keep));
    }
    // GCOVR_EXCL_BR_STOP
}
#else
// Out of line: word by word it is long where the words are narrow.
[[gnu::noinline]] void copy_whole_text(uint8_t *field, const uint8_t *src, size_t longest) {
    // The first word with a NUL, then each word masked to the bytes in
    // front of it.
    using Word = uintptr_t;
    constexpr size_t W = sizeof(Word), WORDS = SDP_SERIAL_LEN / W;
    constexpr Word LOW7 = ~Word(0) / 0xFF * 0x7F;
    Word w[WORDS];
    std::memcpy(w, src, SDP_SERIAL_LEN);
    size_t n = longest;
    for (size_t i = 0; i < WORDS; ++i) {
        // 0x80 in each byte that is 0, nothing elsewhere (no carry between bytes).
        const Word zeros = ~(((w[i] & LOW7) + LOW7) | w[i] | LOW7);
        if (!zeros) continue;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const size_t at = i * W + size_t(__builtin_clzl(zeros)) / 8;
#else
        const size_t at = i * W + size_t(__builtin_ctzl(zeros)) / 8;
#endif
        if (at < n) n = at;
        break;
    }
    for (size_t i = 0; i < WORDS; ++i) {
        const size_t kept = n <= i * W ? 0 : n - i * W;  // bytes of this word in the string
        if (kept >= W) continue;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w[i] &= kept ? ~(~Word(0) >> (8 * kept)) : 0;
#else
        w[i] &= kept ? ~(~Word(0) << (8 * kept)) : 0;
#endif
    }
    std::memcpy(field, w, SDP_SERIAL_LEN);
}
#endif

// The one way a text field is filled, received or sent: the string at src
// (readable bytes there, at most the field's) up to its NUL, looked for in
// its first longest bytes, then zeros to the end of the field.  So a later
// copy leaves nothing of an earlier, longer string, and nothing after a
// NUL goes on the wire.
[[gnu::always_inline]] inline void copy_text(uint8_t *field, const uint8_t *src, size_t readable,
                                             size_t longest) {
    // GCOVR_EXCL_BR_START: as copy_whole_text
    if (readable >= SDP_SERIAL_LEN) {
        copy_whole_text(field, src, longest);
        return;
    }
    const size_t n =
        strnlen(reinterpret_cast<const char *>(src), readable < longest ? readable : longest);
    std::memcpy(field, src, n);
    std::memset(field + n, 0, SDP_SERIAL_LEN - n);
    // GCOVR_EXCL_BR_STOP
}

// Stores a value that holds at least what its kind carries (a text: its
// whole field) into its field.
[[gnu::always_inline]] inline void store_whole_value(sdp_info *info, const TlvDesc &d,
                                                     const uint8_t *value) {
    uint8_t *field = field_of(info, d);
    switch (d.kind) {  // GCOVR_EXCL_BR_LINE: its default is for kinds not in the catalogue
    case K::u32: proto::store32(field, wire::get32(value)); break;
    case K::u64: proto::store64(field, wire::get64(value)); break;
    case K::link_id:
        // The raw form wins whichever comes first.  (Inlined at three
        // callers: gcov counts each copy; every outcome is taken.)
        if (info->link_id == 0)  // GCOVR_EXCL_BR_LINE
            info->link_id = link_id_to_local(wire::get32(value));
        break;
    case K::link_id_raw: info->link_id = wire::get32(value); break;
    case K::timestamp:
        info->timestamp.tv_sec = wire::get32(value);
        info->timestamp.tv_usec = wire::get32(value + 4);
        break;
    case K::text:  // GCOVR_EXCL_BR_LINE: copy_text's tests, inlined with constant sizes
        // Without a NUL within the field the string is cut to fit with one.
        copy_text(field, value, SDP_SERIAL_LEN, SDP_SERIAL_LEN - 1);
        break;
    case K::fcot:
        std::memcpy(field, value, SDP_FCOT_INFO_LEN);
        proto::store64(field + FCOT_U64_AT, wire::get64(value + FCOT_U64_AT));
        info->fcot_valid = 1;
        break;
    case K::none: break;               // GCOVR_EXCL_LINE: a row without a value is never stored
    default: __builtin_unreachable();  // GCOVR_EXCL_LINE: no other kind is in the catalogue
    }
}

}  // namespace

void sdp_decode_value(sdp_info *info, unsigned type, const uint8_t *value, size_t len) {
    if (type == 0) {
        report_error("%s: Unknown TLV type(%d)\n", stage::sdp_decode_tlv, 0);
        return;
    }
    const TlvDesc *d = sdp_tlv_desc(type);
    if (!d) return;  // not assigned: skipped silently
    if (d->kind == K::text && len < d->size) {
        // A text shorter than its field (a TLV without a length check): the
        // string its value bytes hold.
        copy_text(field_of(info, *d), value, len, len);
        return;
    }
    // A fixed-size value shorter than its field (a TLV without a length check)
    // is ignored rather than read past its end; extra bytes are ignored.
    if (len < proto::value_len(*d)) return;
    store_whole_value(info, *d, value);
}

bool sdp_check_and_decode(sdp_info *info, const proto::Tlv &tlv) {
    const unsigned type = tlv.type;
    const OwnCheck &own = own_checks[type];
    const bool own_length = tlv.length == own.tlv_len;
    // The table is the host's to change: its entry is read at each TLV.
    const sdp_pre_process_fn pre = sdp_pre_process_tlv[type];
    if ((pre != own.pre || !own_length) && pre &&
        pre(reinterpret_cast<const sdp_tlv *>(tlv.start())) != 0)
        return false;
    if (own_length) store_whole_value(info, catalogue[type], tlv.value);
    else sdp_decode_value(info, type, tlv.value, tlv.value_len);
    return true;
}

bool sdp_take_own_length(sdp_info *info, proto::TlvWalker &walk) {
    proto::Tlv tlv;
    // The length the type's own pre-processor demands while the table still
    // holds it; none (a length no TLV has) otherwise.
    const auto own_length = [](unsigned type) {
        if (type >= SDP_TLV_MAX) return NO_LENGTH;
        const OwnCheck &own = own_checks[type];
        return sdp_pre_process_tlv[type] == own.pre ? own.tlv_len : NO_LENGTH;
    };
    if (!walk.next_exact(tlv, own_length)) return false;
    store_whole_value(info, own_checks[tlv.type].desc, tlv.value);
    return true;
}

namespace {

// Every TLV of info in send order, into room that holds them all.
void encode_fitted(const sdp_info *info, uint8_t *at) {
    proto::FittedWriter out(at);
#if defined(__SSE2__)
    // Unrolled, each TLV's row is known where it is written.
#pragma GCC unroll 32
#endif
    for (uint8_t type : send_order) {
        const TlvDesc &d = catalogue[type];
        const uint8_t *field = field_of(info, d);
        switch (d.kind) {
        case K::link_id: out.u32(type, link_id_to_wire(info->link_id)); break;
        case K::link_id_raw: out.u32(type, info->link_id); break;
        case K::u32: out.u32(type, proto::load32(field)); break;
        case K::timestamp: {
            uint8_t *value = out.tlv(type, 8);
            wire::put32(value, info->timestamp.tv_sec);
            wire::put32(value + 4, info->timestamp.tv_usec);
            break;
        }
        case K::text:
            // The whole field goes out, but only the string is the host's:
            // the bytes after its NUL are sent as zeros, so a record that
            // was not cleared puts nothing of the host's memory on the wire.
            copy_text(out.tlv(type, SDP_SERIAL_LEN), field, SDP_SERIAL_LEN, SDP_SERIAL_LEN);
            break;
        case K::fcot:
            if (!info->fcot_valid) break;
            wire::put64(out.bytes(type, field, SDP_FCOT_INFO_LEN) + FCOT_U64_AT,
                        proto::load64(field + FCOT_U64_AT));
            break;
        default: proto::put_value(out, d, field); break;
        }
    }
}

}  // namespace

void sdp_encode_info(const sdp_info *info, proto::TlvWriter &out) {
    // The room for the whole packet is tested once.
    const size_t n = (info->fcot_valid ? SDP_PKT_LEN_FCOT : SDP_PKT_LEN) - SDP_HDR_LEN;
    // A packet always fits the send buffer (static_assert above).
    if (uint8_t *at = out.reserve(n)) encode_fitted(info, at);  // GCOVR_EXCL_BR_LINE
}
