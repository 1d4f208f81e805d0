/**
 * @file varize.h
 * The one exported header of libvarize: every record, constant, host
 * callback type, exported function and exported datum.
 *
 * The library runs a satellite card's link protocols, SDP and SRP, keeps
 * the card's path database and a debug ring.  It is sans-I/O: the host
 * hands it every received packet and every timer expiry (through the
 * services declared in varize_host.h) and gets every packet to send back
 * through its send callback.  All calls, callbacks and timer expiries must
 * come from one thread, one at a time.
 *
 * Every wire format is big-endian.  Records without pointers keep the same
 * layout on 32-bit big-endian and 64-bit little-endian targets; records
 * that hold pointers (instances, module states, the ring) differ only in
 * the pointers' size and the alignment after them.
 *
 * Results: 0 for success, otherwise an errno number (2 ENOENT, 12 ENOMEM,
 * 22 EINVAL; named VARIZE_OK, VARIZE_ENOENT, VARIZE_ENOMEM, VARIZE_EINVAL),
 * or a host function's result passed on where documented.
 *
 * Messages: an error is printed on standard output as "Err: NAME: text"
 * and, while sdp_state.dbg_log is set, stored in that ring as
 * "Err:NAME: text" (at most 126 characters).  Informational messages
 * appear only while sdp_state.dbg_print is set, on standard output and in
 * the ring.  The messages listed under "Messages printed" are the console
 * forms, with NAME filled in.
 */
/**
 * @mainpage libvarize API reference
 *
 * libvarize runs two link protocols on each interface of a satellite
 * card: SDP, which sends a hello every transmit interval, keeps a link
 * state and tells the host when the peer falls silent, and SRP, which
 * re-sends a request with gaps that grow by one base period until the
 * host stops it, and answers requests with the host's responses.  It also
 * keeps the card's path database and a ring of its own messages.
 *
 * - varize.h: the library, with its records, constants, callbacks and
 *   functions.
 * - varize_host.h: the platform services that the host supplies (timers,
 *   ordered table, card configuration, debug shell printers).
 *
 * @section start Start-up, in the host's order
 * 1. Optionally `sdp_state.dbg_log = sat_debug_init(entries)`, and set
 *    `sdp_state.dbg_print` and `sdp_state.dbg_pkt_dump`.
 * 2. sdp_init() with the defaults block and the three SDP callbacks.
 * 3. srp_init() with the three SRP callbacks.
 * 4. Per interface: sdp_if_add(), sdp_if_update() `(ifindex, 1)` to start
 *    the hellos, srp_if_add() where SRP runs.  sdp_change_timeout() sets
 *    the timing of the interfaces there are.
 * 5. Every received packet goes to sdp_rx_pkt(); every timer expiry is a
 *    call of the callback the library gave to timer_new().
 *
 * @section rules Rules for the host
 * - One thread: library calls, callbacks and timer callbacks run one at a
 *   time; the library takes no lock.
 * - A received packet holds at least the bytes its header's length says.
 * - Never hand a packet to the library from inside one of its callbacks:
 *   queue it and deliver it once the call has returned.
 * - The bytes given to a send callback lie in ::sdp_send_buf and are valid
 *   only for the call.
 */
#ifndef VARIZE_H
#define VARIZE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
/** Marks an exported name: default visibility in a library built hidden. */
#define VARIZE_API __attribute__((visibility("default")))
#else
#define VARIZE_API
#endif

/** The results the library itself gives: success, or the errno number.
 * Where a function passes on a host function's result, that result comes
 * back unchanged. */
enum {
    VARIZE_OK = 0,      /**< Success. */
    VARIZE_ENOENT = 2,  /**< No instance for the interface. */
    VARIZE_ENOMEM = 12, /**< An allocation, table or timer could not be made. */
    VARIZE_EINVAL = 22  /**< Refused: bad argument or packet. */
};

/* ------------------------------------------------------------------ */
/* Time values                                                         */
/* ------------------------------------------------------------------ */

/** A time of day: seconds and microseconds, two 32-bit words on every
 * target (the platform's struct timeval may be wider). */
typedef struct sat_timeval {
    uint32_t tv_sec;  /**< Seconds since 1970-01-01 00:00:00 UTC. */
    uint32_t tv_usec; /**< Microseconds, 0 to 999999. */
} sat_timeval;

/* ------------------------------------------------------------------ */
/* Debug ring                                                          */
/* ------------------------------------------------------------------ */

/** Bytes of one ring entry's text, its NUL included. */
#define SAT_DEBUG_MSG_LEN 128
/** Bytes of ::sat_debug_buf. */
#define SAT_DEBUG_BUF_LEN 256

/** One message of the debug ring. */
typedef struct sat_debug_entry {
    int32_t level;               /**< The level given to sat_debug_log(); the library logs at 0. */
    sat_timeval tv;              /**< The time of day it was stored. */
    char msg[SAT_DEBUG_MSG_LEN]; /**< The text, NUL-terminated; the rest of the field is NUL. */
} sat_debug_entry;               /* 140 bytes */

/** A ring of the last messages, oldest overwritten first: 8 +
 * num_entries * 140 bytes, made by sat_debug_init() and owned by the
 * host. */
typedef struct sat_debug_ring {
    uint32_t num_entries;      /**< Slots in the ring. */
    uint32_t next_idx;         /**< The slot the next message goes to (the oldest). */
    sat_debug_entry entries[]; /**< num_entries slots; an unused one has an empty msg. */
} sat_debug_ring;              /* 8 + num_entries * 140 bytes */

/** The line sat_debug_vprint() is about to print. */
VARIZE_API extern char sat_debug_buf[SAT_DEBUG_BUF_LEN];

/**
 * Makes a new, zero-filled ring.
 *
 * The block belongs to the caller (free() it).  A ring of 0 entries can be
 * made and printed; sat_debug_log() stores nothing into it.  To have the
 * library log into it, store it in sdp_state.dbg_log.
 *
 * @param num_entries  Slots in the ring.
 * @return The ring, or NULL when the allocation fails or its size does not
 *         fit size_t (on a 32-bit target).
 */
VARIZE_API sat_debug_ring *sat_debug_init(uint32_t num_entries);
/**
 * Stores a text with the current time of day in the next slot,
 * overwriting the oldest entry.
 *
 * @param ring   The ring; NULL is ignored, as is a ring of 0 entries.
 * @param level  Stored with the text; the print functions can filter on it.
 * @param text   NUL-terminated; cut to 127 characters and a NUL.  NULL is
 *               ignored.
 */
VARIZE_API void sat_debug_log(sat_debug_ring *ring, int32_t level, const char *text);
/**
 * Prints the non-empty entries oldest first, one cmd_prt() call per entry.
 *
 * Each line is "[slot]MM/DD/YYYY HH:MM:SS.usec: msg", built in
 * ::sat_debug_buf and printed as `cmd_prt(ctx, "%s", line)`, so a '%' in a
 * stored text is printed as it is.
 *
 * @param ctx    The debug shell's context, passed on to cmd_prt() unchanged.
 * @param ring   The ring; NULL prints nothing.
 * @param level  Only entries of this level; 0 prints every level.
 * @retval VARIZE_OK Always.
 */
VARIZE_API int sat_debug_vprint(void *ctx, sat_debug_ring *ring, int32_t level);
/**
 * Prints the entries like sat_debug_vprint(), through
 * `dbgsh_print("%s: %s", time, msg)`.
 *
 * @param ring   The ring; NULL prints nothing.
 * @param level  Only entries of this level; 0 prints every level.
 * @retval VARIZE_OK The walk completed.
 * @return Otherwise the first non-zero result of dbgsh_print(), at which
 *         the walk stopped.
 */
