/**
 * @file varize_host.h
 * The platform services that libvarize calls.  The library defines none of
 * them: the host process (or the reference platform, libvarize_platform)
 * supplies every function below.  Beyond these the library calls only the
 * C runtime:
 * - memory: calloc and free, for instances (sdp_if_add, srp_if_add) and
 *   the debug ring (sat_debug_init) only;
 * - strings: memcpy, memset, strlen, strnlen, strncpy;
 * - formatting: snprintf, vsnprintf, and vfprintf/fputs to stdout for the
 *   console form of every message;
 * - time: gettimeofday for the time of day, localtime_r and strftime for
 *   time texts.
 *
 * All services are called from the host's one protocol thread.
 */
#ifndef VARIZE_HOST_H
#define VARIZE_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Timer service (periods in milliseconds)                            */
/* ------------------------------------------------------------------ */

/** A timer of the host's timer service; the library only holds handles. */
typedef struct host_timer host_timer;
/**
 * What a timer calls at every expiry, on the protocol thread.  The
 * library's callbacks send hellos (the transmit timer), tell the handler
 * that a peer fell silent (the dead timer) and resend SRP requests; from
 * inside they may stop their own timer or change its period.
 *
 * @param arg  The argument given to timer_new() (the library's instance).
 * @return Carries no meaning.
 */
typedef int (*host_timer_cb)(void *arg); /* result carries no meaning */

/**
 * Makes a stopped timer.  Called when an instance first needs its
 * transmit, dead or resend timer.
 *
 * @param period    The period in ms.
 * @param periodic  Always 1: the callback runs at every period until the
 *                  timer is stopped or freed.
 * @param callback  Called at every expiry.
 * @param arg       Passed to @p callback.
 * @return The timer, or NULL on failure (the library reports it and gives
 *         up the operation).
 */
host_timer *timer_new(uint32_t period, int periodic, host_timer_cb callback, void *arg);
/**
 * Starts a new or stopped timer, first expiry one period later.  The
 * period is the one last given to timer_new() or timer_restart(): a period
 * set by timer_update_period() lasts only until the timer is stopped.
 *
 * @param timer  A timer of timer_new().
 * @retval 1 It runs.
 * @return Any other value is a failure, which the library reports and
 *         returns (22 in place of 0).
 */
int timer_start(host_timer *timer);
/**
 * Stops a timer, running or not, also from inside its own callback; its
 * callback does not run again until it is started or restarted.  A
 * stopped timer stays so.
 *
 * @param timer  A timer of timer_new().
 */
void timer_stop(host_timer *timer);
/**
 * Runs a timer (again), running or stopped, with a new period: first
 * expiry one period after the call.  Used for the dead timer.
 *
 * @param timer   A timer of timer_new().
 * @param period  The new period in ms.
 */
void timer_restart(host_timer *timer, uint32_t period);
/**
 * Changes a running timer's period from inside its own callback: later
 * expiries use the new period, the next one coming a new period after the
 * current expiry.  Used by the SRP resend timer to grow its gap.
 *
 * @param timer   The timer whose callback is running.
 * @param period  The new period in ms.
 */
void timer_update_period(host_timer *timer, uint32_t period);
/**
 * Frees a timer, possibly still running: the callback never runs again;
 * the handle is dead.  The library frees an instance's timers without a
 * timer_stop() first.
 *
 * @param timer  A timer of timer_new().
 */
void timer_free(host_timer *timer);

/* ------------------------------------------------------------------ */
/* Ordered table service                                               */
/* ------------------------------------------------------------------ */

/**
 * Orders two records (the library gives its own for its instance tables,
 * by unsigned interface index).  Records are owned by the caller; the
 * table only holds pointers.
 *
 * @param a  A record or key object.
 * @param b  A record or key object.
 * @return Negative, 0 or positive as @p a comes before, with or after @p b.
 */
typedef int (*avl_compare_fn)(const void *a, const void *b);

/** A node handle of the ordered table; it starts with the record pointer
 * it holds. */
typedef struct avl_node {
    void *record; /**< The record the node holds. */
} avl_node;

/**
 * Makes an empty table.  Called by sdp_init() and srp_init().
 *
 * @param compare  Orders the records.
 * @param flags    Always 0.
 * @return The table, or NULL on failure (the library reports "failed to
 *         create avl tree" and returns 12).
 */
void *avl_create(avl_compare_fn compare, int flags);
/**
 * Stores a record whose key is set.
 *
 * @param table   A table of avl_create().
 * @param record  The record; the table keeps the pointer.
 * @retval 0 Stored.
 * @return Non-zero (key present, or failure): not stored; the table is
 *         unchanged and the library frees the record.
 */
int avl_insert(void *table, void *record);
/**
 * Looks a record up.
 *
 * @param table  A table of avl_create().
 * @param key    A record-shaped key object in the caller's storage with
 *               only its first word (the index) set; never kept.
 * @return The stored record equal to the key object, or NULL.
 */
void *avl_find(void *table, const void *key);
/**
 * Removes a stored record (the very one avl_find() returned).
 *
 * @param table   A table of avl_create().
 * @param record  The stored record.
 * @return Non-zero when removed, 0 on failure (the library reports "Avl
 *         delete failed" and returns 22).
 */
int avl_delete(void *table, void *record);
/**
 * The first node of a walk over every record.  The library walks a table
 * only to visit every record once, changes no key, and relies on no order.
 *
 * @param table  A table of avl_create().
 * @return The first node, or NULL when the table is empty.
 */
