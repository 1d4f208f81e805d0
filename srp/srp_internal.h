// Operations shared between the stages of the SRP subsystem.  Not exported.
#ifndef VARIZE_SRP_INTERNAL_H
#define VARIZE_SRP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "varize.h"
#include "varize_host.h"

// state.cpp
int srp_inst_cmp(const void *a, const void *b);
srp_inst *srp_inst_find(uint32_t ifindex);

// format.cpp: the SRP TLV catalogue, read by both builders and the receive
// walk.
enum class SrpKind : uint8_t {
    Skip,     // unassigned type: accepted up to its bound, stored nowhere
    U32,      // 32-bit value into a 32-bit field
    U8InU32,  // 32-bit value whose low 8 bits go into an 8-bit field
    U64,      // 64-bit value, most significant byte first
    Bytes,    // fixed number of bytes, copied as they are
    Data,     // variable: data_len bytes of data
};
enum class SrpMember : uint8_t { None, Req, Rsp };

struct SrpTlvDesc {
    uint16_t type;
    uint16_t len_sent;  // TLV length the builders write (Data: without the data)
    uint16_t max_len;   // largest length receive accepts
    SrpMember member;   // record that holds the field
    uint16_t offset;    // field offset in srp_request or srp_response
    uint16_t size;      // field size in bytes (Data: capacity of data)
    SrpKind kind;
};

// Entry of a type; type 0 and every type from SRP_TLV_MAX on share the
// entry of the unassigned types.
const SrpTlvDesc &srp_tlv_desc(unsigned type);
// Smallest length a TLV of this entry may have: a fixed-width value must be
// there whole, and every TLV holds its own 4-byte header.
constexpr uint16_t srp_tlv_min_len(const SrpTlvDesc &d) {
    return (d.kind == SrpKind::Skip || d.kind == SrpKind::Data) ? 4 : d.len_sent;
}
// Stores value_len value bytes of a TLV (already checked against
// srp_tlv_min_len and max_len) into msg as its entry says.
void srp_store_value(const SrpTlvDesc &d, const uint8_t *value, size_t value_len, srp_msg *msg);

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
// Starts, stops and deletes of requests so far.  send_pkt may start, stop
// or delete the request it is sending (or delete and add the interface):
// the resend then leaves the timing to what the host did.
extern uint32_t srp_request_changes;

#endif
