#include "varize.h"

// Every outgoing SDP and SRP packet is built here, one at a time: each
// transmission, send_pkt included, ends before the next begins.
uint8_t sdp_send_buf[SDP_MAX_PKT_LEN];
