// Messages between a conductor and its end processes: a 32-bit length,
// then the message as CBOR; a message may carry raw bytes after its CBOR
// part (then a second 32-bit length, of the CBOR part, follows the first,
// and the first has its top bit set), which are not encoded at all.
//
// They go over a socket (a sweep's workers) or over a Channel: pages the
// conductor and an end it forked share, a ring each way, where a side that
// waits spins briefly and then sleeps on a futex.  A round trip over a
// channel costs no system call while both sides are awake.
#ifndef VARIZE_TOOLS_ENGINE_TRANSPORT_H
#define VARIZE_TOOLS_ENGINE_TRANSPORT_H

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace varize::engine {

using Json = nlohmann::ordered_json;

bool send_msg(int fd, const Json &msg);
bool recv_msg(int fd, Json &msg);
bool send_msg(int fd, const Json &msg, const std::vector<uint8_t> &raw);
bool recv_msg(int fd, Json &msg, std::vector<uint8_t> &raw);
// For a peer that sends one message and then waits for the answer (the
// conductor and its ends): the same, in fewer system calls.  A second
// message behind the first is an error.  With spins, it tries that many
// times more before it sleeps waiting for the message.
bool recv_turn(int fd, Json &msg, std::vector<uint8_t> &raw, int spins = 0);

struct Duplex;

// One side of a channel.  open() maps the shared pages before the fork;
// then each process takes its side: the one that forked as first, the
// child as second, each naming the other's process (0: a thread of this
// process, taken as alive until the channel is closed).  A side that
// waits notices a peer process that has ended.  A message of any length
// passes: the ring is refilled while the reader empties it.
class Channel {
public:
    Channel() = default;
    static bool open(Channel &first, Channel &second);
    // This side is done: the peer's waits fail from now on.
    void close();
    // Gives this process's view of the pages back (once per process: two
    // threads' sides share one view); the peer is not told.
    void forget();
    void set_peer(pid_t peer, bool peer_is_parent) {
        peer_ = peer;
        peer_is_parent_ = peer_is_parent;
    }
    bool is_open() const { return duplex_ != nullptr; }

    bool send(const Json &msg, const std::vector<uint8_t> &raw = {});
    // Wakes a peer asleep waiting for a message that is near: it looks
    // a while before it sleeps again, and then takes it at once.
    void rouse();
    // One message, the peer's turn; with spins, it looks that many times
    // before it sleeps.
    bool recv_turn(Json &msg, std::vector<uint8_t> &raw, int spins = 0);
    // Whether the last recv_turn had to sleep.
    bool slept() const { return slept_; }

private:
    bool peer_alive() const;
    Duplex *duplex_ = nullptr;
    int side_ = 0;  // 0 writes ring 0 and reads ring 1; 1 the other way
    pid_t peer_ = 0;
    bool peer_is_parent_ = false;
    bool slept_ = false;
};

}  // namespace varize::engine

#endif
