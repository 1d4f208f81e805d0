// Operations shared between the stages of the SRP subsystem.  Not exported.
#ifndef VARIZE_SRP_INTERNAL_H
#define VARIZE_SRP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "proto/catalogue.h"
#include "proto/header.h"
#include "proto/instances.h"
#include "proto/tlv_walk.h"
#include "srp/srp_receive.h"
#include "varize.h"
#include "varize_host.h"

// state.cpp: the instance table's order (by index, unsigned).
int srp_inst_cmp(const void *a, const void *b);

// instances.cpp
srp_inst *srp_inst_find(uint32_t ifindex);
// Starts, stops and deletes of requests so far: send_pkt may start, stop
// or delete the request it is sending (or delete and add the interface),
// and the resend then leaves the timing to what the host did.
extern proto::ChangeCount srp_instance_changes;

// format.cpp: the SRP TLV catalogue, read by both builders, the receive
// walk and the trace.  A row's field lies in srp_request or srp_response,
// the two members of srp_msg, which start at the same place.
//
// The catalogue's row of a type, or NULL (type SRP_TLV_MAX and above).
// Row 0 is that of an unassigned type: it stores nothing.
const proto::TlvDesc *srp_tlv_desc(unsigned type);
// The whole lengths receive accepts for a type: a fixed-width value must
// be there whole, and no TLV is longer than its type allows.
proto::TlvBounds srp_tlv_bounds(unsigned type);
// Stores the value bytes of a TLV that lies within its type's bounds into
// msg, as its row says.
void srp_store_value(const proto::TlvDesc &d, const uint8_t *value, size_t value_len, srp_msg *msg);

// Build the packets in sdp_send_buf; each returns the packet length, or 0
// when the packet would not fit (nothing is written past the buffer).
uint32_t srp_build_request(const srp_request *req);
uint32_t srp_build_response(const srp_response *rsp);

// Traces the packet and hands it to send_pkt; send_pkt's result.
int32_t srp_tx(const uint8_t *pkt, uint32_t len, uint32_t ifindex);

// trace.cpp
void srp_pkt_dump(const uint8_t *pkt);

// sender.cpp: the resend timer's callback.
int srp_periodic(void *inst);

#endif
