#include "shared/json_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace varize::json_check {
namespace {

struct Refused {
    std::string text;
};

// Each byte outside printable ASCII as \xHH.
std::string ascii_shown(const std::string &bytes, size_t from, size_t to) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = from; i < to; ++i) {
        const uint8_t c = uint8_t(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Where the grammar's own words after the token begin: "'; expected "
// and the name of a token, the last words of the message; else its end.
size_t grammar_suffix(const std::string &reason) {
    static const char *const kExpected[] = {"true literal",
                                            "false literal",
                                            "null literal",
                                            "string literal",
                                            "number literal",
                                            "'['",
                                            "'{'",
                                            "']'",
                                            "'}'",
                                            "':'",
                                            "','",
                                            "<parse error>",
                                            "end of input",
                                            "'[', '{', or a literal",
                                            "unknown token"};
    for (const char *name : kExpected) {
        const std::string words = std::string("'; expected ") + name;
        if (reason.size() >= words.size() &&
            reason.compare(reason.size() - words.size(), words.size(), words) == 0)
            return reason.size() - words.size();
    }
    return reason.size() - (!reason.empty() && reason.back() == '\'' ? 1 : 0);
}

// The grammar's message repeats the token it stopped in ("last read:
// '...'") byte for byte, however long and whatever it holds (the grammar's
// own words too): keep at most kQuoteMax bytes of it, and at most
// kGrammarMax bytes of the words either side, shown as ASCII.
std::string shown_syntax_error(const std::string &reason) {
    constexpr size_t kGrammarMax = 160;
    auto part = [&](size_t from, size_t to, size_t most) {
        const bool cut = to - from > most;
        return ascii_shown(reason, from, cut ? from + most : to) + (cut ? "..." : "");
    };
    const std::string mark = "last read: '";
    size_t from = reason.find(mark);
    if (from == std::string::npos) return part(0, reason.size(), kGrammarMax);
    from += mark.size();
    const size_t to = std::max(from, grammar_suffix(reason));
    return part(0, from, kGrammarMax) + part(from, to, kQuoteMax) +
           part(to, reason.size(), kGrammarMax);
}

// Where the parser is: one frame per open object or list.
struct Frame {
    bool list = false;
    size_t index = 0;  // elements seen so far in a list
    std::string key;   // the current key of an object
    std::set<std::string> keys;
};

class PathTracker {
public:
    PathTracker(PathStyle style, int max_depth) : style_(style), max_depth_(max_depth) {}

    bool on_event(int depth, Json::parse_event_t event, Json &parsed) {
        using E = Json::parse_event_t;
        switch (event) {
        case E::object_start:
        case E::array_start:
            element();
            if (depth >= max_depth_)
                refuse("nesting deeper than " + std::to_string(max_depth_) + " levels");
            frames_.push_back(Frame{event == E::array_start, 0, {}, {}});
            break;
        case E::key: {
            const std::string &k = parsed.get_ref<const std::string &>();
            if (k.find('\0') != std::string::npos) refuse("a key holds a NUL character");
            Frame &f = frames_.back();
            if (!f.keys.insert(k).second) {
                f.key.clear();  // the path names the object
                refuse("the key " + quote(k) + " appears twice");
            }
            f.key = k;
            break;
        }
        case E::value:
            element();
            if (parsed.is_string() &&
                parsed.get_ref<const std::string &>().find('\0') != std::string::npos)
                refuse("a text holds a NUL character");
            break;
        case E::object_end:
        case E::array_end:
            if (!frames_.empty()) frames_.pop_back();
            break;
        }
        return true;
    }

private:
    void element() {
        if (!frames_.empty() && frames_.back().list) ++frames_.back().index;
    }

    [[noreturn]] void refuse(const std::string &what) {
        std::string path;
        for (size_t i = 0; i < frames_.size(); ++i) {
            const Frame &f = frames_[i];
            if (f.list) {
                if (f.index) path += "[" + std::to_string(f.index - 1) + "]";
                continue;
            }
            if (f.key.empty()) continue;
            bool bare =
                style_ == PathStyle::bare || (i + 1 < frames_.size() && frames_[i + 1].list);
            // A key from the file is shown bare only when it is a plain
            // short name; any other is quoted (cut, control bytes escaped).
            if (!plain_name(f.key)) bare = false;
            path += (path.empty() ? "" : ".") + (bare ? f.key : quote(f.key));
        }
        if (path.empty()) path = style_ == PathStyle::bare ? "top level" : "";
        throw Refused{path.empty() ? what : path + ": " + what};
    }

    static bool plain_name(const std::string &key) {
        if (key.empty() || key.size() > kQuoteMax) return false;
        for (char c : key)
            if (!(std::isalnum(uint8_t(c)) || c == '_' || c == '-')) return false;
        return true;
    }

    PathStyle style_;
    int max_depth_;
    std::vector<Frame> frames_;
};

}  // namespace

bool read_file(const std::string &path, std::string &text, std::string &error, bool *unreadable,
               size_t max_bytes) {
    if (unreadable) *unreadable = false;
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        if (unreadable) *unreadable = true;
        text.clear();
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        if (unreadable) *unreadable = true;
    } else if (S_ISDIR(st.st_mode)) {
        error = "is a directory, not a file";
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (uint64_t(st.st_size) > max_bytes) {
        error = "larger than " + std::to_string(max_bytes) + " bytes";
    } else {
        // The file may grow while it is read: read at most one byte more.
        text.clear();
        char buf[65536];
        ok = true;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::string("cannot read the file: ") + std::strerror(errno);
                if (unreadable) *unreadable = true;
                ok = false;
                break;
            }
            if (n == 0) break;
            if (text.size() + size_t(n) > max_bytes) {
                error = "larger than " + std::to_string(max_bytes) + " bytes";
                ok = false;
                break;
            }
            text.append(buf, size_t(n));
        }
    }
    ::close(fd);
    if (ok && text.find('\0') != std::string::npos) {
        error =
            "holds a NUL byte at offset " + std::to_string(text.find('\0')) + "; not a text file";
        ok = false;
    }
    if (!ok) text.clear();
    return ok;
}

