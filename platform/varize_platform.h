/**
 * @file varize_platform.h
 * The reference platform (libvarize_platform): the services of varize_host.h for tests,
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
/** The platform's clock.
 * @return Milliseconds since the clock started (or was reset). */
uint64_t platform_now_ms(void);
/** Moves the clock forward, running every expiry on the way.
 * @param ms Milliseconds to move on. */
void platform_advance(uint64_t ms);
/** Runs every expiry up to an absolute time and sets the clock to it
 * (never backwards).
 * @param now_ms The time to run to, in the clock's milliseconds. */
void platform_run_until(uint64_t now_ms);
/** Runs every expiry due strictly before a time and sets the clock to it:
 * what the caller does next comes before the expiries due at that time.
 * @param now_ms The time, in the clock's milliseconds. */
void platform_run_before(uint64_t now_ms);
/** When the next timer expires.
 * @return Its deadline in the clock's milliseconds, or -1 when no timer runs. */
int64_t platform_next_deadline(void);
/** Frees every timer and sets the clock back to 0. */
void platform_reset_timers(void);
/** The timers made and not freed.
 * @return Their number. */
uint32_t platform_timer_count(void);
/** Whether a timer runs.
 * @param timer A timer of timer_new().
 * @return 1 while it is started, else 0. */
int platform_timer_running(const host_timer *timer);
/** A timer's period.
 * @param timer A timer of timer_new().
 * @return Its period in milliseconds, as last set. */
uint32_t platform_timer_period(const host_timer *timer);
/** A timer's next expiry.
 * @param timer A timer of timer_new().
 * @return Its deadline in the clock's milliseconds. */
uint64_t platform_timer_deadline(const host_timer *timer);

/* ---- ordered tables ---- */
/** Frees every table made by avl_create (not the records in them). */
void platform_reset_tables(void);

/* ---- time of day ---- */
/** Sets a virtual time of day: while set, the platform's time of day is
 * sec.usec plus the clock; hosts route the C library's gettimeofday to it
 * (see tests/support).
 * @param sec  Seconds since 1970 at clock 0.
 * @param usec Microseconds to add. */
void platform_tod_set(uint32_t sec, uint32_t usec);
/** Drops the virtual time of day: the real one is used again. */
void platform_tod_clear(void);
/** Whether a virtual time of day is set.
 * @return 1 after platform_tod_set(), 0 after platform_tod_clear(). */
int platform_tod_active(void);
/** The virtual time of day now.
 * @param sec  Receives the seconds.
 * @param usec Receives the microseconds. */
void platform_tod_now(uint32_t *sec, uint32_t *usec);

/* ---- fault injection ---- */
/** A service whose calls can be made to fail. */
typedef enum platform_fault {
    PLATFORM_FAULT_TIMER_NEW,   /**< timer_new returns NULL. */
    PLATFORM_FAULT_TIMER_START, /**< timer_start returns 0. */
    PLATFORM_FAULT_AVL_CREATE,  /**< avl_create returns NULL. */
    PLATFORM_FAULT_AVL_INSERT,  /**< avl_insert fails. */
    PLATFORM_FAULT_AVL_DELETE,  /**< avl_delete fails. */
    PLATFORM_FAULT_MALLOC,      /**< malloc and calloc of the library. */
    PLATFORM_FAULT_LOCALTIME,   /**< The library's localtime_r. */
    PLATFORM_FAULT_TIME_OF_DAY, /**< The library's gettimeofday: -1, garbage left in the value. */
    PLATFORM_FAULT_OWN_MEMORY,  /**< The platform's own memory: a table or a chunk of nodes. */
    PLATFORM_FAULT_COUNT        /**< The number of services above. */
} platform_fault;
/** Makes one later call of a service fail, once.
 * @param fault The service.
 * @param nth   Which of its next calls fails: 1 is the very next. */
void platform_fail_nth(platform_fault fault, uint32_t nth);
/** Makes the very next call of a service fail, once.
 * @param fault The service. */
void platform_fail_next(platform_fault fault);
/** Whether an armed failure has not fired yet.
 * @param fault The service.
 * @return 1 while a failure armed by platform_fail_nth() waits, else 0. */
