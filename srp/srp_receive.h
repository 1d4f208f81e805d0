// The one entry into SRP receive from outside srp/: the dispatcher's.
#ifndef VARIZE_SRP_SRP_RECEIVE_H
#define VARIZE_SRP_SRP_RECEIVE_H

#include <cstdint>

#include "proto/header.h"

// srp_rx for a packet whose first word the caller has checked (or not).
int32_t srp_receive(const uint8_t *pkt, uint32_t ifindex, proto::FirstWord word);

#endif