avl_node *avl_get_first(void *table);
/**
 * The node after @p node.
 *
 * @param table  A table of avl_create().
 * @param node   A node of this walk.
 * @return The next node, or NULL after the last.
 */
avl_node *avl_get_next(void *table, avl_node *node);

/* ------------------------------------------------------------------ */
/* Satellite configuration service                                     */
/* ------------------------------------------------------------------ */

/* Used by the path database only (satpath_build_db(), satpath_find_path(),
 * satpath_release_sat_if()).  The library passes 0 as unit and as card in
 * the queries; a query's result is ignored unless said otherwise, and the
 * outputs are read only on success. */

/**
 * Selects the card the following queries describe; called before every
 * group of queries, so repeating it must be harmless.
 *
 * @param unit  0.
 * @param card  The low 16 bits of the database's card id.
 * @return Ignored.
 */
int satcfg_card_insert(int unit, uint16_t card);
/**
 * The number of devices of the selected card.
 *
 * @param unit   0.
 * @param card   0.
 * @param count  Out: the count (the library sets 0 beforehand).
 * @return Ignored.
 */
int satcfg_card_get_dev_count(int unit, int card, uint16_t *count);
/**
 * A device's number of HIF-area ports (its HIFs and its Bif port).
 *
 * @param unit   0.
 * @param card   0.
 * @param dev    The device.
 * @param count  Out: the count.
 * @return Ignored.
 */
int satcfg_dev_get_hif_count_for_switch(int unit, int card, uint8_t dev, uint16_t *count);
/**
 * A device's HIF count, which is also the HIF-area number of its Bif port.
 *
 * @param unit   0.
 * @param card   0.
 * @param dev    The device.
 * @param count  Out: the count.
 * @return Ignored.
 */
int satcfg_dev_get_hif_count(int unit, int card, uint8_t dev, uint16_t *count);
/**
 * A device's number of NIFs.
 *
 * @param unit   0.
 * @param card   0.
 * @param dev    The device.
 * @param count  Out: the count.
 * @return Ignored.
 */
int satcfg_dev_get_nif_count(int unit, int card, uint8_t dev, uint16_t *count);
/**
 * The interface index of a port.
 *
 * @param unit       0.
 * @param dev        The device.
 * @param port_type  SATCFG_PORT_BIF, SATCFG_PORT_NIF or SATCFG_PORT_HIF.
 * @param port       The port number.
 * @param ifindex    Out: its interface index.
 * @return 0 when known (an unknown port leaves the index 0 in the database).
 */
int satcfg_port_map_dev_port_to_if_index(int unit, uint8_t dev, int port_type, uint8_t port,
                                         uint32_t *ifindex);
/**
 * A port's two attributes; only whether each is zero matters.
 *
 * @param unit       0.
 * @param dev        The device.
 * @param port_type  SATCFG_PORT_BIF, SATCFG_PORT_NIF or SATCFG_PORT_HIF.
 * @param port       The port number.
 * @param attr1      Out: 0 hides the port (left out of the dump).
 * @param attr2      Out: 0 marks it external.
 * @return 0 when known; on failure the port stays listed and internal.
 */
int satcfg_dev_port_get_attr(int unit, uint8_t dev, int port_type, uint8_t port, uint32_t *attr1,
                             uint32_t *attr2);
/**
 * A port's internal link to another device of the card.
 *
 * @param unit        0.
 * @param dev         The device.
 * @param port_type   SATCFG_PORT_NIF, or SATCFG_PORT_HIF for every HIF-area
 *                    port (the Bif port included).
 * @param port        The port number.
 * @param adj_dev     Out: the device at the far end.
 * @param adj_unused  Out: not read.
 * @param adj_port    Out: the far end's port: a HIF-area port for a NIF, a
 *                    NIF for a HIF-area port.
 * @retval 0 The port has an internal link; then @p adj_dev and @p adj_port
 *           are set.
 * @return Anything else: no link.
 */
int satcfg_dev_port_get_adjacency(int unit, uint8_t dev, int port_type, uint8_t port,
                                  uint8_t *adj_dev, uint32_t *adj_unused, uint8_t *adj_port);
/**
 * Which port an interface index names.  Any output may be NULL.
 *
 * @param ifindex    The interface index.
 * @param unit       Out: not read by the library.
 * @param dev        Out: the device.
 * @param port_type  Out: SATCFG_PORT_BIF, SATCFG_PORT_NIF or SATCFG_PORT_HIF.
 * @param port       Out: the port number.
 * @retval 0 The index is known and the outputs are set.
 * @return Anything else: an error code, which the library prints.
 */
int satcfg_port_map_if_index_to_dev_port(uint32_t ifindex, uint8_t *unit, uint8_t *dev,
                                         int32_t *port_type, uint8_t *port);

/* ------------------------------------------------------------------ */
/* Debug shell print functions                                         */
/* ------------------------------------------------------------------ */

/**
 * Prints one line of sat_debug_vprint() on the debug shell.  It is called
 * as `cmd_prt(ctx, "%s", line)`: a stored text may hold '%' signs.  No
 * line end is added; every stored text brings its own.
 *
 * @param ctx  The context given to sat_debug_vprint().
 * @param fmt  "%s".
 * @return Ignored by the library.
 */
int cmd_prt(void *ctx, const char *fmt, ...);
/**
 * Prints one entry of sat_debug_dprint(), called as
 * `dbgsh_print("%s: %s", time, msg)`.
 *
 * @param fmt  "%s: %s".
 * @retval 0 The ring walk goes on.
 * @return Anything else ends the walk with that value as its result.
 */
int dbgsh_print(const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif /* VARIZE_HOST_H */
