// The one form of a refused command line, for every command of `varize`
// and for `varized`: "varize COMMAND: WHAT; see varize COMMAND --help" on
// standard error and status 2, the status of an unknown command too.
#ifndef VARIZE_TOOLS_COMMAND_LINE_H
#define VARIZE_TOOLS_COMMAND_LINE_H

#include <string>

#include <CLI/CLI.hpp>

namespace varize {

// The status of a command line that was refused.
constexpr int kCommandLineStatus = 2;

// What the parser's refusal says, in the tools' words: a value that is no
// number names the option and the value as the bounded options do.
std::string command_line_problem(const CLI::ParseError &e);

// Ends a parse that threw: --help and --version print their text (status
// 0); a refusal prints one line naming who (e.g. "varize demo") and
// returns kCommandLineStatus.
int end_parse(CLI::App &app, const CLI::ParseError &e, const std::string &who);

// Who a parse of app refused: "varize" and the command it chose, if any.
std::string command_name(const CLI::App &app);

}  // namespace varize

#endif
