// varized: the live host, a daemon of its own.  It links the live host and
// the library alone, none of the simulator's stand-ins for the C library;
// `varize run` starts it with the same options.  Its messages are those of
// `varize run`.
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "config.h"
#include "control_path.h"
#include "host.h"
#include "run_options.h"
#include "shared/command_line.h"
#include "shared/help_format.h"

namespace {

// Loads the configuration and runs the host until SIGINT or SIGTERM; the
// exit status: 2 for a configuration or socket path that cannot be used,
// else what run_host returns.
int run_live_host(const varize::live::RunOptions &options) {
    varize::live::ParseResult r = varize::live::load_config(options.config_path);
    if (!r.config) {
        std::fprintf(stderr, "varize run: %s\n", r.error.c_str());
        return 2;
    }
    if (!options.socket_path.empty()) {
        std::string problem = varize::live::check_control_path_length(options.socket_path);
        if (!problem.empty()) {
            std::fprintf(stderr, "varize run: --socket: %s\n", problem.c_str());
            return 2;
        }
        r.config->control_socket = options.socket_path;
    }
    return varize::live::run_host(*r.config, r.skipped);
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{std::string("varized: the live host that `varize run` starts.  ") +
                 varize::live::kRunDescription};
    app.name(varize::live::kDaemonName);
    app.formatter(std::make_shared<varize::HelpFormatter>());
    app.set_version_flag("--version", varize::version_text(varize::live::kDaemonName),
                         "Print the version and exit");
    varize::live::RunOptions options;
    varize::live::add_run_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Its messages are those of `varize run`, which starts it.
        return varize::end_parse(app, e, "varize run");
    }
    return run_live_host(options);
}
