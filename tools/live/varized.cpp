// varized: the live host, a daemon of its own.  It links the live host and
// the library alone, none of the simulator's stand-ins for the C library;
// `varize run` starts it with the same options.  Its messages are those of
// `varize run`.
#include <memory>

#include <CLI/CLI.hpp>

#include "run_options.h"
#include "shared/help_format.h"

int main(int argc, char **argv) {
    CLI::App app{std::string("varized: the live host that `varize run` starts.  ") +
                 varize::live::kRunDescription};
    app.name(varize::live::kDaemonName);
    app.formatter(std::make_shared<varize::HelpFormatter>());
    app.set_version_flag("--version", varize::version_text(varize::live::kDaemonName),
                         "Print the version and exit");
    varize::live::RunOptions options;
    varize::live::add_run_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    return varize::live::run_live_host(options);
}
