// The live host's configuration parser, fed hostile and broken files: each
// is refused with one line that names the JSON path and quotes at most a
// short prefix of the bad value.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config.h"

namespace {

using varize::live::load_config;
using varize::live::parse_config;
using varize::live::ParseResult;

// Gives configuration texts, and at the end files, to the parser and compares what it built, or
// its exact error. config() puts top-level keys before a fixed UDP entry, range() writes an entry
// with a count, and parse() runs a text through parse_config with this lookup, which answers 0 for
// every device name and so depends on no real device. Refused inputs sit in tables with one
// expected message per row, so a reworded message must be changed here too. Later tests cover
// ranges of links, the comparison of two configurations at a reload, and the checks on the file
// itself.
uint32_t no_devices(const std::string &) { return 0; }

// A complete, acceptable entry, so that a refusal in a test comes from the keys under test and not
// from a missing interface.
const std::string kInterface =
    R"({"name":"l0","transport":"udp","ifindex":1,"local":"127.0.0.1:1","peer":"127.0.0.1:2"})";

// A configuration with one UDP interface and the given top-level keys.
std::string config(const std::string &keys) {
    // The keys come without a trailing comma. It is added here only when there are keys, because
    // JSON does not allow a comma with nothing before it.
    return "{" + keys + (keys.empty() ? "" : ",") + R"("interfaces":[)" + kInterface + "]}";
}

std::string repeat(const std::string &piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// The name cfg.json becomes the prefix of an error, which is why the checks below put it in front
// of the expected message.
ParseResult parse(const std::string &text) { return parse_config(text, "cfg.json", no_devices); }

TEST(LiveConfig, PlainConfigurationIsUsed) {
    // Both numbers are given as text, one hexadecimal and one decimal, and both mean 16.
    ParseResult r = parse(config(R"("module_no":"0x10","debug":{"ring_entries":"16"})"));
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->module_no, 16u);
    EXPECT_EQ(r.config->ring_entries, 16u);
    ASSERT_EQ(r.config->interfaces.size(), 1u);
    EXPECT_EQ(r.config->interfaces[0].name, "l0");
}

// Off by default: every interval the library takes is taken.
TEST(LiveConfig, AcceptedPeerIntervalsAreOffUnlessBothBoundsAreGiven) {
    // Another key of the same section is set here, which must not switch the bounds on; two zeros
    // stand for off.
    ParseResult off = parse(config(R"("sdp":{"interval_ms":1000})"));
    ASSERT_TRUE(off.config) << off.error;
    EXPECT_EQ(off.config->peer_interval_min, 0u);
    EXPECT_EQ(off.config->peer_interval_max, 0u);
    // The bounds may be written differently: min is a plain number, and max is the text 0x2710,
    // which is 10000.
    ParseResult on = parse(config(R"("sdp":{"peer_interval_ms":{"min":1000,"max":"0x2710"}})"));
    ASSERT_TRUE(on.config) << on.error;
    EXPECT_EQ(on.config->peer_interval_min, 1000u);
    EXPECT_EQ(on.config->peer_interval_max, 10000u);
}

struct Hostile {
    // Becomes part of the test's name, so it must stay unique in the table even after blanks and
    // signs have turned into underscores.
    const char *what;
    std::string text;
    std::string message;  // after "cfg.json: "
};

// GoogleTest finds this overload through the argument's type and prints the short name. Without it
// a failure would dump the raw bytes of the struct.
void PrintTo(const Hostile &h, std::ostream *os) { *os << h.what; }

// Each row of the table runs as a test of its own, so one that fails does not stop the others.
class HostileConfig : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileConfig, IsRefusedWithItsPathAndAShortQuote) {
    const Hostile &h = GetParam();
    ParseResult r = parse(h.text);
    EXPECT_FALSE(r.config);
    EXPECT_EQ(r.error, "cfg.json: " + h.message);
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
    // The bound holds although some inputs run to thousands of characters, because a quoted value
    // is cut after 40. A long text keeps its opening quote mark and 39 letters; the object
    // {"k":"xxx... spends 6 characters before the letters and so keeps 34.
    EXPECT_LT(r.error.size(), 300u);
    // A refusal is for the file as a whole, so no entry is listed as skipped beside it.
    EXPECT_TRUE(r.skipped.empty());
}

// Shared by the rows where a text fails to read as a number; the quoted value follows it. Other
// kinds of value have their own wording: a fraction or an object "must be a number, not", and a
// plain -1 "must not be negative".
const std::string kNumber = "must be a number (decimal or 0x hexadecimal), not ";

