// Runs the varize tool as a user does, for the tool tests: its standard
// output, standard error and exit status.
#ifndef VARIZE_TEST_TOOLS_SUPPORT_H
#define VARIZE_TEST_TOOLS_SUPPORT_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vt::tools {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string temp_path(const char *stem) {
    std::string tmpl = std::string(::testing::TempDir()) + stem + "XXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd >= 0) close(fd);
    return tmpl;
}

// Runs a program with the arguments (and extra NAME=VALUE settings).
inline Result run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::vector<std::string> &env = {}) {
    std::string out_path = temp_path("varize_out"), err_path = temp_path("varize_err");
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        int e = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string &kv : env) putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

// Runs the varize tool.
inline Result run_tool(const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {}) {
    return run_program(VARIZE_TOOL, args, env);
}

// The arguments a, then b.
inline std::vector<std::string> with(std::vector<std::string> a,
                                     const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every fault kind of the simulator at a rate a short run meets often.
inline const std::vector<std::string> kEveryFaultKind = {
    "--loss",      "0.05", "--jitter",       "20",  "--duplicate",   "0.02",
    "--corrupt",   "0.03", "--flap-up",      "20",  "--flap-down",   "5",
    "--one-way",   "0.3",  "--tod-offset",   "5",   "--answer-drop", "0.3",
    "--send-fail", "0.01", "--service-fail", "0.05"};

}  // namespace vt::tools

#endif