Parsed parse_strict(const std::string &text, PathStyle style, int max_depth) {
    Parsed p;
    PathTracker tracker(style, max_depth);
    try {
        p.doc = Json::parse(text, [&tracker](int depth, Json::parse_event_t event, Json &parsed) {
            return tracker.on_event(depth, event, parsed);
        });
    } catch (const Refused &r) {
        p.doc = Json();
        p.error = r.text;
    } catch (const Json::parse_error &e) {
        // "[json.exception.parse_error.101] parse error at line 3, ...": keep the reason.
        std::string what = e.what();
        size_t at = what.find("] ");
        p.doc = Json();
        p.error = shown_syntax_error(at == std::string::npos ? what : what.substr(at + 2));
        p.syntax = true;
    } catch (const std::exception &e) {
        p.doc = Json();
        p.error = e.what();
    }
    return p;
}

std::string quote(const Json &value, size_t max) {
    std::string dumped;
    try {
        dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception &) {
        return "(a value that cannot be shown)";
    }
    // The dump escapes C0 controls only: DEL, C1 controls, line separators
    // and bidirectional controls become \uXXXX too, so a message is safe on
    // a terminal and in a log, and still the value's JSON form.  (The dump
    // is well-formed UTF-8: U+0080 to U+009F start with 0xC2, U+2028 to
    // U+2069 with 0xE2 0x80 or 0xE2 0x81.)
    std::string s;
    for (size_t i = 0; i < dumped.size();) {
        const auto byte = [&](size_t k) { return k < dumped.size() ? uint8_t(dumped[k]) : 0u; };
        const unsigned lead = byte(i);
        const size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = lead;  // only the leads below matter
        if (lead == 0xC2) cp = 0x80u | (byte(i + 1) & 0x3Fu);
        if (lead == 0xE2) cp = 0x2000u | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
        const bool hidden = cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 ||
                            cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
                            (cp >= 0x2066 && cp <= 0x2069);
        if (hidden) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(cp));
            s += esc;
        } else {
            s.append(dumped, i, len);
        }
        i += len;
    }
    if (s.size() <= max) return s;
    size_t cut = max;
    while (cut > 0 && (uint8_t(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return s.substr(0, cut) + "...";
}

bool strict_unsigned(const std::string &text, uint64_t &value) {
    auto digit = [](char c, unsigned base) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    unsigned base = 10;
    size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (text.size() > 1 && text[0] == '0') {
        return false;  // "010": octal to some readers, decimal to others
    }
    if (start >= text.size()) return false;
    uint64_t n = 0;
    for (size_t i = start; i < text.size(); ++i) {
        int d = digit(text[i], base);
        if (d < 0) return false;
        if (n > (UINT64_MAX - uint64_t(d)) / base) return false;
        n = n * base + uint64_t(d);
    }
    value = n;
    return true;
}

const std::string *unknown_key(const Json &obj, std::initializer_list<const char *> allowed,
                               const char *also) {
    if (!obj.is_object()) return nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = also && it.key() == also;
        for (const char *k : allowed) known = known || it.key() == k;
        if (!known) return &it.key();
    }
    return nullptr;
}

}  // namespace varize::json_check
