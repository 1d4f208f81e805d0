// The receive limit in front of the library: a token bucket for the
// learned peer's frames and one that every other source shares, so that a
// flood from others cannot spend the peer's, and which source is the
// peer's.  A source is what a frame can be told by: its Ethernet source
// address, or on UDP (where every datagram carries the peer's address)
// the header of its hellos.  The caller gives the time: no clock here.
#ifndef VARIZE_TOOLS_LIVE_RX_GATE_H
#define VARIZE_TOOLS_LIVE_RX_GATE_H

#include <algorithm>
#include <array>
#include <cstdint>

namespace varize::live {

// A token bucket: up to burst frames at once, refilled at rate per second.
struct Policer {
    double rate = 0, burst = 0, tokens = 0;
    uint64_t last_ms = 0;
    void reset(uint32_t packets_per_s, uint32_t burst_frames, uint64_t now_ms) {
        rate = packets_per_s;
        burst = tokens = burst_frames;
        last_ms = now_ms;
    }
    bool allow(uint64_t now_ms) {
        if (now_ms > last_ms) {
            tokens = std::min(burst, tokens + double(now_ms - last_ms) * rate / 1000.0);
            last_ms = now_ms;
        }
        if (tokens < 1) return false;
        tokens -= 1;
        return true;
    }
};

class RxGate {
public:
    using Source = std::array<uint8_t, 8>;
    // What a hello the library took says of its source.
    // A peer's source is kept until the link times out (forget): a spoofer
    // whose hellos keep the link up never takes the peer's budget, even
    // while a flood costs the peer's own hellos in the kernel's queue.
    enum class Heard {
        peer,     // the learned peer's, heard again
        learned,  // no peer was known: this source is the peer's now
        other,    // another source while a peer is known: the peer stays
    };

    // Both budgets full, no peer known.
    void reset(uint32_t packets_per_s, uint32_t burst, uint64_t now_ms) {
        peer_budget_.reset(packets_per_s, burst, now_ms);
        others_.reset(packets_per_s, burst, now_ms);
        known_ = false;
    }
    bool from_peer(const Source &s) const { return known_ && s == peer_; }
    // Takes a token from the budget of s; false when it has none.
    bool allow(const Source &s, uint64_t now_ms) {
        return (from_peer(s) ? peer_budget_ : others_).allow(now_ms);
    }
    Heard took_hello(const Source &s) {
        if (from_peer(s)) return Heard::peer;
        if (known_) return Heard::other;
        peer_ = s;
        known_ = true;
        return Heard::learned;
    }
    // At a timeout: whoever is heard next is the peer.
    void forget() { known_ = false; }
    bool known() const { return known_; }
    const Source &peer() const { return peer_; }

private:
    Policer peer_budget_, others_;
    Source peer_{};
    bool known_ = false;
};

}  // namespace varize::live

#endif
