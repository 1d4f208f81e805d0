// The library under fuzzing together with a model of what it must do: every
// operation goes through World, which calls the library, updates the model,
// and checks the library against it.  The host callbacks are World's own:
// they check what the library hands them against the model (records against
// the independent decoder of wire_model.h, sent packets against its
// encoder, times against the modelled timers) and may run one armed action
// each (delete, re-add, disable an interface, ...), as a host may.
//
// Checked at every step: the instances, their link states, peers, counters
// and timers (running, deadline) against the model, and that every timer
// the platform holds belongs to an instance.  Around a refused packet:
// nothing changes at all, no timer or host-service call is made and no hook
// is called.  After teardown: no timer is left.
#ifndef VARIZE_FUZZ_WORLD_H
#define VARIZE_FUZZ_WORLD_H

#include <cstddef>
#include <cstdint>

#include "varize.h"

namespace fuzz {

// Names the target in failure messages.
void set_target_name(const char *name);
[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The callbacks an action can be armed on.
enum class Hook : uint8_t {
    sdp_handler_rx,
    sdp_handler_timeout,
    sdp_send,
    sdp_trace_rx,
    sdp_trace_tx,
    srp_handler,
    srp_trace,
    srp_send,
    count
};
enum class Action : uint8_t {
    none,
    delete_sdp,
    readd_sdp,         // delete, then add again (disabled)
    readd_enable_sdp,  // delete, add again and enable
    disable_sdp,
    enable_sdp,
    delete_srp,
    readd_srp,
    stop_request,
    start_request,
    send_response,
    change_timeout,
    count
};

// The heap block a host hands over for a packet: exactly as long as its
// header says (at least the 8 header bytes, at most the largest packet), so
// any read beyond the declared length is caught by ASan.  Input bytes past
// that length are not in the block; bytes the input lacks are zero.
class Packet {
public:
    Packet(const uint8_t *data, size_t size);
    ~Packet();
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;
    const uint8_t *bytes() const { return bytes_; }
    size_t len() const { return len_; }
    // Input bytes the packet took (header and declared body, at most size).
    size_t taken() const { return taken_; }

private:
    uint8_t *bytes_ = nullptr;
    size_t len_ = 0, taken_ = 0;
};

namespace world {

// A fresh library (both modules initialised, no instance) and model.
// debug: bit 0 dbg_print, bit 1 dbg_pkt_dump while a packet is received
// (the ring is always set).
void begin(uint8_t debug);
// Deletes every instance, checks, and fails if any timer is left.
void end();

sdp_inst *sdp_add(uint32_t ifindex, const sdp_info *local);
void sdp_delete(uint32_t ifindex);
void sdp_enable(uint32_t ifindex, uint32_t enable);
void sdp_update(uint32_t ifindex, const sdp_info &local);
void change_timeout(uint32_t tx_interval, uint32_t multiplier);
void srp_add(uint32_t ifindex, uint32_t defer_timer, uint32_t period);
void srp_delete(uint32_t ifindex);
void srp_start(uint32_t ifindex, const srp_request &req);
void srp_stop(uint32_t ifindex);
void srp_respond(uint32_t ifindex, const srp_response &rsp);

// sdp_rx_pkt with every check; the SRP handler answers srp_answer.
void deliver(const Packet &pkt, uint32_t ifindex, int32_t srp_answer = 0);
void advance(uint64_t ms);

// The next call of hook runs action once; target 0 means the callback's
// own interface.
void arm(Hook hook, Action action, uint32_t target);
// What both send callbacks answer from now on.
void set_send_result(int32_t result);

// Library against model; where names the step in a failure.
void check(const char *where);

// The longest dead interval of an instance (0 if none).
uint32_t longest_dead_interval();

}  // namespace world
}  // namespace fuzz

#endif
