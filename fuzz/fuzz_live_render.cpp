// The live host's rendering of bytes it did not choose: any peer record
// (the first 944 input bytes, the rest zero), and any text (what follows).
//
// Checked: nothing throws; the JSON form of a record dumps under the strict
// UTF-8 rule and holds every number as it is, every text escaped so that it
// is safe for a terminal and gives the field's bytes back, and each text's
// raw bytes in "hex"; the text form holds one line per field, each text
// escaped, and a text answer sends it unchanged; the escaped form of any
// text is safe and reversible, a console piece keeps no newline but its
// last, and the last guard leaves escaped text as it is.
#include <cstdio>
#include <cstring>
#include <string>

#include "control.h"
#include "live_checks.h"
#include "render.h"

namespace {

using fuzz::fail;
using Json = nlohmann::ordered_json;

std::string raw_text(const char (&field)[SDP_SERIAL_LEN]) {
    return std::string(field, strnlen(field, SDP_SERIAL_LEN));
}

std::string hex_of(const std::string &raw) {
    std::string out;
    char two[3];
    for (unsigned char c : raw) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

void check_record(const sdp_info &p) {
    using namespace varize::live;
    const Json j = peer_record_json(p);
    const std::string dumped = j.dump();  // strict: throws on invalid UTF-8
    if (!fuzz::live::safe_text(dumped, false)) fail("peer JSON holds unsafe bytes");
    const struct {
        const char *name;
        const char (&field)[SDP_SERIAL_LEN];
    } texts[] = {{"serial_11", p.serial_11}, {"serial_12", p.serial_12}, {"serial_13", p.serial_13},
                 {"serial_14", p.serial_14}, {"serial_15", p.serial_15}, {"serial_16", p.serial_16},
                 {"serial_17", p.serial_17}};
    for (const auto &t : texts) {
        const std::string raw = raw_text(t.field);
        if (!j.contains(t.name) || !j[t.name].is_string()) fail("peer JSON lacks %s", t.name);
        fuzz::live::expect_escaped(j[t.name].get<std::string>(), raw, false, t.name);
        if (j["hex"].value(t.name, std::string("?")) != hex_of(raw)) fail("hex of %s", t.name);
    }
    const struct {
        const char *name;
        uint64_t value;
    } numbers[] = {{"tx_interval", p.tx_interval},
                   {"u64_4", p.u64_4},
                   {"u32_1", p.u32_1},
                   {"u32_2", p.u32_2},
                   {"u32_3", p.u32_3},
                   {"u32_5", p.u32_5},
                   {"u32_7", p.u32_7},
                   {"u32_8", p.u32_8},
                   {"u32_9", p.u32_9},
                   {"u32_10", p.u32_10},
                   {"u32_19", p.u32_19},
                   {"u32_20", p.u32_20},
                   {"u32_22", p.u32_22},
                   {"link_id", p.link_id}};
    for (const auto &n : numbers)
        if (!j.contains(n.name) || !j[n.name].is_number_unsigned() ||
            j[n.name].get<uint64_t>() != n.value)
            fail("peer JSON %s is not %llu", n.name, (unsigned long long)n.value);

    // The text form holds each text escaped, one field a line, and a text
    // answer sends it as it is.
    const std::string text = peer_record_text(p);
    if (!fuzz::live::safe_text(text, true)) fail("peer text holds unsafe bytes");
    for (const auto &t : texts) {
        // Its own line: a value may hold another field's name, never a newline.
        const std::string head =
            "\n  " + std::string(t.name) + std::string(13 - strlen(t.name), ' ');
        const size_t at = ("\n" + text).find(head);
        if (at == std::string::npos) fail("peer text lacks %s", t.name);
        const size_t from = at + head.size() - 1, to = text.find('\n', from);
        fuzz::live::expect_escaped(std::string_view(text).substr(from, to - from),
                                   raw_text(t.field), false, t.name);
    }
    const std::string line = answer_line(Reply{true, text});
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        fail("an answer is not one line");
    const nlohmann::json answer = nlohmann::json::parse(line);
    if (!answer.is_object() || !answer["ok"].is_boolean() || !answer["output"].is_string())
        fail("answer is not {\"ok\", \"output\"}");
    if (answer["output"].get<std::string>() != text) fail("a text answer changed shown text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::set_target_name("fuzz_live_render");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sdp_info p;
    std::memset(&p, 0, sizeof p);
    const size_t taken = size < sizeof p ? size : sizeof p;
    std::memcpy(&p, data, taken);
    const std::string rest(reinterpret_cast<const char *>(data) + taken, size - taken);
    try {
        check_record(p);
        fuzz::live::expect_escaped(varize::live::escape_text(rest), rest, false, "escape_text");
        const std::string piece = varize::live::escape_piece(rest);
        if (!fuzz::live::safe_text(piece, false) &&
            !(fuzz::live::safe_text(piece, true) && piece.find('\n') == piece.size() - 1))
            fail("escape_piece left a newline inside");
        if (!fuzz::live::safe_text(varize::live::scrub_lines(rest), true)) fail("scrub_lines");
        const std::string shown = varize::live::escape_text(rest);
        if (varize::live::scrub_lines(shown) != shown) fail("scrub_lines changed escaped text");
    } catch (const std::exception &e) {
        fail("exception: %s", e.what());
    }
    return 0;
}
