// The one rule of what can be a packet of ours: the host's check, and the
// same rule as a socket filter, run by the kernel itself on a datagram
// socket pair and on UDP, agreeing with the check on every frame.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "packet_rule.h"

namespace {

using namespace varize::live;
using Bytes = std::vector<uint8_t>;

// A header written byte by byte: version and type, length, interval.
Bytes header(unsigned version, unsigned type, unsigned length, size_t total) {
    Bytes b(total, 0);
    // The version fills the high nibble of byte 0 and the type's top four bits the low one, so
    // version 1 with type 0x101 gives 0x11 0x01. The length is big-endian: 612, or 0x264, becomes
    // 0x02 0x64.
    const uint8_t h[8] = {uint8_t(version << 4 | (type >> 8 & 0x0F)),
                          uint8_t(type),
                          uint8_t(length >> 8),
                          uint8_t(length),
                          0,
                          0,
                          0x03,
                          0xe8};
    // Stopping at total lets a frame end inside its own header: a total of 2 keeps just the
    // version and type.
    for (size_t k = 0; k < 8 && k < total; ++k) b[k] = h[k];
    return b;
}

struct Row {
    const char *what;
    Bytes frame;
    Verdict verdict;
};

// The expected verdicts also fix the order of the checks: 4097 in a frame of 4097 bytes is
// too_long, but 0xffff in one of 65435 bytes is short_length, so a missing tail is reported before
// an excessive length.
const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        {"a header-only hello", header(1, 1, 8, 8), Verdict::ours},
        {"a hello of 612 bytes", header(1, 1, 612, 612), Verdict::ours},
        {"an SRP request", header(1, 2, 12, 12), Verdict::ours},
        {"an SRP response with padding after it", header(1, 3, 20, 60), Verdict::ours},
        {"a length of 0 counts as a header", header(1, 1, 0, 8), Verdict::ours},
        {"the longest packet", header(1, 1, 4096, 4096), Verdict::ours},
        {"two bytes", header(1, 1, 8, 2), Verdict::short_header},
        {"seven bytes", header(1, 1, 8, 7), Verdict::short_header},
        {"nothing", Bytes{}, Verdict::short_header},
        {"version 0", header(0, 1, 8, 8), Verdict::bad_header},
        {"version 15", header(15, 1, 8, 8), Verdict::bad_header},
        {"type 0", header(1, 0, 8, 8), Verdict::bad_header},
        {"type 4, which no one sends", header(1, 4, 8, 8), Verdict::bad_header},
        {"type 0x101 (high type bits)", header(1, 0x101, 8, 8), Verdict::bad_header},
        {"cut short of its length", header(1, 1, 612, 8), Verdict::short_length},
        {"one byte short", header(1, 2, 13, 12), Verdict::short_length},
        {"a length beyond a packet", header(1, 1, 4097, 4097), Verdict::too_long},
        {"a length of 0xffff", header(1, 1, 0xffff, 0xffff - 100), Verdict::short_length},
    };
    return r;
}

TEST(LivePacketRule, TheCheckNamesWhyAFrameIsNoPacketOfOurs) {
    // The empty row passes size 0 with a data pointer that may be null, so the check must decide
    // on the size before it reads a byte.
    for (const Row &r : rows())
        EXPECT_EQ(int(check_packet(r.frame.data(), r.frame.size())), int(r.verdict)) << r.what;
}

// Frames near every edge of the rule, from a fixed seed.
std::vector<Bytes> frames_near_the_edges() {
    std::vector<Bytes> f;
    for (const Row &r : rows()) f.push_back(r.frame);
    std::mt19937 gen(25);
    const unsigned lengths[] = {0, 7, 8, 9, 12, 100, 4095, 4096, 4097, 0xffff};
    for (int k = 0; k < 600; ++k) {
        // About one type in eight also gets 0x100, so its low byte alone can look valid.
        const unsigned version = gen() % 3, type = gen() % 6 | (gen() % 8 == 0 ? 0x100 : 0);
        const unsigned length = lengths[gen() % 10];
        // Half the totals are the length plus 0, 1 or 2, so 4096 gives frames of 4096 to 4098
        // bytes; the rest are unrelated sizes below 5000. Under the cap of 8000 a length of 0xffff
        // is cut short each time.
        const size_t total = std::min<size_t>(gen() % 2 ? length + gen() % 3 : gen() % 5000, 8000);
        f.push_back(header(version, type, length, total));
    }
    return f;
}

void attach(int fd, const FilterPlace &place) {
    std::vector<sock_filter> code = packet_filter(place);
    // The kernel copies the program during setsockopt, so code may go out of scope afterwards. A
    // failed ASSERT leaves this function alone; the calling test goes on, already marked as
    // failed.
    sock_fprog prog{uint16_t(code.size()), code.data()};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog), 0)
        << std::strerror(errno);
}

