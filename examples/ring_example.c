/* A small host in C: creates a debug ring, lets the library report into it
 * and prints it with both printers of the debug shell. */
#include <stdio.h>
#include <stdlib.h>

#include "varize.h"
#include "varize_platform.h"

int main(void) {
    sat_debug_ring *ring = sat_debug_init(8);
    if (!ring) return 1;
    sdp_state.dbg_log = ring;
    sat_debug_log(ring, 1, "host: ring created\n");
    sdp_if_update(0x42, 1); /* no instance: the library reports an error */
    sat_debug_log(ring, 2, "host: done\n");

    puts("-- sat_debug_vprint, all levels");
    sat_debug_vprint(NULL, ring, 0);
    puts("-- sat_debug_dprint, level 2");
    sat_debug_dprint(ring, 2);
    free(ring);
    return 0;
}
