// The control protocol of the live host: one request line of JSON,
// {"args": ["show", "peer", "up0"]}, and one answer line,
// {"ok": true, "output": "..."}.  Plain functions, no socket: the host's
// control server and tests call the same ones.
#ifndef VARIZE_TOOLS_LIVE_CONTROL_H
#define VARIZE_TOOLS_LIVE_CONTROL_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varize::live {

constexpr size_t kMaxRequest = 4096;  // bytes of one request line

// The answer to one control command: the text to show, and whether the
// command was understood and done.  A JSON output is sent as it is; a text
// output holds every outside text escaped already, and is scrubbed
// (render.h) on its way out as a last guard.
struct Reply {
    bool ok = true;
    std::string output;
    bool json = false;
};

// The words of one request line (without its '\n'); false when it is not
// {"args": [TEXT, ...]}.
bool parse_control_request(std::string_view line, std::vector<std::string> &words);

// The answer line, ending in '\n'; never throws.
std::string answer_line(const Reply &reply);

// One request line handled: parsed, given to command, answered.  Whatever
// command throws becomes a refusal naming it.
using CommandFn = std::function<Reply(const std::vector<std::string> &words)>;
std::string handle_control_request(std::string_view line, const CommandFn &command);

}  // namespace varize::live

#endif