int platform_fault_pending(platform_fault fault);
/** Asked by each service (and by the test binaries' wrappers of the C
 * library's malloc, calloc, localtime_r and gettimeofday) at each call.
 * @param fault The service.
 * @return 1 when this call must fail, else 0. */
int platform_fault_fires(platform_fault fault);
/** Disarms every failure. */
void platform_clear_faults(void);

/* ---- call counters ---- */
/** A timer service whose calls are counted. */
typedef enum platform_call {
    PLATFORM_CALL_TIMER_NEW,           /**< timer_new. */
    PLATFORM_CALL_TIMER_START,         /**< timer_start. */
    PLATFORM_CALL_TIMER_STOP,          /**< timer_stop. */
    PLATFORM_CALL_TIMER_RESTART,       /**< timer_restart. */
    PLATFORM_CALL_TIMER_UPDATE_PERIOD, /**< timer_update_period. */
    PLATFORM_CALL_TIMER_FREE,          /**< timer_free. */
    PLATFORM_CALL_COUNT                /**< The number of services above. */
} platform_call;
/** Calls of one service since the last platform_reset_calls().
 * @param call The service.
 * @return Their number. */
uint32_t platform_calls(platform_call call);
/** Calls of all timer services together.
 * @return Their number. */
uint32_t platform_timer_calls(void);
/** Sets every call counter back to 0. */
void platform_reset_calls(void);

/* ---- debug shell ---- */
/** Receives each finished cmd_prt / dbgsh_print text.
 * @param user What platform_set_shell_sink() was given.
 * @param ctx  The shell context the library passed.
 * @param text The text, NUL-terminated. */
typedef void (*platform_sink_fn)(void *user, void *ctx, const char *text);
/** Sends the debug shell's texts to a sink.
 * @param sink The sink, or NULL for the default one, standard output.
 * @param user Passed to each call of the sink. */
void platform_set_shell_sink(platform_sink_fn sink, void *user);
/** Sets what dbgsh_print returns (0 by default).
 * @param result The value. */
void platform_set_dbgsh_result(int result);

/* ---- configuration service (satcfg_) ---- */
/* The satcfg_ functions answer from a card description: a JSON file (see
 * docs/card-format.md) or records built in code.  A load
 * replaces the whole description; a refused one leaves the previous in
 * place.  Each returns 0, or an errno number (2 unreadable file, 22 bad
 * description) with one message naming the source and the fault in err
 * (when err is given).  Before any load the service knows no card. */
/** The most devices a card of records holds. */
#define PLATFORM_CARD_MAX_DEVS 8
/** The most NIFs of a device. */
#define PLATFORM_CARD_MAX_NIFS 4
/** The most HIF-area ports of a device: HIF ports and the Bif port. */
#define PLATFORM_CARD_MAX_HIFS 9

/** One port of a card of records. */
typedef struct platform_card_port {
    uint32_t ifindex;  /**< Non-zero, unique within the card. */
    uint32_t listed;   /**< First attribute: 0 hides the port. */
    uint32_t internal; /**< Second attribute: 0 marks it external. */
    uint32_t linked;   /**< Non-zero: an internal link to link_dev / link_port. */
    uint8_t link_dev;  /**< The device the internal link reaches. */
    uint8_t link_port; /**< A HIF-area port for a NIF, a NIF for a HIF-area port. */
} platform_card_port;

/** One device of a card of records.  HIF-area port hif_count is the Bif
 * port when hif_count < hif_area_count. */
typedef struct platform_card_device {
    uint16_t hif_count;                              /**< Its HIF ports. */
    uint16_t hif_area_count;                         /**< Its HIF-area ports, the Bif included. */
    uint16_t nif_count;                              /**< Its NIFs. */
    platform_card_port nifs[PLATFORM_CARD_MAX_NIFS]; /**< The NIFs. */
    platform_card_port hif_area[PLATFORM_CARD_MAX_HIFS]; /**< The HIF-area ports. */
} platform_card_device;

/** A card built in code, for platform_card_install(). */
typedef struct platform_card {
    uint16_t card;     /**< The number satcfg_card_insert selects. */
    uint16_t num_devs; /**< Its devices. */
    platform_card_device devs[PLATFORM_CARD_MAX_DEVS]; /**< The devices. */
} platform_card;

