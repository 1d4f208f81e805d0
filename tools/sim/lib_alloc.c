/* The library's allocations, seen from the simulator's ends.  libvarize
 * allocates with calloc and frees with free from the C library; defining
 * both here puts them in the executable's dynamic symbol table ahead of the
 * C library's (as sim_clock.c does for gettimeofday), so the library's
 * calls land here.  While an end watches (around the library calls that
 * allocate), a calloc can be made to fail through the reference platform's
 * PLATFORM_FAULT_MALLOC, and every block it returns is remembered until it
 * is freed: the end counts the library's live blocks.  Outside a watch
 * both are the C library's own.
 *
 * AddressSanitizer brings its own allocator; in such a build nothing is
 * defined here and the ends report that they cannot watch. */
#include "sim/lib_alloc.h"

#include <stdint.h>

#include "varize_platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARIZE_SIM_NO_WATCH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARIZE_SIM_NO_WATCH 1
#endif
#endif

#ifdef VARIZE_SIM_NO_WATCH

int sim_alloc_available(void) { return 0; }
void sim_alloc_watch(int on) { (void)on; }
uint32_t sim_alloc_live(void) { return 0; }

#else

extern void *__libc_calloc(size_t n, size_t size);
extern void __libc_free(void *p);

/* Open addressing with linear probing; far more slots than an end's
 * library ever holds (two instances per interface and a ring). */
#define SLOTS 8192u
static uintptr_t slots[SLOTS];
static uint32_t live;
static int watching;

static uint32_t home(uintptr_t p) { return (uint32_t)((p >> 4) * 2654435761u) & (SLOTS - 1); }

static void remember(void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    if (live + 1 >= SLOTS / 2) return; /* not counted rather than overfull */
    uint32_t i = home(p);
    while (slots[i]) i = (i + 1) & (SLOTS - 1);
    slots[i] = p;
    ++live;
}

/* Backward-shift deletion keeps every probe chain unbroken. */
static void forget(void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    uint32_t i = home(p);
    while (slots[i] && slots[i] != p) i = (i + 1) & (SLOTS - 1);
    if (!slots[i]) return;
    slots[i] = 0;
    --live;
    for (uint32_t j = (i + 1) & (SLOTS - 1); slots[j]; j = (j + 1) & (SLOTS - 1)) {
        uint32_t h = home(slots[j]);
        /* Move the entry back when its home is not in (i, j]. */
        if ((j > i && (h <= i || h > j)) || (j < i && (h <= i && h > j))) {
            slots[i] = slots[j];
            slots[j] = 0;
            i = j;
        }
    }
}

void *calloc(size_t n, size_t size) {
    if (!watching) return __libc_calloc(n, size);
    if (platform_fault_fires(PLATFORM_FAULT_MALLOC)) return NULL;
    void *p = __libc_calloc(n, size);
    if (p) remember(p);
    return p;
}

void free(void *p) {
    if (p && live) forget(p);
    __libc_free(p);
}

int sim_alloc_available(void) { return 1; }
void sim_alloc_watch(int on) { watching = on; }
uint32_t sim_alloc_live(void) { return live; }

#endif
