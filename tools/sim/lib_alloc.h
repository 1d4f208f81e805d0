/* The library's allocations in a simulator end (lib_alloc.c). */
#ifndef VARIZE_TOOLS_SIM_LIB_ALLOC_H
#define VARIZE_TOOLS_SIM_LIB_ALLOC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 in a build whose allocator cannot be watched (AddressSanitizer). */
int sim_alloc_available(void);
/* While on, the library's calloc can fail (PLATFORM_FAULT_MALLOC) and its
 * blocks are counted until freed. */
void sim_alloc_watch(int on);
/* Blocks allocated while watching and not freed yet. */
uint32_t sim_alloc_live(void);

#ifdef __cplusplus
}
#endif

#endif
