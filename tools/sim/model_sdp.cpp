/*
 * Predicts, from a packet's bytes and the receiver's state, the verdict, result code, console
 * lines and decoded record that the library should arrive at. predict_sdp_rx checks the header
 * fields in a fixed order and stops at the first that fails. walk then steps through the TLVs:
 * rule_of gives the length a type must have and decode stores the value in the record. warnings
 * adds the time-stamp lines only after the walk has succeeded. All of them append to one
 * SdpPrediction, so the order of the checks is also the order of the predicted lines.
 */
#include "sim/model_sdp.h"

#include <algorithm>
#include <ctime>
#include <cstring>

#include <fmt/format.h>

namespace varize::sim {
namespace {

uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t *p) { return be16(p) << 16 | be16(p + 2); }
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// The exact length each TLV type must have, and the check's name; 0: none.
struct Rule {
    uint32_t length;
    const char *op;
};
// Lengths count the four bytes of type and length as well as the value, so 8 holds one 32-bit
// number and 12 a 64-bit number or two 32-bit ones. walk asks only about types below 24; without
// that bound the last line would impose length 8 on unknown types.
Rule rule_of(uint32_t type) {
    if (type == 4) return {12, "sdp_pre_proc_u64tlv"};
    if (type == 18) return {12, "sdp_pre_proc_timestamp"};
    if (type >= 11 && type <= 17) return {68, "sdp_pre_proc_serial"};
    if (type == 21) return {424, "sdp_pre_proc_fcot_info"};
    if (type == 0 || type == 23) return {0, nullptr};
    return {8, "sdp_pre_proc_u32tlv"};
}

char *text_field(sdp_info &r, uint32_t type) {
    switch (type) {
    case 11: return r.serial_11;
    case 12: return r.serial_12;
    case 13: return r.serial_13;
    case 14: return r.serial_14;
    case 15: return r.serial_15;
    case 16: return r.serial_16;
    default: return r.serial_17;
    }
}

uint32_t *number_field(sdp_info &r, uint32_t type) {
    switch (type) {
    case 1: return &r.u32_1;
    case 2: return &r.u32_2;
    case 3: return &r.u32_3;
    case 5: return &r.u32_5;
    case 7: return &r.u32_7;
    case 8: return &r.u32_8;
    case 9: return &r.u32_9;
    case 10: return &r.u32_10;
    case 19: return &r.u32_19;
    case 20: return &r.u32_20;
    // Only type 22 gets here: walk deals with type 0, and decode takes the other unlisted types
    // before it calls this.
    default: return &r.u32_22;
    }
}

// Stores one TLV that passed its length rule; false when the rules leave
// the outcome open.
bool decode(sdp_info &r, uint32_t type, uint32_t length, const uint8_t *v) {
    if (type == 4) {
        r.u64_4 = be64(v);
    } else if (type == 6) {
        // Type 6 fills the link id only while it is zero, whereas type 23 overwrites it, so a
        // nonzero type 23 value wins in either order. A type 6 value of 0x12345678 is stored as
        // 0x20345678.
        if (r.link_id == 0) r.link_id = (be32(v) & 0x00FFFFFFu) | 0x20000000u;
    } else if (type == 23) {
        // rule_of sets no length for this type, so the presence of four value bytes is checked
        // here; in a longer TLV the rest is ignored.
        if (length < 8) return false;
        r.link_id = be32(v);
    } else if (type == 18) {
        r.timestamp.tv_sec = be32(v);
        r.timestamp.tv_usec = be32(v + 4);
    } else if (type >= 11 && type <= 17) {
        const void *nul = std::memchr(v, 0, SDP_SERIAL_LEN);
        if (!nul) return false;
        char *f = text_field(r, type);
        // record_digest covers the whole field, so the bytes after the text must be zero; whatever
        // the packet carried behind the NUL is dropped.
        std::memset(f, 0, SDP_SERIAL_LEN);
        std::memcpy(f, v, size_t(static_cast<const uint8_t *>(nul) - v));
    } else if (type == 21) {
        std::memcpy(r.fcot_info, v, SDP_FCOT_INFO_LEN);
        // Bytes 24 to 31 are a big-endian number on the wire and are kept in host order; the rest
        // of the block stays as sent.
        uint64_t n = be64(v + 24);
        std::memcpy(r.fcot_info + 24, &n, sizeof n);
        r.fcot_valid = 1;
    } else {
        *number_field(r, type) = be32(v);
    }
    return true;
}

}  // namespace

