// The live host's rendering of bytes it did not choose: any peer record
// (the first 944 input bytes, the rest zero), and any text (what follows).
//
// Checked: nothing throws; the JSON form of a record dumps under the strict
// UTF-8 rule and holds every number as it is, every text escaped so that it
// is safe for a terminal and gives the field's bytes back, and each text's
// raw bytes in "hex"; the text form, once escaped as every text answer is,
// is safe and gives its own bytes back; the escaped form of any text is
// safe and reversible, with and without newlines kept.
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

    // The text form is shown through a text answer, which escapes it.
    const std::string text = peer_record_text(p);
    const std::string line = answer_line(Reply{true, text});
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        fail("an answer is not one line");
    const nlohmann::json answer = nlohmann::json::parse(line);
    if (!answer.is_object() || !answer["ok"].is_boolean() || !answer["output"].is_string())
        fail("answer is not {\"ok\", \"output\"}");
    fuzz::live::expect_escaped(answer["output"].get<std::string>(), text, true, "peer text answer");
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
        fuzz::live::expect_escaped(varize::live::escape_lines(rest), rest, true, "escape_lines");
    } catch (const std::exception &e) {
        fail("exception: %s", e.what());
    }
    return 0;
}