VARIZE_API int sat_debug_dprint(sat_debug_ring *ring, int32_t level);

/* ------------------------------------------------------------------ */
/* Common packet header                                                */
/* ------------------------------------------------------------------ */

/** The protocol version in every packet header. */
#define SDP_VERSION 1
/** Packet type of an SDP hello. */
#define SDP_PKT_TYPE_SDP 1
/** Packet type of an SRP request. */
#define SDP_PKT_TYPE_SRP_REQUEST 2
/** Packet type of an SRP response. */
#define SDP_PKT_TYPE_SRP_RESPONSE 3
/** The largest packet, header included. */
#define SDP_MAX_PKT_LEN 4096
/** Bytes of the common header (::sdp_hdr). */
#define SDP_HDR_LEN 8
/** The shortest transmit interval a receiver accepts, in ms. */
#define SDP_MIN_TX_INTERVAL 1000
/** The longest transmit interval a receiver accepts, in ms. */
#define SDP_MAX_TX_INTERVAL 200000

/** The common header of every SDP and SRP packet, as bytes: it may lie at
 * any offset of a packet and is read and written only through big-endian
 * accessors. */
typedef struct sdp_hdr {
    uint8_t ver_type[2];    /**< Version in bits 15..12, type in bits 11..0. */
    uint8_t length[2];      /**< The whole packet, header included. */
    uint8_t tx_interval[4]; /**< The sender's transmit interval in ms (SDP; no meaning in SRP). */
} sdp_hdr;

/** One TLV as it lies in a packet. */
typedef struct sdp_tlv {
    uint8_t type[2];   /**< The TLV type; SDP and SRP number theirs separately. */
    uint8_t length[2]; /**< The whole TLV, these 4 bytes included. */
    uint8_t value[];   /**< length - 4 value bytes. */
} sdp_tlv;

/* ------------------------------------------------------------------ */
/* SDP                                                                 */
/* ------------------------------------------------------------------ */

/** The shortest TLV: its header alone. */
#define SDP_TLV_MIN_LEN 4
/** The longest SDP TLV a receiver accepts. */
#define SDP_TLV_MAX_LEN 512
/** Entries of ::sdp_pre_process_tlv: SDP TLV types 0 to 23. */
#define SDP_TLV_MAX 24
/** Bytes of each text field of ::sdp_info, its NUL included. */
#define SDP_SERIAL_LEN 64
/** Bytes of the fcot block (TLV 21). */
#define SDP_FCOT_INFO_LEN 420
/** Length of a hello without the fcot block. */
#define SDP_PKT_LEN 612
/** Length of a hello with the fcot block. */
#define SDP_PKT_LEN_FCOT 1036
/** The transmit interval of an interface added without a record, in ms. */
#define SDP_DEFAULT_TX_INTERVAL 3000
/** The dead multiplier that sdp_init() sets. */
#define SDP_DEFAULT_DEAD_MULTIPLIER 10
/** The value of u32_7 in a new or cleared peer record. */
#define SDP_U32_7_RESET 0xFFFFFFFFu

/** SDP TLV types: the number of the TLV that carries each ::sdp_info field. */
enum {
    SDP_TLV_U32_1 = 1,   /**< sdp_info::u32_1, 4 bytes. */
    SDP_TLV_U32_2 = 2,   /**< sdp_info::u32_2, 4 bytes. */
    SDP_TLV_U32_3 = 3,   /**< sdp_info::u32_3, 4 bytes. */
    SDP_TLV_U64_4 = 4,   /**< sdp_info::u64_4, 8 bytes. */
    SDP_TLV_U32_5 = 5,   /**< sdp_info::u32_5, 4 bytes. */
    SDP_TLV_LINK_ID = 6, /**< sdp_info::link_id in wire form (sdp_convert_link_id_for_encap()). */
    SDP_TLV_U32_7 = 7,   /**< sdp_info::u32_7, 4 bytes. */
    SDP_TLV_U32_8 = 8,   /**< sdp_info::u32_8, 4 bytes. */
    SDP_TLV_U32_9 = 9,   /**< sdp_info::u32_9, 4 bytes. */
    SDP_TLV_U32_10 = 10, /**< sdp_info::u32_10, 4 bytes. */
    SDP_TLV_SERIAL_11 = 11,  /**< sdp_info::serial_11, 64 bytes of text. */
    SDP_TLV_SERIAL_12 = 12,  /**< sdp_info::serial_12, 64 bytes of text. */
    SDP_TLV_SERIAL_13 = 13,  /**< sdp_info::serial_13, 64 bytes of text. */
    SDP_TLV_SERIAL_14 = 14,  /**< sdp_info::serial_14, 64 bytes of text. */
    SDP_TLV_SERIAL_15 = 15,  /**< sdp_info::serial_15, 64 bytes of text. */
    SDP_TLV_SERIAL_16 = 16,  /**< sdp_info::serial_16, 64 bytes of text. */
    SDP_TLV_SERIAL_17 = 17,  /**< sdp_info::serial_17, 64 bytes of text. */
    SDP_TLV_TIMESTAMP = 18,  /**< sdp_info::timestamp, seconds then microseconds. */
    SDP_TLV_U32_19 = 19,     /**< sdp_info::u32_19, 4 bytes. */
    SDP_TLV_U32_20 = 20,     /**< sdp_info::u32_20, 4 bytes. */
    SDP_TLV_FCOT_INFO = 21,  /**< sdp_info::fcot_info, sent only while fcot_valid is set. */
    SDP_TLV_U32_22 = 22,     /**< sdp_info::u32_22, 4 bytes. */
    SDP_TLV_LINK_ID_RAW = 23 /**< sdp_info::link_id in local form, unconverted; wins over type 6. */
};

/** SDP link states (sdp_inst::state). */
enum {
    SDP_STATE_NONE = 0,     /**< No instance yet. */
    SDP_STATE_INIT = 1,     /**< Added, nothing sent or heard. */
    SDP_STATE_TX_ONLY = 2,  /**< Sending; the peer not heard (or fallen silent). */
    SDP_STATE_RX_ONLY = 3,  /**< The peer heard; nothing sent yet. */
    SDP_STATE_CONNECTED = 4 /**< Sending and hearing the peer. */
};

/** Events of the SDP link state machine. */
enum {
    SDP_EVENT_CREATE = 1, /**< The instance was added: NONE -> INIT. */
    SDP_EVENT_TX = 2,     /**< A packet was sent: INIT -> TX_ONLY, RX_ONLY -> CONNECTED. */
    SDP_EVENT_RX = 3,     /**< A packet was accepted: INIT -> RX_ONLY, TX_ONLY -> CONNECTED. */
    SDP_EVENT_TIMEOUT = 4 /**< The peer fell silent: CONNECTED -> TX_ONLY, RX_ONLY -> INIT. */
};

/** Everything one side says in an SDP packet.  Copied whole; no pointers.
 * A received text field whose 64 bytes hold no NUL is cut to 63
 * characters and a NUL.  A received number, time stamp, link id or fcot
 * block whose TLV value is shorter than the field (type 23 shorter than 8
 * bytes, or a type whose pre-processor entry the host cleared) is ignored:
 * the field keeps what it held; bytes beyond the field's width are ignored.
 * A text TLV shorter than 68 bytes gives the string its value bytes hold.
 * The numbered fields carry no meaning for the library: it sends and
 * decodes them, and the host gives them theirs. */
