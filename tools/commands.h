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

#include <CLI/CLI.hpp>

namespace varize {

using CommandSetup = void (*)(CLI::App &app);

// Returns true so that it can initialise a static flag.
bool register_command(int order, CommandSetup setup);
void set_exit_status(int status);

}  // namespace varize

#define VARIZE_COMMAND_JOIN2(a, b) a##b
#define VARIZE_COMMAND_JOIN(a, b) VARIZE_COMMAND_JOIN2(a, b)
#define VARIZE_COMMAND(order, setup)                                                \
    [[maybe_unused]] static const bool VARIZE_COMMAND_JOIN(varize_command_, __LINE__) = \
        ::varize::register_command(order, setup)

#endif
