// varize: a command-line host for the library.  The subcommands register
// themselves (commands.h); this file only parses and dispatches.
#include <algorithm>
#include <utility>
#include <vector>

#include "commands.h"

namespace varize {
namespace {

std::vector<std::pair<int, CommandSetup>> &registry() {
    static std::vector<std::pair<int, CommandSetup>> commands;
    return commands;
}

int exit_status = 0;

}  // namespace

bool register_command(int order, CommandSetup setup) {
    registry().emplace_back(order, setup);
    return true;
}

void set_exit_status(int status) { exit_status = status; }

}  // namespace varize

int main(int argc, char **argv) {
    CLI::App app{"varize: a host for the satellite link protocols (SDP, SRP), the path\n"
                 "database and the debug ring of libvarize, on the reference platform."};
    app.require_subcommand(1);
    auto commands = varize::registry();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &c : commands) c.second(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    return varize::exit_status;
}
