// End processes: each end of a fabric runs in a child process of its own,
// so that it has its own copy of the library's process-wide records
// (sdp_state, srp_state, sdp_send_buf) and of the reference platform.  The
// conductor talks to each over a channel (transport.h); an end answers
// every command with one reply.
#ifndef VARIZE_TOOLS_ENGINE_ENDS_H
#define VARIZE_TOOLS_ENGINE_ENDS_H

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/transport.h"

namespace varize::engine {

class EndProcesses {
public:
    // Runs in the child with the end's number and its channel; never returns.
    using Serve = std::function<void(size_t end, Channel &channel)>;

    EndProcesses() = default;
    EndProcesses(const EndProcesses &) = delete;
    EndProcesses &operator=(const EndProcesses &) = delete;
    ~EndProcesses() { stop(); }

    // Forks count ends; false when a channel or process cannot be made.
    bool start(size_t count, const Serve &serve);
    // Tells every end to quit and waits for it.
    void stop();

    size_t size() const { return ends_.size(); }
    bool send(size_t end, const Json &msg, const std::vector<uint8_t> &raw = {}) {
        return ends_[end].channel.send(msg, raw);
    }
    // A hint: the end will soon have a command.
    void rouse(size_t end) { ends_[end].channel.rouse(); }
    // An end mostly answers within microseconds: the conductor looks again
    // (giving up the processor in between) many times before it sleeps,
    // which spares it a sleep and a wake-up per reply.  What it reads does
    // not depend on it.
    bool recv(size_t end, Json &msg, std::vector<uint8_t> &raw) {
        return ends_[end].channel.recv_turn(msg, raw, kReplySpins);
    }

private:
    static constexpr int kReplySpins = 2000;
    struct Proc {
        pid_t pid = -1;
        Channel channel;
    };
    std::vector<Proc> ends_;
};

// The child's side.  The library reports through printf; the end points
// its standard output at an in-memory file and reads back, after every
// step, the lines the library printed.
class ConsoleCapture {
public:
    // Redirects standard output; false when that fails.
    bool open(const char *name);
    // Hands over each finished line (and, with flush_partial, an unfinished
    // one too).
    void drain(bool flush_partial, const std::function<void(std::string)> &line);

private:
    int fd_ = -1;
    off_t off_ = 0;
    std::string partial_;
};

// Serves commands on channel until "quit" (or the conductor is gone), answering
// each with what handle returns (and the raw bytes it leaves in out); then
// cleanup runs and the process ends.
using Handler =
    std::function<Json(const Json &cmd, const std::vector<uint8_t> &in, std::vector<uint8_t> &out)>;
[[noreturn]] void serve_commands(Channel &channel, const Handler &handle,
                                 const std::function<void()> &cleanup);

// A child's whole life: standard output captured (console_name names the
// in-memory file), the reference platform's time of day set to start_sec
// at virtual time 0, the end made by make(console), its commands served
// (End::command(cmd, in, out)) until the conductor says quit, then the end
// cleaned up and destroyed.
void set_time_of_day(uint32_t start_sec);
template <class End, class Make>
[[noreturn]] void serve_end_process(Channel &channel, const char *console_name, uint32_t start_sec,
                                    Make make) {
    static ConsoleCapture console;
    if (!console.open(console_name)) _exit(3);
    set_time_of_day(start_sec);
    End *end = make(console);
    serve_commands(
        channel,
        [end](const Json &cmd, const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
            return end->command(cmd, in, out);
        },
        [end] {
            end->cleanup();
            delete end;
        });
}

}  // namespace varize::engine

#endif
