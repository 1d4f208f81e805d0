// Receiving one SDP packet: header checks and the TLV walk
// ("sdp_rx_process"), decoding into a working record ("sdp_decode_tlv"),
// then, for a packet accepted whole, the work on the interface
// ("sdp_rx_post_process").  Nothing of the interface changes before the
// whole packet has been accepted.
#include <cstring>

#include "debug/report.h"
#include "sdp/sdp_internal.h"
#include "sdp/wire.h"

namespace {

constexpr const char *kRx = "sdp_rx";
constexpr const char *kProcess = "sdp_rx_process";
constexpr const char *kPost = "sdp_rx_post_process";

// Time texts of the two time-stamp warnings; only this file writes them.
char rx_date[TIME_TEXT_LEN];
char rx_stamp_text[TIME_TEXT_LEN];
char rx_prev_text[TIME_TEXT_LEN];

// Header checks and TLV walk.  Decodes into info only; true when the
// whole packet is good.  One cursor bounded by the header's length: no
// TLV header or value is read beyond it.
bool sdp_rx_process(const uint8_t *pkt, sdp_info *info) {
    if (!sdp_common_header_ok(pkt, kProcess)) return false;
    const unsigned length = wire::header_length(pkt);
    const uint32_t interval = wire::header_interval(pkt);
    if (interval - SDP_MIN_TX_INTERVAL > SDP_MAX_TX_INTERVAL - SDP_MIN_TX_INTERVAL) {
        report_error("%s: tx_interval error: %d\n", kProcess, int32_t(interval));
        return false;
    }
    info->tx_interval = interval;

    // A length of 8 or less is a packet without TLVs.
    wire::Reader tlvs(pkt + SDP_HDR_LEN, length > SDP_HDR_LEN ? length - SDP_HDR_LEN : 0);
    while (tlvs.left() > 0) {
        const size_t left = tlvs.left();
        const uint8_t *tlv;
        if (!tlvs.take(SDP_TLV_MIN_LEN, &tlv)) {
            report_error("%s: tlv header truncated: %d bytes left\n", kProcess, int(left));
            return false;
        }
        const unsigned tlv_type = wire::get16(tlv);
        const unsigned tlv_len = wire::get16(tlv + 2);
        // Below 4 the walk could not advance.
        if (tlv_len < SDP_TLV_MIN_LEN) {
            report_error("%s: tlv type %d length too small: %d\n", kProcess, int(tlv_type),
                         int(tlv_len));
            return false;
        }
        if (tlv_len > SDP_TLV_MAX_LEN) {
            report_error("%s: tlv type %d length too large: %d\n", kProcess, int(tlv_type),
                         int(tlv_len));
            return false;
        }
        const uint8_t *value;
        if (!tlvs.take(tlv_len - SDP_TLV_MIN_LEN, &value)) {
            report_error("%s: tlv type %d length %d runs past the packet end\n", kProcess,
                         int(tlv_type), int(tlv_len));
            return false;
        }
        if (tlv_type >= SDP_TLV_MAX) continue;  // not assigned: skipped silently
        // The table is the host's to change: read the entry at each TLV.
        if (sdp_pre_process_fn pre = sdp_pre_process_tlv[tlv_type]) {
            if (pre(reinterpret_cast<const sdp_tlv *>(tlv)) != 0) {
                report_error("%s: Error processing the packet\n", kProcess);
                return false;
            }
        }
        sdp_decode_value(info, tlv_type, value, tlv_len - SDP_TLV_MIN_LEN);
    }
    return true;
}

// How far apart two time stamps' seconds are, the shorter way round the
// 32-bit count.  That is the larger minus the smaller, compared as signed
// numbers, except for stamps that look more than 2^31 s apart that way:
// a clock and a stamp on either side of 2^31 (2038-01-19 03:14:08), which
// are seconds apart and must not warn every packet near the rollover.
uint32_t seconds_apart(uint32_t a, uint32_t b) {
    const uint32_t ahead = a - b, behind = b - a;
    return ahead < behind ? ahead : behind;
}

void check_timestamps(const sdp_info *info, const sdp_info *prev) {
    const sat_timeval now = current_time_of_day();
    const uint32_t interval_s = info->tx_interval / 1000;
    const sat_timeval &stamp = info->timestamp;

    if (seconds_apart(stamp.tv_sec, now.tv_sec) > interval_s) {
        format_time_text(rx_date, rx_stamp_text, stamp.tv_sec, stamp.tv_usec);
        report_notice("Warn: received timestamp %s on if 0x%x is too old\n", rx_stamp_text,
                      info->ifindex);
    }
    // A time stamp that went backwards wraps and is warned about too.
    if (uint32_t(stamp.tv_sec - prev->timestamp.tv_sec) > 2 * interval_s) {
        format_time_text(rx_date, rx_prev_text, prev->timestamp.tv_sec,
                         prev->timestamp.tv_usec);
        format_time_text(rx_date, rx_stamp_text, stamp.tv_sec, stamp.tv_usec);
        report_notice("Warn: possible pkt loss on 0x%x. Last pkt timestamp %s. current pkt %s.\n",
                      info->ifindex, rx_prev_text, rx_stamp_text);
    }
}

int sdp_rx_post_process(sdp_inst *inst, sdp_info *info, uint32_t ifindex) {
    const uint32_t frees = sdp_inst_frees;
    if (sdp_state.info_trace) {
        sdp_state.info_trace(info, "Sdp-Rx");
        if (!(inst = sdp_inst_after_callback(inst, ifindex, frees))) return 0;
    }
    sdp_next_state(inst, SDP_EVENT_RX);
    check_timestamps(info, &inst->peer);

    if (sdp_state.handler) {
        report_info("%s: Pkt Different. Calling the handler\n", kPost);
        sdp_state.handler(info, &inst->peer);
        if (!(inst = sdp_inst_after_callback(inst, ifindex, frees))) return 0;
    }
    inst->peer = *info;

    if (inst->enabled) {
        inst->dead_interval = info->tx_interval * sdp_state.dead_multiplier;
        if (inst->dead_timer) {
            timer_restart(inst->dead_timer, inst->dead_interval);
        } else {
            inst->dead_timer = timer_new(inst->dead_interval, 1, sdp_rx_timeout, inst);
            if (!inst->dead_timer) {
                report_error("%s: Failed to create dead timer\n", kRx);
                return 12;
            }
            timer_start(inst->dead_timer);
        }
    }
    inst->rx_count++;
    sdp_state.rx_total++;
    return 0;
}

int unknown_if(uint32_t ifindex) {
    report_error("[%s] %s: Unknown If(%x)\n", sdp_ctime(), kRx, ifindex);
    return 22;
}

}  // namespace

int sdp_rx(const uint8_t *pkt, uint32_t ifindex) {
    sdp_info info;
    std::memset(&info, 0, sizeof info);

    report_info("%s: received SDP packet on if 0x%x\n", kRx, ifindex);
    sdp_pkt_dump(pkt);

    sdp_inst *inst = sdp_inst_find(ifindex);
    if (!inst) return unknown_if(ifindex);

    info.ifindex = ifindex;
    const uint32_t frees = sdp_inst_frees;
    if (!sdp_rx_process(pkt, &info)) {
        report_error("%s: Failed to process packet on if(%x)\n", kRx, ifindex);
        return 22;
    }
    // A pre-processor entry the host installed may have deleted the
    // interface (or added it again) during the walk.
    if (!(inst = sdp_inst_after_callback(inst, ifindex, frees))) return unknown_if(ifindex);
    return sdp_rx_post_process(inst, &info, ifindex);
}
