// The dead timer's expiry, and the current time as text.
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "sdp/sdp_internal.h"

namespace {

// Time texts of the timeout message; only sdp_rx_timeout writes them.
char timeout_date[TIME_TEXT_LEN];
char timeout_text[TIME_TEXT_LEN];

// Time texts of sdp_ctime; only sdp_ctime writes them.
char ctime_date[TIME_TEXT_LEN];
char ctime_text[TIME_TEXT_LEN];

}  // namespace

int sdp_rx_timeout(void *arg) {
    sdp_inst *inst = static_cast<sdp_inst *>(arg);
    const uint32_t ifindex = inst->ifindex;

    format_time_text(timeout_date, timeout_text, inst->peer.timestamp.tv_sec,
                     inst->peer.timestamp.tv_usec);
    report_notice("%s: Sdp instance timed out. ifindex=%x. last pkt received at %s. \n",
                  stage::sdp_rx_timeout, ifindex, timeout_text);

    sdp_next_state(inst, SDP_EVENT_TIMEOUT);

    if (sdp_state.handler) {
        const uint32_t changes = sdp_instance_changes.now();
        sdp_info cleared;
        std::memset(&cleared, 0, sizeof cleared);
        cleared.u32_7 = SDP_U32_7_RESET;
        sdp_state.handler(&inst->peer, &cleared);
        // The handler may have deleted the interface, and this timer with
        // it (or added it again): go on with whatever instance holds the
        // index now, if any.
        if (!(inst = sdp_inst_after_callback(inst, ifindex, changes))) return 0;
    }

    inst->local.u32_7 = SDP_U32_7_RESET;
    std::memset(&inst->peer, 0, sizeof inst->peer);
    inst->peer.u32_7 = SDP_U32_7_RESET;
    if (inst->dead_timer) timer_stop(inst->dead_timer);
    return 0;
}

char *sdp_ctime(void) {
    const sat_timeval now = current_time_of_day();
    return format_time_text(ctime_date, ctime_text, now.tv_sec, now.tv_usec);
}
