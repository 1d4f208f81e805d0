/*
 * The reference platform: the services of varize_host.h for tests,
 * benchmarks, examples and the command-line host.  A host with its own
 * services links its own instead.
 *
 * Timers run on a clock of the host's choosing: by default a virtual clock
 * that only platform_advance() moves.  A real-time loop asks for
 * platform_next_deadline() and calls platform_run_until() with its clock.
 * Expiries come in deadline order, ties in timer creation order.  A period
 * of 0 is taken as 1 ms, so a timer never fires twice at one instant.
 */
#ifndef VARIZE_PLATFORM_H
#define VARIZE_PLATFORM_H

#include <stdint.h>

#include "varize_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- clock and timers ---- */
uint64_t platform_now_ms(void);
/* Moves the clock forward by ms, running every expiry on the way. */
void platform_advance(uint64_t ms);
/* Runs every expiry up to the absolute time now_ms and sets the clock to it
 * (never backwards). */
void platform_run_until(uint64_t now_ms);
/* Deadline of the next expiry, or -1 when no timer runs. */
int64_t platform_next_deadline(void);
/* Frees every timer and sets the clock back to 0. */
void platform_reset_timers(void);
uint32_t platform_timer_count(void);      /* timers not freed */
int platform_timer_running(const host_timer *timer);
uint32_t platform_timer_period(const host_timer *timer);
uint64_t platform_timer_deadline(const host_timer *timer);

/* ---- ordered tables ---- */
/* Frees every table made by avl_create (not the records in them). */
void platform_reset_tables(void);

/* ---- time of day ---- */
/* While set, platform_gettimeofday returns sec.usec plus the virtual clock;
 * hosts route the C library's gettimeofday to it (see tests/support). */
void platform_tod_set(uint32_t sec, uint32_t usec);
void platform_tod_clear(void);
int platform_tod_active(void);
void platform_tod_now(uint32_t *sec, uint32_t *usec);

/* ---- fault injection ---- */
typedef enum platform_fault {
    PLATFORM_FAULT_TIMER_NEW,
    PLATFORM_FAULT_TIMER_START,
    PLATFORM_FAULT_AVL_CREATE,
    PLATFORM_FAULT_AVL_INSERT,
    PLATFORM_FAULT_AVL_DELETE,
    PLATFORM_FAULT_MALLOC,
    PLATFORM_FAULT_COUNT
} platform_fault;
/* The nth next call (1 = the very next) of that service fails, once. */
void platform_fail_nth(platform_fault fault, uint32_t nth);
void platform_fail_next(platform_fault fault);
/* Called by each service (and the test allocator): 1 when it must fail. */
int platform_fault_fires(platform_fault fault);
void platform_clear_faults(void);

/* ---- call counters ---- */
typedef enum platform_call {
    PLATFORM_CALL_TIMER_NEW,
    PLATFORM_CALL_TIMER_START,
    PLATFORM_CALL_TIMER_STOP,
    PLATFORM_CALL_TIMER_RESTART,
    PLATFORM_CALL_TIMER_UPDATE_PERIOD,
    PLATFORM_CALL_TIMER_FREE,
    PLATFORM_CALL_COUNT
} platform_call;
uint32_t platform_calls(platform_call call);
uint32_t platform_timer_calls(void); /* all timer calls together */
void platform_reset_calls(void);

/* ---- debug shell ---- */
/* Receives each finished cmd_prt / dbgsh_print text; NULL restores the
 * default sink, standard output. */
typedef void (*platform_sink_fn)(void *user, void *ctx, const char *text);
void platform_set_shell_sink(platform_sink_fn sink, void *user);
/* What dbgsh_print returns (0 by default). */
void platform_set_dbgsh_result(int result);

#ifdef __cplusplus
}
#endif

#endif
