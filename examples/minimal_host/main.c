/* A minimal host of libvarize.
 *
 * What a host supplies: the platform services of varize_host.h (here the
 * reference platform, libvarize_platform, whose timers run on a virtual
 * clock), and the callbacks that sdp_init and srp_init take.  The host owns
 * the packets' way out and in: send_pkt hands a packet over, and every
 * received packet goes to sdp_rx_pkt.
 *
 * This host has one interface whose far end is a mirror: every packet it
 * sends comes back to it, after send_pkt has returned (a packet must never
 * be fed to the library from inside one of its callbacks).  So the
 * interface hears a peer and its link comes up. */
#include <stdio.h>
#include <string.h>

#include "varize.h"
#include "varize_platform.h"

#define IFINDEX 0x10u

/* One packet waiting to come back; the library's bytes live only during
 * send_pkt, so they are copied. */
static uint8_t mirror[SDP_MAX_PKT_LEN];
static uint32_t mirror_len;
static unsigned sent, heard;

static int32_t send_pkt(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    if (len > sizeof mirror) return 1;
    memcpy(mirror, pkt, len);
    mirror_len = len;
    ++sent;
    printf("t=%5llu ms  sent %u bytes on if 0x%x\n", (unsigned long long)platform_now_ms(),
           (unsigned)len, (unsigned)ifindex);
    return 0;
}

/* After every accepted packet (new record, old record), and when the peer
 * falls silent (old record, cleared record). */
static int sdp_handler(sdp_info *first, sdp_info *second) {
    (void)second;
    ++heard;
    printf("t=%5llu ms  peer on if 0x%x says serial \"%s\", interval %u ms\n",
           (unsigned long long)platform_now_ms(), (unsigned)first->ifindex, first->serial_17,
           (unsigned)first->tx_interval);
    return 0;
}

static int32_t srp_handler(uint32_t ifindex, srp_msg *msg) {
    printf("SRP message of type %u on if 0x%x\n", (unsigned)msg->type, (unsigned)ifindex);
    return 0;
}

static void deliver(void) {
    if (!mirror_len) return;
    uint32_t len = mirror_len;
    uint8_t pkt[SDP_MAX_PKT_LEN];
    memcpy(pkt, mirror, len);
    mirror_len = 0;
    sdp_rx_pkt(pkt, IFINDEX);
}

int main(void) {
    sdp_cfg cfg;
    memset(&cfg, 0, sizeof cfg);
    strcpy(cfg.serial_17, "MINIMAL-HOST-1");
    strcpy(cfg.serial_14, "minimal");

    if (sdp_init(&cfg, sdp_handler, send_pkt, NULL) != 0) return 1;
    if (srp_init(srp_handler, send_pkt, NULL) != 0) return 1;

    sdp_inst *inst = sdp_if_add(IFINDEX, NULL); /* state INIT, not sending yet */
    if (!inst) return 1;
    sdp_if_update(IFINDEX, 1); /* sends one hello now, then one every 3000 ms */
    deliver();

    /* Ten seconds of virtual time: the platform runs the timers that fall
     * due, the host delivers what came back after each step. */
    for (int i = 0; i < 10; ++i) {
        platform_advance(1000);
        deliver();
    }

    int up = sdp_if_connected(inst);
    printf("after %llu ms: %u hellos sent, %u heard, link %s (tx_total %u, rx_total %u)\n",
           (unsigned long long)platform_now_ms(), sent, heard, up ? "connected" : "not connected",
           (unsigned)sdp_state.tx_total, (unsigned)sdp_state.rx_total);
    sdp_if_delete(IFINDEX);
    return up && sent == 4 && heard == 4 ? 0 : 1;
}
