/* The exported header must stand alone: it comes first, before anything
 * that could supply what it forgets to include. */
#include "varize.h"

#include <stddef.h>

#ifdef __cplusplus
#define LAYOUT(cond, what) static_assert(cond, what)
#else
#define LAYOUT(cond, what) _Static_assert(cond, what)
#endif

/* The records whose layout is fixed on every target, as C sees them. */
LAYOUT(sizeof(sat_timeval) == 8, "time value is two 32-bit words");
LAYOUT(sizeof(sat_debug_entry) == 140, "ring entry");
LAYOUT(offsetof(sat_debug_entry, msg) == 12, "ring entry text");
LAYOUT(offsetof(sat_debug_ring, entries) == 8, "ring header");
LAYOUT(sizeof(sdp_hdr) == 8, "common header");
LAYOUT(sizeof(sdp_tlv) == 4, "TLV header");
LAYOUT(sizeof(sdp_cfg) == 144, "defaults block");
LAYOUT(sizeof(srp_request) == 5058, "packed request");
LAYOUT(offsetof(srp_msg, req) == 4, "message body follows its type");

int varize_header_check(void);
int varize_header_check(void) { return SDP_VERSION; }
