/*
 * Carries packets between two interface numbers in virtual time and records what the handler and
 * the link saw. send() queues a copy stamped with its due time, flush() hands due packets to the
 * delivery function, and run_until() alternates the platform's timers with flush(). Sends made
 * during a delivery join the same queue. The static pointer to the live Link is how the
 * context-free send() finds that queue, so the Link must exist before the first send.
 */
#include "link.h"

#include <cstdlib>
#include <cstring>

#include "sdp/sdp_internal.h"
#include "varize_platform.h"

namespace vt {

std::vector<HandlerCall> handler_calls;

int record_handler(sdp_info *first, sdp_info *second) {
    HandlerCall call;
    call.first = *first;
    call.second = *second;
    call.at_ms = platform_now_ms();
    call.ifindex = first->ifindex ? first->ifindex : second->ifindex;
    const sdp_inst *inst = sdp_inst_find(call.ifindex);
    call.state = inst ? inst->state : 0xFFFFFFFFu;
    handler_calls.push_back(call);
    return 0;
}

sdp_info blank_info(uint32_t ifindex, uint32_t tx_interval) {
    sdp_info info;
    std::memset(&info, 0, sizeof info);
    info.ifindex = ifindex;
    info.tx_interval = tx_interval;
    return info;
}

sdp_info empty_peer() {
    sdp_info info = blank_info(0, 0);
    info.u32_7 = SDP_U32_7_RESET;
    return info;
}

sdp_inst *add_elsewhere(uint32_t ifindex, const sdp_info *local) {
    void *hold = std::malloc(sizeof(sdp_inst));
    sdp_inst *inst = sdp_if_add(ifindex, local);
    std::free(hold);
    return inst;
}

Link *Link::current_ = nullptr;

Link::Link(uint32_t a, uint32_t b, Deliver deliver, uint64_t latency_ms)
    : a_(a), b_(b), deliver_(deliver), latency_ms_(latency_ms) {
    if (current_) std::abort();  // one link at a time: send_pkt has no context
    current_ = this;
}

Link::~Link() { current_ = nullptr; }

int32_t Link::send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    Link *link = current_;
    if (!link) std::abort();
    const uint64_t now = platform_now_ms();
    Packet p{ifindex, link->peer_of(ifindex), std::vector<uint8_t>(pkt, pkt + len), now,
             now + link->latency_ms_};
    link->sent_.push_back(p);
    // A dropped packet is already in sent_, so sent_by() counts it although it does not arrive. A
    // sender that is neither end is dropped too.
    if ((ifindex != link->a_ && ifindex != link->b_) || link->silent(ifindex)) ++link->dropped_;
    else link->queue_.push_back(std::move(p));
    return 0;
}

void Link::set_silent(uint32_t ifindex, bool silent) {
    if (ifindex == a_) silent_a_ = silent;
    if (ifindex == b_) silent_b_ = silent;
}

size_t Link::sent_by(uint32_t ifindex) const {
    size_t n = 0;
    for (const Packet &p : sent_) n += p.from == ifindex;
    return n;
}

size_t Link::flush() {
    if (delivering_) return 0;  // a delivery's own sends wait for the loop below
    delivering_ = true;
    size_t n = 0;
    const uint64_t now = platform_now_ms();
    // Testing the front is enough: the latency is fixed, so packets queue in due order while the
    // clock only moves forward.
    while (!queue_.empty() && queue_.front().due_ms <= now) {
        Packet p = std::move(queue_.front());
        queue_.pop_front();
        int result = deliver_(p.bytes.data(), p.to);
        deliveries_.push_back({p.from, p.to, now, result});
        ++n;
    }
    delivering_ = false;
    return n;
}

void Link::run_until(uint64_t target) {
    flush();
    for (;;) {
        uint64_t next = target;
        const int64_t timer = platform_next_deadline();
        if (timer >= 0 && uint64_t(timer) < next) next = uint64_t(timer);
        if (!queue_.empty() && queue_.front().due_ms < next) next = queue_.front().due_ms;
        // A deadline already past must not turn the clock back. With latency 5, a send at 100 and
        // a target of 110, the stops are 105 and 110, if no timer falls between.
        if (next < platform_now_ms()) next = platform_now_ms();
        platform_run_until(next);
        flush();
        if (next >= target) break;
    }
}

void Link::advance(uint64_t ms) { run_until(platform_now_ms() + ms); }

}  // namespace vt
