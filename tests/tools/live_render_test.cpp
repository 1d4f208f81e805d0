// What the live host shows of bytes it did not choose (render.h), its
// control protocol (control.h) and its output queue (output.h), without a
// running host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// Checks how bytes from outside are turned into displayable text, first in the escaping functions
// alone and then in the layers that use them. hostile_peer() builds a record with bad bytes, which
// is rendered both as text and as JSON; control requests are answered through a command callback
// given by the test; output lines pass through a real pipe. The same escaped spelling, such as
// \x1b for the escape byte, is expected at each of these places. The output tests depend on the
// order of filling, draining and closing the pipe.
struct Escape {
    const char *what;
    std::string in, text;
};

TEST(LiveRender, EscapedFormKeepsPrintableUtf8AndNamesEveryOtherByte) {
    // A backslash is doubled so that the typed characters \xe9 (shown as \\xe9) differ from the
    // byte 0xe9 (shown as \xe9). Some literals are split because a hex escape takes in every hex
    // digit that follows, so \x9b directly before 31m would be read as one longer number. The NUL
    // entry passes its length, since the constructor would otherwise stop at the NUL.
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
        // Without the cast, bytes such as 0xc3 would be negative where char is signed and would
        // count as control characters.
        for (char ch : out) EXPECT_FALSE(uint8_t(ch) < 0x20 || ch == 0x7f) << c.what;
    }
    // Unlike escape_text, which turns a newline into \x0a, this form keeps line ends and escapes
    // the rest.
    EXPECT_EQ(escape_lines("one\x1b\ntwo\n"), "one\\x1b\ntwo\n");
    EXPECT_EQ(hex_bytes("caf\xe9"), "636166e9");
}

TEST(LiveRender, NamesSortByTheValueOfTheirNumbers) {
    std::vector<std::string> names{"u32_10", "u32_2",     "serial_17", "u32_1",
                                   "u64_4",  "serial_11", "u32_22"};
    // Runs of digits compare as numbers: u32_2 comes before u32_10 because 2 < 10, although '1'
    // sorts before '2' as a character.
    std::sort(names.begin(), names.end(), [](auto &a, auto &b) { return natural_less(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"serial_11", "serial_17", "u32_1", "u32_2", "u32_10",
                                               "u32_22", "u64_4"}));
    // std::sort requires that no element is less than itself.
    EXPECT_FALSE(natural_less("u32_2", "u32_2"));
    EXPECT_TRUE(natural_less("a", "ab"));
}

sdp_info hostile_peer() {
    // Zeroing comes first: the nine bytes copied next bring no terminator of their own, so the
    // zeros behind them end the text.
    sdp_info p{};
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
    const std::string t = escape_lines(peer_record_text(hostile_peer()));
    EXPECT_NE(t.find("  serial_17    caf\\xe9\\x1b[2J!\n"), std::string::npos) << t;
    // One \xff for each byte of the field and then the line end shows that reading stops at
    // SDP_SERIAL_LEN when no terminator is found.
    EXPECT_NE(t.find("  serial_14    " +
                     [] {
                         std::string s;
                         for (int i = 0; i < SDP_SERIAL_LEN; ++i) s += "\\xff";
                         return s;
                     }() +
                     "\n"),
              std::string::npos);
    // The blank after the name keeps the search for u32_2 from matching a longer name such as
    // u32_22.
    EXPECT_LT(t.find("  u32_2 "), t.find("  u32_10 "));
    EXPECT_LT(t.find("  serial_17 "), t.find("  timestamp "));
    EXPECT_LT(t.find("  timestamp "), t.find("  tx_interval "));
    EXPECT_NE(t.find("  timestamp    1800000000 s 42 us\n"), std::string::npos);
    EXPECT_EQ(t.find('{'), std::string::npos);  // no JSON inside the text
    EXPECT_EQ(t.find('\x1b'), std::string::npos);
}

TEST(LiveRender, PeerRecordJsonNeverFailsAndGivesTheRawBytes) {
    // The ordered type keeps insertion order; plain nlohmann::json would sort the keys as strings
    // and put u32_10 before u32_2.
    const nlohmann::ordered_json j = peer_record_json(hostile_peer());
    const std::string dumped = j.dump();  // throws on invalid UTF-8
    EXPECT_EQ(j["serial_17"], "caf\\xe9\\x1b[2J!");
    // Two digits for each of the nine bytes before the terminator, taken from the raw value and
    // not from its escaped form.
    EXPECT_EQ(j["hex"]["serial_17"], "636166e91b5b324a21");
    EXPECT_EQ(j["hex"]["serial_14"].get<std::string>(), std::string(2 * SDP_SERIAL_LEN, 'f'));
    EXPECT_EQ(j["timestamp"]["usec"], 42);
    EXPECT_LT(dumped.find("\"u32_2\""), dumped.find("\"u32_10\""));
}