// Sends each frame, then a marker that always passes; what arrived before
// the marker is what the kernel let in.
std::vector<bool> kernel_verdicts(int tx, int rx, const std::vector<Bytes> &frames,
                                  const Bytes &prefix) {
    std::vector<bool> passed;
    std::vector<uint8_t> buf(70000);
    for (const Bytes &f : frames) {
        Bytes out = prefix;
        out.insert(out.end(), f.begin(), f.end());
        // The marker claims 8 bytes but carries a ninth, 0x4d. Frames from header() have zero
        // there, so none can be mistaken for it.
        const Bytes marker = [&] {
            Bytes m = prefix;
            Bytes h = header(1, 1, 8, 9);
            h[8] = 0x4d;
            m.insert(m.end(), h.begin(), h.end());
            return m;
        }();
        // A datagram the filter drops still counts as sent in full, so the return value says
        // nothing of the verdict; the marker arriving alone does.
        EXPECT_EQ(send(tx, out.data(), out.size(), 0), ssize_t(out.size()));
        EXPECT_EQ(send(tx, marker.data(), marker.size(), 0), ssize_t(marker.size()));
        bool got_frame = false;
        for (;;) {
            pollfd p{rx, POLLIN, 0};
            // On a timeout the result is shorter than the list of frames, which the callers' size
            // and equality checks refuse.
            if (poll(&p, 1, 5000) != 1) {
                ADD_FAILURE() << "the marker never came";
                return passed;
            }
            ssize_t n = recv(rx, buf.data(), buf.size(), 0);
            if (n == ssize_t(marker.size()) &&
                std::equal(marker.begin(), marker.end(), buf.begin()))
                break;
            got_frame = true;
        }
        passed.push_back(got_frame);
    }
    return passed;
}

TEST(LivePacketRule, TheKernelFilterAgreesWithTheCheckOnEveryFrame) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    attach(sv[1], FilterPlace{});
    const std::vector<Bytes> frames = frames_near_the_edges();
    const std::vector<bool> passed = kernel_verdicts(sv[0], sv[1], frames, {});
    ASSERT_EQ(passed.size(), frames.size());
    size_t ours = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const bool want = check_packet(frames[k].data(), frames[k].size()) == Verdict::ours;
        ours += want;
        EXPECT_EQ(passed[k], want) << "frame " << k << " of " << frames[k].size() << " bytes";
    }
    // Agreement alone would also hold if both sides refused everything or let everything in. These
    // floors make sure the 618 frames hold enough of both kinds.
    EXPECT_GT(ours, 20u);
    EXPECT_GT(frames.size() - ours, 200u);
    close(sv[0]);
    close(sv[1]);
}

// On a UDP socket the filter sees the UDP header before the packet.
TEST(LivePacketRule, OnUdpTheFilterLooksPastTheUdpHeader) {
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // Port 0 in the bind lets the kernel pick a free port; it has to be read back before tx can
    // connect to it.
    getsockname(rx, reinterpret_cast<sockaddr *>(&a), &len);
    ASSERT_EQ(connect(tx, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    FilterPlace udp;
    udp.offset = 8;
    attach(rx, udp);
    std::vector<Bytes> frames;
    // Failures are named by rows()[k], so the indexes must line up: the one row skipped for its
    // size is the last. A large row placed earlier would shift the names.
    for (const Row &r : rows())
        if (r.frame.size() < 9000) frames.push_back(r.frame);
    const std::vector<bool> passed = kernel_verdicts(tx, rx, frames, {});
    ASSERT_EQ(passed.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k)
        EXPECT_EQ(passed[k], check_packet(frames[k].data(), frames[k].size()) == Verdict::ours)
            << rows()[k].what;
    close(rx);
    close(tx);
}

// In an Ethernet frame: only to the destination, with the ethertype.
TEST(LivePacketRule, InAFrameTheDestinationAndEthertypeMustMatch) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    const FilterPlace eth{14, true, {0x03, 0x76, 0x72, 0x7a, 0x00, 0x01}, 0x88b5};
    attach(sv[1], eth);
    const Bytes to_us = {0x03, 0x76, 0x72, 0x7a, 0x00, 0x01, 2, 0, 0, 0, 0, 9, 0x88, 0xb5};
    // Each variant differs from to_us in one byte: the first or last of the destination, or the
    // low byte of the ethertype. A filter comparing only part of a field would let one through.
    Bytes other_dst = to_us, other_type = to_us, last_byte = to_us;
    other_dst[0] = 0x01;
    last_byte[5] = 0x02;
    other_type[13] = 0xb6;
    // Both packets have 46 bytes after the 14 of the Ethernet header. The second claims 612, so it
    // is refused although its address and ethertype match.
    const std::vector<Bytes> hello = {header(1, 1, 8, 46), header(1, 1, 612, 46)};
    EXPECT_EQ(kernel_verdicts(sv[0], sv[1], hello, to_us), (std::vector<bool>{true, false}));
    // The marker carries the same prefix, so a prefix the filter refuses
    // loses the marker too: send those alone and look for nothing.
    for (const Bytes &prefix : {other_dst, other_type, last_byte}) {
        Bytes out = prefix;
        out.insert(out.end(), hello[0].begin(), hello[0].end());
        ASSERT_EQ(send(sv[0], out.data(), out.size(), 0), ssize_t(out.size()));
    }
    Bytes good = to_us;
    good.insert(good.end(), hello[0].begin(), hello[0].end());
    ASSERT_EQ(send(sv[0], good.data(), good.size(), 0), ssize_t(good.size()));
    std::vector<uint8_t> buf(200);
    // The refused frames were sent first, so one that got through would be read here ahead of the
    // good one. All have the same size, so the bytes have to be compared as well.
    ssize_t n = recv(sv[1], buf.data(), buf.size(), MSG_DONTWAIT);
    ASSERT_EQ(n, ssize_t(good.size()));
    EXPECT_TRUE(std::equal(good.begin(), good.end(), buf.begin()));
    EXPECT_LT(recv(sv[1], buf.data(), buf.size(), MSG_DONTWAIT), 0);  // nothing else came
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
