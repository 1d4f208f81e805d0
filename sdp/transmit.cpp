#include "sdp/sdp_internal.h"
#include "sdp/wire.h"

// Every outgoing SDP and SRP packet is built here, one at a time.
uint8_t sdp_send_buf[SDP_MAX_PKT_LEN];

uint8_t *sdp_tlv_put(uint8_t *pos, uint16_t type, uint16_t len, const void *value) {
    wire::put16(pos, type);
    wire::put16(pos + 2, uint16_t(len + 4));  // the length counts its own header
    std::memcpy(pos + 4, value, len);
    return pos + 4 + len;
}
