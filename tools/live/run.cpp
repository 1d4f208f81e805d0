// `varize run --config FILE`: a long-running live host.
#include <cstdio>

#include "commands.h"
#include "config.h"
#include "control_path.h"
#include "host.h"

namespace {

// Both strings are filled by the option parser and read by do_run from the subcommand's callback,
// after the options have been parsed.
std::string config_path;
std::string socket_path;

// Returns 2 for a configuration or socket path that cannot be used, before any host starts;
// otherwise the status is whatever run_host returns.
int do_run() {
    varize::live::ParseResult r = varize::live::load_config(config_path);
    if (!r.config) {
        std::fprintf(stderr, "varize run: %s\n", r.error.c_str());
        return 2;
    }
    // An empty string means the option was not given, and the file's control_socket stays. A given
    // path is checked for length before it replaces that value.
    if (!socket_path.empty()) {
        std::string problem = varize::live::check_control_path_length(socket_path);
        if (!problem.empty()) {
            std::fprintf(stderr, "varize run: --socket: %s\n", problem.c_str());
            return 2;
        }
        r.config->control_socket = socket_path;
    }
    return varize::live::run_host(*r.config, r.skipped);
}

void setup_run(CLI::App &app) {
    CLI::App *sub = app.add_subcommand(
        "run",
        "Run a live host: the library on real links (UDP datagrams or raw Ethernet frames)\n"
        "and the real clock, with the interfaces, SDP timing and SRP roles of a JSON\n"
        "configuration, until SIGINT or SIGTERM.  Look inside with `varize ctl`.");
    sub->add_option("--config", config_path, "The host's configuration (JSON)")
        ->required()
        ->type_name("FILE");
    sub->add_option("--socket", socket_path,
                    "Control socket to listen on, instead of the file's control_socket")
        ->type_name("PATH");
    // The callback runs inside app.parse and has no return value to give, so the status goes
    // through set_exit_status, which main reads after parsing.
    sub->callback([] { varize::set_exit_status(do_run()); });
}

}  // namespace

VARIZE_COMMAND(60, setup_run);