// In the nesting rows the top object is level 1 and the value of "local" level 2, so each [0] in
// the path adds one: 31 of them reach level 33, the first beyond 32. Columns count from 1: in the
// long broken text {"name": " takes 10 characters and the letters 5000, which puts the control
// character at 5011. The row with the grammar's own words in its text checks that the cut goes by
// the real end of the token, not by the first "; expected" in the message.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileConfig,
    ::testing::Values(
        Hostile{"nested 100000 deep",
                config(R"("local":)" + repeat("[", 100000) + repeat("]", 100000)),
                "local" + repeat("[0]", 31) + ": nesting deeper than 32 levels"},
        Hostile{"nested objects",
                config(R"("debug":)" + repeat(R"({"a":)", 40) + "1" + repeat("}", 40)),
                R"("debug")" + repeat(R"(."a")", 31) + ": nesting deeper than 32 levels"},
        Hostile{"key twice", R"({"name":"a","name":"b","interfaces":[]})",
                R"(the key "name" appears twice)"},
        Hostile{"key twice inside", config(R"("sdp":{"multiplier":2,"multiplier":3})"),
                R"("sdp": the key "multiplier" appears twice)"},
        Hostile{"NUL in a name", config(R"("name":"a\u0000b")"),
                R"("name": a text holds a NUL character)"},
        Hostile{"NUL in an interface", R"({"interfaces":[{"name":"l\u0000"}]})",
                R"(interfaces[0]."name": a text holds a NUL character)"},
        Hostile{"plus sign", config(R"("module_no":"+5")"),
                R"("module_no": )" + kNumber + R"("+5")"},
        Hostile{"blank and minus", config(R"("module_no":" -1")"),
                R"("module_no": )" + kNumber + R"(" -1")"},
        Hostile{"minus in a text", config(R"("module_no":"-1")"),
                R"("module_no": )" + kNumber + R"("-1")"},
        Hostile{"trailing blank", config(R"("module_no":"5 ")"),
                R"("module_no": )" + kNumber + R"("5 ")"},
        Hostile{"leading zero", config(R"("module_no":"010")"),
                R"("module_no": )" + kNumber + R"("010")"},
        Hostile{"beyond 64 bits", config(R"("local":{"u64_4":"18446744073709551616"})"),
                R"("local"."u64_4": )" + kNumber + R"("18446744073709551616")"},
        Hostile{"negative number", config(R"("module_no":-1)"),
                R"("module_no": must not be negative, not -1)"},
        Hostile{"fraction", config(R"("module_no":1.5)"),
                R"("module_no": must be a number, not 1.5)"},
        Hostile{"long value", config(R"("module_no":")" + std::string(5000, 'x') + "\""),
                R"("module_no": )" + kNumber + "\"" + std::string(39, 'x') + "..."},
        Hostile{"long object", config(R"("module_no":{"k":")" + std::string(5000, 'x') + "\"}"),
                R"("module_no": must be a number, not {"k":")" + std::string(34, 'x') + "..."},
        Hostile{
            "escape in a key", config(R"("\u001b[2J":1)"),
            R"(unknown key "\u001b[2J" (known: name, control_socket, card, module_no, sdp, local, )"
            R"(debug, interfaces, metrics, user, group))"},
        Hostile{"escape in a name", config(R"("name":"a\u001b[2Jb")"),
                R"("name": must be one word without /)"},
        Hostile{"escape in an interface name",
                R"({"interfaces":[{"name":"l\u001b","transport":"udp"}]})",
                R"(interfaces[0]."name": must be one word)"},
        Hostile{
            "long control socket",
            config(R"("control_socket":"/tmp/)" + std::string(200, 's') + "\""),
            R"("control_socket": the control socket path is 205 bytes long; a socket path holds )"
            "at most 107"},
        Hostile{
            "bytes not UTF-8 in a key", "{\"transp\xe9\x1b[2J\": 1}",
            "not valid JSON: parse error at line 1, column 10: syntax error while parsing object "
            "key - invalid string: ill-formed UTF-8 byte; last read: '\"transp\\xe9<U+001B>'; "
            "expected string literal"},
        Hostile{
            "long broken text", "{\"name\": \"" + std::string(5000, 'x') + "\x01\"}",
            "not valid JSON: parse error at line 1, column 5011: syntax error while parsing value "
            "- invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last "
            "read: '\"" +
                std::string(39, 'x') + "...'"},
        Hostile{"the grammar's words inside a broken text",
                "{\"name\": \"a'; expected" + std::string(3000, 'A') + "\xff\"}",
                "not valid JSON: parse error at line 1, column 3023: syntax error while parsing "
                "value - invalid string: ill-formed UTF-8 byte; last read: '\"a'; expected" +
                    std::string(27, 'A') + "...'"},
        Hostile{"peer intervals without a bound",
                config(R"("sdp":{"peer_interval_ms":{"min":1000}})"),
                R"("sdp"."peer_interval_ms": needs both "min" and "max")"},
        Hostile{"peer intervals upside down",
                config(R"("sdp":{"peer_interval_ms":{"min":5000,"max":1000}})"),
                R"("sdp"."peer_interval_ms": "min" is above "max")"},
        Hostile{"a peer interval beyond the library's",
                config(R"("sdp":{"peer_interval_ms":{"min":1000,"max":200001}})"),
                R"("sdp"."peer_interval_ms"."max": must be 1000 to 200000, not 200001)"},
        Hostile{"hidden characters in a quoted key", config("\"k\x7f\xc2\x9b\xe2\x80\xae\": 1"),
                R"(unknown key "k\u007f\u009b\u202e" (known: name, control_socket, card, )"
                R"(module_no, sdp, local, debug, interfaces, metrics, user, group))"},
        Hostile{"letters beyond ASCII in a quoted key",
                config("\"\xc6\x85\xc3\xa9\xe2\x80\x94\": 1"),
                "unknown key \"\xc6\x85\xc3\xa9\xe2\x80\x94\" (known: name, control_socket, card, "
                "module_no, sdp, local, debug, interfaces, metrics, user, group)"},
        Hostile{"escape in a key before a list", R"({"a\u001bb":[{"x":1,"x":2}]})",
                R"("a\u001bb"[0]: the key "x" appears twice)"},
        Hostile{"syntax", "{\"interfaces\": [",
                "not valid JSON: parse error at line 1, column 17: "
                "syntax error while parsing value - unexpected end of "
                "input; expected '[', '{', or a literal"}),
    [](const ::testing::TestParamInfo<Hostile> &info) {
        std::string name;
        // GoogleTest takes only letters, digits and underscores in these names, so "key twice"
        // becomes key_twice. The cast is needed because isalnum is undefined for a negative char.
        for (const char *p = info.param.what; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
        return name;
    });

// count and ifindex go in without quote marks, so a caller that wants a text brings its own, as
// with "\"0xfffffffe\"". The two addresses get theirs here.
std::string range(const std::string &count, const std::string &ifindex = "1",
                  const std::string &local = "127.0.0.1:47100",
                  const std::string &peer = "127.0.0.1:50000") {
    return R"({"interfaces":[{"name":"l","transport":"udp","count":)" + count + R"(,"ifindex":)" +
           ifindex + R"(,"local":")" + local + R"(","peer":")" + peer + "\"}]}";
}

