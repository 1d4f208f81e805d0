// Where a live host's control socket lives.  The socket is made with mode
// 0600 inside a directory that only its owner can enter: by default
// $XDG_RUNTIME_DIR/varize (or /tmp/varize-UID without it), created 0700,
// holding NAME.sock for the host named NAME.
#ifndef VARIZE_TOOLS_LIVE_CONTROL_PATH_H
#define VARIZE_TOOLS_LIVE_CONTROL_PATH_H

#include <string>

namespace varize::live {

std::string default_control_dir();
std::string default_control_path(const std::string &host_name);

// Empty, or why a socket cannot be made at that path (it is too long for
// the socket address: checked before anything is created).
std::string check_control_path_length(const std::string &socket_path);

// Checks that the socket's directory belongs to this user and is closed
// to everybody else; with create, makes the default directory (0700) when
// it is missing.  Returns an empty text or what is wrong.
std::string check_control_dir(const std::string &socket_path, bool create);

}  // namespace varize::live

#endif