typedef struct sdp_info {
    uint64_t u64_4;        /**< TLV 4. */
    uint32_t tx_interval;  /**< The sender's transmit interval in ms, from the header. */
    uint32_t ifindex;      /**< The interface the record was received on. */
    uint32_t u32_1;        /**< TLV 1. */
    uint32_t u32_10;       /**< TLV 10. */
    uint32_t u32_2;        /**< TLV 2. */
    uint32_t u32_3;        /**< TLV 3. */
    uint32_t u32_5;        /**< TLV 5. */
    uint32_t link_id;      /**< TLVs 6 and 23; local form: top byte 0x20. */
    uint32_t u32_7;        /**< TLV 7; SDP_U32_7_RESET in a new or cleared record. */
    uint32_t u32_8;        /**< TLV 8. */
    uint32_t u32_9;        /**< TLV 9. */
    uint32_t u32_19;       /**< TLV 19. */
    uint32_t u32_20;       /**< TLV 20. */
    uint32_t u32_22;       /**< TLV 22. */
    sat_timeval timestamp; /**< TLV 18: when the packet was sent (stamped by the sender). */
    char serial_11[SDP_SERIAL_LEN]; /**< TLV 11, NUL-terminated text. */
    char serial_15[SDP_SERIAL_LEN]; /**< TLV 15, NUL-terminated text. */
    char serial_16[SDP_SERIAL_LEN]; /**< TLV 16, NUL-terminated text. */
    char serial_17[SDP_SERIAL_LEN]; /**< TLV 17, NUL-terminated text (in the tools: the serial). */
    char serial_12[SDP_SERIAL_LEN]; /**< TLV 12, NUL-terminated text. */
    char serial_13[SDP_SERIAL_LEN]; /**< TLV 13, NUL-terminated text. */
    char serial_14[SDP_SERIAL_LEN]; /**< TLV 14, NUL-terminated text (in the tools: the name). */
    uint8_t spare[3];               /**< Unused; neither sent nor received. */
    uint8_t fcot_valid; /**< Non-zero: fcot_info is sent (as TLV 21), or was received. */
    uint8_t fcot_info[SDP_FCOT_INFO_LEN]; /**< TLV 21, an opaque block copied whole. */
} sdp_info;

/** Defaults for the local record of an interface added without one.  A
 * string without a NUL in its 64 bytes is copied cut to 63 characters. */
typedef struct sdp_cfg {
    uint64_t u64_4;                 /**< Default of sdp_info::u64_4. */
    uint32_t u32_1;                 /**< Default of sdp_info::u32_1. */
    uint32_t u32_3;                 /**< Default of sdp_info::u32_3. */
    char serial_17[SDP_SERIAL_LEN]; /**< Default of sdp_info::serial_17. */
    char serial_14[SDP_SERIAL_LEN]; /**< Default of sdp_info::serial_14. */
} sdp_cfg;

struct host_timer;

/** The SDP instance of one interface: allocated by sdp_if_add(), owned by
 * the library and freed by sdp_if_delete().  The host may read it. */
typedef struct sdp_inst {
    uint32_t ifindex;     /**< The interface; the table's key. */
    uint8_t enabled;      /**< Non-zero while it sends (sdp_if_update()). */
    uint32_t tx_interval; /**< Sent in every header, in ms; the period of a new transmit timer. */
    /** The dead timer's period: the peer's interval times the multiplier. */
    uint32_t dead_interval;
    struct host_timer *tx_timer;   /**< The transmit timer, or NULL. */
    struct host_timer *dead_timer; /**< The dead timer, or NULL. */
    sdp_info local;                /**< What this end advertises. */
    sdp_info peer;     /**< What the peer advertised last; cleared when it falls silent. */
    uint32_t state;    /**< The link state, SDP_STATE_NONE to SDP_STATE_CONNECTED. */
    uint32_t rx_count; /**< Packets accepted on this interface. */
    uint32_t tx_count; /**< Transmit attempts on this interface, failed ones included. */
} sdp_inst;

/**
 * Called after an accepted packet, and when the peer falls silent.
 *
 * After an accepted packet: @p first is the record just decoded, @p second
 * the interface's previous peer record, which @p first replaces right after
 * the call.  When the dead timer expires: @p first is the peer record as it
 * was, @p second a cleared record (all zero, u32_7 = SDP_U32_7_RESET).  The
 * records live only for the call: copy what you keep.
 *
 * From inside it may add, update, enable, disable or delete interfaces
 * (also the one it is told about: the library then stops its work on
 * that instance and touches nothing of it again), send SRP responses and
 * start or stop requests; it must not hand a packet to sdp_rx_pkt().
 *
 * @param first   The new (or lost) record.
 * @param second  The previous (or cleared) record.
 * @return Not used.
 */
typedef int (*sdp_handler_fn)(sdp_info *first, sdp_info *second);
/**
 * Sends one packet (the SDP and the SRP send callbacks have this form).
 *
 * The bytes lie in ::sdp_send_buf and are valid only for the call: copy
 * them or send them before returning.  It may delete, add or disable the
 * interface it sends on; it must not hand a packet to sdp_rx_pkt().
 *
 * @param ifindex  The interface to send on.
 * @param pkt      The whole packet, header included.
 * @param len      Its length in bytes, equal to the header's length.
 * @retval 0 Sent.
 * @return Anything else: not sent; the library reports it and passes it on.
 */
typedef int32_t (*sdp_send_pkt_fn)(uint32_t ifindex, const uint8_t *pkt, uint32_t len);
/**
 * Sees every record sent and received: the local record with "Sdp-Tx"
 * after every transmit attempt, and the decoded record with "Sdp-Rx" after
 * the TLV walk of every accepted packet, before the handler.
 *
 * It may do what the handler may (::sdp_handler_fn).
 *
 * @param info  The record; valid only for the call.
 * @param tag   "Sdp-Tx" or "Sdp-Rx".
 * @return Not used.
 */
typedef int (*sdp_info_trace_fn)(sdp_info *info, const char *tag);

/** The SDP module's process-wide record.  sdp_init() sets the callbacks,
 * the multiplier, the table and the defaults; the host writes the three
 * debug controls whenever it likes and reads the totals. */
typedef struct sdp_module_state {
    sdp_handler_fn handler; /**< The host's handler, or NULL. */
    /** The host's send callback; without one every send fails with VARIZE_EINVAL. */
    sdp_send_pkt_fn send_pkt;
    sdp_info_trace_fn info_trace; /**< The host's trace hook, or NULL. */
    /** Dead interval = the peer's interval times this (10 after sdp_init()). */
    uint32_t dead_multiplier;
    void *inst_tree; /**< The instance table (ordered table service), NULL before sdp_init(). */
    sdp_cfg cfg;     /**< Defaults for sdp_if_add() without a record. */
    /** Set by the host: errors and informational messages also go to this ring. */
    sat_debug_ring *dbg_log;
    uint32_t dbg_print; /**< Set by the host: non-zero prints the informational messages. */
    /** Set by the host: traces every SDP packet sent and received (lines only while dbg_print
     * is set too).  The trace reads at most the header's length, and at most
     * SDP_MAX_PKT_LEN bytes; a TLV header cut by that end is not printed, and
     * a value is shown only as far as both its TLV and the packet reach: a
     * time stamp TLV too short for both words, or an 8-byte TLV cut by the
     * end, shows its value bytes as text. */
    uint32_t dbg_pkt_dump;
    uint32_t rx_total; /**< Accepted SDP packets on all interfaces; wraps at 2^32. */
    uint32_t tx_total; /**< SDP transmit attempts on all interfaces, failed ones included. */
} sdp_module_state;