TEST(LiveControl, RequestLinesAndAnswers) {
    std::vector<std::string> seen;
    auto command = [&](const std::vector<std::string> &w) {
        seen = w;
        return Reply{true, "peer caf\xe9\x1b[0m\n"};
    };
    Json a = Json::parse(handle_control_request(R"({"args":["show","peer","l0"]})", command));
    EXPECT_EQ(seen, (std::vector<std::string>{"show", "peer", "l0"}));
    EXPECT_EQ(a["ok"], true);
    EXPECT_EQ(a["output"], "peer caf\\xe9\\x1b[0m\n");

    // In turn: no JSON, an array, no args, args that is no list, a word that is no string, and a
    // word that is not UTF-8.
    for (const char *bad : {"", "[]", "{}", R"({"args":"show"})", R"({"args":["show",1]})",
                            "{\"args\":[\"\xe9\"]}"}) {
        Json r = Json::parse(handle_control_request(bad, command));
        EXPECT_EQ(r["ok"], false) << bad;
        EXPECT_EQ(r["output"], R"(malformed request: expected {"args": ["word", ...]})") << bad;
    }
    EXPECT_EQ(Json::parse(
                  handle_control_request(std::string(5000, ' ') + R"({"args":[]})", command))["ok"],
              false);

    // An exception from the command must come back as an answer. The return type is spelled out
    // because a body that only throws would be deduced as void.
    Json thrown = Json::parse(handle_control_request(
        R"({"args":["x"]})",
        [](const std::vector<std::string> &) -> Reply { throw std::runtime_error("boom"); }));
    EXPECT_EQ(thrown["ok"], false);
    EXPECT_EQ(thrown["output"], "internal error: boom");

    // A JSON output goes as it is, even one a broken renderer would make.
    Json raw = Json::parse(answer_line(Reply{true, "{\"x\": 1}", true}));
    EXPECT_EQ(raw["output"], "{\"x\": 1}");
    // The third field marks the output as JSON, which skips the escaping; even with bytes that are
    // not UTF-8 the answer line must still parse.
    EXPECT_NO_THROW(Json::parse(answer_line(Reply{true, "\xff\xfe", true})));
}

// A reader that stops reading costs lines, never a blocked writer.
TEST(LiveOutput, BlockedReaderDropsAndCountsLinesThenSaysHowMany) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The kernel rounds the size up to whole pages and returns the capacity it set.
    ASSERT_GT(fcntl(p[0], F_SETPIPE_SZ, 4096), 0);
    {
        Output out(p[1], 2048);
        const std::string line = std::string(99, 'x') + "\n";
        // Nothing reads until this loop is over, so a write that blocked would hang the test here.
        for (int k = 0; k < 200; ++k) out.write(line);  // 20 kB into 4 kB of pipe and 2 kB of queue
        // With 100 bytes a line, 4096 bytes of pipe take about 40 lines and the queue 20, so about
        // 140 of the 200 are dropped; the bound leaves slack.
        EXPECT_GT(out.dropped(), 100u);
        EXPECT_LE(out.waiting(), 2048u);
        const uint64_t dropped = out.dropped();

        std::string got;
        char buf[65536];
        // The write end stays open, so a blocking read on the drained pipe would wait forever
        // instead of ending the inner loop.
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        // Draining makes room in the pipe for what is still queued, so several rounds are needed;
        // what the last round writes is not read back.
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
    // The inner block has already destroyed the Output, so its destructor ran while the descriptor
    // was still open.
    close(p[0]);
    close(p[1]);
}

TEST(LiveOutput, LinesInPiecesAreQueuedWhole) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        Output out(p[1]);
        out.write("Err: ");
        out.write("sdp_rx: bad\n");
        out.write("tail without end");
        // Ends the unfinished last line, which is why the expected text has a newline that was
        // never written.
        out.close();
    }
    char buf[256];
    // One read is enough, as all 34 bytes are in the pipe by now; a second would block while p[1]
    // is open.
    ssize_t n = read(p[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "Err: sdp_rx: bad\ntail without end\n");
    close(p[0]);
    close(p[1]);
}

}  // namespace
