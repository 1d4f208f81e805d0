/*
 * Builds the text of --help from the parser's option and subcommand data, and the line for
 * --version. An option's name and type form a head, its description, default and range form a
 * text, and both go through wrap, which sets them in two columns. Subcommands take the same path
 * with their name as the head.
 */
#include "shared/help_format.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "varize_version.h"

namespace varize {

std::string HelpFormatter::make_option_opts(const CLI::Option *opt) const {
    if (opt->get_type_size() == 0) return "";
    std::string type = opt->get_type_name();
    // With no colon, find gives npos and substr keeps the whole name; "SECONDS:UINT in [1 -
    // 86400]" gives "SECONDS".
    type = type.substr(0, type.find(':'));
    std::string out = type.empty() ? "" : " " + type;
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    if (opt->get_required()) out += " (required)";
    return out;
}

std::string HelpFormatter::make_option_desc(const CLI::Option *opt) const {
    std::string desc = opt->get_description();
    if (!opt->get_default_str().empty() && desc.find("(default") == std::string::npos)
        desc += " (default " + opt->get_default_str() + ")";
    // A CLI::Range check ("UINT in [1 - 86400]") reads "1 to 86400", unless
    // the description says so already.
    std::string type = opt->get_type_name();
    // Each search starts where the last one ended, and a search from npos finds nothing, so one
    // missing part leaves close at npos as well.
    size_t open = type.find(" in ["), dash = type.find(" - ", open), close = type.find(']', dash);
    if (open != std::string::npos && dash != std::string::npos && close != std::string::npos) {
        std::string range = type.substr(open + 5, dash - open - 5) + " to " +
                            type.substr(dash + 3, close - dash - 3);
        if (desc.find(range) == std::string::npos) desc += "; " + range;
    }
    return desc;
}

std::string HelpFormatter::make_option(const CLI::Option *opt, bool is_positional) const {
    std::string head = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    return wrap(head, make_option_desc(opt));
}

std::string HelpFormatter::make_subcommand(const CLI::App *sub) const {
    // The first sentence of the command's description.
    std::string desc = sub->get_description();
    // Done before the search, so that a period at a line's end also closes the first sentence.
    std::replace(desc.begin(), desc.end(), '\n', ' ');
    size_t end = desc.find(". ");
    return wrap("  " + sub->get_display_name(),
                desc.substr(0, end == std::string::npos ? end : end + 1));
}

std::string HelpFormatter::wrap(const std::string &head, const std::string &text) const {
    const size_t col = get_column_width();
    std::string out = head, line;
    std::istringstream words(text);
    std::string word;
    bool first = true;
    auto flush = [&] {
        // The head shares its line only if at least two blanks follow it: with column 24, up to 22
        // characters. The test also keeps col - out.size() from wrapping below zero.
        if (first && out.size() + 1 < col) out += std::string(col - out.size(), ' ');
        else out += "\n" + std::string(col, ' ');
        out += line;
        line.clear();
        first = false;
    };
    while (words >> word) {
        // With column 24 and width 79 a line holds 55 characters; a longer word gets its own line,
        // unsplit.
        if (!line.empty() && col + line.size() + 1 + word.size() > kWidth) flush();
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) flush();
    return out + "\n";
}

std::string version_text(const char *program) {
    std::string text = std::string(program) + " " VARIZE_VERSION;
    if (std::strlen(VARIZE_GIT_DESCRIBE) > 0) text += " (git " VARIZE_GIT_DESCRIBE ")";
    return text;
}

}  // namespace varize
