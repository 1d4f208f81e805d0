// The JSON checker that the card reader and the live host's configuration
// share: strict numbers, documents refused with the JSON path of the fault,
// values quoted safely for a message, files read whole or refused.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/json_check.h"

namespace {

namespace jc = varize::json_check;

// Runs the JSON helpers on small inputs and compares results and error texts with what is
// expected. Numbers, documents and refused files come as tables walked by a loop, and the row's
// name or text is printed on a failure. The expected errors are full texts, except where the JSON
// grammar words them, so a reworded message fails here. Results handed back through references or
// pointers start from a value that the call must visibly replace or leave alone. The file cases
// share a fixture that owns one temporary path per test.
struct Number {
    const char *text;
    bool ok;
    // Compared only when ok is true.
    uint64_t value;
};

TEST(JsonCheck, StrictUnsignedTakesDecimalAndHexOnly) {
    const std::vector<Number> cases = {
        {"0", true, 0},
        {"42", true, 42},
        {"0x1010", true, 0x1010},
        {"0xffffffffffffffff", true, UINT64_MAX},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},  // one past 64 bits
        {"0x10000000000000000", false, 0},   // 17 hexadecimal digits
        {"010", false, 0},                   // a leading zero
        {"", false, 0},
        {"0x", false, 0},
        {"+5", false, 0},
        {"-1", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12a", false, 0},
        {"0x1g", false, 0},
    };
    for (const Number &c : cases) {
        // No accepted row has the value 7, so an accepted text must store its number and a refused
        // one must leave the 7 standing.
        uint64_t v = 7;
        EXPECT_EQ(jc::strict_unsigned(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 7) << '"' << c.text << "\": a refusal leaves the value";
    }
}

struct Document {
    const char *name;
    std::string text;
    jc::PathStyle style;
    // Deepest nesting accepted: with 2, [[1]] passes, while [[[1]]] fails at [0][0], where the
    // third list opens.
    int max_depth;
    std::string error;  // empty: accepted
};

TEST(JsonCheck, ParseStrictNamesThePathOfTheFault) {
    const auto bare = jc::PathStyle::bare, quoted = jc::PathStyle::quoted;
    // A doubled key or a bad key is reported at the object that holds it, so m twice inside sdp
    // gives the path sdp. A bad text is reported at its own place, as in cards[1].d[1].
    const std::vector<Document> cases = {
        {"accepted", R"({"a": [1, {"b": "x"}]})", bare, 32, ""},
        {"depth_at_the_limit", "[[1]]", bare, 2, ""},
        {"too_deep", "[[[1]]]", bare, 2, "[0][0]: nesting deeper than 2 levels"},
        {"key_twice_top", R"({"a": 1, "a": 2})", bare, 32,
         R"(top level: the key "a" appears twice)"},
        {"key_twice_quoted", R"({"sdp": {"m": 1, "m": 2}})", quoted, 32,
         R"("sdp": the key "m" appears twice)"},
        {"key_twice_bare", R"({"sdp": {"m": 1, "m": 2}})", bare, 32,
         R"(sdp: the key "m" appears twice)"},
        {"nul_in_key", "{\"a\\u0000b\": 1}", bare, 32, "top level: a key holds a NUL character"},
        {"nul_in_text_in_lists", R"({"cards": [{"n": 1}, {"d": [1, "\u0000"]}]})", bare, 32,
         "cards[1].d[1]: a text holds a NUL character"},
        // A key that holds a list stays bare in the quoted style.
        {"nul_quoted_path", R"({"ifs": [{"srp": "x\u0000"}]})", quoted, 32,
         R"(ifs[0]."srp": a text holds a NUL character)"},
        // A key that is no plain name is quoted even in the bare style.
        {"odd_key_quoted", R"({"a b": {"c": 1, "c": 1}})", bare, 32,
         R"("a b": the key "c" appears twice)"},
    };
    for (const Document &c : cases) {
        jc::Parsed p = jc::parse_strict(c.text, c.style, c.max_depth);
        EXPECT_EQ(p.error, c.error) << c.name;
        // The refused rows are well-formed JSON, so syntax stays false; the flag is for text that
        // the grammar itself rejects.
        EXPECT_FALSE(p.syntax) << c.name;
        if (c.error.empty()) EXPECT_FALSE(p.doc.is_null()) << c.name;
        else EXPECT_TRUE(p.doc.is_null()) << c.name;
    }
}

TEST(JsonCheck, ParseStrictReportsTheGrammarsPlace) {
    jc::Parsed p = jc::parse_strict("{\"a\": }", jc::PathStyle::bare);
    EXPECT_TRUE(p.syntax);
    // Searching from position 0 can match only at the start, so the wording after the column is
    // left open. Column 7 is the closing brace, found where a value belongs.
    EXPECT_EQ(p.error.rfind("parse error at line 1, column 7: ", 0), 0u) << p.error;
    EXPECT_TRUE(p.doc.is_null());
    // The token the grammar stopped in is cut, and shown as ASCII.
    std::string text = "[\"" + std::string(100, 'z') + "\x01";
    p = jc::parse_strict(text, jc::PathStyle::bare);
    EXPECT_TRUE(p.syntax);
    // Of the 100 letters in the token, kQuoteMax + 1 in a row would mean that it was not cut.
    EXPECT_EQ(p.error.find(std::string(jc::kQuoteMax + 1, 'z')), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\x01'), std::string::npos) << p.error;
}

TEST(JsonCheck, QuoteCutsOnACharacterAndEscapesWhatATerminalWouldObey) {
    EXPECT_EQ(jc::quote(std::string("abc")), R"("abc")");
    EXPECT_EQ(jc::quote(jc::Json(12)), "12");
    // The opening quote mark counts towards the limit, which leaves kQuoteMax - 1 letters, and the
    // dots take the place of the closing mark.
    EXPECT_EQ(jc::quote(std::string(50, 'x')), "\"" + std::string(jc::kQuoteMax - 1, 'x') + "...");
    // "\"a\xC3\xA9\"": a cut after 3 bytes would split the é.
    EXPECT_EQ(jc::quote(std::string("a\xC3\xA9"), 3), "\"a...");
    // JSON allows this byte unescaped inside a string, so quote is stricter here than the grammar
    // asks.
    EXPECT_EQ(jc::quote(std::string("a\x7f")), R"("a\u007f")");
    EXPECT_EQ(jc::quote(std::string("\xC2\x9B")), R"("\u009b")");      // C1 CSI
    EXPECT_EQ(jc::quote(std::string("\xE2\x80\xA8")), R"("\u2028")");  // line separator
    EXPECT_EQ(jc::quote(std::string("\xE2\x80\xAE")), R"("\u202e")");  // right-to-left override
    EXPECT_EQ(jc::quote(std::string("\n")), R"("\n")");
    EXPECT_EQ(jc::quote(std::string("\xE2\x82\xAC")), "\"\xE2\x82\xAC\"");  // the euro sign stays
}

TEST(JsonCheck, UnknownKeyIsTheFirstKeyNotAllowed) {
    jc::Json obj = jc::Json::parse(R"({"a": 1, "b": 2, "name": 3})");
    // The third argument allows one more key besides the list; without it, "name" would be the
    // answer here.
    EXPECT_EQ(jc::unknown_key(obj, {"a", "b"}, "name"), nullptr);
    const std::string *bad = jc::unknown_key(obj, {"a", "name"});
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(*bad, "b");
    EXPECT_EQ(jc::unknown_key(jc::Json::array({1, 2}), {"a"}), nullptr);  // no object, no keys
}

class ReadFile : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }
    const std::string &write(const std::string &bytes) {
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before its path is used. Opening it truncates, so each row replaces the contents of the
        // one before.
        std::ofstream(path_, std::ios::binary) << bytes;
        return path_;
    }
    // The process id keeps test processes that run at the same time from sharing a file.
    std::string path_ = ::testing::TempDir() + "json_check_" + std::to_string(getpid());
};

TEST_F(ReadFile, ReadsATextFileWhole) {
    std::string text = "stale", error;
    bool unreadable = true;
    EXPECT_TRUE(jc::read_file(write("{\"a\": 1}\n"), text, error, &unreadable));
    EXPECT_EQ(text, "{\"a\": 1}\n");
    EXPECT_FALSE(unreadable);
}

struct Refusal {
    const char *name;
    std::string contents;  // written to the test file unless path is given
    std::string path;
    size_t max_bytes;
    std::string error;
    bool unreadable;
};

TEST_F(ReadFile, RefusesWhatIsNoTextFileOfItsSize) {
    // The nul row passes its length, 4, because a string built from the literal alone would end at
    // the NUL and hold just "ab".
    const std::vector<Refusal> cases = {
        {"missing", "", "/nonexistent/file.json", 100,
         "cannot read the file: No such file or directory", true},
        {"directory", "", "/", 100, "is a directory, not a file", false},
        {"device", "", "/dev/null", 100, "not a regular file", false},
        {"larger", std::string(11, 'a'), "", 10, "larger than 10 bytes", false},
        {"nul", std::string("ab\0c", 4), "", 100, "holds a NUL byte at offset 2; not a text file",
         false},
    };
    for (const Refusal &c : cases) {
        const std::string path = c.path.empty() ? write(c.contents) : c.path;
        std::string text = "stale", error;
        // Starts as the opposite of what is expected, so a call that never sets it fails the
        // check.
        bool unreadable = !c.unreadable;
        EXPECT_FALSE(jc::read_file(path, text, error, &unreadable, c.max_bytes)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(unreadable, c.unreadable) << c.name;
        EXPECT_EQ(text, "") << c.name << ": nothing of the file, nor what text held";
    }
}

}  // namespace
