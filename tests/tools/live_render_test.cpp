// What the live host shows of bytes it did not choose (render.h), its
// control protocol (control.h) and its output queue (output.h), without a
// running host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control.h"
#include "output.h"
#include "render.h"

namespace {

using namespace varize::live;
using Json = nlohmann::json;

struct Escape {
    const char *what;
    std::string in, text;
};

TEST(LiveRender, EscapedFormKeepsPrintableUtf8AndNamesEveryOtherByte) {
    // Being valid UTF-8 is not enough to be kept: the C1 control and the bidi override are
    // well-formed and still escaped. Doubling the backslash keeps a typed \xe9 apart from the byte
    // 0xe9. Some literals are split because a hex escape swallows every hex digit after it, and
    // the NUL case gives its length because a C string would end at the NUL.
    const Escape cases[] = {
        {"plain", "ub-serial 7", "ub-serial 7"},
        {"not UTF-8", "caf\xe9", "caf\\xe9"},
        {"valid UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"terminal escape", "\x1b[2Jred", "\\x1b[2Jred"},
        {"forged log line", "x\n2026-01-01 00:00:00.000 link0: link CONNECTED",
         "x\\x0a2026-01-01 00:00:00.000 link0: link CONNECTED"},
        {"backslash", "a\\xe9", "a\\\\xe9"},
        {"DEL and C1 CSI",
         "\x7f\xc2\x9b"
         "31m",
         "\\x7f\\xc2\\x9b31m"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"cut sequence", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"bidi override",
         "a\xe2\x80\xae"
         "b",
         "a\\xe2\\x80\\xaeb"},
        {"four bytes", "\xf0\x9f\x9b\xb0", "\xf0\x9f\x9b\xb0"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Escape &c : cases) {
        const std::string out = escape_text(c.in);
        EXPECT_EQ(out, c.text) << c.what;
        EXPECT_NO_THROW(Json(out).dump()) << c.what;  // always well-formed UTF-8
        // The cast matters where char is signed: without it the bytes of valid multi-byte
        // characters would be negative and count as below 0x20.
        for (char ch : out) EXPECT_FALSE(uint8_t(ch) < 0x20 || ch == 0x7f) << c.what;
    }
    EXPECT_EQ(hex_bytes("caf\xe9"), "636166e9");
}

// Every way outside bytes reach a line of text, with a newline, a carriage
// return and an escape in them: none may start a line of its own, and
// text shown once is never escaped twice.
struct Path {
    // The field shown is a plain function pointer, so the lambdas in the table cannot capture; the
    // outside text reaches them as the argument.
    const char *what;
    std::string (*shown)(const std::string &outside);
    std::string expected;
};

const std::string kForger = "ok\n2027-01-01 00:00:00.000 link0: FORGED\r\x1b[2J\\";
// The backslash at the end exposes double escaping: escaped once it becomes two, escaped twice it
// would become four.
const std::string kForgerShown = "ok\\x0a2027-01-01 00:00:00.000 link0: FORGED\\x0d\\x1b[2J\\\\";

// Taking a member pointer lets one helper drive both write, which escapes its text, and
// write_shown, which expects text already escaped. It returns what a reader of the pipe receives.
std::string through_output(void (Output::*write)(std::string_view), const std::string &text) {
    int p[2];
    // The helper returns a string, so a failed pipe shows up as a mismatch in the calling test.
    if (pipe(p) != 0) return "pipe failed";
    {
        Output out(p[1]);
        (out.*write)(text);
        out.close(0);
    }
    char buf[4096];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    close(p[1]);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

TEST(LiveRender, NoOutsideTextStartsALineOnAnyPath) {
    // The row for the last guard shows its limit: write_shown names the carriage return and the
    // escape but keeps newlines and backslashes, because shown text contains both for good reason.
    // Outside text must therefore be escaped before it gets there.
    const Path paths[] = {
        {"a log line's text argument (peer serial, SRP data, card name)",
         [](const std::string &o) { return log_text("link0: peer \"{}\" heard", o); },
         "link0: peer \"" + kForgerShown + "\" heard"},
        {"a log line's C text argument",
         [](const std::string &o) { return log_text("card {} ({})", 7, o.c_str()); },
         "card 7 (" + kForgerShown + ")"},
        {"shown text in a log line is not escaped twice",
         [](const std::string &o) { return log_text("control: {}", Shown{escape_text(o)}); },
         "control: " + kForgerShown},
        {"a library console piece",
         [](const std::string &o) { return escape_piece("  Sdp Tlv: val=" + o + "\n"); },
         "  Sdp Tlv: val=" + kForgerShown + "\n"},
        {"a console piece through the output",
         [](const std::string &o) { return through_output(&Output::write, "val=" + o + "\n"); },
         "val=" + kForgerShown + "\n"},
        {"a shown log line through the output",
         [](const std::string &o) {
             // log_text has already escaped the argument, so this has to be write_shown; write
             // would double the backslashes.
             return through_output(&Output::write_shown, log_text("peer {}\n", o));
         },
         "peer " + kForgerShown + "\n"},
        {"raw text through the output's last guard",
         [](const std::string &o) { return through_output(&Output::write_shown, o + "\n"); },
         "ok\n2027-01-01 00:00:00.000 link0: FORGED\\x0d\\x1b[2J\\\n"},
        {"a peer record's text in show peer",
         [](const std::string &o) {
             sdp_info p{};
             // Copying at most SDP_SERIAL_LEN - 1 bytes leaves the last zero of p{} as the
             // terminator. The forger is 46 bytes long and must fit whole for the expected text to
             // match.
             std::memcpy(p.serial_17, o.data(), std::min<size_t>(o.size(), SDP_SERIAL_LEN - 1));
             const std::string t = peer_record_text(p);
             const size_t at = t.find("  serial_17 ");
             // Cuts out the one line of this field, newline included. If the field is missing, the
             // whole record is returned so that the failure prints it.
             return at == std::string::npos ? t : t.substr(at, t.find('\n', at) + 1 - at);
         },
         "  serial_17    " + kForgerShown + "\n"},
        {"a text answer",
         [](const std::string &o) {
             // Parsing the answer gives the text as a client sees it. The backslashes made by
             // escape_text must come back unchanged, so the answer may not escape them again.
             return Json::parse(answer_line(Reply{true, "unknown \"" + escape_text(o) + "\"\n"}))
                 .at("output")
                 .get<std::string>();
         },
         "unknown \"" + kForgerShown + "\"\n"},
    };
    for (const Path &p : paths) EXPECT_EQ(p.shown(kForger), p.expected) << p.what;
}

TEST(LiveRender, NamesSortByTheValueOfTheirNumbers) {
    // Plain string order would put u32_10 before u32_2. Here digit runs compare as numbers, the
    // first run deciding first, so u64_4 comes after u32_22.
    std::vector<std::string> names{"u32_10", "u32_2",     "serial_17", "u32_1",
                                   "u64_4",  "serial_11", "u32_22"};
    std::sort(names.begin(), names.end(), [](auto &a, auto &b) { return natural_less(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"serial_11", "serial_17", "u32_1", "u32_2", "u32_10",
                                               "u32_22", "u64_4"}));
    // std::sort needs a strict order, in which no name is less than itself.
    EXPECT_FALSE(natural_less("u32_2", "u32_2"));
    EXPECT_TRUE(natural_less("a", "ab"));
}

sdp_info hostile_peer() {
    sdp_info p{};
    // The 9 bytes leave out the literal's own terminator; the zeros from p{} end the string
    // instead.
    std::memcpy(p.serial_17, "caf\xe9\x1b[2J!", 9);
    std::memset(p.serial_14, 0xff, SDP_SERIAL_LEN);  // no terminator at all
    p.u32_2 = 2;
    p.u32_10 = 10;
    p.timestamp.tv_sec = 1800000000;
    p.timestamp.tv_usec = 42;
    return p;
}

// The text form as a text answer shows it: escaped once.
TEST(LiveRender, PeerRecordTextIsEscapedAndInNaturalOrder) {
    const std::string t = peer_record_text(hostile_peer());
    EXPECT_NE(t.find("  serial_17    caf\\xe9\\x1b[2J!\n"), std::string::npos) << t;
    // With no terminator, the text must stop at the field's size: each of the SDP_SERIAL_LEN bytes
    // shows as \xff, and nothing of the next field follows.
    EXPECT_NE(t.find("  serial_14    " +
                     [] {
                         std::string s;
                         for (int i = 0; i < SDP_SERIAL_LEN; ++i) s += "\\xff";
                         return s;
                     }() +
                     "\n"),
              std::string::npos);
    // The spaces around each name pin it to the start of a line and to its full length, so the
    // search for u32_2 cannot hit u32_22.
    EXPECT_LT(t.find("  u32_2 "), t.find("  u32_10 "));
    EXPECT_LT(t.find("  serial_17 "), t.find("  timestamp "));
    EXPECT_LT(t.find("  timestamp "), t.find("  tx_interval "));
    EXPECT_NE(t.find("  timestamp    1800000000 s 42 us\n"), std::string::npos);
    EXPECT_EQ(t.find('{'), std::string::npos);  // no JSON inside the text
    EXPECT_EQ(t.find('\x1b'), std::string::npos);
}

TEST(LiveRender, PeerRecordJsonNeverFailsAndGivesTheRawBytes) {
    // ordered_json keeps the order of insertion, while plain json sorts its keys as strings and
    // would put u32_10 before u32_2.
    const nlohmann::ordered_json j = peer_record_json(hostile_peer());
    const std::string dumped = j.dump();  // throws on invalid UTF-8
    EXPECT_EQ(j["serial_17"], "caf\\xe9\\x1b[2J!");
    // The escaped text is for reading; the hex form carries the bytes themselves, two digits each,
    // so 9 bytes give 18 digits.
    EXPECT_EQ(j["hex"]["serial_17"], "636166e91b5b324a21");
    EXPECT_EQ(j["hex"]["serial_14"].get<std::string>(), std::string(2 * SDP_SERIAL_LEN, 'f'));
    EXPECT_EQ(j["timestamp"]["usec"], 42);
    EXPECT_LT(dumped.find("\"u32_2\""), dumped.find("\"u32_10\""));
}

TEST(LiveControl, RequestLinesAndAnswers) {
    std::vector<std::string> seen;
    // Records the words it was called with and answers with raw bytes, so the test sees both what
    // reaches a command and how its output is escaped on the way back.
    auto command = [&](const std::vector<std::string> &w) {
        seen = w;
        return Reply{true, "peer caf\xe9\x1b[0m\n"};
    };
    Json a = Json::parse(handle_control_request(R"({"args":["show","peer","l0"]})", command));
    EXPECT_EQ(seen, (std::vector<std::string>{"show", "peer", "l0"}));
    EXPECT_EQ(a["ok"], true);
    EXPECT_EQ(a["output"], "peer caf\\xe9\\x1b[0m\n");

    // Each of these must still get an answer that parses, even the empty line. The last is an
    // ordinary literal because a raw string would not turn \xe9 into the invalid byte.
    for (const char *bad : {"", "[]", "{}", R"({"args":"show"})", R"({"args":["show",1]})",
                            "{\"args\":[\"\xe9\"]}"}) {
        Json r = Json::parse(handle_control_request(bad, command));
        EXPECT_EQ(r["ok"], false) << bad;
        EXPECT_EQ(r["output"], R"(malformed request: expected {"args": ["word", ...]})") << bad;
    }
    EXPECT_EQ(Json::parse(
                  handle_control_request(std::string(5000, ' ') + R"({"args":[]})", command))["ok"],
              false);

    // An exception from the command has to be caught inside the handler and turned into a failed
    // reply; it may not reach the caller.
    Json thrown = Json::parse(handle_control_request(
        R"({"args":["x"]})",
        [](const std::vector<std::string> &) -> Reply { throw std::runtime_error("boom"); }));
    EXPECT_EQ(thrown["ok"], false);
    EXPECT_EQ(thrown["output"], "internal error: boom");

    // A JSON output goes as it is, even one a broken renderer would make.
    Json raw = Json::parse(answer_line(Reply{true, "{\"x\": 1}", true}));
    EXPECT_EQ(raw["output"], "{\"x\": 1}");
    // By default the library's dump throws on invalid UTF-8, so an answer holding such bytes needs
    // handling of its own to remain one parseable line.
    EXPECT_NO_THROW(Json::parse(answer_line(Reply{true, "\xff\xfe", true})));
}

// A reader that stops reading costs lines, never a blocked writer.
TEST(LiveOutput, BlockedReaderDropsAndCountsLinesThenSaysHowMany) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_GT(fcntl(p[0], F_SETPIPE_SZ, 4096), 0);
    {
        Output out(p[1], 2048);
        const std::string line = std::string(99, 'x') + "\n";
        for (int k = 0; k < 200; ++k) out.write(line);  // 20 kB into 4 kB of pipe and 2 kB of queue
        // Of 200 lines of 100 bytes, about 40 fit in the pipe and 20 in the queue, which leaves
        // some 140 dropped.
        EXPECT_GT(out.dropped(), 100u);
        EXPECT_LE(out.waiting(), 2048u);
        const uint64_t dropped = out.dropped();

        std::string got;
        char buf[65536];
        // The write end stays open, so a blocking read would hang on the empty pipe; without
        // blocking it fails and ends the inner loop.
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        // Each round empties the pipe and then writes, which gives the output a chance to pass on
        // its queue and the report. What the last write sends is not read, so the lines looked for
        // must come from earlier rounds.
        for (int round = 0; round < 4; ++round) {
            ssize_t n;
            while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
            out.write("after\x1b\n");
        }
        EXPECT_NE(got.find("output: " + std::to_string(dropped) +
                           " line(s) dropped while the reader did not keep up\n"),
                  std::string::npos);
        EXPECT_NE(got.find("after\\x1b\n"), std::string::npos);
        EXPECT_EQ(got.find('\x1b'), std::string::npos);
    }
    close(p[0]);
    close(p[1]);
}

// A disk that fills: what is queued waits, the line cut by the full disk
// is finished once there is space, later lines are dropped whole and
// counted, and writing resumes at the retry.
ssize_t disk_room = 0;
std::string disk;
// Behaves like write on a filling disk: it takes what fits and returns a short count, and only the
// next call fails with ENOSPC. The descriptor is ignored and the bytes land in disk.
ssize_t small_disk(int, const void *buf, size_t n) {
    if (disk_room == 0) {
        errno = ENOSPC;
        return -1;
    }
    const size_t k = std::min(n, size_t(disk_room));
    disk.append(static_cast<const char *>(buf), k);
    disk_room -= ssize_t(k);
    return ssize_t(k);
}

TEST(LiveOutput, AFullDiskCostsWholeLinesCountedAndWritingResumes) {
    char name[] = "/tmp/varize-output-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The file stays usable through fd and disappears once that is closed, even if the test stops
    // early.
    unlink(name);
    // Both variables are globals, so they are set afresh before the output first writes.
    disk.clear();
    disk_room = 25;
    {
        Output out(fd, 64, small_disk);
        out.write("first line of twenty\n");  // 21 bytes: fits
        out.write("second line is cut\n");    // 4 bytes fit, then the disk is full
        EXPECT_TRUE(out.stalled());
        // Ten lines of 16 bytes make 160, more than the 64 the queue may hold, so some must be
        // lost. The test reads the number instead of assuming it.
        for (int k = 0; k < 10; ++k) out.write("lost while full\n");
        EXPECT_GT(out.dropped(), 0u);
        const uint64_t lost = out.dropped();
        out.retry();
        EXPECT_TRUE(out.stalled());  // still no room: nothing more is written
        EXPECT_EQ(disk, "first line of twenty\nseco");
        disk_room = 100000;
        out.retry();
        EXPECT_FALSE(out.stalled());
        out.write("after\n");
        const std::string told =
            "output: " + std::to_string(lost) + " line(s) dropped while the output had no space\n";
        // The rest of the cut line must follow its first four bytes directly, with no report in
        // between and no second "seco".
        EXPECT_NE(disk.find("first line of twenty\nsecond line is cut\n"), std::string::npos)
            << disk;
        EXPECT_NE(disk.find(told), std::string::npos) << disk;
        EXPECT_EQ(disk.substr(disk.size() - 6), "after\n");
        size_t lines = 0;
        for (char c : disk) lines += c == '\n';
        // The sum is the first two lines, the ten written while full, the report and "after", 14
        // in all. If 7 were lost, the disk would hold the other 7.
        EXPECT_EQ(lines + lost, 2u + 10u + 1u + 1u);  // every line written or counted
    }
    close(fd);
}

// At a stop, a reader that takes nothing costs the waiting lines, counted
// in one line to stderr; close never waits beyond its bound.
TEST(LiveOutput, CloseDropsWhatTheReaderDidNotTakeAndSaysSoOnStderr) {
    int p[2], e[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(pipe(e), 0);
    ASSERT_GT(fcntl(p[0], F_SETPIPE_SZ, 4096), 0);
    // The old stderr is kept so that it can be put back before the checks; in between, descriptor
    // 2 leads into the pipe e.
    const int saved = dup(2);
    ASSERT_EQ(dup2(e[1], 2), 2);
    uint64_t dropped = 0;
    {
        // A queue of 1 MiB takes all 10 kB, so no write drops anything and the whole loss comes
        // from close.
        Output out(p[1], 1 << 20);
        const std::string line = std::string(99, 'y') + "\n";
        for (int k = 0; k < 100; ++k) out.write(line);  // 10 kB: about 4 kB fit in the pipe
        EXPECT_EQ(out.dropped(), 0u);
        // A bound of 0 gives the reader no time at all; whatever is still queued is dropped and
        // counted here.
        out.close(0);
        dropped = out.dropped();
    }
    dup2(saved, 2);
    close(saved);
    char buf[4096];
    ssize_t n = read(e[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    // About 40 of the 100 lines fit in the pipe, so some 60 are dropped; the wide bounds avoid
    // relying on the exact fit.
    EXPECT_GT(dropped, 50u);
    EXPECT_LT(dropped, 100u);
    EXPECT_EQ(std::string(buf, size_t(n)),
              "varize run: output: " + std::to_string(dropped) + " line(s) dropped at the stop\n");
    for (int fd : {p[0], p[1], e[0], e[1]}) close(fd);
}

TEST(LiveOutput, LinesInPiecesAreQueuedWhole) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        Output out(p[1]);
        // A piece without a newline is held until the rest of its line comes, so these two writes
        // make one line. The third piece gets no ending, and close supplies the newline so that it
        // goes out as a line too.
        out.write("Err: ");
        out.write("sdp_rx: bad\n");
        out.write("tail without end");
        out.close();
    }
    char buf[256];
    ssize_t n = read(p[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "Err: sdp_rx: bad\ntail without end\n");
    close(p[0]);
    close(p[1]);
}

}  // namespace
