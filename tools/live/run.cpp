// `varize run --config FILE`: a long-running live host.
#include <cstdio>

#include "commands.h"
#include "config.h"
#include "host.h"

namespace {

std::string config_path;
std::string socket_path;

int do_run() {
    varize::live::ParseResult r = varize::live::load_config(config_path);
    if (!r.config) {
        std::fprintf(stderr, "varize run: %s\n", r.error.c_str());
        return 2;
    }
    if (!socket_path.empty()) r.config->control_socket = socket_path;
    return varize::live::run_host(*r.config, r.skipped);
}

void setup_run(CLI::App &app) {
    CLI::App *sub = app.add_subcommand(
        "run", "Run a live host: the library on real links (UDP or raw Ethernet) and the real clock,\n"
               "until SIGINT or SIGTERM; look inside with `varize ctl`");
    sub->add_option("--config", config_path, "the host's JSON configuration")->required();
    sub->add_option("--socket", socket_path, "the control socket (overrides the file's control_socket)");
    sub->callback([] { varize::set_exit_status(do_run()); });
}

}  // namespace

VARIZE_COMMAND(60, setup_run);
