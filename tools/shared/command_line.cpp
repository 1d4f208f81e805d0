#include "shared/command_line.h"

#include <cctype>
#include <cstdio>

namespace varize {

std::string command_line_problem(const CLI::ParseError &e) {
    std::string what = e.what();
    // "Could not convert: --seed = x": the parser's words for a value of the
    // wrong type.
    const std::string convert = "Could not convert: ";
    if (what.compare(0, convert.size(), convert) == 0) {
        const size_t eq = what.find(" = ", convert.size());
        if (eq != std::string::npos)
            return what.substr(convert.size(), eq - convert.size()) + ": \"" + what.substr(eq + 3) +
                   "\" is not a number";
    }
    // The parser's sentences start with a capital; a message here goes on
    // after "varize COMMAND: ".
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
        what[0] = char(std::tolower(static_cast<unsigned char>(what[0])));
    return what;
}

std::string command_name(const CLI::App &app) {
    std::string who = app.get_name();
    for (const CLI::App *sub : app.get_subcommands()) who += " " + sub->get_name();
    return who;
}

int end_parse(CLI::App &app, const CLI::ParseError &e, const std::string &who) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "%s: %s; see %s --help\n", who.c_str(), command_line_problem(e).c_str(),
                 who.c_str());
    return kCommandLineStatus;
}

}  // namespace varize
