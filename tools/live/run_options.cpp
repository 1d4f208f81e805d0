#include "run_options.h"

namespace varize::live {

const char *const kRunDescription =
    "Run a live host: the library on real links (UDP datagrams or raw Ethernet frames)\n"
    "and the real clock, with the interfaces, SDP timing and SRP roles of a JSON\n"
    "configuration, until SIGINT or SIGTERM.  Look inside with `varize ctl`.";

void add_run_options(CLI::App &app, RunOptions &options) {
    app.add_option("--config", options.config_path, "The host's configuration (JSON)")
        ->required()
        ->type_name("FILE");
    app.add_option("--socket", options.socket_path,
                   "Control socket to listen on, instead of the file's control_socket")
        ->type_name("PATH");
}

std::vector<std::string> daemon_arguments(const RunOptions &options) {
    // "--config=VALUE": a value that starts with a dash stays a value.
    std::vector<std::string> args{"--config=" + options.config_path};
    if (!options.socket_path.empty()) args.push_back("--socket=" + options.socket_path);
    return args;
}

}  // namespace varize::live
