// Operations shared between the stages of the SDP subsystem (and SRP,
// which builds in the same send buffer).  Not exported.
#ifndef VARIZE_SDP_INTERNAL_H
#define VARIZE_SDP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "varize.h"
#include "varize_host.h"

// state.cpp: the instance table's order (first 32-bit word, unsigned).
int sdp_inst_cmp(const void *a, const void *b);

// instances.cpp
sdp_inst *sdp_inst_find(uint32_t ifindex);
// Instances freed (and tables dropped by sdp_init) so far.  A host callback
// may delete the interface it was called for, or delete and add it again:
// the code after the callback goes on with whatever instance holds the index
// now (NULL if none), and needs to look it up only when something was freed.
extern uint32_t sdp_inst_frees;
inline sdp_inst *sdp_inst_after_callback(sdp_inst *inst, uint32_t ifindex, uint32_t frees_before) {
    return sdp_inst_frees == frees_before ? inst : sdp_inst_find(ifindex);
}

// Deletes every instance of an instance table (SDP or SRP) through its
// delete operation, timers with them; stops at the first delete the table
// refuses, which leaves the rest forgotten.
template <typename Inst, typename Delete>
void sdp_delete_every_instance(void *tree, Delete delete_one) {
    if (!tree) return;
    while (avl_node *n = avl_get_first(tree))
        if (delete_one(static_cast<Inst *>(n->record)->ifindex) != 0) return;
}

// state_machine.cpp
void sdp_next_state(sdp_inst *inst, uint32_t event);

// format.cpp: pre-processors, and the catalogue-driven codec.
int sdp_pre_proc_u32tlv(const sdp_tlv *tlv);
int sdp_pre_proc_u64tlv(const sdp_tlv *tlv);
int sdp_pre_proc_timestamp(const sdp_tlv *tlv);
int sdp_pre_proc_serial(const sdp_tlv *tlv);
int sdp_pre_proc_fcot_info(const sdp_tlv *tlv);
// Appends the TLVs of info in send order at pos; returns the end.
uint8_t *sdp_encode_info(const sdp_info *info, uint8_t *pos);
// Decodes one whole TLV (tlv_len bytes, header included, 4 <= tlv_len) into
// info, as its type says; never reads past tlv + tlv_len.  Type 0 reports
// "Unknown TLV type"; unassigned types are ignored.
void sdp_decode_tlv(sdp_info *info, const uint8_t *tlv, size_t tlv_len);
// The same for a TLV whose header the caller has read: value_len bytes at value.
void sdp_decode_value(sdp_info *info, unsigned type, const uint8_t *value, size_t value_len);

// The TLV catalogue: one row per type 0..SDP_TLV_MAX-1, read by the encoder,
// the decoder and the trace.
enum class sdp_value_kind : uint8_t { none, u32, u64, timestamp, text, fcot, link_id, link_id_raw };
struct sdp_tlv_spec {
    uint16_t type;
    uint16_t exact_len;  // whole TLV length its pre-processor demands; 0: no check
    sdp_value_kind kind;
    uint16_t offset;     // of the sdp_info field
    uint16_t size;       // of the sdp_info field
    sdp_pre_process_fn pre;
};
// The row of an assigned type, or NULL (type SDP_TLV_MAX and above).
const sdp_tlv_spec *sdp_tlv_spec_of(unsigned type);

// transmit.cpp
uint8_t *sdp_tlv_put(uint8_t *pos, uint16_t type, uint16_t len, const void *value);
int sdp_start_tx(sdp_inst *inst);
int32_t sdp_tx(sdp_inst *inst);
int sdp_tx_periodic(void *inst);

// timeout.cpp
int sdp_rx_timeout(void *inst);

// trace.cpp
void sdp_pkt_dump(const uint8_t *pkt);

// dispatch.cpp: the checks both receivers make first, in this order:
// version, type 1..4 (4 is nobody's, yet in range), length at most
// SDP_MAX_PKT_LEN.  False after where's message for the first that fails.
bool sdp_common_header_ok(const uint8_t *pkt, const char *where);

#endif
