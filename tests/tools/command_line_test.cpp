// Every command refuses a command line in one form: "varize COMMAND: WHAT;
// see varize COMMAND --help" on one line of standard error, nothing on
// standard output, status 2, whatever part of the parser refused it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools_support.h"

namespace {

using namespace vt::tools;

// One refused command line. The name becomes part of the test's name, so it must be unique here
// and use only letters, digits and underscores.
struct Refused {
    const char *name;
    std::vector<std::string> args;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name when a case fails,
// instead of the struct's raw bytes.
void PrintTo(const Refused &r, std::ostream *os) { *os << r.name; }

class CommandLine : public ::testing::TestWithParam<Refused> {};

// Standard error is compared whole, so an extra line or a lost final newline fails as well.
TEST_P(CommandLine, IsRefusedInTheOneFormWithStatus2) {
    Result r = run_tool(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

// The cases stop the parser at different points: a bad option value, an unknown option, a missing
// subcommand, and a missing or unknown first word. The last two have no command to name, so their
// message points to varize --help.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLine,
    ::testing::Values(
        Refused{"sim_seed_not_a_number",
                {"sim", "--seed", "x"},
                "varize sim: --seed: \"x\" is not a number; see varize sim --help\n"},
        Refused{"demo_duration_not_a_number",
                {"demo", "--duration", "x"},
                "varize demo: --duration: \"x\" is not a whole number (1 to 86400); see varize "
                "demo --help\n"},
        Refused{"demo_unknown_option",
                {"demo", "--bogus"},
                "varize demo: the following argument was not expected: --bogus; see varize demo "
                "--help\n"},
        Refused{"sim_unknown_option",
                {"sim", "--bogus"},
                "varize sim: the following argument was not expected: --bogus; see varize sim "
                "--help\n"},
        Refused{"ctl_without_a_command",
                {"ctl", "--json"},
                "varize ctl: command is required; see varize ctl --help\n"},
        Refused{"no_command",
                {},
                "varize: a command is required: demo, sim, run, ctl; see varize --help\n"},
        Refused{"unknown_command",
                {"bogus"},
                "varize: unknown command \"bogus\"; the commands are: demo, sim, run, ctl; see "
                "varize --help\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