/** The SDP module's record (see ::sdp_module_state). */
VARIZE_API extern sdp_module_state sdp_state;

/**
 * Checks one received TLV as it lies in the packet, before it is decoded.
 *
 * @param tlv  The TLV, header and value in wire order; not to be changed.
 * @retval 0 Accepted.
 * @return Anything else refuses the TLV, and with it the packet ("Err:
 *         sdp_rx_process: ..."); the pre-processor prints its own reason.
 */
typedef int (*sdp_pre_process_fn)(const sdp_tlv *tlv);
/** The pre-processor of each SDP TLV type, indexed by type.  The library
 * fills it with its own checks (numbers, time stamp, texts, fcot block);
 * the host may replace or clear an entry (NULL: no check).  A
 * pre-processor may delete or add the interface: a deleted one makes the
 * packet one for an unknown interface. */
VARIZE_API extern sdp_pre_process_fn sdp_pre_process_tlv[SDP_TLV_MAX];

/** Every outgoing SDP and SRP packet is built here, one at a time; a send
 * callback finds its bytes here. */
VARIZE_API extern uint8_t sdp_send_buf[SDP_MAX_PKT_LEN];

/**
 * Starts the SDP module: stores the defaults, the callbacks and the
 * multiplier 10, and creates the instance table.
 *
 * Call it once: a second call deletes the instances of the first, their
 * timers with them (a delete the table refuses leaves the rest forgotten),
 * then starts a new, empty table.  Until a successful sdp_init() no
 * instance exists: sdp_if_add() reports "sdp_init has not succeeded" and
 * returns NULL, and every other operation answers as for an interface
 * without an instance (sdp_change_timeout() stores the multiplier only).
 * Nothing crashes.
 *
 * @param cfg         Defaults for interfaces added without a record; NULL
 *                    gives all-zero defaults.  Copied.
 * @param handler     Told of accepted packets and silent peers, or NULL.
 * @param send_pkt    Sends every SDP packet.
 * @param info_trace  Sees every record sent and received, or NULL.
 * @retval VARIZE_OK Started.
 * @retval VARIZE_ENOMEM The instance table could not be made; everything else is
 *            stored, and a later call can succeed.
 * @par Messages printed
 * - "Err: sdp_init: failed to create avl tree"
 */
VARIZE_API int32_t sdp_init(const sdp_cfg *cfg, sdp_handler_fn handler, sdp_send_pkt_fn send_pkt,
                            sdp_info_trace_fn info_trace);

/**
 * Adds the SDP instance of an interface, in state SDP_STATE_INIT and not
 * enabled: nothing is sent until sdp_if_update() enables it.
 *
 * Without a record the local record gets the defaults of sdp_init() (u64_4,
 * u32_1, u32_3, serial_17, serial_14), a transmit interval of
 * SDP_DEFAULT_TX_INTERVAL, link_id = ifindex, u32_7 = SDP_U32_7_RESET,
 * u32_8 = 1 and zero elsewhere.  The instance's transmit interval is the
 * record's.  The peer record is zero but for u32_7 = SDP_U32_7_RESET.
 *
 * @param ifindex  The interface.
 * @param info     The record to advertise (copied whole), or NULL for the
 *                 defaults.
 * @return The new instance (pass it to sdp_if_connected() only while it
 *         lives); NULL when it cannot be allocated, when the interface has
 *         an instance already (that one is left as it was, and nothing is
 *         printed), or before a successful sdp_init().
 * @par Messages printed
 * - "Err: sdp_if_add: Failed to allocate the interface(%x)"
 * - "Err: sdp_if_add: sdp_init has not succeeded" before sdp_init()
 */
VARIZE_API sdp_inst *sdp_if_add(uint32_t ifindex, const sdp_info *info);
/**
 * Deletes the SDP instance of an interface and frees its timers (neither
 * callback runs again).  No event is raised and the handler is not told.
 *
 * @param ifindex  The interface.
 * @retval VARIZE_OK Deleted.
 * @retval VARIZE_ENOENT The interface has no instance.
 * @retval VARIZE_EINVAL The table refused to remove it; the instance and its timers
 *            stay as they were.
 * @par Messages printed
 * - "Err: sdp_if_delete: Trying to delete non existant if(%x)"
 * - "Err: sdp_if_delete: Avl delete failed for if(%x)"
 */
VARIZE_API int sdp_if_delete(uint32_t ifindex);
/**
 * Whether an interface's link is up.
 *
 * @param inst  An instance returned by sdp_if_add() and not deleted since,
 *              or NULL.
 * @retval 1 The instance is in SDP_STATE_CONNECTED.
 * @retval 0 Any other state, or NULL.
 */
VARIZE_API int sdp_if_connected(const sdp_inst *inst);
/**
 * Sets the timing of every instance there is, and the multiplier of those
 * to come.
 *
 * Each instance advertises @p tx_interval from its next packet on and gets
 * the dead interval @p tx_interval times @p multiplier (a 32-bit product,
 * wrapping); an existing dead timer is restarted with it, also a stopped
 * one.  Running transmit timers keep their period; one made later uses the
 * new interval.  The next accepted packet sets the dead interval again from
 * the peer's interval.  Neither value is range-checked here: a peer
 * refuses an interval outside SDP_MIN_TX_INTERVAL to SDP_MAX_TX_INTERVAL.
 *
 * @param tx_interval  The transmit interval in ms.
 * @param multiplier   The new sdp_state.dead_multiplier, stored also when
 *                     no instance exists.
 * @retval VARIZE_OK Always.
 */
VARIZE_API int sdp_change_timeout(uint32_t tx_interval, uint32_t multiplier);
/**
 * Enables or disables an interface's SDP.
 *
 * Enabling sends one packet at once and starts (or restarts) the transmit
 * timer; a failure there is reported but not returned.  Disabling stops
 * the transmit and dead timers; the link state stays where it was.  Both
 * set the peer record's tx_interval to 0, so the handler's second record
 * at the next accepted packet carries interval 0.
 *
 * Every send (here, in sdp_inst_update() and from the transmit timer) may
 * let send_pkt or info_trace delete the interface: the attempt still
 * counts in tx_total, and nothing of the freed instance is touched again.
 * If the callback adds the interface again, the new instance gets the
 * attempt's event and count but no transmit timer unless it is enabled.
 * If it disables the interface, no transmit timer is started either.
 *
 * A packet carries the local record with the instance's interval in its
 * header.  Each text field (serial_11 to serial_17) goes out as its
 * SDP_SERIAL_LEN bytes: the string, its NUL, then zeros.  The bytes after
 * the NUL in the record are never sent, so a record that was not cleared
 * puts nothing of the host's memory on the wire; a field without a NUL
 * goes out whole.
 *
 * @param ifindex  The interface.
 * @param enable   Non-zero (low 8 bits) enables, 0 disables.
 * @retval VARIZE_OK Done.
 * @retval VARIZE_EINVAL The interface has no instance.
 * @par Messages printed
 * - "Err: sdp_if_update: Trying to update non existant if(%x)"
 * - "Err: sdp_tx: Failed to send Sdp packet on if(%x)" and "Err:
 *   sdp_start_tx: Failed to send the packet" when the send fails
 * - "Err: sdp_send: No send function for if(%x)" without a send_pkt (the
 *   attempt fails with VARIZE_EINVAL)
 * - "Err: sdp_start_tx: Failed to create timer" / "Failed to start timer"
 * - "sdp_send: Sending Sdp Packet on if 0x%x" while dbg_print is set
 * @par Callbacks
 * send_pkt, then info_trace ("Sdp-Tx"), for the packet sent at once.
 */
