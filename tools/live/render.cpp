#include "render.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace varize::live {
namespace {

// Length of the well-formed UTF-8 character at p (RFC 3629: no overlong
// form, no surrogate, nothing above U+10FFFF), and its code point; 0 when
// the bytes there are not one.
size_t utf8_char(const uint8_t *p, size_t n, uint32_t &cp) {
    // The first byte is read before n is looked at, so callers must pass at least one byte; the
    // loop in escape does.
    if (p[0] < 0x80) {
        cp = p[0];
        return 1;
    }
    size_t len;
    uint32_t min;
    // The lead byte fixes the length and the smallest code point that needs it. A continuation
    // byte (80 to BF) or F8 and above matches no case and gives 0.
    if ((p[0] & 0xE0) == 0xC0) len = 2, min = 0x80, cp = p[0] & 0x1Fu;
    else if ((p[0] & 0xF0) == 0xE0) len = 3, min = 0x800, cp = p[0] & 0x0Fu;
    else if ((p[0] & 0xF8) == 0xF0) len = 4, min = 0x10000, cp = p[0] & 0x07u;
    else return 0;
    // A character cut off by the end of the input counts as malformed, and this test keeps the
    // loop below from reading past n.
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80, so it is
    // refused although its bit pattern is right.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Takes a decoded code point, so C1 controls are judged as characters: the bytes C2 85 are U+0085
// and get escaped, while a lone 85 already fails in the decoder.
bool shown_as_is(uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;  // C0, DEL, C1
    if (cp == 0x2028 || cp == 0x2029) return false;                           // line separators
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;  // bidi
    return true;
}

enum class Mode { all, scrub };

std::string escape(std::string_view bytes, Mode mode) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        size_t len = utf8_char(p + i, n - i, cp);
        if (len && cp == '\\' && mode == Mode::all) {
            out += "\\\\";
        } else if (len && (shown_as_is(cp) || (mode == Mode::scrub && cp == '\n'))) {
            out.append(bytes.data() + i, len);
        } else {
            if (!len) len = 1;
            for (size_t k = 0; k < len; ++k) {
                out += "\\x";
                out += digits[p[i + k] >> 4];
                out += digits[p[i + k] & 15];
            }
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string escape_text(std::string_view bytes) { return escape(bytes, Mode::all); }
std::string scrub_lines(std::string_view bytes) { return escape(bytes, Mode::scrub); }

std::string escape_piece(std::string_view bytes) {
    const bool ends_line = !bytes.empty() && bytes.back() == '\n';
    if (ends_line) bytes.remove_suffix(1);
    return escape(bytes, Mode::all) + (ends_line ? "\n" : "");
}

std::string hex_bytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // The cast comes before the shift because char may be signed, and a negative value would
        // index outside the digits.
        out += digits[uint8_t(c) >> 4];
        out += digits[uint8_t(c) & 15];
    }
    return out;
}

// A field filled to the last byte has no NUL; strnlen then stops at max instead of running on.
std::string field_bytes(const char *field, size_t max) {
    return std::string(field, strnlen(field, max));
}

// Walks both names together, comparing digit runs as numbers and other characters singly. For
// u32_2 and u32_10 the runs 32 are equal, then 2 has one digit against two and sorts first.
bool natural_less(std::string_view a, std::string_view b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && a[ie] == '0') ++ie;  // leading zeros add no value
            while (je < b.size() && b[je] == '0') ++je;
            size_t is = ie, js = je;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // With leading zeros gone, the longer run is the larger number. Nothing is converted
            // to an integer, so a run of any length cannot overflow.
            if (ie - is != je - js) return ie - is < je - js;
            int c = a.substr(is, ie - is).compare(b.substr(js, je - js));
            if (c != 0) return c < 0;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up, so the one with less left sorts first. Names that differ just in
    // leading zeros, such as a01 and a1, compare as equal.
    return a.size() - i < b.size() - j;
}

namespace {

struct Field {
    std::string name;
    nlohmann::ordered_json value;
    std::string shown;  // in text answers
    std::string raw;    // a text's bytes
    // Marks the fields that also get an entry under "hex".
    bool text = false;
};

std::vector<Field> peer_fields(const sdp_info &p) {
    std::vector<Field> f;
    auto text = [&](const char *name, const char *field) {
        std::string raw = field_bytes(field, SDP_SERIAL_LEN);
        std::string shown = escape_text(raw);
        f.push_back({name, shown, shown, raw, true});
    };
    auto number = [&](const char *name, uint64_t v) {
        f.push_back({name, v, std::to_string(v), {}, false});
    };
    text("serial_11", p.serial_11);
    text("serial_12", p.serial_12);
    text("serial_13", p.serial_13);
    text("serial_14", p.serial_14);
    text("serial_15", p.serial_15);
    text("serial_16", p.serial_16);
    text("serial_17", p.serial_17);
    number("tx_interval", p.tx_interval);
    number("u64_4", p.u64_4);
    number("u32_1", p.u32_1);
    number("u32_2", p.u32_2);
    number("u32_3", p.u32_3);
    number("u32_5", p.u32_5);
    number("u32_7", p.u32_7);
    number("u32_8", p.u32_8);
    number("u32_9", p.u32_9);
    number("u32_10", p.u32_10);
    number("u32_19", p.u32_19);
    number("u32_20", p.u32_20);
    number("u32_22", p.u32_22);
    number("link_id", p.link_id);
    number("fcot_valid", p.fcot_valid);
    const uint64_t sec = uint64_t(p.timestamp.tv_sec), usec = uint64_t(p.timestamp.tv_usec);
    f.push_back({"timestamp",
                 {{"sec", sec}, {"usec", usec}},
                 fmt::format("{} s {} us", sec, usec),
                 {},
                 false});
    std::sort(f.begin(), f.end(),
              [](const Field &a, const Field &b) { return natural_less(a.name, b.name); });
    return f;
}

}  // namespace

nlohmann::ordered_json peer_record_json(const sdp_info &p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object(),
                           hex = nlohmann::ordered_json::object();
    for (Field &f : peer_fields(p)) {
        if (f.text) hex[f.name] = hex_bytes(f.raw);
        // ordered_json keeps insertion order, so the sorted order carries over and "hex", added
        // after the loop, comes last.
        j[f.name] = std::move(f.value);
    }
    j["hex"] = std::move(hex);
    return j;
}

std::string peer_record_text(const sdp_info &p) {
    std::string t;
    for (const Field &f : peer_fields(p)) t += fmt::format("  {:<12} {}\n", f.name, f.shown);
    return t;
}

}  // namespace varize::live
