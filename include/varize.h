/*
 * varize: link protocols (SDP, SRP), path database and debug ring of a
 * satellite card's control process.
 *
 * The library is sans-I/O: the host hands it every received packet and
 * every timer expiry (through the services declared in varize_host.h) and
 * gets every packet to send back through its send callback.  All calls,
 * callbacks and timer expiries must come from one thread, one at a time.
 *
 * Every wire format is big-endian.  Records without pointers keep the same
 * layout on 32-bit big-endian and 64-bit little-endian targets; records
 * that hold pointers (instances, module states, the ring) differ only in
 * the pointers' size and the alignment after them.
 *
 * Results: 0 for success, otherwise an errno number (2 ENOENT, 12 ENOMEM,
 * 22 EINVAL), or a host function's result passed on where documented.
 */
#ifndef VARIZE_H
#define VARIZE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VARIZE_API __attribute__((visibility("default")))
#else
#define VARIZE_API
#endif

/* ------------------------------------------------------------------ */
/* Time values                                                         */
/* ------------------------------------------------------------------ */

/* Seconds and microseconds, two 32-bit words on every target (the
 * platform's struct timeval may be wider). */
typedef struct sat_timeval {
    uint32_t tv_sec;
    uint32_t tv_usec;
} sat_timeval;

/* ------------------------------------------------------------------ */
/* Debug ring                                                          */
/* ------------------------------------------------------------------ */

#define SAT_DEBUG_MSG_LEN 128
#define SAT_DEBUG_BUF_LEN 256

typedef struct sat_debug_entry {
    int32_t level;
    sat_timeval tv;
    char msg[SAT_DEBUG_MSG_LEN];
} sat_debug_entry; /* 140 bytes */

typedef struct sat_debug_ring {
    uint32_t num_entries;
    uint32_t next_idx;
    sat_debug_entry entries[]; /* num_entries slots */
} sat_debug_ring; /* 8 + num_entries * 140 bytes */

/* Line about to be printed by sat_debug_vprint. */
VARIZE_API extern char sat_debug_buf[SAT_DEBUG_BUF_LEN];

/* A new zero-filled ring, or NULL when the allocation fails.  The block
 * belongs to the caller (free() it).  A ring of 0 entries can be made and
 * printed; sat_debug_log stores nothing into it. */
VARIZE_API sat_debug_ring *sat_debug_init(uint32_t num_entries);
/* Stores text (cut to 127 characters and a NUL) with the time of day.
 * A NULL ring, NULL text or a ring of 0 entries is ignored. */
VARIZE_API void sat_debug_log(sat_debug_ring *ring, int32_t level, const char *text);
/* Prints the entries oldest first as "[slot]time: msg" through cmd_prt;
 * level 0 prints every level.  Always 0. */
VARIZE_API int sat_debug_vprint(void *ctx, sat_debug_ring *ring, int32_t level);
/* Same walk through dbgsh_print("%s: %s", time, msg); stops at and
 * returns the first non-zero result of dbgsh_print, else 0. */
VARIZE_API int sat_debug_dprint(sat_debug_ring *ring, int32_t level);

/* ------------------------------------------------------------------ */
/* Common packet header                                                */
/* ------------------------------------------------------------------ */

#define SDP_VERSION 1
#define SDP_PKT_TYPE_SDP 1
#define SDP_PKT_TYPE_SRP_REQUEST 2
#define SDP_PKT_TYPE_SRP_RESPONSE 3
#define SDP_MAX_PKT_LEN 4096
#define SDP_HDR_LEN 8
#define SDP_MIN_TX_INTERVAL 1000
#define SDP_MAX_TX_INTERVAL 200000

/* Wire layouts as byte arrays: they may lie at any offset of a packet and
 * are read and written only through big-endian accessors. */
typedef struct sdp_hdr {
    uint8_t ver_type[2];   /* version in bits 15..12, type in bits 11..0 */
    uint8_t length[2];     /* whole packet, header included */
    uint8_t tx_interval[4];
} sdp_hdr;

typedef struct sdp_tlv {
    uint8_t type[2];
    uint8_t length[2];     /* whole TLV, these 4 bytes included */
    uint8_t value[];
} sdp_tlv;

/* ------------------------------------------------------------------ */
/* SDP                                                                 */
/* ------------------------------------------------------------------ */

