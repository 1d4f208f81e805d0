// The floors of the SDP rows: a minimal decoder and encoder written for
// the benchmark, doing exactly the work the receive and transmit rules make
// visible and nothing the library adds.  They keep their own copy of the
// catalogue's few columns, so a floor shares no code with what it is
// measured against.
#ifndef VARIZE_BENCH_FLOOR_SDP_H
#define VARIZE_BENCH_FLOOR_SDP_H

#include <cstdint>

#include "varize.h"

namespace floor_sdp {

// Header checks and the TLV walk of one hello into a cleared record:
// each TLV header read within the packet's length and its length bounded,
// the exact length of its type checked, its value stored (numbers turned
// from wire order, texts cut at their NUL and the rest of the field
// cleared, the link-id rule, the fcot block with its one number).  A
// refused packet writes the messages it owes; false then.
bool decode(const uint8_t *pkt, uint32_t ifindex, sdp_info *info);

// What an accepted hello owes besides the decode: one clock read for the
// two time-stamp checks, the handler with the new and the old record, the
// copy into the peer record.
void accept(sdp_info *working, sdp_info *peer);

// Writes the header and the 22 or 23 TLVs of local (stamped with one clock
// read) into out; returns the packet length.
uint32_t encode(sdp_info *local, uint32_t tx_interval, uint8_t *out);

}  // namespace floor_sdp

#endif
