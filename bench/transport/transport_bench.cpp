// The simulator's transport (tools/engine/transport.h): what a round trip
// costs between the conductor and an end process it forked, over a
// channel (shared rings, futex wake-ups) and over a socket pair, each with
// the reader looking for the message and with it asleep.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "engine/transport.h"

namespace {

using varize::engine::Channel;
using varize::engine::Json;

// A window command and a reply of a few packets, as the simulator sends.
const Json kCommand{{"op", "window"}, {"t", 123456}};
const std::vector<uint8_t> kReply(600, 0x5a);

void channel_round_trip(benchmark::State &state) {
    int spins = int(state.range(0));
    Channel mine, theirs;
    if (!Channel::open(mine, theirs)) state.SkipWithError("no channel");
    pid_t parent = getpid(), pid = fork();
    if (pid == 0) {
        theirs.set_peer(parent, true);
        Json cmd;
        std::vector<uint8_t> in;
        while (theirs.recv_turn(cmd, in, spins) && cmd.value("op", "") != "quit")
            if (!theirs.send(Json{{"next", -1}}, kReply)) break;
        _exit(0);
    }
    mine.set_peer(pid, false);
    Json reply;
    std::vector<uint8_t> raw;
    for (auto _ : state) {
        mine.send(kCommand);
        if (!mine.recv_turn(reply, raw, spins)) state.SkipWithError("the end is gone");
    }
    mine.send(Json{{"op", "quit"}});
    mine.close();
    waitpid(pid, nullptr, 0);
    mine.forget();
}

void socket_round_trip(benchmark::State &state) {
    int spins = int(state.range(0));
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) state.SkipWithError("no pair");
    pid_t pid = fork();
    if (pid == 0) {
        ::close(sv[0]);
        Json cmd;
        std::vector<uint8_t> in;
        while (varize::engine::recv_turn(sv[1], cmd, in) && cmd.value("op", "") != "quit")
            if (!varize::engine::send_msg(sv[1], Json{{"next", -1}}, kReply)) break;
        _exit(0);
    }
    ::close(sv[1]);
    Json reply;
    std::vector<uint8_t> raw;
    for (auto _ : state) {
        varize::engine::send_msg(sv[0], kCommand);
        if (!varize::engine::recv_turn(sv[0], reply, raw, spins))
            state.SkipWithError("the end is gone");
    }
    varize::engine::send_msg(sv[0], Json{{"op", "quit"}});
    ::close(sv[0]);
    waitpid(pid, nullptr, 0);
}

// 0: the reader sleeps at once; else it looks that many times first.
BENCHMARK(channel_round_trip)->Arg(0)->Arg(2000)->UseRealTime();
BENCHMARK(socket_round_trip)->Arg(0)->Arg(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
