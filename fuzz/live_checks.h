// What the live-host targets check of text meant for a terminal, a log or
// a JSON answer, written apart from the host's own rendering code.
#ifndef VARIZE_FUZZ_LIVE_CHECKS_H
#define VARIZE_FUZZ_LIVE_CHECKS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "world.h"

namespace fuzz::live {

// Well-formed UTF-8 (no overlong form, surrogate or code point above
// U+10FFFF) in which nothing would move a terminal's cursor or reorder
// text: no C0 or C1 control, DEL, line separator or bidirectional control;
// '\n' only when newlines are allowed.
inline bool safe_text(std::string_view s, bool newlines_allowed) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        size_t len;
        if (p[i] < 0x80) cp = p[i], len = 1;
        else if ((p[i] & 0xE0) == 0xC0) cp = p[i] & 0x1F, len = 2;
        else if ((p[i] & 0xF0) == 0xE0) cp = p[i] & 0x0F, len = 3;
        else if ((p[i] & 0xF8) == 0xF0) cp = p[i] & 0x07, len = 4;
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp == '\n' ? !newlines_allowed
                       : (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)))
            return false;
        if (cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069))
            return false;
        i += len;
    }
    return true;
}

// Undoes the documented escaped form: "\\" is a backslash, "\xHH" one byte.
// False when a backslash starts anything else.
inline bool unescape(std::string_view s, std::string &out) {
    out.clear();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 &&
                   hex(s[i + 3]) >= 0) {
            out += char(hex(s[i + 2]) * 16 + hex(s[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// The escaped form of raw must be safe and give raw back.
inline void expect_escaped(std::string_view shown, std::string_view raw, bool newlines,
                           const char *what) {
    if (!safe_text(shown, newlines))
        fail("%s: unsafe bytes in \"%.*s\"", what, int(shown.size()), shown.data());
    std::string back;
    if (!unescape(shown, back)) fail("%s: not in the escaped form", what);
    if (back != raw) fail("%s: the escaped form does not give the bytes back", what);
}

}  // namespace fuzz::live

#endif
