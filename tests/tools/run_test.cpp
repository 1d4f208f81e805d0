// `varize run` as a user runs it: it checks its options, then becomes the
// daemon `varized` that lies beside it (same process, the daemon's exit
// status); the daemon refuses what cannot be used with the messages of
// `varize run`.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools_support.h"

namespace {

using namespace vt::tools;

// A folder holding a copy of the varize tool, and a daemon stand-in when
// asked for: a script that prints how it was started and its parent.
class ToolCopy {
public:
    explicit ToolCopy(bool with_daemon) {
        char tmpl[] = "/tmp/varize_run_testXXXXXX";
        dir_ = mkdtemp(tmpl);
        tool_ = dir_ + "/varize";
        std::ifstream in(VARIZE_TOOL, std::ios::binary);
        std::ofstream(tool_, std::ios::binary) << in.rdbuf();
        chmod(tool_.c_str(), 0755);
        if (with_daemon) {
            std::ofstream(daemon()) << "#!/bin/sh\necho \"$0 $* parent=$PPID\"\nexit 7\n";
            chmod(daemon().c_str(), 0755);
        }
    }
    ~ToolCopy() {
        std::remove(daemon().c_str());
        std::remove(tool_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &tool() const { return tool_; }
    std::string daemon() const { return dir_ + "/varized"; }

private:
    std::string dir_, tool_;
};

TEST(RunTool, BecomesTheDaemonBesideItWithTheSameOptions) {
    ToolCopy copy(true);
    Result r = run_program(copy.tool(), {"run", "--config", "a.json", "--socket", "/tmp/x.sock"});
    EXPECT_EQ(r.status, 7) << r.err;
    // The daemon's parent is the test: varize ran no child of its own.
    EXPECT_EQ(r.out, copy.daemon() + " --config=a.json --socket=/tmp/x.sock parent=" +
                         std::to_string(getpid()) + "\n");
    EXPECT_EQ(r.err, "");

    r = run_program(copy.tool(), {"run", "--config", "b.json"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, copy.daemon() + " --config=b.json parent=" + std::to_string(getpid()) + "\n");
}

TEST(RunTool, SaysSoWhenNoDaemonLiesBesideIt) {
    ToolCopy copy(false);
    Result r = run_program(copy.tool(), {"run", "--config", "a.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varize run: cannot start the live host " + copy.daemon() +
                         ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

struct Refusal {
    const char *name;
    std::vector<std::string> args;  // after "varize run" or "varized"
    int status;
    std::string err;
};

const std::string kLongSocket(200, 's');
const std::vector<Refusal> kRefusals = {
    {"no_such_file",
     {"--config", "/nonexistent/a.json"},
     2,
     "varize run: /nonexistent/a.json: cannot read the file: No such file or directory\n"},
    {"not_a_file", {"--config", "/dev/zero"}, 2, "varize run: /dev/zero: not a regular file\n"},
    // A value that starts with a dash reaches the daemon as a value.
    {"dash_value",
     {"--config=-odd.json"},
     2,
     "varize run: -odd.json: cannot read the file: No such file or directory\n"},
    {"socket_too_long",
     {"--config", VARIZE_LIVE_EXAMPLE, "--socket", kLongSocket},
     2,
     "varize run: --socket: the control socket path is 200 bytes long; a socket path holds at "
     "most 107\n"},
    {"no_config", {}, 2, "varize run: --config is required; see varize run --help\n"},
};

TEST(RunTool, RefusesWhatCannotBeUsedThroughTheDaemonAndWithout) {
    for (const Refusal &c : kRefusals) {
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result via_tool = run_tool(args);
        EXPECT_EQ(via_tool.status, c.status) << c.name;
        EXPECT_EQ(via_tool.err, c.err) << c.name;
        Result alone = run_program(VARIZE_DAEMON, c.args);
        EXPECT_EQ(alone.status, c.status) << c.name;
        EXPECT_EQ(alone.err, c.err) << c.name;
        EXPECT_EQ(via_tool.out + alone.out, "") << c.name;
    }
}

TEST(RunTool, TheDaemonNamesItselfInItsVersionAndHelp) {
    Result v = run_program(VARIZE_DAEMON, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("varized 0.", 0), 0u) << v.out;
    Result h = run_program(VARIZE_DAEMON, {"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Usage: varized [OPTIONS]"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("--config FILE (required)"), std::string::npos) << h.out;
}

}  // namespace