uint16_t port_of(const sockaddr_storage &a) {
    // The family decides which struct the port is read from, and anything but AF_INET6 is taken as
    // IPv4. The stored port is in network byte order, hence ntohs.
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(a).sin6_port
                                         : reinterpret_cast<const sockaddr_in &>(a).sin_port);
}

// One entry with a count stands for that many links, numbered from its own
// values; 10,000 links fit in a few lines.
TEST(LiveConfig, ARangeOfLinksCountsUpFromItsEntry) {
    ParseResult r = parse(
        R"({"interfaces":[{"name":"l","transport":"udp","count":10000,"ifindex":"0x1000",)"
        R"("local":"127.0.0.1:40000","peer":"127.0.0.1:50000"},)"
        R"({"name":"x","transport":"udp","ifindex":1,"local":"127.0.0.1:1","peer":"127.0.0.1:2"}]})");
    ASSERT_TRUE(r.config) << r.error;
    const auto &ifs = r.config->interfaces;
    // 10000 links from the first entry and one from the second, which follows them at index 10000.
    ASSERT_EQ(ifs.size(), 10001u);
    struct Want {
        size_t at;
        const char *name;
        uint32_t ifindex;
        uint16_t local, peer;
    };
    // Link i adds i to the entry's ifindex and to both ports, and its number to the name. For the
    // last one, 9999, that gives l9999, 4096 + 9999 = 14095, 40000 + 9999 = 49999 and 50000 + 9999
    // = 59999. An entry without a count keeps its name bare, as x does.
    for (const Want &w :
         {Want{0, "l0", 0x1000, 40000, 50000}, Want{1, "l1", 0x1001, 40001, 50001},
          Want{9999, "l9999", 0x1000 + 9999, 49999, 59999}, Want{10000, "x", 1, 1, 2}}) {
        EXPECT_EQ(ifs[w.at].name, w.name);
        EXPECT_EQ(ifs[w.at].ifindex, w.ifindex) << w.name;
        EXPECT_EQ(port_of(ifs[w.at].local), w.local) << w.name;
        EXPECT_EQ(port_of(ifs[w.at].peer), w.peer) << w.name;
    }
    // IPv6 addresses count up in the same way: of two links the second gets ifindex 7 + 1 and
    // ports 100 + 1 and 200 + 1.
    ParseResult v6 = parse(range("2", "7", "[::1]:100", "[::1]:200"));
    ASSERT_TRUE(v6.config) << v6.error;
    EXPECT_EQ(port_of(v6.config->interfaces[1].local), 101u);
    EXPECT_EQ(port_of(v6.config->interfaces[1].peer), 201u);
    EXPECT_EQ(v6.config->interfaces[1].ifindex, 8u);
}

