// varize: a command-line host for the library.  The subcommands register
// themselves (commands.h); this file only parses and dispatches.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "varize_version.h"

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

// Option help that reads as text: "--duration SECONDS" and the description
// (which states the bounds and the default) wrapped beside it, instead of
// the parser's "SECONDS:UINT in [1 - 86400]".
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(24); }

    std::string make_option_opts(const CLI::Option *opt) const override {
        // A type size of 0 is a flag, which takes no value, so nothing follows its name.
        if (opt->get_type_size() == 0) return "";
        std::string type = opt->get_type_name();
        // Keeps the part before the first colon: "SECONDS:UINT in [1 - 86400]" gives "SECONDS".
        // Without a colon, find returns npos and substr keeps the whole name.
        type = type.substr(0, type.find(':'));
        std::string out = type.empty() ? "" : " " + type;
        // This maximum is the parser's mark for an option that takes any number of values.
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
        if (opt->get_required()) out += " (required)";
        return out;
    }

    std::string make_option_desc(const CLI::Option *opt) const override {
        std::string desc = opt->get_description();
        if (!opt->get_default_str().empty() && desc.find("(default") == std::string::npos)
            desc += " (default " + opt->get_default_str() + ")";
        // A CLI::Range check ("UINT in [1 - 86400]") reads "1 to 86400", unless
        // the description says so already.
        std::string type = opt->get_type_name();
        // Each search starts where the last one matched, and a search from npos finds nothing, so
        // one missing part leaves the later positions at npos too.
        size_t open = type.find(" in ["), dash = type.find(" - ", open),
               close = type.find(']', dash);
        if (open != std::string::npos && dash != std::string::npos && close != std::string::npos) {
            // For "UINT in [1 - 86400]" open is 4, dash 10 and close 18: one character from 9 and
            // five from 13 give "1 to 86400".
            std::string range = type.substr(open + 5, dash - open - 5) + " to " +
                                type.substr(dash + 3, close - dash - 3);
            if (desc.find(range) == std::string::npos) desc += "; " + range;
        }
        return desc;
    }

    std::string make_option(const CLI::Option *opt, bool is_positional) const override {
        std::string head = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        return wrap(head, make_option_desc(opt));
    }

    std::string make_subcommand(const CLI::App *sub) const override {
        // The first sentence of the command's description.
        std::string desc = sub->get_description();
        // A sentence may end at a line break, so newlines become spaces first; otherwise the
        // search for a full stop and a space would miss it.
        std::replace(desc.begin(), desc.end(), '\n', ' ');
        size_t end = desc.find(". ");
        // Taking end + 1 characters keeps the full stop; a description without ". " is shown
        // whole.
        return wrap("  " + sub->get_display_name(),
                    desc.substr(0, end == std::string::npos ? end : end + 1));
    }

private:
    static constexpr size_t kWidth = 79;

    // HEAD, then TEXT in a column from column_width, wrapped at kWidth.
    std::string wrap(const std::string &head, const std::string &text) const {
        const size_t col = get_column_width();
        std::string out = head, line;
        std::istringstream words(text);
        std::string word;
        bool first = true;
        auto flush = [&] {
            // The first line of text shares the head's line if at least two spaces fit between
            // them: a head of 22 characters with column 24 does, one of 23 sends the text to the
            // next line.
            if (first && out.size() + 1 < col) out += std::string(col - out.size(), ' ');
            else out += "\n" + std::string(col, ' ');
            out += line;
            line.clear();
            first = false;
        };
        while (words >> word) {
            // The 1 is the space before the word. An empty line accepts a word of any length, so
            // an overlong word stands alone and is not split.
            if (!line.empty() && col + line.size() + 1 + word.size() > kWidth) flush();
            line += (line.empty() ? "" : " ") + word;
        }
        if (!line.empty()) flush();
        return out + "\n";
    }
};

std::string version_text() {
    std::string text = "varize " VARIZE_VERSION;
    if (std::strlen(VARIZE_GIT_DESCRIBE) > 0) text += " (git " VARIZE_GIT_DESCRIBE ")";
    return text;
}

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
    app.set_version_flag("--version", varize::version_text(), "Print the version and exit");
    app.require_subcommand(1);
    app.footer("Run `varize COMMAND --help` for a command's options; `man varize` for more.");
    // Sorts a copy by order number. The sort is stable, so commands with equal numbers keep their
    // order of registration.
    auto commands = varize::registry();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &c : commands) c.second(app);

    std::string names;
    std::vector<std::string> known;
    // The filter accepts every subcommand; without a filter the parser would return just those
    // found on the command line, and nothing is parsed yet.
    for (const CLI::App *sub : app.get_subcommands([](CLI::App *) { return true; })) {
        if (!names.empty()) names += ", ";
        names += sub->get_name();
        known.push_back(sub->get_name());
    }
    // Handled before the parser so that the message can list the commands, with status 2.
    if (argc < 2) {
        std::fprintf(stderr, "varize: a command is required: %s (varize --help)\n", names.c_str());
        return 2;
    }
    // A first word that is no option must name a command.
    std::string first = argv[1];
    if (first == "help") {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    // An empty first word is fine here: index 0 of an empty std::string is the terminating NUL, so
    // it is reported as an unknown command.
    if (first[0] != '-' && std::find(known.begin(), known.end(), first) == known.end()) {
        std::fprintf(stderr,
                     "varize: unknown command \"%s\"; the commands are: %s (varize --help)\n",
                     first.c_str(), names.c_str());
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version requests also arrive as ParseError; exit prints what belongs to each
        // and returns 0 for those.
        return app.exit(e);
    }
    return varize::exit_status;
}
