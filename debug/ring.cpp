#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/report.h"
#include "varize.h"
#include "varize_host.h"

static_assert(sizeof(sat_timeval) == 8, "time value is two 32-bit words");
static_assert(sizeof(sat_debug_entry) == 140, "ring entry layout");
static_assert(offsetof(sat_debug_entry, tv) == 4 && offsetof(sat_debug_entry, msg) == 12,
              "ring entry layout");
// The entries start right after the 8-byte header, so a ring of 8 takes 8 + 8 * 140 = 1128 bytes.
static_assert(sizeof(sat_debug_ring) == 8 && offsetof(sat_debug_ring, entries) == 8,
              "ring header layout");

char sat_debug_buf[SAT_DEBUG_BUF_LEN];

namespace {

// Reused for every entry, so a print callback must finish with the time text before it returns.
char time_date[TIME_TEXT_LEN];
char time_text[TIME_TEXT_LEN];

const char *sat_debug_time_str(const sat_timeval *tv) {
    return format_time_text(time_date, time_text, tv->tv_sec, tv->tv_usec);
}

// Visits the printable entries oldest first; stops at a non-zero result.
template <typename Print>
int walk_ring(const sat_debug_ring *ring, int32_t level, Print print) {
    if (!ring) return 0;
    for (uint32_t i = 0; i < ring->num_entries; ++i) {
        // next_idx is the oldest slot of a full ring: with 8 entries and next_idx 2 the order is 2
        // to 7, then 0 and 1. One subtraction is enough, as both terms are below num_entries.
        uint32_t slot = ring->next_idx + i;
        if (slot >= ring->num_entries) slot -= ring->num_entries;
        const sat_debug_entry &e = ring->entries[slot];
        if (level != 0 && e.level != level) continue;
        // Slots not yet written are empty, which lets a partly filled ring use the same order.
        if (e.msg[0] == '\0') continue;
        if (int rc = print(slot, sat_debug_time_str(&e.tv), e.msg)) return rc;
    }
    return 0;
}

}  // namespace

sat_debug_ring *sat_debug_init(uint32_t num_entries) {
    // A size that does not fit size_t (32-bit targets) fails like malloc.
    // GCOVR_EXCL_START: a 64-bit size_t holds any count; the big-endian
    // stage runs RingTest.SizeBeyondSizeTGivesNull on a 32-bit target.
    size_t size;
    if (__builtin_mul_overflow(size_t(num_entries), sizeof(sat_debug_entry), &size) ||
        __builtin_add_overflow(size, sizeof(sat_debug_ring), &size))
        return nullptr;
    // GCOVR_EXCL_STOP
    auto *ring = static_cast<sat_debug_ring *>(std::calloc(1, size));
    if (!ring) return nullptr;
    ring->num_entries = num_entries;
    ring->next_idx = 0;
    return ring;
}

void sat_debug_log(sat_debug_ring *ring, int32_t level, const char *text) {
    if (!ring || !text || ring->num_entries == 0) return;
    sat_debug_entry &e = ring->entries[ring->next_idx];
    // strncpy pads with NULs; the last byte stays a terminator.
    std::strncpy(e.msg, text, sizeof e.msg - 1);
    e.msg[sizeof e.msg - 1] = '\0';
    e.tv = current_time_of_day();
    e.level = level;
    ring->next_idx = ring->next_idx + 1 < ring->num_entries ? ring->next_idx + 1 : 0;
}

int sat_debug_vprint(void *ctx, sat_debug_ring *ring, int32_t level) {
    walk_ring(ring, level, [ctx](uint32_t slot, const char *when, const char *msg) {
        std::snprintf(sat_debug_buf, sizeof sat_debug_buf, "[%d]%s: %s", int(slot), when, msg);
        // The line may hold text from the wire: never use it as a format.
        cmd_prt(ctx, "%s", sat_debug_buf);
        // Returning 0 keeps the walk going to the end, whatever cmd_prt does.
        return 0;
    });
    return 0;
}

int sat_debug_dprint(sat_debug_ring *ring, int32_t level) {
    return walk_ring(ring, level, [](uint32_t, const char *when, const char *msg) {
        // A non-zero result from dbgsh_print stops the walk and becomes the return value.
        return dbgsh_print("%s: %s", when, msg);
    });
}
