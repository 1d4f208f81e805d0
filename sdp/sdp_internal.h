// Operations shared between the stages of the SDP subsystem.  Not exported.
#ifndef VARIZE_SDP_INTERNAL_H
#define VARIZE_SDP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "proto/catalogue.h"
#include "proto/header.h"
#include "proto/instances.h"
#include "proto/tlv_walk.h"
#include "proto/tlv_write.h"
#include "sdp/sdp_receive.h"
#include "varize.h"
#include "varize_host.h"

// state.cpp: the instance table's order (by index, unsigned).
int sdp_inst_cmp(const void *a, const void *b);

// instances.cpp
sdp_inst *sdp_inst_find(uint32_t ifindex);
// Instances freed (and tables dropped by sdp_init) so far: a host callback
// may delete the interface it was called for, or delete and add it again.
extern proto::ChangeCount sdp_instance_changes;
inline sdp_inst *sdp_inst_after_callback(sdp_inst *inst, uint32_t ifindex, uint32_t before) {
    return sdp_instance_changes.after_callback(inst, ifindex, before, sdp_inst_find);
}

// state_machine.cpp
void sdp_next_state(sdp_inst *inst, uint32_t event);

// format.cpp: pre-processors, and the catalogue-driven codec.
int sdp_pre_proc_u32tlv(const sdp_tlv *tlv);
int sdp_pre_proc_u64tlv(const sdp_tlv *tlv);
int sdp_pre_proc_timestamp(const sdp_tlv *tlv);
int sdp_pre_proc_serial(const sdp_tlv *tlv);
int sdp_pre_proc_fcot_info(const sdp_tlv *tlv);
// The catalogue's row of a type, or NULL (type SDP_TLV_MAX and above).
const proto::TlvDesc *sdp_tlv_desc(unsigned type);
// Appends the TLVs of info in send order.
void sdp_encode_info(const sdp_info *info, proto::TlvWriter &out);
// Decodes the value of one TLV of this type (value_len bytes at value) into
// info, as the type says; never reads past value + value_len.  Type 0
// reports "Unknown TLV type"; unassigned types are ignored.
void sdp_decode_value(sdp_info *info, unsigned type, const uint8_t *value, size_t value_len);
// The pre-processor stage and the decode of one TLV the walk accepted,
// of a type below SDP_TLV_MAX; false when the table's entry refused it.
// An entry still holding the library's own pre-processor is not called on
// a TLV of the length that function demands (it could only answer 0), and
// such a TLV is stored from its catalogue row without further tests.
bool sdp_check_and_decode(sdp_info *info, const proto::Tlv &tlv);
// Takes the walk's next TLV when it is of an assigned type, has the length
// the type's own pre-processor demands while the table still holds that
// one, and lies within the packet, and stores it: one test of its length.
// false leaves the walk where it was, for the general checks.
bool sdp_take_own_length(sdp_info *info, proto::TlvWalker &walk);

// transmit.cpp
int sdp_start_tx(sdp_inst *inst);
int32_t sdp_tx(sdp_inst *inst);
int sdp_tx_periodic(void *inst);

// timeout.cpp
int sdp_rx_timeout(void *inst);

// trace.cpp
void sdp_pkt_dump(const uint8_t *pkt);

#endif
