// Where the running program lies: the tools find their card and each other
// from it, in the build tree and wherever an installed tree was copied.
#ifndef VARIZE_TOOLS_EXECUTABLE_H
#define VARIZE_TOOLS_EXECUTABLE_H

#include <string>

namespace varize {

// The folder of the running executable, symbolic links resolved; empty
// when it cannot be told.
std::string executable_dir();

}  // namespace varize

#endif