#define SDP_TLV_MIN_LEN 4
#define SDP_TLV_MAX_LEN 512
#define SDP_TLV_MAX 24
#define SDP_SERIAL_LEN 64
#define SDP_FCOT_INFO_LEN 420
#define SDP_PKT_LEN 612       /* a packet without the fcot block */
#define SDP_PKT_LEN_FCOT 1036 /* a packet with it */
#define SDP_DEFAULT_TX_INTERVAL 3000
#define SDP_DEFAULT_DEAD_MULTIPLIER 10
#define SDP_U32_7_RESET 0xFFFFFFFFu

enum {
    SDP_TLV_U32_1 = 1,
    SDP_TLV_U32_2 = 2,
    SDP_TLV_U32_3 = 3,
    SDP_TLV_U64_4 = 4,
    SDP_TLV_U32_5 = 5,
    SDP_TLV_LINK_ID = 6,
    SDP_TLV_U32_7 = 7,
    SDP_TLV_U32_8 = 8,
    SDP_TLV_U32_9 = 9,
    SDP_TLV_U32_10 = 10,
    SDP_TLV_SERIAL_11 = 11,
    SDP_TLV_SERIAL_12 = 12,
    SDP_TLV_SERIAL_13 = 13,
    SDP_TLV_SERIAL_14 = 14,
    SDP_TLV_SERIAL_15 = 15,
    SDP_TLV_SERIAL_16 = 16,
    SDP_TLV_SERIAL_17 = 17,
    SDP_TLV_TIMESTAMP = 18,
    SDP_TLV_U32_19 = 19,
    SDP_TLV_U32_20 = 20,
    SDP_TLV_FCOT_INFO = 21,
    SDP_TLV_U32_22 = 22,
    SDP_TLV_LINK_ID_RAW = 23
};

enum {
    SDP_STATE_NONE = 0,
    SDP_STATE_INIT = 1,
    SDP_STATE_TX_ONLY = 2,
    SDP_STATE_RX_ONLY = 3,
    SDP_STATE_CONNECTED = 4
};

enum {
    SDP_EVENT_CREATE = 1,
    SDP_EVENT_TX = 2,
    SDP_EVENT_RX = 3,
    SDP_EVENT_TIMEOUT = 4
};

/* Everything one side says in an SDP packet.  Copied whole; no pointers.
 * A received text field whose 64 bytes hold no NUL is cut to 63
 * characters and a NUL.  A received number, time stamp, link id or fcot
 * block whose TLV value is shorter than the field (type 23 shorter than 8
 * bytes, or a type whose pre-processor entry the host cleared) is ignored:
 * the field keeps what it held; bytes beyond the field's width are ignored.
 * A text TLV shorter than 68 bytes gives the string its value bytes hold. */
typedef struct sdp_info {
    uint64_t u64_4;
    uint32_t tx_interval;
    uint32_t ifindex;
    uint32_t u32_1;
    uint32_t u32_10;
    uint32_t u32_2;
    uint32_t u32_3;
    uint32_t u32_5;
    uint32_t link_id;      /* local form: top byte 0x20 */
    uint32_t u32_7;
    uint32_t u32_8;
    uint32_t u32_9;
    uint32_t u32_19;
    uint32_t u32_20;
    uint32_t u32_22;
    sat_timeval timestamp;
    char serial_11[SDP_SERIAL_LEN];
    char serial_15[SDP_SERIAL_LEN];
    char serial_16[SDP_SERIAL_LEN];
    char serial_17[SDP_SERIAL_LEN];
    char serial_12[SDP_SERIAL_LEN];
    char serial_13[SDP_SERIAL_LEN];
    char serial_14[SDP_SERIAL_LEN];
    uint8_t spare[3];
    uint8_t fcot_valid;
    uint8_t fcot_info[SDP_FCOT_INFO_LEN];
} sdp_info;

/* Defaults for the local record of an interface added without one.  A
 * string without a NUL in its 64 bytes is copied cut to 63 characters. */
typedef struct sdp_cfg {
    uint64_t u64_4;
    uint32_t u32_1;
    uint32_t u32_3;
    char serial_17[SDP_SERIAL_LEN];
    char serial_14[SDP_SERIAL_LEN];
} sdp_cfg;

struct host_timer;