/** Loads a card description file.  It must be a regular file of at most
 * 1 MiB without NUL bytes; it is refused before it is parsed otherwise.  A
 * description nesting deeper than 32 levels, holding a key twice in one
 * object or a NUL character in a text is refused with its JSON path.
 * @param path    The file.
 * @param err     Receives the message of a refusal, or NULL.
 * @param err_len The bytes of err.
 * @retval 0  Loaded.
 * @retval 2  The file cannot be opened.
 * @retval 22 The description is refused. */
int platform_card_load(const char *path, char *err, size_t err_len);
/** Loads a card description from a text, checked like a file.
 * @param json    The description.
 * @param name    Stands for the file in messages.
 * @param err     Receives the message of a refusal, or NULL.
 * @param err_len The bytes of err.
 * @retval 0  Loaded.
 * @retval 22 The description is refused. */
int platform_card_load_text(const char *json, const char *name, char *err, size_t err_len);
/** Installs cards built in code, checked like a file.
 * @param cards   The cards.
 * @param count   How many.
 * @param err     Receives the message of a refusal, or NULL.
 * @param err_len The bytes of err.
 * @retval 0  Installed.
 * @retval 22 The records are refused. */
int platform_card_install(const platform_card *cards, size_t count, char *err, size_t err_len);
/** The number and "name" text of a card of the loaded description.
 * @param index    Which card: 0 is the first.
 * @param card_no  Receives its number.
 * @param name     Receives its name, cut to name_len; "" when the card has
 *                 none or came from records.
 * @param name_len The bytes of name.
 * @retval 0      Found.
 * @retval ENOENT Past the last card. */
int platform_card_info(size_t index, uint16_t *card_no, char *name, size_t name_len);
/** Forgets the description and every forced answer. */
void platform_card_clear(void);

/* Forced answers, for tests of callers that must survive a service that
 * reports odd values.  They take precedence over the description until
 * platform_satcfg_clear_forced (or platform_card_clear). */
/** A count query of the configuration service. */
typedef enum platform_satcfg_count {
    PLATFORM_SATCFG_DEV_COUNT,      /**< satcfg_card_get_dev_count (dev ignored). */
    PLATFORM_SATCFG_HIF_AREA_COUNT, /**< satcfg_dev_get_hif_count_for_switch. */
    PLATFORM_SATCFG_HIF_COUNT,      /**< satcfg_dev_get_hif_count. */
    PLATFORM_SATCFG_NIF_COUNT,      /**< satcfg_dev_get_nif_count. */
    PLATFORM_SATCFG_COUNT_KINDS     /**< The number of queries above. */
} platform_satcfg_count;
/** Forces the answer of a count query.  The count is written also with a
 * non-zero result: a failing service may leave anything in its outputs.
 * @param which  The query.
 * @param dev    The device it is asked for, or -1 for every device.
 * @param result What it returns.
 * @param value  The count it writes. */
void platform_satcfg_force_count(platform_satcfg_count which, int dev, int result, uint16_t value);
/** Forces the answer of satcfg_port_map_if_index_to_dev_port for one index.
 * @param ifindex   The index asked for.
 * @param result    What it returns.
 * @param dev       The device it writes when result is 0.
 * @param port_type The port type it writes when result is 0.
 * @param port      The port it writes when result is 0. */
void platform_satcfg_force_map(uint32_t ifindex, int result, uint8_t dev, int32_t port_type,
                               uint8_t port);
/** Forces the answer of satcfg_dev_port_get_adjacency for one port.
 * @param dev       The port's device.
 * @param port_type SATCFG_PORT_NIF, or SATCFG_PORT_HIF for any HIF-area port.
 * @param port      The port.
 * @param result    What it returns.
 * @param adj_dev   The device it writes when result is 0.
 * @param adj_port  The port it writes when result is 0. */
void platform_satcfg_force_adjacency(uint8_t dev, int32_t port_type, uint8_t port, int result,
                                     uint8_t adj_dev, uint8_t adj_port);
/** Drops every forced answer. */
void platform_satcfg_clear_forced(void);

#ifdef __cplusplus
}
#endif

#endif
