// How the tools print their --help and --version: the same layout for the
// `varize` tool and the `varized` daemon.
#ifndef VARIZE_TOOLS_HELP_FORMAT_H
#define VARIZE_TOOLS_HELP_FORMAT_H

#include <string>

#include <CLI/CLI.hpp>

namespace varize {

// Option help that reads as text: "--duration SECONDS" and the description
// (which states the bounds and the default) wrapped beside it, instead of
// the parser's "SECONDS:UINT in [1 - 86400]".
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(24); }

    std::string make_option_opts(const CLI::Option *opt) const override;
    std::string make_option_desc(const CLI::Option *opt) const override;
    std::string make_option(const CLI::Option *opt, bool is_positional) const override;
    std::string make_subcommand(const CLI::App *sub) const override;

private:
    static constexpr size_t kWidth = 79;

    // HEAD, then TEXT in a column from column_width, wrapped at kWidth.
    std::string wrap(const std::string &head, const std::string &text) const;
};

// "PROGRAM 0.1.0", with " (git DESCRIPTION)" in a checkout's build.
std::string version_text(const char *program);

}  // namespace varize

#endif