typedef struct sdp_inst {
    uint32_t ifindex;
    uint8_t enabled;
    uint32_t tx_interval;
    uint32_t dead_interval;
    struct host_timer *tx_timer;
    struct host_timer *dead_timer;
    sdp_info local;
    sdp_info peer;
    uint32_t state;
    uint32_t rx_count;
    uint32_t tx_count;
} sdp_inst;

/* Called after an accepted packet (new record, previous peer record) and
 * when the peer falls silent (peer record, cleared record).  The records
 * live only for the call.  The result is not used. */
typedef int (*sdp_handler_fn)(sdp_info *first, sdp_info *second);
/* Sends one packet; 0 means sent.  The bytes are valid only for the call. */
typedef int32_t (*sdp_send_pkt_fn)(uint32_t ifindex, const uint8_t *pkt, uint32_t len);
/* Sees every record sent ("Sdp-Tx") and received ("Sdp-Rx"). */
typedef int (*sdp_info_trace_fn)(sdp_info *info, const char *tag);

typedef struct sdp_module_state {
    sdp_handler_fn handler;
    sdp_send_pkt_fn send_pkt;
    sdp_info_trace_fn info_trace;
    uint32_t dead_multiplier;
    void *inst_tree;
    sdp_cfg cfg;
    sat_debug_ring *dbg_log;
    uint32_t dbg_print;
    /* Traces every SDP packet sent and received (lines only while dbg_print
     * is set too).  The trace reads at most the header's length, and at most
     * SDP_MAX_PKT_LEN bytes; a TLV header cut by that end is not printed, and
     * a value is shown only as far as both its TLV and the packet reach: a
     * time stamp TLV too short for both words, or an 8-byte TLV cut by the
     * end, shows its value bytes as text. */
    uint32_t dbg_pkt_dump;
    uint32_t rx_total;
    uint32_t tx_total;
} sdp_module_state;

VARIZE_API extern sdp_module_state sdp_state;

/* Checks one TLV as it lies in the packet; 0 accepts it. */
typedef int (*sdp_pre_process_fn)(const sdp_tlv *tlv);
VARIZE_API extern sdp_pre_process_fn sdp_pre_process_tlv[SDP_TLV_MAX];

/* Every outgoing SDP and SRP packet is built here, one at a time. */
VARIZE_API extern uint8_t sdp_send_buf[SDP_MAX_PKT_LEN];

/* 0, or 12 when the instance table cannot be created.  Until a successful
 * sdp_init no instance exists: sdp_if_add reports "sdp_init has not
 * succeeded" and returns NULL, and every other operation answers as for an
 * interface without an instance (sdp_change_timeout stores the multiplier
 * only).  Nothing crashes.  Call it once: a second call deletes the
 * instances of the first, their timers with them (a delete the table
 * refuses leaves the rest forgotten), then starts a new, empty table.  A
 * NULL cfg gives all-zero defaults. */
VARIZE_API int32_t sdp_init(const sdp_cfg *cfg, sdp_handler_fn handler,
                            sdp_send_pkt_fn send_pkt, sdp_info_trace_fn info_trace);

VARIZE_API sdp_inst *sdp_if_add(uint32_t ifindex, const sdp_info *info);
VARIZE_API int sdp_if_delete(uint32_t ifindex);
VARIZE_API int sdp_if_connected(const sdp_inst *inst);
VARIZE_API int sdp_change_timeout(uint32_t tx_interval, uint32_t multiplier);
/* Every send (here, in sdp_inst_update and from the transmit timer) may
 * let send_pkt or info_trace delete the interface: the attempt still
 * counts in tx_total, and nothing of the freed instance is touched again.
 * If the callback adds the interface again, the new instance gets the
 * attempt's event and count but no transmit timer unless it is enabled.
 * If it disables the interface, no transmit timer is started either.
 * Without a send_pkt, "sdp_send: No send function for if(%x)" is reported
 * and the attempt fails with 22. */
VARIZE_API int sdp_if_update(uint32_t ifindex, uint32_t enable);
/* A NULL info returns 22 and changes nothing.  On an enabled interface
 * the new record is sent at once and the result is that of starting the
 * transmit timer: 12 when it cannot be created, timer_start's result when
 * it is not 1, or 22 when that result is 0 (a failure that must not read
 * as success).  A refused immediate send is reported and counted but does
 * not change the result: the timer sends again. */
