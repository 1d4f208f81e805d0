#include "control.h"

#include <nlohmann/json.hpp>

#include "render.h"

namespace varize::live {

using Json = nlohmann::json;

bool parse_control_request(std::string_view line, std::vector<std::string> &words) {
    words.clear();
    if (line.size() > kMaxRequest) return false;
    // With exceptions turned off, bad JSON gives a discarded value, which is no object and fails
    // the next test.
    Json req = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!req.is_object() || !req.contains("args") || !req["args"].is_array()) return false;
    for (const auto &w : req["args"]) {
        if (!w.is_string()) return false;
        words.push_back(w.get<std::string>());
    }
    return true;
}

std::string answer_line(const Reply &r) {
    try {
        const std::string output = r.json ? r.output : scrub_lines(r.output);
        return Json{{"ok", r.ok}, {"output", output}}.dump(-1, ' ', false,
                                                           Json::error_handler_t::replace) +
               "\n";
    } catch (const std::exception &) {
        return "{\"ok\":false,\"output\":\"the answer could not be encoded\"}\n";
    }
}

std::string handle_control_request(std::string_view line, const CommandFn &command) {
    std::vector<std::string> words;
    if (!parse_control_request(line, words))
        return answer_line(Reply{false, "malformed request: expected {\"args\": [\"word\", ...]}"});
    try {
        return answer_line(command(words));
    } catch (const std::exception &e) {
        return answer_line(Reply{false, std::string("internal error: ") + e.what()});
    } catch (...) {
        return answer_line(Reply{false, "internal error"});
    }
}

}  // namespace varize::live
