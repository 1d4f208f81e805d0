/* A host as hosts are usually built (no -fPIC), linked against the shared
 * library: it writes the debug controls in sdp_state and reads what the
 * library writes, and both sides must see one and the same record. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "varize.h"
#include "varize_platform.h"

static int failures;
static const uint8_t *sent_pkt;
static uint32_t sent_count;

#define CHECK(cond)                                            \
    do {                                                       \
        if (!(cond)) {                                         \
            printf("FAILED: %s (line %d)\n", #cond, __LINE__); \
            ++failures;                                        \
        }                                                      \
    } while (0)

static int handler(sdp_info *a, sdp_info *b) {
    (void)a;
    (void)b;
    return 0;
}

static int32_t send_pkt(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    (void)ifindex;
    (void)len;
    sent_pkt = pkt;
    ++sent_count;
    return 0;
}

static int ring_holds(const sat_debug_ring *ring, const char *text) {
    for (uint32_t i = 0; i < ring->num_entries; ++i)
        if (strcmp(ring->entries[i].msg, text) == 0) return 1;
    return 0;
}

int main(void) {
    static const unsigned char zero[sizeof sdp_state];
    sdp_cfg cfg;
    sat_debug_ring *ring;

    CHECK(memcmp(&sdp_state, zero, sizeof zero) == 0);

    /* Host to library: the ring handle written here is the one the
     * library reports into. */
    ring = sat_debug_init(16);
    CHECK(ring != NULL);
    if (!ring) return 1;
    sdp_state.dbg_log = ring;
    memset(&cfg, 0, sizeof cfg);
    platform_fail_next(PLATFORM_FAULT_AVL_CREATE);
    CHECK(sdp_init(&cfg, handler, send_pkt, NULL) == 12);
    CHECK(ring->next_idx == 1);
    CHECK(ring_holds(ring, "Err:sdp_init: failed to create avl tree\n"));

    /* Library to host: what sdp_init stored is visible here. */
    CHECK(sdp_state.dead_multiplier == 10);
    CHECK(sdp_state.handler == handler);
    CHECK(sdp_state.send_pkt == send_pkt);
    CHECK(sdp_state.dbg_log == ring);

    CHECK(sdp_init(&cfg, handler, send_pkt, NULL) == 0);
    CHECK(sdp_state.inst_tree != NULL);

    /* dbg_print written here switches the library's messages on, and the
     * packets are built in the very sdp_send_buf this host sees. */
    CHECK(sdp_if_add(7, NULL) != NULL);
    CHECK(sdp_if_update(7, 1) == 0);
    CHECK(sent_count == 1);
    CHECK(sent_pkt == sdp_send_buf);
    CHECK(sdp_state.tx_total == 1);
    CHECK(!ring_holds(ring, "sdp_send: Sending Sdp Packet on if 0x7\n"));
    sdp_state.dbg_print = 1;
    platform_advance(SDP_DEFAULT_TX_INTERVAL);
    CHECK(sent_count == 2);
    CHECK(sdp_state.tx_total == 2);
    CHECK(ring_holds(ring, "sdp_send: Sending Sdp Packet on if 0x7\n"));
    sdp_state.dbg_print = 0;

    CHECK(sdp_if_delete(7) == 0);
    sdp_state.dbg_log = NULL;
    free(ring);
    if (failures == 0) printf("host and library share sdp_state and sdp_send_buf\n");
    return failures == 0 ? 0 : 1;
}
