// What starts a live host: the options of `varize run`, which the daemon
// `varized` takes as well, declared once.  `varize run` checks them and
// hands them on to the daemon, which lies beside it.
#ifndef VARIZE_TOOLS_LIVE_RUN_OPTIONS_H
#define VARIZE_TOOLS_LIVE_RUN_OPTIONS_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace varize::live {

struct RunOptions {
    std::string config_path;
    std::string socket_path;  // empty: the configuration's control_socket
};

// The file name of the daemon, beside the `varize` tool.
constexpr const char *kDaemonName = "varized";

// What a live host does, for the command's and the daemon's help.
extern const char *const kRunDescription;

// Adds --config and --socket to app.
void add_run_options(CLI::App &app, RunOptions &options);

// The daemon's arguments after its name, for options that parsed.
std::vector<std::string> daemon_arguments(const RunOptions &options);

}  // namespace varize::live

#endif
