// The conductor drives every end on one virtual clock in lockstep.  At each
// instant it runs the ends whose timers are due and delivers the packets
// due then; an end that has nothing to do at an instant is not called,
// which is the same as advancing it.  A packet an end sent is handed to
// the fabric (sent()), which schedules it for delivery at some later or the
// same instant; it is delivered after send_pkt has returned, never from
// inside it.  Between instants the host's own steps run (steps()).
//
// With a lookahead of L ms (no packet arrives sooner than L ms after it
// was sent) the conductor can run a window of L instants at once: no end
// can affect another within it, so every end with something due in the
// window gets one command for all of it, and the ends run side by side.
//
// Commands to an end: {"op": "advance", "t": T} runs its timers up to T;
// {"op": "deliver", "t": T, "rx": [{"if": I, "pkt": BYTES}, ...]} does the
// same and then hands it each packet in order; {"op": "window", "t": T},
// with the packets as records (records.h: their time, interface and
// bytes), runs its timers up to each packet's time and hands it that
// packet, then runs its timers up to T.  Every reply is
// {"out": [ITEM, ...], "next": DEADLINE} and, as the message's raw bytes
// (transport.h), records: items with "pkt" and "if" are packets it sent,
// the others are events; an item may say when it happened ("at"), else it
// happened at the command's time; the records (records.h) are more items,
// packed, handled after the others; DEADLINE is its next timer expiry or
// -1.  A window's packets go to the end as records in the command's raw
// bytes, in place of "rx".
#ifndef VARIZE_TOOLS_ENGINE_CONDUCTOR_H
#define VARIZE_TOOLS_ENGINE_CONDUCTOR_H

#include <cstddef>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

#include "engine/ends.h"
#include "engine/records.h"

namespace varize::engine {

struct Flight {
    uint64_t due = 0;
    uint64_t seq = 0;  // set by schedule(): ties deliver in scheduling order
    size_t to = 0;     // end number
    uint32_t to_if = 0;
    std::vector<uint8_t> bytes;
    uint64_t tag = 0;  // the fabric's own mark
};

// How the packets due at one instant are delivered: one at a time in the
// order they were scheduled (each reply handled before the next delivery),
// or all ends at once, one command each, the replies handled in end order;
// or a whole lookahead window at once, the replies' items handled in the
// order of their times (ends in order for one time).
enum class Delivery { one_by_one, batched, windowed };

class Conductor {
public:
    Conductor(EndProcesses &ends, Delivery delivery);
    virtual ~Conductor() = default;

    // Runs until no host step is left; false when an end failed.
    bool run();
    const std::string &failure() const { return failure_; }
    size_t failed_end() const { return failed_end_; }
    // The time of what is being handled: the current instant, or while a
    // window's items are handled, the time of the item.
    uint64_t now() const { return now_; }
    // Windowed delivery: the least delay of any packet (at least 1 ms).
    void set_lookahead(uint64_t ms) { lookahead_ = ms ? ms : 1; }

protected:
    // A packet item of an end's reply.
    virtual void sent(size_t end, const Json &item) = 0;
    // Any other item.
    virtual void event(size_t end, const Json &item) = 0;
    // A packed item (records.h) of the reply's "rec" field.
    virtual void record(size_t, const RecordHead &, const uint8_t *) {}
    // Asked just before a flight is delivered; false drops it.
    virtual bool admit(const Flight &) { return true; }
    // Called once a reply's items are handled.
    virtual void reply_done(size_t) {}
    // The time of the next host step, or -1 when the run is over.
    virtual int64_t next_step() const = 0;
    // Runs the host steps due at now(); false stops the run.
    virtual bool steps() = 0;

    void schedule(Flight f);
    size_t in_flight() const { return queue_.size(); }
    // One command to one end, at now().
    bool call(size_t end, Json cmd);
    // Delivers everything due at now(), and what that sends for now().
    bool deliver_due();
    // Each end's next timer expiry (-1: none), as it last said.
    const std::vector<int64_t> &deadlines() const { return next_; }

    EndProcesses &ends_;
    std::string failure_;
    size_t failed_end_ = 0;

private:
    struct Later {
        bool operator()(const Flight &a, const Flight &b) const {
            return a.due != b.due ? a.due > b.due : a.seq > b.seq;
        }
    };
    bool fail(size_t end);
    bool handle_reply(size_t end, Json &reply, const std::vector<uint8_t> &raw);
    void handle_item(size_t end, const Json &item);
    void handle_records(size_t end, const std::vector<uint8_t> &raw);
    bool call_many(const std::vector<size_t> &which, std::vector<Json> &cmds);
    bool advance_due();
    bool run_window(uint64_t until);
    std::vector<bool> window_packets(uint64_t until, std::vector<std::vector<uint8_t>> &rx);

    Delivery delivery_;
    uint64_t lookahead_ = 1;
    uint64_t t_ = 0, now_ = 0;
    uint64_t seq_ = 0;
    std::vector<int64_t> next_;
    // The heap's items can be looked over without taking them out.
    struct FlightQueue : std::priority_queue<Flight, std::vector<Flight>, Later> {
        const std::vector<Flight> &items() const { return c; }
    };
    void rouse_next(uint64_t from, uint64_t until);
    FlightQueue queue_;
};

}  // namespace varize::engine

#endif
