// Two interfaces of one library instance wired back to back, in virtual
// time.  Install vt::Link::send as the send_pkt of SDP (and SRP): what one
// end sends is copied into a queue and handed to the other end through the
// delivery function (sdp_rx by default, sdp_rx_pkt for both protocols)
// only after send_pkt has returned, never from inside it.
#ifndef VARIZE_TEST_LINK_H
#define VARIZE_TEST_LINK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "varize.h"

namespace vt {

// A handler that keeps a copy of both records of every call, the time and
// the link state of the interface (first->ifindex, else second->ifindex)
// during the call.
struct HandlerCall {
    sdp_info first;
    sdp_info second;
    uint64_t at_ms;
    uint32_t ifindex;
    uint32_t state;  // 0xFFFFFFFF: no instance
};
extern std::vector<HandlerCall> handler_calls;
int record_handler(sdp_info *first, sdp_info *second);

// The whole record of a received packet, for comparisons: all zero but
// ifindex and tx_interval, as decoding starts.
sdp_info blank_info(uint32_t ifindex, uint32_t tx_interval);
// The peer record of an instance that has heard nothing yet.
sdp_info empty_peer();

// sdp_if_add from inside a host callback that has just deleted the
// interface: a block of an instance's size is held meanwhile, so the new
// record cannot take the freed one's address and code that kept the old
// pointer is caught instead of passing by luck of the allocator.
sdp_inst *add_elsewhere(uint32_t ifindex, const sdp_info *local);

class Link {
public:
    using Deliver = int (*)(const uint8_t *pkt, uint32_t ifindex);

    struct Packet {
        uint32_t from;
        uint32_t to;
        std::vector<uint8_t> bytes;
        uint64_t sent_ms;
        uint64_t due_ms;
    };
    struct Delivery {
        uint32_t from;
        uint32_t to;
        uint64_t at_ms;
        int result;
    };

    // Ends a and b; latency_ms between a send and its delivery.  One Link
    // at a time.
    Link(uint32_t a, uint32_t b, Deliver deliver = sdp_rx, uint64_t latency_ms = 0);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // The send_pkt to install.  Queues a copy and returns 0.
    static int32_t send(uint32_t ifindex, const uint8_t *pkt, uint32_t len);

    // A silent end's packets are dropped (counted in dropped()).
    void set_silent(uint32_t ifindex, bool silent);

    // Delivers every packet due by now, and those that deliveries cause.
    size_t flush();
    // Moves the virtual clock forward by ms, one timer expiry or delivery
    // at a time, so every packet arrives at its due instant.
    void advance(uint64_t ms);
    void run_until(uint64_t abs_ms);

    const std::vector<Packet> &sent() const { return sent_; }
    const std::vector<Delivery> &deliveries() const { return deliveries_; }
    size_t dropped() const { return dropped_; }
    size_t queued() const { return queue_.size(); }
    // Packets sent by ifindex so far.
    size_t sent_by(uint32_t ifindex) const;

private:
    uint32_t peer_of(uint32_t ifindex) const { return ifindex == a_ ? b_ : a_; }
    bool silent(uint32_t ifindex) const { return ifindex == a_ ? silent_a_ : silent_b_; }

    uint32_t a_, b_;
    Deliver deliver_;
    uint64_t latency_ms_;
    bool silent_a_ = false, silent_b_ = false;
    bool delivering_ = false;
    std::deque<Packet> queue_;
    std::vector<Packet> sent_;
    std::vector<Delivery> deliveries_;
    size_t dropped_ = 0;

    static Link *current_;
};

}  // namespace vt

#endif
