// The one entry into SDP receive from outside sdp/: the dispatcher's.
#ifndef VARIZE_SDP_SDP_RECEIVE_H
#define VARIZE_SDP_SDP_RECEIVE_H

#include <cstdint>

#include "proto/header.h"

// sdp_rx for a packet whose first word the caller has checked (or not).
int sdp_receive(const uint8_t *pkt, uint32_t ifindex, proto::FirstWord word);

#endif
