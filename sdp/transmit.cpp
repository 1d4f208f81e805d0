#include "sdp/sdp_internal.h"

// Every outgoing SDP and SRP packet is built here, one at a time.
uint8_t sdp_send_buf[SDP_MAX_PKT_LEN];