VARIZE_API int sdp_if_update(uint32_t ifindex, uint32_t enable);
/**
 * Replaces what an interface advertises.
 *
 * The local record becomes a copy of @p info; the instance's transmit
 * interval is kept, so a different tx_interval in @p info does not reach
 * the header.  The peer record's tx_interval is set to 0.  On an enabled
 * interface the new record is sent at once and the transmit timer
 * restarted.  A refused immediate send is reported and counted but does
 * not change the result: the timer sends again.
 *
 * @param ifindex  The interface.
 * @param info     The new record; copied whole.
 * @retval VARIZE_OK Done.
 * @retval VARIZE_ENOENT The interface has no instance.
 * @retval VARIZE_EINVAL @p info is NULL (nothing changes), or timer_start() gave 0.
 * @retval VARIZE_ENOMEM The transmit timer could not be made.
 * @return Otherwise timer_start()'s result when it is not 1.
 * @par Messages printed
 * - "Err: sdp_inst_update: Trying to updat non existant sdp inst(%x)"
 * - the transmit messages of sdp_if_update()
 * @par Callbacks
 * As sdp_if_update() when the interface is enabled.
 */
VARIZE_API int sdp_inst_update(uint32_t ifindex, const sdp_info *info);

/**
 * The wire form of a link id, as the sender puts it in TLV 6: the low 24
 * bits kept, the top byte 0x1F.
 *
 * @param link_id  A link id, usually in local form (top byte 0x20).
 * @return `(link_id & 0x00FFFFFF) | 0x1F000000`.
 */
VARIZE_API uint32_t sdp_convert_link_id_for_encap(uint32_t link_id);
/**
 * The local form of a link id, as the receiver stores TLV 6: the low 24
 * bits kept, the top byte 0x20.
 *
 * @param link_id  A link id, usually in wire form (top byte 0x1F).
 * @return `(link_id & 0x00FFFFFF) | 0x20000000`.
 */
VARIZE_API uint32_t sdp_convert_link_id_for_decap(uint32_t link_id);

/**
 * Receives one SDP packet (sdp_rx_pkt() hands type 1 here).
 *
 * Checks the header (version 1, type 1 to 4, length at most
 * SDP_MAX_PKT_LEN, interval SDP_MIN_TX_INTERVAL to SDP_MAX_TX_INTERVAL),
 * walks the TLVs (each 4 to SDP_TLV_MAX_LEN bytes and passed by its
 * pre-processor) into a fresh record, calls info_trace and the handler,
 * replaces the peer record, counts the packet and, on an enabled interface,
 * arms the dead timer with the peer's interval times the multiplier.
 *
 * Nothing is read beyond the length: fewer than 4 bytes left for a TLV
 * header, or a TLV running past the end, refuses the packet whole like any
 * bad TLV.  A refused packet changes nothing.  A received text keeps its
 * string up to its NUL (at most SDP_SERIAL_LEN - 1 characters), the rest
 * of the field zero.
 *
 * An accepted packet's time stamp is checked twice, and each check only
 * warns.  It is too old when it and the clock are more than the packet's
 * interval (in whole seconds) apart, the distance between the two measured
 * the shorter way round the 32-bit count of seconds: stamps on either side
 * of 2^31 s or of the wrap at 2^32 s are as far apart as they really are.
 * A packet is possibly lost when the stamp moved on by more than twice the
 * interval since the interface's previous peer record (a stamp that went
 * backwards counts as moved on a long way).
 *
 * If info_trace or the handler deletes the interface, processing stops
 * there and 0 is returned (the packet was accepted; nothing more is
 * counted); if it deletes and adds it again, the rest goes to the new
 * instance.  The dead-timer callback does the same after its handler.  A
 * pre-processor the host installed that deletes the interface makes the
 * packet one for an unknown interface ("Unknown If", VARIZE_EINVAL); one that adds it
 * again hands the packet to the new instance.
 *
 * @param pkt      The packet: at least its header's length bytes, and 8.
 * @param ifindex  The interface it arrived on.
 * @retval VARIZE_OK Accepted.
 * @retval VARIZE_EINVAL No instance for the interface, or the packet was refused.
 * @retval VARIZE_ENOMEM Accepted, but no dead timer could be made.
 * @par Messages printed
 * - "Err: [date time] sdp_rx: Unknown If(%x)"
 * - "Err: sdp_rx_process: version mismatch", "Unknown SDP type %d",
 *   "length: %d exceeded max", "tx_interval error: %d"
 * - "Err: sdp_rx_process: tlv type %d length too small: %d", "... too
 *   large: %d", "tlv header truncated: %d bytes left", "tlv type %d length
 *   %d runs past the packet end", "Error processing the packet" (a
 *   pre-processor refused), then "Err: sdp_rx: Failed to process packet on
 *   if(%x)"
 * - "Err: sdp_rx: Failed to create dead timer"
 * - always: "Warn: possible pkt loss on 0x%x. Last pkt timestamp %s.
 *   current pkt %s." and "Warn: received timestamp %s on if 0x%x is too old"
 * - while dbg_print is set: "sdp_rx: received SDP packet on if 0x%x",
 *   "sdp_rx_post_process: Pkt Different. Calling the handler"
 * - the packet trace while dbg_pkt_dump and dbg_print are set
 * @par Callbacks
 * The pre-processors of ::sdp_pre_process_tlv, info_trace ("Sdp-Rx"), then
 * the handler (see ::sdp_handler_fn for what they may do).
 */
VARIZE_API int sdp_rx(const uint8_t *pkt, uint32_t ifindex);
/**
 * The one receive entry point for SDP and SRP packets: type 1 goes to
 * sdp_rx(), types 2 and 3 to srp_rx(), and their result comes back
 * unchanged.
 *
 * Call it outside the library's callbacks: queue a packet that arrives
 * during one and deliver it after the call has returned.  The pointer is
 * not kept.
 *
 * @param pkt      The packet: at least its header's length bytes, and 8.
 * @param ifindex  The interface it arrived on.
 * @retval VARIZE_EINVAL A version other than 1, or a type outside 1 to 4 (reported),
 *            or type 4 (silently): the packet is dropped.
 * @return Otherwise the result of sdp_rx() or srp_rx().
 * @par Messages printed
 * - "Err: sdp_rx_pkt: version mismatch"
 * - "Err: sdp_rx_pkt: Unknown SDP type %d"
 */
VARIZE_API int sdp_rx_pkt(const uint8_t *pkt, uint32_t ifindex);
/**
 * The current local date and time as text, "MM/DD/YYYY HH:MM:SS.usec".
 *
 * @return A static buffer, valid until the next call.
 */
VARIZE_API char *sdp_ctime(void);

/* ------------------------------------------------------------------ */
/* SRP                                                                 */
/* ------------------------------------------------------------------ */

/** Bytes of srp_request::data. */
#define SRP_DATA_MAX 5000
/** Bytes of a request packet besides its data. */
#define SRP_REQ_FIXED_LEN 82
/** The most request data that fits one packet: 4014 bytes. */
#define SRP_REQ_MAX_DATA_LEN (SDP_MAX_PKT_LEN - SRP_REQ_FIXED_LEN)
/** Length of a response packet. */
#define SRP_RSP_LEN 348
/** The longest TLV of an SRP type without a fixed length. */
#define SRP_TLV_OTHER_MAX_LEN 512
/** Bytes of srp_request::bytes6_4. */
#define SRP_BYTES6_LEN 6
/** Bytes of srp_request::bytes36_3. */
#define SRP_BYTES36_LEN 36
/** Bytes of srp_response::bytes256_14. */
#define SRP_BYTES256_LEN 256