VARIZE_API int sdp_inst_update(uint32_t ifindex, const sdp_info *info);

VARIZE_API uint32_t sdp_convert_link_id_for_encap(uint32_t link_id);
VARIZE_API uint32_t sdp_convert_link_id_for_decap(uint32_t link_id);

/* The packet must hold at least its header's length bytes (and 8).  0
 * accepted; 22 no instance or refused; 12 accepted without a dead timer.
 * Nothing is read beyond the length: fewer than 4 bytes left for a TLV
 * header ("sdp_rx_process: tlv header truncated: %d bytes left"), or a TLV
 * running past the end ("sdp_rx_process: tlv type %d length %d runs past
 * the packet end"), refuses the packet whole like any bad TLV: "Failed to
 * process packet", 22, nothing changed.  If info_trace or the handler
 * deletes the interface, processing stops there and 0 is returned (the
 * packet was accepted; nothing more is counted); if it deletes and adds
 * it again, the rest goes to the new instance.  The dead-timer callback
 * does the same after its handler.  A pre-processor the host installed
 * that deletes the interface makes the packet one for an unknown interface
 * ("Unknown If", 22); one that adds it again hands the packet to the new
 * instance. */
VARIZE_API int sdp_rx(const uint8_t *pkt, uint32_t ifindex);
/* The one receive entry point for SDP and SRP packets: type 1 goes to
 * sdp_rx, types 2 and 3 to srp_rx, and their result comes back unchanged.
 * A version other than 1, or a type outside 1 to 4, is reported and
 * refused with 22 (the packet is dropped, which is not a success); type 4
 * is refused with 22 silently. */
VARIZE_API int sdp_rx_pkt(const uint8_t *pkt, uint32_t ifindex);
/* The current local time as text; valid until the next call. */
VARIZE_API char *sdp_ctime(void);

/* ------------------------------------------------------------------ */
/* SRP                                                                 */
/* ------------------------------------------------------------------ */

#define SRP_DATA_MAX 5000
#define SRP_REQ_FIXED_LEN 82
#define SRP_REQ_MAX_DATA_LEN (SDP_MAX_PKT_LEN - SRP_REQ_FIXED_LEN) /* 4014 */
#define SRP_RSP_LEN 348
#define SRP_TLV_OTHER_MAX_LEN 512
#define SRP_BYTES6_LEN 6
#define SRP_BYTES36_LEN 36
#define SRP_BYTES256_LEN 256

enum {
    SRP_TLV_U32_1 = 1,
    SRP_TLV_U64_2 = 2,
    SRP_TLV_BYTES36_3 = 3,
    SRP_TLV_BYTES6_4 = 4,
    SRP_TLV_DATA_5 = 5,
    SRP_TLV_U32_6 = 6,
    SRP_TLV_U32_7 = 7,
    SRP_TLV_U32_8 = 8,
    SRP_TLV_U32_9 = 9,
    SRP_TLV_U32_10 = 10,
    SRP_TLV_U32_11 = 11,
    SRP_TLV_U32_12 = 12,
    SRP_TLV_U8_13 = 13,
    SRP_TLV_BYTES256_14 = 14,
    SRP_TLV_U32_15 = 15,
    SRP_TLV_U32_16 = 16,
    SRP_TLV_MAX = 17
};

#pragma pack(push, 1)
typedef struct srp_request {
    uint64_t u64_2;
    uint32_t u32_1;
    uint8_t bytes6_4[SRP_BYTES6_LEN];
    uint8_t bytes36_3[SRP_BYTES36_LEN];
    uint32_t data_len;
    uint8_t data[SRP_DATA_MAX];
} srp_request; /* packed, 5058 bytes */
#pragma pack(pop)

typedef struct srp_response {
    uint32_t u32_6;
    uint32_t u32_7;
    uint32_t u32_8;
    uint32_t u32_15;
    uint32_t u32_9;
    uint32_t u32_10;
    uint32_t u32_11;
    uint32_t u32_12;
    uint8_t u8_13;
    uint32_t u32_16;
    uint8_t bytes256_14[SRP_BYTES256_LEN];
} srp_response;