std::string time_text(uint32_t sec, uint32_t usec) {
    time_t t = time_t(sec);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
    // The microseconds are not padded: 5 of them end the text with ".5", not ".000005".
    return fmt::format("{}.{}", buf, usec);
}

namespace {

void refuse(SdpPrediction &p, const SdpReceiver &rx, std::string why) {
    p.verdict = Verdict::refuse;
    p.result = 22;
    p.lines.push_back(std::move(why));
    p.lines.push_back(fmt::format("Err: sdp_rx: Failed to process packet on if({:x})", rx.ifindex));
}

// The walk over the TLVs; false when the packet is refused or left open.
bool walk(SdpPrediction &p, const uint8_t *pkt, uint32_t length, const SdpReceiver &rx) {
    int64_t remaining = int64_t(length) - 8;
    const uint8_t *at = pkt + 8;
    while (remaining > 0) {
        if (remaining < 4) return p.verdict = Verdict::either, false;
        uint32_t type = be16(at), len = be16(at + 2);
        // Tested before the remaining bytes are, so a TLV of length 600 is refused even if it also
        // runs past the end, not left open. The lower bound also makes every step move forward.
        if (len < 4 || len > 512) {
            refuse(p, rx, fmt::format("Err: sdp_rx_process: tlv type {} length too {}: {}", type,
                                      len < 4 ? "small" : "large", len));
            return false;
        }
        if (int64_t(len) > remaining) return p.verdict = Verdict::either, false;
        // Types from 24 up are stepped over by their length, with no line and no effect on the
        // record.
        if (type < 24) {
            Rule rule = rule_of(type);
            if (rule.length && len != rule.length) {
                p.lines.push_back(fmt::format("Err: {}: Invalid {} length. type={}, length={}",
                                              rule.op, type == 21 ? "TLv" : "Tlv", type, len));
                refuse(p, rx, "Err: sdp_rx_process: Error processing the packet");
                return false;
            }
            // Type 0 is reported but does not stop the walk, so an accepted packet can still carry
            // an error line.
            if (type == 0)
                p.lines.push_back("Err: sdp_decode_tlv: Unknown TLV type(0)");
            else if (!decode(p.record, type, len, at + 4))
                return p.verdict = Verdict::either, false;
        }
        remaining -= len;
        at += len;
    }
    return true;
}

void warnings(SdpPrediction &p, const SdpReceiver &rx) {
    const sdp_info &r = p.record;
    uint32_t interval_s = r.tx_interval / 1000;
    // The two stamps' distance the shorter way round the 32-bit count (a
    // clock and a stamp either side of 2^31 s are close).
    uint32_t ahead = r.timestamp.tv_sec - rx.now_sec, behind = rx.now_sec - r.timestamp.tv_sec;
    // interval_s is in whole seconds, so 1999 ms counts as 1. A stamp 3 s behind the clock then
    // gives ahead 4294967293 and behind 3; the smaller exceeds 1 and warns. A stamp 3 s ahead
    // warns just the same.
    if (std::min(ahead, behind) > interval_s)
        p.lines.push_back(fmt::format("Warn: received timestamp {} on if 0x{:x} is too old",
                                      time_text(r.timestamp.tv_sec, r.timestamp.tv_usec),
                                      rx.ifindex));
    const sat_timeval &prev = rx.peer ? rx.peer->timestamp : sat_timeval{};
    // Unlike the test above, this difference runs one way: a stamp one second before the previous
    // one wraps to 4294967295 and warns. Without a peer the previous stamp is 0, so a present-day
    // stamp warns too.
    if (uint32_t(r.timestamp.tv_sec - prev.tv_sec) > uint64_t(2 * interval_s))
        p.lines.push_back(fmt::format(
            "Warn: possible pkt loss on 0x{:x}. Last pkt timestamp {}. current pkt {}.", rx.ifindex,
            time_text(prev.tv_sec, prev.tv_usec),
            time_text(r.timestamp.tv_sec, r.timestamp.tv_usec)));
}

}  // namespace

