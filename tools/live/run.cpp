// `varize run --config FILE`: starts the live host, the daemon `varized`
// that lies beside this program, in this process (same process id, same
// output), so that the process on real links carries nothing of the demo
// or the simulator.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "run_options.h"
#include "shared/executable.h"

namespace {

varize::live::RunOptions options;

int exec_daemon() {
    std::string dir = varize::executable_dir();
    std::string path = dir + "/" + varize::live::kDaemonName;
    std::vector<std::string> args = varize::live::daemon_arguments(options);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!dir.empty()) ::execv(path.c_str(), argv.data());
    std::fprintf(stderr, "varize run: cannot start the live host %s: %s\n", path.c_str(),
                 dir.empty() ? "this program's folder is unknown" : std::strerror(errno));
    return 1;
}

void setup_run(CLI::App &app) {
    CLI::App *sub = app.add_subcommand("run", varize::live::kRunDescription);
    varize::live::add_run_options(*sub, options);
    sub->callback([] {
        std::fflush(nullptr);
        varize::set_exit_status(exec_daemon());
    });
}

}  // namespace

VARIZE_COMMAND(60, setup_run);
