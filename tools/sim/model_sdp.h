// The simulator's own model of what an end's library must do with an SDP
// packet it receives: written from the protocol's rules (header checks,
// the TLV walk and its length rules, the decoding of each TLV, the two
// time-stamp warnings), sharing nothing with the library's code or
// tables.  Where the rules leave the behaviour open (a TLV that runs past
// the packet's end, a TLV header cut by the end, a raw link id shorter
// than its value, a text without a NUL) it says so, and the oracles
// accept either answer.
#ifndef VARIZE_TOOLS_SIM_MODEL_SDP_H
#define VARIZE_TOOLS_SIM_MODEL_SDP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "varize.h"

namespace varize::sim {

enum class Verdict {
    refuse,  // sdp_rx_pkt gives result, the handler is not called
    accept,  // the handler is called with record; result 0
    either,  // the rules leave it open
    srp,     // an SRP packet: no business of the SDP handler
};

struct SdpPrediction {
    Verdict verdict = Verdict::refuse;
    int32_t result = 0;
    // The console lines sdp_rx_pkt writes, in order (errors and warnings).
    std::vector<std::string> lines;
    sdp_info record{};  // what the handler receives first
};

// The end's clock when the packet is handed over, and what it holds for the
// interface: whether SDP is added there and the peer record it stores.
struct SdpReceiver {
    bool instance = false;
    uint32_t ifindex = 0;
    uint32_t now_sec = 0, now_usec = 0;
    const sdp_info *peer = nullptr;
};

// pkt is the buffer as the end hands it over: the delivered bytes, then
// zeros to at least SDP_MAX_PKT_LEN bytes.
SdpPrediction predict_sdp_rx(const uint8_t *pkt, const SdpReceiver &rx);

// A time stamp as the library's messages show it, in local time:
// "%m/%d/%Y %H:%M:%S" and the microseconds after a point.
std::string time_text(uint32_t sec, uint32_t usec);

// A new instance's peer record, and what a timeout leaves: all zero but
// u32_7.
sdp_info cleared_record();

// A digest of every field of a record (not its spare bytes), for comparing
// what a handler received with what the model says.
uint64_t record_digest(const sdp_info &r);

}  // namespace varize::sim

#endif
