// A second reading of the wire formats, written from the packet layouts
// alone: what a receiver must make of a packet and what a sender must put
// on the wire.  It shares no table, helper or field map with the library
// (its own byte-order helpers included), so a fault in the library's
// catalogue or codec shows as a difference instead of being mirrored.
#ifndef VARIZE_FUZZ_WIRE_MODEL_H
#define VARIZE_FUZZ_WIRE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "varize.h"

namespace model {

// The packet at pkt holds max(8, length) bytes, length capped at 4096.
struct SdpVerdict {
    bool accepted = false;
    sdp_info record{};  // when accepted: what the handler must see
};
// sdp_rx on a packet for an existing interface, the default pre-processor
// table in place.
SdpVerdict decode_sdp(const uint8_t *pkt, uint32_t ifindex);

struct SrpVerdict {
    bool accepted = false;
    srp_msg msg{};  // when accepted
};
SrpVerdict decode_srp(const uint8_t *pkt);

// What sdp_rx_pkt does with a packet before any receiver sees it: refuse
// it (a version other than 1, a type outside 1 to 3), or pass it on.
enum class Route { refused, sdp, srp };
Route route(const uint8_t *pkt);

// The packets the senders must build.  SRP packets leave bytes 4 to 7 (the
// header's interval) as the send buffer held them: compare from byte 8 on
// and the first four bytes.
std::vector<uint8_t> encode_sdp(const sdp_info &local, uint32_t header_interval);
std::vector<uint8_t> encode_srp_request(const srp_request &req);
std::vector<uint8_t> encode_srp_response(const srp_response &rsp);

// The peer record of a new instance and after a timeout, and the second
// record of a timeout's handler call.
sdp_info cleared_peer();

}  // namespace model

#endif