/* A received message: the TLV types alone decide which fields are filled,
 * and req and rsp share one storage area.  req.data_len is the length of
 * the last type-5 TLV only while no response TLV wrote over it:
 * rsp.bytes256_14 (type 14) covers req.data_len, so a message that carries
 * a type-14 TLV, and every response, may hold any data_len, above
 * SRP_DATA_MAX included.  Read at most SRP_DATA_MAX bytes of req.data. */
typedef struct srp_msg {
    uint32_t type; /* 2 request, 3 response */
    union {
        srp_request req;
        srp_response rsp;
    };
} srp_msg;

typedef struct srp_inst {
    uint32_t ifindex;
    uint32_t defer_timer;
    struct host_timer *timer;
    uint32_t base_period;
    uint32_t cur_period;
    uint32_t send_ifindex;
    uint32_t req_state;
    srp_request request;
    srp_msg last_msg;
    uint32_t rx_count;
    uint32_t tx_count;
} srp_inst;

/* 0 accepts a received message; anything else is passed on by srp_rx. */
typedef int32_t (*srp_handler_fn)(uint32_t ifindex, srp_msg *msg);
typedef int32_t (*srp_send_pkt_fn)(uint32_t ifindex, const uint8_t *pkt, uint32_t len);
typedef int (*srp_msg_trace_fn)(uint32_t ifindex, srp_msg *msg);

typedef struct srp_module_state {
    void *inst_tree;
    srp_handler_fn handler;
    srp_send_pkt_fn send_pkt;
    srp_msg_trace_fn msg_trace;
    uint32_t rx_total;
    uint32_t tx_total;
} srp_module_state;

VARIZE_API extern srp_module_state srp_state;

/* 0, or 12 when the instance table cannot be created (the callbacks are
 * stored all the same).  Call it once: a second call deletes the
 * instances of the first, their resend timers with them (a delete the
 * table refuses leaves the rest forgotten), then starts a new, empty
 * table.  Until a successful call no instance exists: srp_if_add returns 12 without a message (and
 * without allocating or calling the table service),
 * srp_if_del, srp_start_request and srp_stop_request answer as for an
 * unknown interface, and srp_rx and srp_send_response work as without an
 * instance. */
VARIZE_API int32_t srp_init(srp_handler_fn handler, srp_send_pkt_fn send_pkt,
                            srp_msg_trace_fn msg_trace);
VARIZE_API int32_t srp_if_add(uint32_t ifindex, uint32_t defer_timer, uint32_t period);
VARIZE_API int32_t srp_if_del(uint32_t ifindex);
/* 0 when the resend timer runs; 22 for an unknown ifindex; 12 when the
 * timer cannot be created; otherwise timer_start's failure value (22 when
 * that value is 0, so a failure never reads as success).
 * A request whose data_len is above SRP_REQ_MAX_DATA_LEN does not fit one
 * packet: it is refused with 22 and "Request data length" before anything
 * is copied or changed.
 * The first request leaves one base period after the start.  This holds
 * after srp_stop_request + srp_start_request, or a second start, as well:
 * timer_start uses the timer_new period, so the grown gap is not kept.
 * Each sent request stretches the gap by the base period, up to
 * UINT32_MAX ms, where it stays (it never wraps to a shorter gap). */
VARIZE_API int32_t srp_start_request(uint32_t ifindex, const srp_request *req);
/* The resend timer's callback (srp_periodic) lets send_pkt start, stop or
 * delete the request it is sending, or delete and add the interface: the
 * packet is counted on whatever instance holds the index afterwards, and
 * the gap is not stretched, so the timer runs as the host just set it. */
VARIZE_API int32_t srp_stop_request(uint32_t ifindex);
/* The packet must hold at least its header's length bytes (at most 4096
 * are read).  A TLV shorter than 4 bytes, shorter than the value its type
 * stores, longer than its type allows or running past the packet's length
 * refuses the whole packet with "Invalid Tlv for type", and 22: no hook is
 * called and nothing is stored. */
VARIZE_API int32_t srp_rx(const uint8_t *pkt, uint32_t ifindex);
/* send_pkt's result (22 when no send callback is set); no instance is
 * needed for the interface. */
VARIZE_API int32_t srp_send_response(const srp_response *rsp, uint32_t ifindex);

/* ------------------------------------------------------------------ */
/* Path database                                                       */
/* ------------------------------------------------------------------ */

enum {
    SATCFG_PORT_BIF = 1,
    SATCFG_PORT_NIF = 2,
    SATCFG_PORT_HIF = 3
};

