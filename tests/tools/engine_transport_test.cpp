// Messages between the conductor and its ends: what one side sends, the
// other reads back whole, in one piece or in many; a peer that breaks the
// turns or goes away is an error, not a message.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/transport.h"

namespace {

using varize::engine::Channel;
using varize::engine::Json;
using varize::engine::recv_msg;
using varize::engine::recv_turn;
using varize::engine::send_msg;

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

// Sizes around the first read's buffer and far beyond the socket's, so a
// message comes in one read, in two, or in many while the sender waits.
TEST(EngineTransport, AMessageComesBackWholeWhateverItsSize) {
    for (size_t raw_len :
         {size_t(0), size_t(1), size_t(65000), size_t(65536), size_t(70000), size_t(3) << 20}) {
        for (int spins : {0, 500}) {
            Pair p;
            Json sent{{"op", "window"}, {"t", 12345}, {"rx", Json::binary(pattern(100))}};
            std::vector<uint8_t> raw = pattern(raw_len);
            std::thread writer([&] { EXPECT_TRUE(send_msg(p.fd[0], sent, raw)); });
            Json got;
            std::vector<uint8_t> got_raw{9, 9};
            EXPECT_TRUE(recv_turn(p.fd[1], got, got_raw, spins)) << raw_len;
            writer.join();
            EXPECT_EQ(got, sent) << raw_len;
            EXPECT_EQ(got_raw, raw) << raw_len;
        }
    }
}

TEST(EngineTransport, TurnsAlternateOverOnePair) {
    Pair p;
    std::thread end([&] {
        Json cmd;
        std::vector<uint8_t> in;
        while (recv_turn(p.fd[1], cmd, in)) {
            if (cmd["op"] == "quit") break;
            EXPECT_TRUE(send_msg(p.fd[1], Json{{"t", cmd["t"]}}, in));
        }
    });
    for (uint64_t t = 0; t < 200; ++t) {
        ASSERT_TRUE(send_msg(p.fd[0], Json{{"op", "advance"}, {"t", t}}, pattern(t * 37)));
        Json reply;
        std::vector<uint8_t> raw;
        ASSERT_TRUE(recv_turn(p.fd[0], reply, raw, 500));
        EXPECT_EQ(reply["t"], t);
        EXPECT_EQ(raw, pattern(t * 37));
    }
    send_msg(p.fd[0], Json{{"op", "quit"}});
    end.join();
}

// Two messages queued behind each other: recv_msg reads them in order, as
// a sweep's workers send theirs; for recv_turn the peer broke the turns.
TEST(EngineTransport, ASecondMessageBehindTheFirst) {
    {
        Pair p;
        ASSERT_TRUE(send_msg(p.fd[0], Json{{"n", 1}}));
        ASSERT_TRUE(send_msg(p.fd[0], Json{{"n", 2}}, pattern(10)));
        Json m;
        std::vector<uint8_t> raw;
        ASSERT_TRUE(recv_msg(p.fd[1], m, raw));
        EXPECT_EQ(m["n"], 1);
        EXPECT_TRUE(raw.empty());
        ASSERT_TRUE(recv_msg(p.fd[1], m, raw));
        EXPECT_EQ(m["n"], 2);
        EXPECT_EQ(raw, pattern(10));
    }
    {
        Pair p;
        ASSERT_TRUE(send_msg(p.fd[0], Json{{"n", 1}}));
        ASSERT_TRUE(send_msg(p.fd[0], Json{{"n", 2}}));
        Json m;
        std::vector<uint8_t> raw;
        EXPECT_FALSE(recv_turn(p.fd[1], m, raw));
    }
}

// A peer gone before or in the middle of a message.
TEST(EngineTransport, APeerThatGoesAwayIsAnError) {
    for (bool cut : {false, true}) {
        Pair p;
        if (cut) {
            uint32_t len = 100;  // a length, then only part of the body
            uint8_t part[4 + 10] = {};
            std::memcpy(part, &len, sizeof len);
            ASSERT_EQ(::write(p.fd[0], part, sizeof part), ssize_t(sizeof part));
        }
        ::close(p.fd[0]);
        p.fd[0] = -1;
        Json m;
        std::vector<uint8_t> raw;
        EXPECT_FALSE(recv_turn(p.fd[1], m, raw, 10)) << cut;
    }
    for (bool cut : {false, true}) {
        Pair p;
        if (cut) {
            ASSERT_EQ(::write(p.fd[0], "\x05\0\0\0ab", 6), 6);
        }
        ::close(p.fd[0]);
        p.fd[0] = -1;
        Json m;
        std::vector<uint8_t> raw;
        EXPECT_FALSE(recv_msg(p.fd[1], m, raw)) << cut;
    }
}

// The same over a channel: shared pages and futex wake-ups.  Sizes below,
// at and far beyond the ring, so a message passes in one piece or while
// the reader empties the ring under the writer.
TEST(EngineChannel, AMessageComesBackWholeWhateverItsSize) {
    for (size_t raw_len : {size_t(0), size_t(1), size_t(16000), size_t(16384), size_t(65536),
                           size_t(200000), size_t(3) << 20}) {
        for (int spins : {0, 100}) {
            Channel a, b;
            ASSERT_TRUE(Channel::open(a, b));
            Json sent{{"op", "window"}, {"t", 12345}, {"rx", Json::binary(pattern(100))}};
            std::vector<uint8_t> raw = pattern(raw_len);
            std::thread writer([&] { EXPECT_TRUE(a.send(sent, raw)); });
            Json got;
            std::vector<uint8_t> got_raw{9, 9};
            EXPECT_TRUE(b.recv_turn(got, got_raw, spins)) << raw_len;
            writer.join();
            EXPECT_EQ(got, sent) << raw_len;
            EXPECT_EQ(got_raw, raw) << raw_len;
            a.forget();
        }
    }
}

// Many turns, so the ring's counters wrap around its size many times, with
// the reader now awake, now asleep, now roused.
TEST(EngineChannel, TurnsAlternateOverOneChannel) {
    Channel a, b;
    ASSERT_TRUE(Channel::open(a, b));
    std::thread end([&] {
        Json cmd;
        std::vector<uint8_t> in;
        while (b.recv_turn(cmd, in, cmd.is_object() && cmd["t"].get<uint64_t>() % 3 ? 50 : 0)) {
            if (cmd["op"] == "quit") break;
            EXPECT_TRUE(b.send(Json{{"t", cmd["t"]}}, in));
        }
    });
    for (uint64_t t = 0; t < 400; ++t) {
        if (t % 5 == 0) a.rouse();
        ASSERT_TRUE(a.send(Json{{"op", "advance"}, {"t", t}}, pattern(t * 997 % 150000)));
        Json reply;
        std::vector<uint8_t> raw;
        ASSERT_TRUE(a.recv_turn(reply, raw, t % 2 ? 500 : 0));
        EXPECT_EQ(reply["t"], t);
        EXPECT_EQ(raw, pattern(t * 997 % 150000));
    }
    a.send(Json{{"op", "quit"}});
    end.join();
    a.forget();
}

TEST(EngineChannel, ASecondMessageBehindTheFirstBreaksTheTurns) {
    Channel a, b;
    ASSERT_TRUE(Channel::open(a, b));
    ASSERT_TRUE(a.send(Json{{"n", 1}}));
    ASSERT_TRUE(a.send(Json{{"n", 2}}));
    Json m;
    std::vector<uint8_t> raw;
    EXPECT_FALSE(b.recv_turn(m, raw));
    a.forget();
}

// A side that closes: the peer's wait for a message fails, and so does a
// send that waits for room the closed side will never make.
TEST(EngineChannel, AClosedPeerIsAnError) {
    {
        Channel a, b;
        ASSERT_TRUE(Channel::open(a, b));
        std::thread closer([&] { a.close(); });
        Json m;
        std::vector<uint8_t> raw;
        EXPECT_FALSE(b.recv_turn(m, raw, 10));
        closer.join();
        EXPECT_FALSE(b.send(Json{{"n", 1}}));
        a.forget();
    }
    {
        Channel a, b;
        ASSERT_TRUE(Channel::open(a, b));
        std::thread writer([&] { EXPECT_FALSE(a.send(Json{{"n", 1}}, pattern(1 << 20))); });
        b.close();
        writer.join();
        a.forget();
    }
}

// A peer process that ends without a word: the side waiting for it
// notices, though nothing closed the channel.
TEST(EngineChannel, APeerProcessThatEndsIsAnError) {
    Channel a, b;
    ASSERT_TRUE(Channel::open(a, b));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(0);
    a.set_peer(pid, false);
    Json m;
    std::vector<uint8_t> raw;
    EXPECT_FALSE(a.recv_turn(m, raw));
    int status = 0;
    waitpid(pid, &status, 0);
    a.forget();
}

}  // namespace