/** SRP TLV types: 1 to 5 carry a request, 6 to 16 a response. */
enum {
    SRP_TLV_U32_1 = 1,        /**< srp_request::u32_1. */
    SRP_TLV_U64_2 = 2,        /**< srp_request::u64_2. */
    SRP_TLV_BYTES36_3 = 3,    /**< srp_request::bytes36_3. */
    SRP_TLV_BYTES6_4 = 4,     /**< srp_request::bytes6_4. */
    SRP_TLV_DATA_5 = 5,       /**< srp_request::data, data_len bytes. */
    SRP_TLV_U32_6 = 6,        /**< srp_response::u32_6. */
    SRP_TLV_U32_7 = 7,        /**< srp_response::u32_7. */
    SRP_TLV_U32_8 = 8,        /**< srp_response::u32_8. */
    SRP_TLV_U32_9 = 9,        /**< srp_response::u32_9. */
    SRP_TLV_U32_10 = 10,      /**< srp_response::u32_10. */
    SRP_TLV_U32_11 = 11,      /**< srp_response::u32_11. */
    SRP_TLV_U32_12 = 12,      /**< srp_response::u32_12. */
    SRP_TLV_U8_13 = 13,       /**< srp_response::u8_13. */
    SRP_TLV_BYTES256_14 = 14, /**< srp_response::bytes256_14. */
    SRP_TLV_U32_15 = 15,      /**< srp_response::u32_15. */
    SRP_TLV_U32_16 = 16,      /**< srp_response::u32_16. */
    SRP_TLV_MAX = 17          /**< One past the last type. */
};

#pragma pack(push, 1)
/** A request, as the host gives it to srp_start_request() and as a
 * received one is decoded: packed, 5058 bytes, copied whole. */
typedef struct srp_request {
    uint64_t u64_2;                     /**< TLV 2. */
    uint32_t u32_1;                     /**< TLV 1. */
    uint8_t bytes6_4[SRP_BYTES6_LEN];   /**< TLV 4. */
    uint8_t bytes36_3[SRP_BYTES36_LEN]; /**< TLV 3. */
    /** The valid bytes at the start of data: at most SRP_REQ_MAX_DATA_LEN to
     * send.  In a received request it is the length the TLV gave, which may
     * exceed what data holds when the TLV came cut short. */
    uint32_t data_len;
    uint8_t data[SRP_DATA_MAX]; /**< TLV 5, its first data_len bytes. */
} srp_request;                  /* packed, 5058 bytes */
#pragma pack(pop)

/** A response, as the host gives it to srp_send_response() and as a
 * received one is decoded. */
typedef struct srp_response {
    uint32_t u32_6;                        /**< TLV 6. */
    uint32_t u32_7;                        /**< TLV 7. */
    uint32_t u32_8;                        /**< TLV 8. */
    uint32_t u32_15;                       /**< TLV 15. */
    uint32_t u32_9;                        /**< TLV 9. */
    uint32_t u32_10;                       /**< TLV 10. */
    uint32_t u32_11;                       /**< TLV 11. */
    uint32_t u32_12;                       /**< TLV 12. */
    uint8_t u8_13;                         /**< TLV 13. */
    uint32_t u32_16;                       /**< TLV 16. */
    uint8_t bytes256_14[SRP_BYTES256_LEN]; /**< TLV 14. */
} srp_response;

/** A decoded SRP message, as the handler and msg_trace get it. */
typedef struct srp_msg {
    uint32_t type; /**< 2 request (req), 3 response (rsp). */
    /** The decoded TLVs; the two members share their storage. */
    union {
        srp_request req;  /**< The request, when type is 2. */
        srp_response rsp; /**< The response, when type is 3. */
    };
} srp_msg;

/** The SRP instance of one interface: allocated by srp_if_add(), freed by
 * srp_if_del().  The host may read it. */
typedef struct srp_inst {
    uint32_t ifindex; /**< The interface; the table's key. */
    /** Non-zero: the resend timer is made by the first srp_start_request(). */
    uint32_t defer_timer;
    struct host_timer *timer; /**< The resend timer, or NULL. */
    uint32_t base_period;     /**< The resend period given to srp_if_add(), in ms. */
    uint32_t cur_period;      /**< The current gap: grows by base_period after each sent request. */
    uint32_t send_ifindex;    /**< The interface requests are sent on (ifindex). */
    uint32_t req_state;       /**< 0, or 2 once a request was started. */
    srp_request request;      /**< The request last given to srp_start_request(). */
    srp_msg last_msg;         /**< The last message accepted on this interface. */
    uint32_t rx_count;        /**< Messages stored in last_msg. */
    uint32_t tx_count;        /**< Request sends attempted, failed ones included. */
} srp_inst;

/**
 * Gets every received request or response that passed the checks, after
 * msg_trace.
 *
 * From inside it may call srp_send_response(), srp_start_request() and
 * srp_stop_request(), add and delete interfaces; it must not hand a packet
 * to sdp_rx_pkt().
 *
 * @param ifindex  The interface it arrived on.
 * @param msg      The decoded message, valid only for the call.
 * @retval 0 Accepted: stored in the interface's instance, if it has one.
 * @return Anything else: not stored; srp_rx() reports it and returns it.
 */
typedef int32_t (*srp_handler_fn)(uint32_t ifindex, srp_msg *msg);
/**
 * Sends one SRP packet; the same contract as ::sdp_send_pkt_fn.
 *
 * During a resend (the timer's callback) it may start, stop or delete the
 * request it is sending, or delete and add the interface.
 *
 * @param ifindex  The interface to send on.
 * @param pkt      The packet in ::sdp_send_buf, valid only for the call.
 * @param len      Its length in bytes.
 * @retval 0 Sent.
 * @return Anything else: not sent.
 */
typedef int32_t (*srp_send_pkt_fn)(uint32_t ifindex, const uint8_t *pkt, uint32_t len);
/**
 * Sees every message received (before the handler) and every response
 * sent (before it is built).  It may do what the handler may.
 *
 * @param ifindex  The interface.
 * @param msg      The message, valid only for the call.
 * @return Not used.
 */
typedef int (*srp_msg_trace_fn)(uint32_t ifindex, srp_msg *msg);

/** The SRP module's process-wide record; srp_init() fills it. */
typedef struct srp_module_state {
    void *inst_tree;            /**< The instance table, NULL before srp_init(). */
    srp_handler_fn handler;     /**< The host's handler, or NULL. */
    srp_send_pkt_fn send_pkt;   /**< The host's send callback. */
    srp_msg_trace_fn msg_trace; /**< The host's trace hook, or NULL. */
    uint32_t rx_total;          /**< Messages stored, all interfaces. */
    uint32_t tx_total;          /**< Request sends attempted, all interfaces. */
} srp_module_state;

/** The SRP module's record (see ::srp_module_state). */
VARIZE_API extern srp_module_state srp_state;

