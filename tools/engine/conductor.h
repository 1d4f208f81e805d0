// The conductor drives every end on one virtual clock in lockstep.  At each
// instant it runs the ends whose timers are due and delivers the packets
// due then; an end that has nothing to do at an instant is not called,
// which is the same as advancing it.  A packet an end sent is handed to
// the fabric (sent()), which schedules it for delivery at some later or the
// same instant; it is delivered after send_pkt has returned, never from
// inside it.  Between instants the host's own steps run (steps()).
//
// Commands to an end: {"op": "advance", "t": T} runs its timers up to T;
// {"op": "deliver", "t": T, "rx": [{"if": I, "pkt": BYTES}, ...]} does the
// same and then hands it each packet in order.  Every reply is
// {"out": [ITEM, ...], "next": DEADLINE}: items with "pkt" and "if" are
// packets it sent, the others are events; DEADLINE is its next timer
// expiry or -1.
#ifndef VARIZE_TOOLS_ENGINE_CONDUCTOR_H
#define VARIZE_TOOLS_ENGINE_CONDUCTOR_H

#include <cstddef>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

#include "engine/ends.h"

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
// or all ends at once, one command each, the replies handled in end order.
enum class Delivery { one_by_one, batched };

class Conductor {
public:
    Conductor(EndProcesses &ends, Delivery delivery);
    virtual ~Conductor() = default;

    // Runs until no host step is left; false when an end failed.
    bool run();
    const std::string &failure() const { return failure_; }
    size_t failed_end() const { return failed_end_; }
    uint64_t now() const { return t_; }

protected:
    // A packet item of an end's reply.
    virtual void sent(size_t end, const Json &item) = 0;
    // Any other item.
    virtual void event(size_t end, const Json &item) = 0;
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
    bool handle_reply(size_t end, Json &reply);
    bool call_many(const std::vector<size_t> &which, std::vector<Json> &cmds);
    bool advance_due();

    Delivery delivery_;
    uint64_t t_ = 0;
    uint64_t seq_ = 0;
    std::vector<int64_t> next_;
    std::priority_queue<Flight, std::vector<Flight>, Later> queue_;
};

}  // namespace varize::engine

#endif
