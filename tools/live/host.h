// A live host: the library on real links and a real clock, with a control
// socket for `varize ctl`.
#ifndef VARIZE_TOOLS_LIVE_HOST_H
#define VARIZE_TOOLS_LIVE_HOST_H

#include <string>
#include <vector>

#include "config.h"

namespace varize::live {

// Runs until SIGINT or SIGTERM.  Returns the exit status: 0 after a clean
// shutdown, 1 when nothing could be started.
int run_host(const Config &config, const std::vector<std::string> &skipped);

}  // namespace varize::live

#endif