/**
 * Starts the SRP module: stores the callbacks and creates the instance
 * table.  SRP reads its debug controls from ::sdp_state.
 *
 * Call it once: a second call deletes the instances of the first, their
 * resend timers with them (a delete the table refuses leaves the rest
 * forgotten), then starts a new, empty table.  Until a successful call no
 * instance exists: srp_if_add() returns VARIZE_ENOMEM without a message (and without
 * allocating or calling the table service), srp_if_del(),
 * srp_start_request() and srp_stop_request() answer as for an unknown
 * interface, and srp_rx() and srp_send_response() work as without an
 * instance.
 *
 * @param handler    Gets every received message, or NULL.
 * @param send_pkt   Sends every request and response.
 * @param msg_trace  Sees every message received and response sent, or NULL.
 * @retval VARIZE_OK Started.
 * @retval VARIZE_ENOMEM The instance table could not be made (the callbacks are
 *            stored all the same).
 * @par Messages printed
 * - "Err: srp_init: failed to create avl tree"
 */
VARIZE_API int32_t srp_init(srp_handler_fn handler, srp_send_pkt_fn send_pkt,
                            srp_msg_trace_fn msg_trace);
/**
 * Adds the SRP instance of an interface.  Nothing is sent until
 * srp_start_request().
 *
 * @param ifindex      The interface.
 * @param defer_timer  0 makes the resend timer now; non-zero leaves it to
 *                     the first srp_start_request().
 * @param period       The base resend period in ms.
 * @retval VARIZE_OK Added, also when the resend timer could not be made (the
 *            instance then has none; srp_start_request() tries again).
 * @retval VARIZE_ENOMEM It cannot be allocated, the interface has an instance
 *            already (no message), or srp_init() has not succeeded.
 * @par Messages printed
 * - "Err: srp_if_add: Failed to allocate the interface(%x)"
 * - "Err: srp_inst_init: Failed to Create timer", then "Err: srp_if_add:
 *   Failed to initialize SRP on interface(%x)"
 */
VARIZE_API int32_t srp_if_add(uint32_t ifindex, uint32_t defer_timer, uint32_t period);
/**
 * Deletes the SRP instance of an interface and frees its resend timer.
 *
 * @param ifindex  The interface.
 * @retval VARIZE_OK Deleted.
 * @retval VARIZE_ENOENT The interface has no instance.
 * @retval VARIZE_EINVAL The table refused to remove it; nothing changes.
 * @par Messages printed
 * - "Err: srp_if_del: Trying to delete non existant if(%x)"
 * - "Err: srp_if_del: Avl delete failed for if(%x)"
 */
VARIZE_API int32_t srp_if_del(uint32_t ifindex);
/**
 * Starts sending a request on an interface: the first one leaves one base
 * period after the start, and each later gap is one base period longer
 * than the last (B, 2B, 3B, ...), up to UINT32_MAX ms, where it stays.  A
 * failed send repeats the gap before it.  The request is sent until
 * srp_stop_request() or srp_if_del().
 *
 * This holds after srp_stop_request() + srp_start_request(), or a second
 * start, as well: timer_start() uses the timer_new() period, so the grown
 * gap is not kept.  Nothing is sent by the call itself.
 *
 * @param ifindex  The interface.
 * @param req      The request, copied whole (all 5058 bytes are read).
 * @retval VARIZE_OK The resend timer runs.
 * @retval VARIZE_EINVAL The interface has no instance; or data_len is above
 *            SRP_REQ_MAX_DATA_LEN, refused before anything is copied or
 *            changed; or timer_start() gave 0, so a failure never reads as
 *            success.
 * @retval VARIZE_ENOMEM The resend timer could not be made.
 * @return Otherwise timer_start()'s result when it is not 1.
 * @par Messages printed
 * - "srp_start_request: Start Sending Srp Request", always
 * - "Err: srp_start_request: Unknown If(%x)"
 * - "Err: srp_start_request: Request data length %u exceeds %u"
 * - "Err: srp_start_request: Failed to Create timer", "... Failed to start
 *   the timer"
 * - later, from the resend timer: "srp_periodic: Resending Srp Request"
 *   while dbg_print is set, "Err: srp_periodic: Failed to send Srp Request"
 *   when a send fails
 * @par Callbacks
 * None during the call; every resend calls send_pkt (see ::srp_send_pkt_fn
 * for what it may do).
 */
VARIZE_API int32_t srp_start_request(uint32_t ifindex, const srp_request *req);
/**
 * Stops sending an interface's request.  The request, the current gap and
 * the resend timer are kept for the next srp_start_request().
 *
 * The resend timer's callback lets send_pkt start, stop or delete the
 * request it is sending, or delete and add the interface: the packet is
 * counted on whatever instance holds the index afterwards, and the gap is
 * not stretched, so the timer runs as the host just set it.
 *
 * @param ifindex  The interface.
 * @retval VARIZE_OK Stopped (also when no request was running).
 * @retval VARIZE_EINVAL The interface has no instance.
 * @par Messages printed
 * - "Err: srp_stop_request: Unknown If(%x)"
 */
VARIZE_API int32_t srp_stop_request(uint32_t ifindex);
/**
 * Receives one SRP packet (sdp_rx_pkt() hands types 2 and 3 here).
 *
 * Checks the header, decodes the TLVs into a fresh message, calls
 * msg_trace and the handler, and stores the accepted message in the
 * interface's instance, if it has one.  A TLV shorter than 4 bytes, shorter
 * than the value its type stores, longer than its type allows or running
 * past the packet's length refuses the whole packet: no hook is called and
 * nothing is stored.
 *
 * @param pkt      The packet: at least its header's length bytes (at most
 *                 4096 are read).
 * @param ifindex  The interface it arrived on; it needs no instance.
 * @retval VARIZE_OK Accepted.
 * @retval VARIZE_EINVAL Refused: bad header or TLV.
 * @return Otherwise the handler's non-zero result, passed on (the message
 *         is not stored).
 * @par Messages printed
 * - "srp_rx: Calling Srp handler", always, when a handler is set
 * - "Err: srp_rx_process: version mismatch", "Unknown SDP type %d",
 *   "length: %d exceeded max"
 * - "Err: srp_process_tlvs: Invalid Tlv for type=%d", "Err: srp_rx_process:
 *   Srp packet processing failed"
 * - after any refusal: "Err: srp_rx: Failed to process packet on if(%x)"
 * - "Err: srp_rx: Srp handler returned error"
 * - the SRP packet trace while dbg_pkt_dump and dbg_print are set
 * @par Callbacks
 * msg_trace, then the handler (see ::srp_handler_fn for what they may do).
 */
VARIZE_API int32_t srp_rx(const uint8_t *pkt, uint32_t ifindex);
/**
 * Sends a response on an interface; no instance is needed.
 *
 * @param rsp      The response; only read.
 * @param ifindex  The interface to send on.
 * @retval VARIZE_OK Sent.
 * @retval VARIZE_EINVAL No send callback is set.
 * @return Otherwise send_pkt's result.
 * @par Messages printed
 * - "srp_tx: Sending Srp Packet on if 0x%x" while dbg_print is set
 * @par Callbacks
 * msg_trace with the response, then send_pkt.
 */
VARIZE_API int32_t srp_send_response(const srp_response *rsp, uint32_t ifindex);

/* ------------------------------------------------------------------ */
/* Path database                                                       */
/* ------------------------------------------------------------------ */

/** Port types of the configuration service (varize_host.h). */
enum {
    SATCFG_PORT_BIF = 1, /**< A device's Bif port, in the HIF area after its HIFs. */
    SATCFG_PORT_NIF = 2, /**< An uplink-side port (NIF). */
    SATCFG_PORT_HIF = 3  /**< A host-side port (HIF), or any HIF-area port's link. */
};

/** Devices a database holds. */
#define SATPATH_MAX_DEVS 8
/** NIFs per device. */
#define SATPATH_MAX_NIFS 4
/** HIF-area ports (HIFs and the Bif port) per device. */
#define SATPATH_MAX_HIFS 9

