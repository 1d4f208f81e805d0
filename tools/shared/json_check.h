// Checks shared by every JSON file the tools read (card descriptions and
// the live host's configuration): how a file is read, what a document may
// hold beyond what the JSON grammar allows, strict unsigned numbers, and
// how a bad value is quoted in a message.
//
// A document is refused when it nests deeper than kMaxDepth, holds a key
// twice in one object, or holds a NUL character in a key or a text; the
// message names the JSON path of the fault.  Files must be regular files
// of at most kMaxFileBytes.  A quoted value shows at most kQuoteMax bytes
// of its JSON form, then "...".
#ifndef VARIZE_TOOLS_JSON_CHECK_H
#define VARIZE_TOOLS_JSON_CHECK_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace varize::json_check {

using Json = nlohmann::json;

constexpr size_t kMaxFileBytes = size_t{1} << 20;
constexpr int kMaxDepth = 32;
constexpr size_t kQuoteMax = 40;

// How a JSON path is written: cards[0].devices[1].nifs (keys bare) or
// "sdp"."interval_ms" (keys quoted; a key holding a list stays bare, as in
// interfaces[0]."srp").
enum class PathStyle { bare, quoted };

// Reads a whole file into text.  On failure returns false with one of
// "cannot read the file: REASON", "is a directory, not a file", "not a
// regular file", "larger than 1048576 bytes" or "holds a NUL byte at offset
// N; not a text file" in error (without the path); unreadable tells whether
// the file could not be opened or read at all.  text is empty after any
// failure.
bool read_file(const std::string &path, std::string &text, std::string &error,
               bool *unreadable = nullptr, size_t max_bytes = kMaxFileBytes);

struct Parsed {
    Json doc;
    std::string error;    // empty when doc can be used
    bool syntax = false;  // error is the grammar's "parse error at line L, column C: ..."
};

// Parses text with the checks above; never throws.
Parsed parse_strict(const std::string &text, PathStyle style, int max_depth = kMaxDepth);

// A value's JSON form for a message, cut to max bytes (on a character
// boundary) with "..." after it; never throws.
std::string quote(const Json &value, size_t max = kQuoteMax);
inline std::string quote(const std::string &text, size_t max = kQuoteMax) {
    return quote(Json(text), max);
}

// Decimal digits (no leading zero but "0" itself) or "0x" and 1 to 16
// hexadecimal digits, and nothing else: no sign, blank, or "+".
bool strict_unsigned(const std::string &text, uint64_t &value);

// The first key of obj that is not in allowed (nor equal to also, when
// given), or nullptr.
const std::string *unknown_key(const Json &obj, std::initializer_list<const char *> allowed,
                               const char *also = nullptr);

}  // namespace varize::json_check

#endif