TEST(LiveConfig, ARangeThatDoesNotFitIsRefused) {
    // An error about where a range ends also carries the entry's name; a count that is itself out
    // of bounds is reported by its path alone.
    const std::string at = R"(interfaces[0] ("l")."count": )";
    struct Case {
        std::string text, message;
    };
    // A range is judged by its last link, start + count - 1: 0xfffffffe + 2 no longer fits 32
    // bits, and port 65534 + 2 is 65536. Names are compared after the range is spread out, so l
    // with a count of 2 makes l0 and l1 and collides with a later l1. The limit of 16384 also
    // holds for the whole file, which 10000 + 7000 exceeds. An ethernet entry does not know the
    // key at all.
    for (const Case &c : {
             Case{range("0"), R"(interfaces[0]."count": must be 1 to 16384, not 0)"},
             Case{range("16385"), R"(interfaces[0]."count": must be 1 to 16384, not 16385)"},
             Case{range("3", "\"0xfffffffe\""), at + "takes the ifindex beyond 0xffffffff"},
             Case{range("3", "1", "127.0.0.1:65534"), at + "takes a port beyond 65535"},
             Case{range("3", "1", "127.0.0.1:1", "127.0.0.1:65534"),
                  at + "takes a port beyond 65535"},
             Case{R"({"interfaces":[{"name":"l","transport":"udp","count":2,"ifindex":1,)"
                  R"("local":"127.0.0.1:1","peer":"127.0.0.1:9"},{"name":"l1","transport":"udp",)"
                  R"("ifindex":9,"local":"127.0.0.1:3","peer":"127.0.0.1:4"}]})",
                  R"(interfaces[1]: the name "l1" is used twice)"},
             Case{R"({"interfaces":[{"name":"l","transport":"udp","count":10000,"ifindex":1,)"
                  R"("local":"127.0.0.1:1","peer":"127.0.0.1:9"},{"name":"m","transport":"udp",)"
                  R"("count":7000,"ifindex":50000,"local":"127.0.0.1:1","peer":"127.0.0.1:9"}]})",
                  R"(interfaces[1] ("m")."count": takes the interfaces beyond 16384)"},
             Case{R"({"interfaces":[{"name":"e","transport":"ethernet","count":2}]})",
                  R"(interfaces[0] ("e"): unknown key "count" (known: name, transport, device, )"
                  R"(ethertype, destination, rx_limit, srp))"},
         }) {
        ParseResult r = parse(c.text);
        EXPECT_FALSE(r.config) << c.text;
        EXPECT_EQ(r.error, "cfg.json: " + c.message);
    }
}