struct satpath_dev;
struct satpath_hif;

/** One NIF of a device. */
typedef struct satpath_nif {
    uint32_t nif_no;             /**< Its number on the device. */
    uint32_t ifindex;            /**< Its interface index. */
    uint32_t pinned_count;       /**< HIF-area ports pinned to it. */
    uint32_t hidden;             /**< 1 when the first attribute is 0: left out of the dump. */
    uint32_t external;           /**< 1 when the second attribute is 0: leaves the card. */
    struct satpath_dev *adj_dev; /**< The device its internal link reaches, or NULL. */
    struct satpath_hif *adj_hif; /**< The HIF-area port at the far end, or NULL. */
} satpath_nif;

/** One HIF-area port (a HIF or the Bif port) of a device. */
typedef struct satpath_hif {
    uint32_t hif_no;             /**< Its number in the HIF area. */
    uint32_t ifindex;            /**< Its interface index. */
    uint32_t use_count;          /**< Paths that use it. */
    uint32_t external;           /**< 1 when the second attribute is 0. */
    uint32_t hidden;             /**< 1 when the first attribute is 0. */
    satpath_nif *pinned_nif;     /**< The NIF its path goes up through, or NULL. */
    struct satpath_dev *adj_dev; /**< The device its internal link reaches, or NULL. */
    satpath_nif *adj_nif;        /**< The NIF at the far end, or NULL. */
} satpath_hif;

/** One device of the card. */
typedef struct satpath_dev {
    uint32_t dev_no;                    /**< Its number on the card. */
    uint32_t bif_idx;                   /**< Its HIF count: the HIF-area number of its Bif port. */
    uint32_t num_nifs;                  /**< NIFs in use of nifs. */
    satpath_nif nifs[SATPATH_MAX_NIFS]; /**< Its NIFs. */
    uint32_t num_hifs;                  /**< HIF-area ports in use of hifs. */
    satpath_hif hifs[SATPATH_MAX_HIFS]; /**< Its HIFs, then its Bif port. */
} satpath_dev;

/** The path database of one card, in the caller's memory.  It holds
 * references into itself: never move or copy a built database. */
typedef struct satpath_db {
    uint32_t module_no;                 /**< The module number given to satpath_build_db(). */
    uint32_t card_id;                   /**< The card id given to satpath_build_db(). */
    uint32_t num_devs;                  /**< Devices in use of devs. */
    satpath_dev devs[SATPATH_MAX_DEVS]; /**< The devices. */
} satpath_db;

/** One hop of a path: up through one device. */
typedef struct satpath_hop {
    uint32_t dev;         /**< The device. */
    uint32_t nif;         /**< The NIF it goes up through. */
    uint32_t hif;         /**< The HIF-area port it comes in on. */
    uint32_t nif_ifindex; /**< That NIF's interface index. */
    uint32_t hif_ifindex; /**< That HIF-area port's interface index. */
} satpath_hop;

/** The way from a host port to a fabric uplink, as satpath_find_path()
 * fills it: one hop, or two across an internal link. */
typedef struct satpath_path {
    uint32_t user_word;  /**< Belongs to the caller; the library leaves it alone. */
    uint32_t num_hops;   /**< 1 or 2. */
    satpath_hop hops[2]; /**< From the host port's device upwards. */
} satpath_path;

/**
 * Builds the path database of one card from the configuration service
 * (satcfg_ functions of varize_host.h): its devices, their NIFs and
 * HIF-area ports with indexes, attributes and internal links.
 *
 * The database never holds more than its arrays, whatever the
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
 * database goes to the console (stdout) only, never to the ring.
 *
 * @param db         The caller's database, overwritten.
 * @param module_no  Stored and printed by the dump.
 * @param card_id    Its low 16 bits select the card (satcfg_card_insert()).
 * @retval VARIZE_OK Always.
 */
VARIZE_API int satpath_build_db(satpath_db *db, uint32_t module_no, uint32_t card_id);
/**
 * Works out the way from a host port up to a fabric uplink.  The uplink
 * is chosen by a fixed rule from the port's number; use counts play no
 * part.  Nothing is changed: satpath_use_path() applies the path.
 *
 * @param db      A built database.
 * @param fbr_if  The fabric uplink's interface index (a NIF).
 * @param sat_if  The host port's interface index (a HIF or the Bif port).
 *                Note the order: the uplink comes first.
 * @param spread  Non-zero spreads a device's ports over its NIFs by port
 *                number; 0 sends every port up through the first one.
 * @param path    Filled when a path exists, or NULL.
 * @retval VARIZE_OK A path exists.
 * @retval VARIZE_EINVAL An index is 0 or is no port of the right kind; also for a
 *            NULL db, and when the device the service gives for sat_if is
 *            not in the database (the port record counts as missing).
 * @retval VARIZE_ENOMEM No uplink can be chosen.
 * @par Messages printed
 * - "satpath_find_path:336 sat_hif %p, fbr_nif %p" when a port is missing
 * - "satpath: satif=0x%x fbr_if=0x%x From: dev%d Hi%d To: dev%d Ni%d" once
 *   both ports are found
 * - "satpath_find_path: No valid uplink nifs", "Failed to pick valid nif"
 * - the resolver's messages of satpath_build_db() for an unknown index
 */
VARIZE_API int satpath_find_path(satpath_db *db, uint32_t fbr_if, uint32_t sat_if, int spread,
                                 satpath_path *path);
/**
 * Applies a path that satpath_find_path() filled: pins each hop's HIF-area
 * port to its NIF and counts the use.
 *
 * Applies hops 0 and 1 at most (a num_hops above 2 is reported and the rest
 * ignored); a hop naming a device, NIF or HIF-area port that is not in the
 * database is reported and skipped.
 *
 * @param db    The database the path was found in.
 * @param path  The path.
 * @retval VARIZE_OK Always.
 * @par Messages printed
 * - "satpath_use_path:%d: (dev %d hif %d nif %d)" per hop applied
 */
VARIZE_API int satpath_use_path(satpath_db *db, const satpath_path *path);
/**
 * Undoes satpath_use_path() for a host port, following the pins rather
 * than a path record: the port's use count goes to 0 and its pin is
 * released; when its NIF has an internal link, the far end's use count
 * drops by one (and its pin is released with the last use).  A count that
 * a release would take below 0 stays at 0.  An index that is no HIF-area
 * port prints the resolver's message.
 *
 * @param db      The database.
 * @param sat_if  The host port's interface index.
 * @retval VARIZE_OK Always.
 */
VARIZE_API int satpath_release_sat_if(satpath_db *db, uint32_t sat_if);
/** The longest text satpath_dump_db() can append, its NUL included: 8
 * devices of 4 NIFs and 9 HIF-area ports, all listed, linked and pinned,
 * every "%d" at 11 characters and every "%x" at 8. */
#define SATPATH_DUMP_MAX \
    (65 + SATPATH_MAX_DEVS * (71 + SATPATH_MAX_NIFS * 104 + SATPATH_MAX_HIFS * 131) + 1)
/**
 * Appends the database as text: a module line, then per device its line,
 * its listed NIFs and its listed HIF-area ports.
 *
 * @param db    The database.
 * @param text  A NUL-terminated text (possibly empty) in a buffer of at
 *              least strlen(text) + SATPATH_DUMP_MAX bytes; it stays
 *              NUL-terminated and never gets more.
 */
VARIZE_API void satpath_dump_db(const satpath_db *db, char *text);

#ifdef __cplusplus
}
#endif

#endif /* VARIZE_H */
