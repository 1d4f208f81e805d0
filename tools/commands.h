// Subcommands of the varize tool.  A subcommand lives in its own file and
// registers a setup function at start-up:
//
//   static void setup_run(CLI::App &app) {
//       CLI::App *sub = app.add_subcommand("run", "...");
//       sub->callback([] { varize::set_exit_status(do_run()); });
//   }
//   VARIZE_COMMAND(30, setup_run);
//
// The order decides where the command appears in --help.  The callback
// runs after a successful parse; the status it sets is the exit status.
#ifndef VARIZE_TOOLS_COMMANDS_H
#define VARIZE_TOOLS_COMMANDS_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

namespace varize {

using CommandSetup = void (*)(CLI::App &app);

// A check for a whole number from lo to hi that says which of the two is
// wrong: "--duration: \"abc\" is not a whole number", "--interval: 500 is
// out of range (1000 to 200000)".
inline CLI::Validator bounded(uint64_t lo, uint64_t hi) {
    return CLI::Validator(
        [lo, hi](std::string &text) -> std::string {
            const std::string range = "(" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
            size_t digits = text[0] == '-' ? 1 : 0;
            if (text.size() == digits ||
                text.find_first_not_of("0123456789", digits) != std::string::npos)
                return "\"" + text + "\" is not a whole number " + range;
            if (digits) return text + " is out of range " + range;
            errno = 0;
            unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
            if (errno == ERANGE || v < lo || v > hi) return text + " is out of range " + range;
            return "";
        },
        // Read by the help formatter, which prints "1 to 86400" from it.
        "UINT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]", "bounded");
}

// Returns true so that it can initialise a static flag.
bool register_command(int order, CommandSetup setup);
void set_exit_status(int status);

}  // namespace varize

#define VARIZE_COMMAND_JOIN2(a, b) a##b
#define VARIZE_COMMAND_JOIN(a, b) VARIZE_COMMAND_JOIN2(a, b)
#define VARIZE_COMMAND(order, setup)                                                    \
    [[maybe_unused]] static const bool VARIZE_COMMAND_JOIN(varize_command_, __LINE__) = \
        ::varize::register_command(order, setup)

#endif
