// The floors of the SRP rows: a minimal walk and minimal builders written
// for the benchmark, doing the work the receive and send rules make
// visible.  Like the SDP floors they keep their own copy of the
// catalogue's few columns.
#ifndef VARIZE_BENCH_FLOOR_SRP_H
#define VARIZE_BENCH_FLOOR_SRP_H

#include <cstdint>

#include "varize.h"

namespace floor_srp {

// Header checks and the TLV walk into a cleared message: each TLV header
// read within the packet's length, its length between what its type stores
// and its type's bound, its value stored.  22 with the messages a refused
// packet owes, else 0.
int32_t decode(const uint8_t *pkt, uint32_t ifindex, srp_msg *msg);

// What an accepted message owes besides the decode: the handler's console
// line, the handler, the copy into the interface's last message.
void accept(uint32_t ifindex, srp_msg *working, srp_msg *last);

// The two packets, header (tx_interval left alone) and TLVs; their length.
uint32_t encode_request(const srp_request *req, uint8_t *out);
uint32_t encode_response(const srp_response *rsp, uint8_t *out);

}  // namespace floor_srp

#endif
