// The live host's control protocol on any request line: parsed, handed to
// a command, answered.  The first input byte picks what the command does
// (answer the words escaped as text, answer them as JSON, throw a standard
// exception naming the first word, throw something else); the rest is the
// request line.
//
// Checked: nothing throws; every answer is one JSON line {"ok", "output"}
// that is safe for a terminal; a well-formed request reaches the command
// with exactly its words and a malformed one never does; a text answer
// gives the command's text back once unescaped; an exception becomes a
// refusal.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control.h"
#include "live_checks.h"
#include "render.h"

namespace {

using fuzz::fail;
using Json = nlohmann::json;

// The request as the protocol defines it, read here on its own.
bool well_formed(const std::string &line, std::vector<std::string> &words) {
    words.clear();
    if (line.size() > varize::live::kMaxRequest) return false;
    const Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return false;
    const auto args = req.find("args");
    if (args == req.end() || !args->is_array()) return false;
    for (const Json &w : *args) {
        if (!w.is_string()) return false;
        words.push_back(w.get<std::string>());
    }
    return true;
}

std::string joined(const std::vector<std::string> &words) {
    std::string t;
    for (const std::string &w : words) t += w + "\n";
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::set_target_name("fuzz_live_control");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned mode = data[0] % 4;
    const std::string line(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<std::string> want;
    const bool ok_request = well_formed(line, want);

    bool called = false;
    std::vector<std::string> got;
    auto command = [&](const std::vector<std::string> &words) -> varize::live::Reply {
        called = true;
        got = words;
        switch (mode) {
        case 0: {
            // A command shows outside words escaped; the answer keeps them so.
            std::string shown;
            for (const std::string &w : words) shown += varize::live::escape_text(w) + "\n";
            return {true, shown, false};
        }
        case 1: {
            Json shown = Json::array();
            for (const std::string &w : words) shown.push_back(varize::live::escape_text(w));
            return {true, shown.dump(), true};
        }
        case 2: throw std::runtime_error(words.empty() ? std::string("none") : words[0]);
        default: throw 42;
        }
    };
    std::string answer;
    try {
        answer = varize::live::handle_control_request(line, command);
    } catch (...) {
        fail("handle_control_request threw");
    }
    if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1)
        fail("the answer is not one line");
    if (!fuzz::live::safe_text(std::string_view(answer).substr(0, answer.size() - 1), false))
        fail("the answer holds unsafe bytes");
    const Json a = Json::parse(answer, nullptr, false);
    if (a.is_discarded() || !a.is_object() || !a.contains("ok") || !a["ok"].is_boolean() ||
        !a.contains("output") || !a["output"].is_string())
        fail("the answer is not {\"ok\": BOOL, \"output\": TEXT}");
    const bool ok = a["ok"].get<bool>();
    const std::string output = a["output"].get<std::string>();

    if (!ok_request) {
        if (called) fail("a malformed request reached the command");
        if (ok) fail("a malformed request was answered ok");
        return 0;
    }
    if (!called) fail("a well-formed request did not reach the command");
    if (got != want) fail("the command got other words than the request held");
    switch (mode) {
    case 0:
        if (!ok) fail("a text answer came back refused");
        fuzz::live::expect_escaped(output, joined(want), true, "text answer");
        break;
    case 1:
        if (!ok || !Json::accept(output)) fail("a JSON answer came back changed");
        break;
    default:
        if (ok) fail("an exception was answered ok");
        if (output.find("internal error") == std::string::npos)
            fail("an exception without refusal");
    }
    return 0;
}
