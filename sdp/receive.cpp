// Receiving one SDP packet: header checks and the TLV walk
// (stage::sdp_rx_process), decoding into a working record (stage::sdp_decode_tlv),
// then, for a packet accepted whole, the work on the interface
// (stage::sdp_rx_post_process).  Nothing of the interface changes before the
// whole packet has been accepted.
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "proto/header.h"
#include "proto/records.h"
#include "proto/tlv_walk.h"
#include "sdp/sdp_internal.h"

namespace {

// Time texts of the two time-stamp warnings; only this file writes them.
char rx_date[TIME_TEXT_LEN];
char rx_stamp_text[TIME_TEXT_LEN];
char rx_prev_text[TIME_TEXT_LEN];

// The general bound of every TLV, whatever its type.
struct SdpTlvBounds {
    constexpr proto::TlvBounds operator()(unsigned) const {
        return {SDP_TLV_MIN_LEN, SDP_TLV_MAX_LEN};
    }
};

// The message of a walk that stopped on a bad TLV.
void report_bad_tlv(proto::TlvStop stop, const proto::Tlv &tlv, size_t left) {
    switch (stop) {  // GCOVR_EXCL_BR_LINE: called for the four stops on a bad TLV only
    case proto::TlvStop::header_cut:
        report_error("%s: tlv header truncated: %d bytes left\n", stage::sdp_rx_process, int(left));
        break;
    case proto::TlvStop::too_short:
        report_error("%s: tlv type %d length too small: %d\n", stage::sdp_rx_process, int(tlv.type),
                     int(tlv.length));
        break;
    case proto::TlvStop::too_long:
        report_error("%s: tlv type %d length too large: %d\n", stage::sdp_rx_process, int(tlv.type),
                     int(tlv.length));
        break;
    case proto::TlvStop::past_end:
        report_error("%s: tlv type %d length %d runs past the packet end\n", stage::sdp_rx_process,
                     int(tlv.type), int(tlv.length));
        break;
    case proto::TlvStop::none:        // GCOVR_EXCL_LINE: not a bad TLV
    case proto::TlvStop::end: break;  // GCOVR_EXCL_LINE
    }
}

// Header checks and TLV walk.  Decodes into info only; true when the
// whole packet is good.  No TLV header or value is read beyond the
// header's length.
bool sdp_rx_process(const uint8_t *pkt, sdp_info *info, proto::FirstWord word) {
    if (!proto::header_ok(pkt, stage::sdp_rx_process, word)) return false;
    const uint32_t interval = proto::header_interval(pkt);
    if (interval - SDP_MIN_TX_INTERVAL > SDP_MAX_TX_INTERVAL - SDP_MIN_TX_INTERVAL) {
        report_error("%s: tx_interval error: %d\n", stage::sdp_rx_process, int32_t(interval));
        return false;
    }
    info->tx_interval = interval;

    // A length of 8 or less is a packet without TLVs.
    proto::TlvWalker walk(pkt);
    proto::Tlv tlv;
    for (;;) {
        if (sdp_take_own_length(info, walk)) continue;
        const proto::TlvStop stop = walk.next(tlv, SdpTlvBounds());
        if (stop == proto::TlvStop::end) return true;
        if (stop != proto::TlvStop::none) {
            // A walk stopped on a cut header has taken nothing of it.
            report_bad_tlv(stop, tlv, walk.left());
            return false;
        }
        if (tlv.type >= SDP_TLV_MAX) continue;  // not assigned: skipped silently
        if (!sdp_check_and_decode(info, tlv)) {
            report_error("%s: Error processing the packet\n", stage::sdp_rx_process);
            return false;
        }
    }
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
        format_time_text(rx_date, rx_prev_text, prev->timestamp.tv_sec, prev->timestamp.tv_usec);
        format_time_text(rx_date, rx_stamp_text, stamp.tv_sec, stamp.tv_usec);
        report_notice("Warn: possible pkt loss on 0x%x. Last pkt timestamp %s. current pkt %s.\n",
                      info->ifindex, rx_prev_text, rx_stamp_text);
    }
}

int sdp_rx_post_process(sdp_inst *inst, sdp_info *info, uint32_t ifindex) {
    const uint32_t changes = sdp_instance_changes.now();
    if (sdp_state.info_trace) {
        sdp_state.info_trace(info, "Sdp-Rx");
        if (!(inst = sdp_inst_after_callback(inst, ifindex, changes))) return 0;
    }
    sdp_next_state(inst, SDP_EVENT_RX);
    check_timestamps(info, &inst->peer);

    if (sdp_state.handler) {
        if (info_on())
            report_info("%s: Pkt Different. Calling the handler\n", stage::sdp_rx_post_process);
        sdp_state.handler(info, &inst->peer);
        if (!(inst = sdp_inst_after_callback(inst, ifindex, changes))) return 0;
    }
    proto::copy_record(&inst->peer, info);

    if (inst->enabled) {
        inst->dead_interval = info->tx_interval * sdp_state.dead_multiplier;
        if (inst->dead_timer) {
            timer_restart(inst->dead_timer, inst->dead_interval);
        } else {
            inst->dead_timer = timer_new(inst->dead_interval, 1, sdp_rx_timeout, inst);
            if (!inst->dead_timer) {
                report_error("%s: Failed to create dead timer\n", stage::sdp_rx);
                return VARIZE_ENOMEM;
            }
            timer_start(inst->dead_timer);
        }
    }
    inst->rx_count++;
    sdp_state.rx_total++;
    return 0;
}

int unknown_if(uint32_t ifindex) {
    report_error("[%s] %s: Unknown If(%x)\n", sdp_ctime(), stage::sdp_rx, ifindex);
    return VARIZE_EINVAL;
}

}  // namespace

int sdp_receive(const uint8_t *pkt, uint32_t ifindex, proto::FirstWord word) {
    sdp_info info;
    proto::clear_record(&info);

    if (info_on()) report_info("%s: received SDP packet on if 0x%x\n", stage::sdp_rx, ifindex);
    sdp_pkt_dump(pkt);

    sdp_inst *inst = sdp_inst_find(ifindex);
    if (!inst) return unknown_if(ifindex);

    info.ifindex = ifindex;
    const uint32_t changes = sdp_instance_changes.now();
    if (!sdp_rx_process(pkt, &info, word)) {
        report_error("%s: Failed to process packet on if(%x)\n", stage::sdp_rx, ifindex);
        return VARIZE_EINVAL;
    }
    // A pre-processor entry the host installed may have deleted the
    // interface (or added it again) during the walk.
    if (!(inst = sdp_inst_after_callback(inst, ifindex, changes))) return unknown_if(ifindex);
    return sdp_rx_post_process(inst, &info, ifindex);
}

int sdp_rx(const uint8_t *pkt, uint32_t ifindex) {
    return sdp_receive(pkt, ifindex, proto::FirstWord::unchecked);
}
