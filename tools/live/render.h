// What the live host shows of bytes it did not choose: peer records, the
// library's console and ring lines, and control-command words.
//
// The escaped form, in text and JSON answers and in the log alike: every
// printable character of well-formed UTF-8 stays as it is, a backslash
// becomes "\\", and every other byte (not UTF-8, a control character C0,
// DEL or C1, or a Unicode line separator or bidirectional control) becomes
// "\xHH" with two lower-case hexadecimal digits.  The result is always
// well-formed UTF-8 without control characters, so a JSON encoder accepts it
// and a terminal shows it as it is.  JSON answers also give a peer's texts
// as raw bytes in hexadecimal ("hex").
#ifndef VARIZE_TOOLS_LIVE_RENDER_H
#define VARIZE_TOOLS_LIVE_RENDER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "varize.h"

namespace varize::live {

std::string escape_text(std::string_view bytes);
// One piece of console text (one printf of the library, one ring line):
// escaped whole but for a '\n' at its end, so a newline inside cannot
// start a line of its own.
std::string escape_piece(std::string_view bytes);
// The last guard of text already shown: what escape_text would change,
// but for the backslash and '\n', becomes "\xHH".  Escaped text passes
// unchanged; raw text comes out safe for a terminal.
std::string scrub_lines(std::string_view bytes);
std::string hex_bytes(std::string_view bytes);
// Text already in its shown form: written as it is where every other
// text is escaped (log_text).
struct Shown {
    std::string text;
};

// The arguments of a log line or message: texts escaped, numbers and
// Shown as they are.
inline std::string loggable(std::string_view s) { return escape_text(s); }
inline std::string loggable(const std::string &s) { return escape_text(s); }
inline std::string loggable(const char *s) { return escape_text(s ? s : ""); }
inline const std::string &loggable(const Shown &s) { return s.text; }
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
T loggable(T v) {
    return v;
}
template <typename... Args>
std::string log_text(fmt::format_string<decltype(loggable(std::declval<Args>()))...> f,
                     Args &&...args) {
    return fmt::format(f, loggable(std::forward<Args>(args))...);
}

// A fixed text field: its bytes up to the first NUL, at most max.
std::string field_bytes(const char *field, size_t max);

// Orders names like "u32_2" before "u32_10": runs of digits by value.
bool natural_less(std::string_view a, std::string_view b);

// A peer record as `show peer` gives it: every field in natural order of
// the field names.  Both forms hold the texts escaped; the JSON form adds
// "hex" with each text's raw bytes.
// Neither throws on any record.
nlohmann::ordered_json peer_record_json(const sdp_info &peer);
std::string peer_record_text(const sdp_info &peer);

}  // namespace varize::live

#endif
