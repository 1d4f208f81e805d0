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

#include <nlohmann/json.hpp>

#include "varize.h"

namespace varize::live {

std::string escape_text(std::string_view bytes);
// The same, keeping each '\n' (multi-line console and ring text).
std::string escape_lines(std::string_view bytes);
std::string hex_bytes(std::string_view bytes);
// A fixed text field: its bytes up to the first NUL, at most max.
std::string field_bytes(const char *field, size_t max);

// Orders names like "u32_2" before "u32_10": runs of digits by value.
bool natural_less(std::string_view a, std::string_view b);

// A peer record as `show peer` gives it: every field in natural order of
// the field names.  The JSON form holds the texts escaped and adds "hex"
// with each text's raw bytes; the text form holds the raw bytes, escaped
// once on the way out like every text answer (answer_line in control.h).
// Neither throws on any record.
nlohmann::ordered_json peer_record_json(const sdp_info &peer);
std::string peer_record_text(const sdp_info &peer);

}  // namespace varize::live

#endif