// predict_sdp_rx does not start from this: its record begins all zero, so a packet without type 7
// is predicted with u32_7 as 0.
sdp_info cleared_record() {
    sdp_info r{};
    r.u32_7 = 0xFFFFFFFFu;
    return r;
}

// Numbers are hashed as they lie in memory, so digests are comparable only between hosts of the
// same byte order.
uint64_t record_digest(const sdp_info &r) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(&r.u64_4, sizeof r.u64_4);
    const uint32_t numbers[] = {r.tx_interval, r.ifindex, r.u32_1,  r.u32_10, r.u32_2,
                                r.u32_3,       r.u32_5,   r.link_id, r.u32_7, r.u32_8,
                                r.u32_9,       r.u32_19,  r.u32_20, r.u32_22,
                                uint32_t(r.timestamp.tv_sec), uint32_t(r.timestamp.tv_usec)};
    mix(numbers, sizeof numbers);
    for (const char *t : {r.serial_11, r.serial_15, r.serial_16, r.serial_17, r.serial_12,
                          r.serial_13, r.serial_14})
        mix(t, SDP_SERIAL_LEN);
    mix(&r.fcot_valid, 1);
    mix(r.fcot_info, SDP_FCOT_INFO_LEN);
    return h;
}

SdpPrediction predict_sdp_rx(const uint8_t *pkt, const SdpReceiver &rx) {
    SdpPrediction p;
    uint32_t word = be16(pkt), version = word >> 12, type = word & 0xFFF;
    // A packet that is none of ours is dropped with EINVAL (the API's
    // word, not a success).
    p.result = 22;
    if (version != 1) {
        p.lines.push_back("Err: sdp_rx_pkt: version mismatch");
        return p;
    }
    if (type < 1 || type > 4) {
        p.lines.push_back(fmt::format("Err: sdp_rx_pkt: Unknown SDP type {}", type));
        return p;
    }
    // Type 4 is dropped with the preset 22 and no console line.
    if (type == 4) return p;
    if (type != 1) return p.verdict = Verdict::srp, p;
    if (!rx.instance) {
        p.result = 22;
        p.lines.push_back(fmt::format("Err: [{}] sdp_rx: Unknown If({:x})",
                                      time_text(rx.now_sec, rx.now_usec), rx.ifindex));
        return p;
    }
    uint32_t length = be16(pkt + 2), interval = be32(pkt + 4);
    if (length > SDP_MAX_PKT_LEN) {
        refuse(p, rx, fmt::format("Err: sdp_rx_process: length: {} exceeded max", length));
        return p;
    }
    // Both limits are themselves allowed. The comparison is unsigned but the message prints a
    // signed number, so 0xFFFFFFFF is refused as -1.
    if (interval < 1000 || interval > 200000) {
        refuse(p, rx, fmt::format("Err: sdp_rx_process: tx_interval error: {}", int32_t(interval)));
        return p;
    }
    p.record.ifindex = rx.ifindex;
    p.record.tx_interval = interval;
    // On failure walk has already set the verdict; for either, result is still the preset 22 and
    // the record holds what was decoded so far.
    if (!walk(p, pkt, length, rx)) return p;
    p.verdict = Verdict::accept;
    p.result = 0;
    warnings(p, rx);
    return p;
}

}  // namespace varize::sim