#define SATPATH_MAX_DEVS 8
#define SATPATH_MAX_NIFS 4
#define SATPATH_MAX_HIFS 9

struct satpath_dev;
struct satpath_hif;

typedef struct satpath_nif {
    uint32_t nif_no;
    uint32_t ifindex;
    uint32_t pinned_count;
    uint32_t hidden;
    uint32_t external;
    struct satpath_dev *adj_dev;
    struct satpath_hif *adj_hif;
} satpath_nif;

typedef struct satpath_hif {
    uint32_t hif_no;
    uint32_t ifindex;
    uint32_t use_count;
    uint32_t external;
    uint32_t hidden;
    satpath_nif *pinned_nif;
    struct satpath_dev *adj_dev;
    satpath_nif *adj_nif;
} satpath_hif;

typedef struct satpath_dev {
    uint32_t dev_no;
    uint32_t bif_idx;
    uint32_t num_nifs;
    satpath_nif nifs[SATPATH_MAX_NIFS];
    uint32_t num_hifs;
    satpath_hif hifs[SATPATH_MAX_HIFS];
} satpath_dev;

/* Holds references into itself: never move or copy a built database. */
typedef struct satpath_db {
    uint32_t module_no;
    uint32_t card_id;
    uint32_t num_devs;
    satpath_dev devs[SATPATH_MAX_DEVS];
} satpath_db;

typedef struct satpath_hop {
    uint32_t dev;
    uint32_t nif;
    uint32_t hif;
    uint32_t nif_ifindex;
    uint32_t hif_ifindex;
} satpath_hop;

typedef struct satpath_path {
    uint32_t user_word; /* belongs to the caller */
    uint32_t num_hops;
    satpath_hop hops[2];
} satpath_path;

/* The database never holds more than its arrays, whatever the
 * configuration service reports:
 * - a device, HIF-area or NIF count above SATPATH_MAX_DEVS, _HIFS or _NIFS
 *   is cut to that capacity, with a console message;
 * - a failed count query counts 0; a failed interface-index query leaves
 *   the index 0, a failed attribute query leaves the port listed and
 *   internal;
 * - an internal link whose far end is not a record of the database (device
 *   beyond num_devs, port beyond that device's counts) is no link, with a
 *   console message;
 * - an interface index that the service maps outside the database is not
 *   found: "If 0x%x names dev %d Hi%d, which the card does not have\n"
 *   ("Ni%d" for a NIF, "Bif%d" beyond the devices); the same holds for a
 *   Bif port whose HIF count (bif_idx) is not below num_hifs.
 * "If 0x%x is not a HIF port. type %d. err %d\n" shows type 0 when the
 * service failed without giving a type.  Every message of the path
 * database goes to the console (stdout) only. */
VARIZE_API int satpath_build_db(satpath_db *db, uint32_t module_no, uint32_t card_id);
/* 22 also for a null db, and when the device the service gives for sat_if
 * is not in the database (the port record counts as missing). */
VARIZE_API int satpath_find_path(satpath_db *db, uint32_t fbr_if, uint32_t sat_if,
                                 int spread, satpath_path *path);
/* Applies hops 0 and 1 at most (a num_hops above 2 is reported and the rest
 * ignored); a hop naming a device, NIF or HIF-area port that is not in the
 * database is reported and skipped. */
VARIZE_API int satpath_use_path(satpath_db *db, const satpath_path *path);
/* A count that a release would take below 0 stays at 0. */
VARIZE_API int satpath_release_sat_if(satpath_db *db, uint32_t sat_if);
/* The longest text satpath_dump_db can append, its NUL included: 8
 * devices of 4 NIFs and 9 HIF-area ports, all listed, linked and pinned,
 * every "%d" at 11 characters and every "%x" at 8. */
#define SATPATH_DUMP_MAX \
    (65 + SATPATH_MAX_DEVS * (71 + SATPATH_MAX_NIFS * 104 + SATPATH_MAX_HIFS * 131) + 1)
/* Appends the dump to the NUL-terminated text; the buffer must hold
 * strlen(text) + SATPATH_DUMP_MAX bytes.  It never writes more. */
VARIZE_API void satpath_dump_db(const satpath_db *db, char *text);

#ifdef __cplusplus
}
#endif

#endif /* VARIZE_H */