// A reload keeps a link only when every key of it is alike, and refuses a
// file that changes what a running host cannot take.
TEST(LiveConfig, ReloadTellsAChangedLinkAndAFixedKey) {
    const std::string base = R"("name":"l","transport":"udp","ifindex":1,"local":"127.0.0.1:1",)"
                             R"("peer":"127.0.0.1:2")";
    // Builds a configuration with one link. extra goes inside the entry and must begin with a
    // comma; top goes before the interfaces and must end with one.
    auto one = [&](const std::string &extra, const std::string &top = "") {
        ParseResult r = parse("{" + top + R"("interfaces":[{)" + base + extra + "}]}");
        EXPECT_TRUE(r.config) << r.error;
        // A text that fails to parse is recorded as a failure and gives a default Config. The size
        // checks in the test stop it before it indexes into such a result.
        return r.config ? *r.config : varize::live::Config{};
    };
    const varize::live::Config running = one("");
    ASSERT_EQ(running.interfaces.size(), 1u);
    // The two sides were parsed separately from the same text, so they must be equal by content.
    EXPECT_TRUE(varize::live::same_interface(running.interfaces[0], one("").interfaces[0]));
    // Each text adds a single key to the entry, so a comparison that overlooks that key fails on
    // its own row.
    for (const char *extra : {R"(,"rx_limit":{"packets_per_s":5})", R"(,"srp":{"role":"answerer"})",
                              R"(,"srp":{"role":"requester","request":{"data":"x"}})"}) {
        const varize::live::Config next = one(extra);
        ASSERT_EQ(next.interfaces.size(), 1u);
        EXPECT_FALSE(varize::live::same_interface(running.interfaces[0], next.interfaces[0]))
            << extra;
    }
    // Peer and ifindex are changed in a copy of the struct. The borrowed local address differs
    // from the old peer only in its port, 1 instead of 2.
    varize::live::InterfaceConfig moved = running.interfaces[0];
    moved.peer = one("").interfaces[0].local;
    EXPECT_FALSE(varize::live::same_interface(running.interfaces[0], moved));
    // Starts again from an equal copy; otherwise the changed peer would hide whether ifindex is
    // compared.
    moved = running.interfaces[0];
    moved.ifindex = 2;
    EXPECT_FALSE(varize::live::same_interface(running.interfaces[0], moved));

    // Null means that no fixed key differs. The sdp section and debug's srp may change at a
    // reload, while ring_entries in the same debug section may not.
    EXPECT_EQ(varize::live::fixed_key_changed(running, one("")), nullptr);
    EXPECT_EQ(varize::live::fixed_key_changed(running, one("", R"("sdp":{"multiplier":4},)")),
              nullptr);
    EXPECT_EQ(varize::live::fixed_key_changed(running, one("", R"("debug":{"srp":true},)")),
              nullptr);
    struct Fixed {
        const char *top, *key;
    };
    // A change inside "local" is reported as the section. The nested key comes back with the inner
    // quote marks and the dot, so that a caller who puts quote marks around it gets
    // "debug"."ring_entries", the form paths have in the other messages.
    for (const Fixed &f :
         {Fixed{R"("name":"other",)", "name"},
          Fixed{R"("control_socket":"/tmp/x.sock",)", "control_socket"},
          Fixed{R"("module_no":2,)", "module_no"}, Fixed{R"("local":{"serial_14":"x"},)", "local"},
          Fixed{R"("debug":{"ring_entries":8},)", "debug\".\"ring_entries"}}) {
        const char *got = varize::live::fixed_key_changed(running, one("", f.top));
        // A null result is shown as (none), which matches no row and so fails with a readable
        // text.
        EXPECT_STREQ(got ? got : "(none)", f.key) << f.top;
    }
}

// The file itself: only a regular file of at most 1 MiB is read.
TEST(LiveConfig, FilesThatAreNoConfigurationAreRefusedBeforeParsing) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/varize-live-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string big = std::string(dir) + "/big.json";
    // Blanks after the closing brace are legal JSON, so only the size can be the reason for the
    // refusal: 1048576 blanks plus the configuration lie just above the limit.
    std::ofstream(big) << config("") << std::string(1u << 20, ' ');
    struct Case {
        std::string path, message;
    };
    // /dev/zero gives bytes without end, so it has to be refused for its kind and not by waiting
    // for the end of the file. These errors begin with the path that was passed in.
    for (const Case &c :
         {Case{"/dev/zero", "/dev/zero: not a regular file"},
          Case{dir, std::string(dir) + ": is a directory, not a file"},
          Case{big, big + ": larger than 1048576 bytes"},
          Case{"/nonexistent/cfg.json",
               "/nonexistent/cfg.json: cannot read the file: No such file or directory"}}) {
        ParseResult r = load_config(c.path, no_devices);
        EXPECT_FALSE(r.config) << c.path;
        EXPECT_EQ(r.error, c.message);
    }
    // rmdir removes only an empty directory, so the file goes first. The loop uses EXPECT and not
    // ASSERT, so a failed row still reaches this cleanup.
    std::remove(big.c_str());
    rmdir(dir);
}

}  // namespace
