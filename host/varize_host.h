/*
 * The platform services that libvarize calls.  The library defines none of
 * them: the host process (or the reference platform, libvarize_platform)
 * supplies every function below.  This is the whole contract; the library
 * calls nothing else of the platform.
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

typedef struct host_timer host_timer;
typedef int (*host_timer_cb)(void *arg); /* result carries no meaning */

/* A stopped timer, or NULL.  The library always passes periodic = 1. */
host_timer *timer_new(uint32_t period, int periodic, host_timer_cb callback, void *arg);
/* Starts a new or stopped timer, first expiry one period later; 1 when it
 * runs, any other value is a failure.  The period is the one last given to
 * timer_new or timer_restart: a period set by timer_update_period lasts
 * only until the timer is stopped. */
int timer_start(host_timer *timer);
/* Also from inside the timer's own callback; a stopped timer stays so. */
void timer_stop(host_timer *timer);
/* Runs (again) with a new period, first expiry one period after the call. */
void timer_restart(host_timer *timer, uint32_t period);
/* From inside its own callback: later expiries use the new period, the
 * next one coming a new period after the current expiry. */
void timer_update_period(host_timer *timer, uint32_t period);
/* The callback never runs again; the handle is dead. */
void timer_free(host_timer *timer);

/* ------------------------------------------------------------------ */
/* Ordered table service                                               */
/* ------------------------------------------------------------------ */

/* Records are owned by the caller; the table only holds pointers. */
typedef int (*avl_compare_fn)(const void *a, const void *b);

/* A node handle starts with the record pointer it holds. */
typedef struct avl_node {
    void *record;
} avl_node;

void *avl_create(avl_compare_fn compare, int flags);
/* 0 when stored; non-zero (key present, or failure) when not. */
int avl_insert(void *table, void *record);
/* The stored record equal to the key object, or NULL. */
void *avl_find(void *table, const void *key);
/* Non-zero when removed, 0 on failure. */
int avl_delete(void *table, void *record);
avl_node *avl_get_first(void *table);
avl_node *avl_get_next(void *table, avl_node *node);

/* ------------------------------------------------------------------ */
/* Satellite configuration service                                     */
/* ------------------------------------------------------------------ */

int satcfg_card_insert(int unit, uint16_t card);
int satcfg_card_get_dev_count(int unit, int card, uint16_t *count);
int satcfg_dev_get_hif_count_for_switch(int unit, int card, uint8_t dev, uint16_t *count);
int satcfg_dev_get_hif_count(int unit, int card, uint8_t dev, uint16_t *count);
int satcfg_dev_get_nif_count(int unit, int card, uint8_t dev, uint16_t *count);
int satcfg_port_map_dev_port_to_if_index(int unit, uint8_t dev, int port_type,
                                         uint8_t port, uint32_t *ifindex);
int satcfg_dev_port_get_attr(int unit, uint8_t dev, int port_type, uint8_t port,
                             uint32_t *attr1, uint32_t *attr2);
/* 0 when the port has an internal link; then adj_dev and adj_port are set. */
int satcfg_dev_port_get_adjacency(int unit, uint8_t dev, int port_type, uint8_t port,
                                  uint8_t *adj_dev, uint32_t *adj_unused, uint8_t *adj_port);
/* 0 when the index is known; any output may be NULL. */
int satcfg_port_map_if_index_to_dev_port(uint32_t ifindex, uint8_t *unit, uint8_t *dev,
                                         int32_t *port_type, uint8_t *port);

/* ------------------------------------------------------------------ */
/* Debug shell print functions                                         */
/* ------------------------------------------------------------------ */

/* Result ignored by the library.  sat_debug_vprint calls it as
 * cmd_prt(ctx, "%s", line): a stored text may hold '%' signs. */
int cmd_prt(void *ctx, const char *fmt, ...);
/* 0 lets a ring walk go on; anything else ends it with that value. */
int dbgsh_print(const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif /* VARIZE_HOST_H */
