// varize: a command-line host for the library.  The subcommands register
// themselves (commands.h); this file only parses and dispatches.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "shared/command_line.h"
#include "shared/help_format.h"

namespace varize {
namespace {

// A function-local static is built on first use, so commands in other source files can register
// during static initialisation, whatever order those files are initialised in.
std::vector<std::pair<int, CommandSetup>> &registry() {
    static std::vector<std::pair<int, CommandSetup>> commands;
    return commands;
}

// Stays 0 unless a command's callback sets it during parsing.
int exit_status = 0;

}  // namespace

// Must run before main copies the registry; a command added later would not be seen.
bool register_command(int order, CommandSetup setup) {
    registry().emplace_back(order, setup);
    return true;
}

void set_exit_status(int status) { exit_status = status; }

}  // namespace varize

int main(int argc, char **argv) {
    CLI::App app{
        "varize: a host for the satellite link protocols (SDP, SRP), the path\n"
        "database and the debug ring of libvarize, on the reference platform."};
    app.name("varize");
    app.formatter(std::make_shared<varize::HelpFormatter>());
    app.set_version_flag("--version", varize::version_text("varize"), "Print the version and exit");
    app.require_subcommand(1);
    app.footer("Run `varize COMMAND --help` for a command's options; `man varize` for more.");
    auto commands = varize::registry();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &c : commands) c.second(app);

    std::string names;
    std::vector<std::string> known;
    for (const CLI::App *sub : app.get_subcommands([](CLI::App *) { return true; })) {
        if (!names.empty()) names += ", ";
        names += sub->get_name();
        known.push_back(sub->get_name());
    }
    if (argc < 2) {
        std::fprintf(stderr, "varize: a command is required: %s; see varize --help\n",
                     names.c_str());
        return varize::kCommandLineStatus;
    }
    // A first word that is no option must name a command.
    std::string first = argv[1];
    if (first == "help") {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    if (first[0] != '-' && std::find(known.begin(), known.end(), first) == known.end()) {
        std::fprintf(stderr,
                     "varize: unknown command \"%s\"; the commands are: %s; see varize --help\n",
                     first.c_str(), names.c_str());
        return varize::kCommandLineStatus;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return varize::end_parse(app, e, varize::command_name(app));
    }
    return varize::exit_status;
}
