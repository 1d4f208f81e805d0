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

#include <stddef.h>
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
/* Runs every expiry due strictly before now_ms and sets the clock to it:
 * what the caller does next comes before the expiries due at now_ms. */
void platform_run_before(uint64_t now_ms);
/* Deadline of the next expiry, or -1 when no timer runs. */
int64_t platform_next_deadline(void);
/* Frees every timer and sets the clock back to 0. */
void platform_reset_timers(void);
uint32_t platform_timer_count(void); /* timers not freed */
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
    PLATFORM_FAULT_MALLOC,      /* malloc and calloc of the library */
    PLATFORM_FAULT_LOCALTIME,   /* the library's localtime_r */
    PLATFORM_FAULT_TIME_OF_DAY, /* the library's gettimeofday: -1, garbage left in the value */
    PLATFORM_FAULT_OWN_MEMORY,  /* the platform's own memory: a table or a chunk of nodes */
    PLATFORM_FAULT_COUNT
} platform_fault;
/* The nth next call (1 = the very next) of that service fails, once. */
void platform_fail_nth(platform_fault fault, uint32_t nth);
void platform_fail_next(platform_fault fault);
/* 1 while a failure armed by platform_fail_nth has not fired yet. */
int platform_fault_pending(platform_fault fault);
/* Called by each service (and by the test binaries' wrappers of the C
 * library's malloc, calloc, localtime_r and gettimeofday): 1 when it must
 * fail. */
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

/* ---- configuration service (satcfg_) ---- */
/* The satcfg_ functions answer from a card description: a JSON file (see
 * docs/card-format.md) or records built in code.  A load
 * replaces the whole description; a refused one leaves the previous in
 * place.  Each returns 0, or an errno number (2 unreadable file, 22 bad
 * description) with one message naming the source and the fault in err
 * (when err is given).  Before any load the service knows no card. */
#define PLATFORM_CARD_MAX_DEVS 8
#define PLATFORM_CARD_MAX_NIFS 4
#define PLATFORM_CARD_MAX_HIFS 9 /* HIF-area ports: HIF ports and the Bif port */

typedef struct platform_card_port {
    uint32_t ifindex;  /* non-zero, unique within the card */
    uint32_t listed;   /* first attribute: 0 hides the port */
    uint32_t internal; /* second attribute: 0 marks it external */
    uint32_t linked;   /* non-zero: internal link to link_dev / link_port */
    uint8_t link_dev;
    uint8_t link_port; /* a HIF-area port for a NIF, a NIF for a HIF-area port */
} platform_card_port;

/* HIF-area port hif_count is the Bif port when hif_count < hif_area_count. */
typedef struct platform_card_device {
    uint16_t hif_count;
    uint16_t hif_area_count;
    uint16_t nif_count;
    platform_card_port nifs[PLATFORM_CARD_MAX_NIFS];
    platform_card_port hif_area[PLATFORM_CARD_MAX_HIFS];
} platform_card_device;

typedef struct platform_card {
    uint16_t card; /* the card number that satcfg_card_insert selects */
    uint16_t num_devs;
    platform_card_device devs[PLATFORM_CARD_MAX_DEVS];
} platform_card;

/* The file must be a regular file of at most 1 MiB without NUL bytes; it is
 * refused (2 when it cannot be opened, else 22) before it is parsed.  A
 * description nesting deeper than 32 levels, holding a key twice in one
 * object or a NUL character in a text is refused (22) with its JSON path. */
int platform_card_load(const char *path, char *err, size_t err_len);
/* name stands for the file in messages. */
int platform_card_load_text(const char *json, const char *name, char *err, size_t err_len);
/* Records built in code, checked like a file. */
int platform_card_install(const platform_card *cards, size_t count, char *err, size_t err_len);
/* The number and "name" text of card index (0 is the first) of the loaded
 * description, name cut to name_len and "" when the card has none or came
 * from records.  0, or ENOENT past the last card. */
int platform_card_info(size_t index, uint16_t *card_no, char *name, size_t name_len);
/* Forgets the description and every forced answer. */
void platform_card_clear(void);

/* Forced answers, for tests of callers that must survive a service that
 * reports odd values.  They take precedence over the description until
 * platform_satcfg_clear_forced (or platform_card_clear). */
typedef enum platform_satcfg_count {
    PLATFORM_SATCFG_DEV_COUNT,      /* satcfg_card_get_dev_count (dev ignored) */
    PLATFORM_SATCFG_HIF_AREA_COUNT, /* satcfg_dev_get_hif_count_for_switch */
    PLATFORM_SATCFG_HIF_COUNT,      /* satcfg_dev_get_hif_count */
    PLATFORM_SATCFG_NIF_COUNT,      /* satcfg_dev_get_nif_count */
    PLATFORM_SATCFG_COUNT_KINDS
} platform_satcfg_count;
/* The count query of that kind for device dev (-1: every device) returns
 * result and writes the count value, also with a non-zero result (a
 * failing service may leave anything in its outputs). */
void platform_satcfg_force_count(platform_satcfg_count which, int dev, int result, uint16_t value);
/* satcfg_port_map_if_index_to_dev_port(ifindex) returns result and, when
 * it is 0, these outputs. */
void platform_satcfg_force_map(uint32_t ifindex, int result, uint8_t dev, int32_t port_type,
                               uint8_t port);
/* satcfg_dev_port_get_adjacency of that port (port_type SATCFG_PORT_NIF,
 * or SATCFG_PORT_HIF for any HIF-area port) returns result and, when it is
 * 0, these outputs. */
void platform_satcfg_force_adjacency(uint8_t dev, int32_t port_type, uint8_t port, int result,
                                     uint8_t adj_dev, uint8_t adj_port);
void platform_satcfg_clear_forced(void);

#ifdef __cplusplus
}
#endif

#endif
