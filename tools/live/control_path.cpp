/*
 * Works out where a control socket lives by default and checks whether a path can be used. Both
 * checks return an empty text on success and otherwise a message ready to show.
 */
#include "control_path.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varize::live {

std::string default_control_dir() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/varize";
    return "/tmp/varize-" + std::to_string(getuid());
}

std::string default_control_path(const std::string &host_name) {
    return default_control_dir() + "/" + host_name + ".sock";
}

std::string check_control_path_length(const std::string &socket_path) {
    // One byte of sun_path is kept for the closing NUL.
    constexpr size_t most = sizeof(sockaddr_un{}.sun_path) - 1;
    if (socket_path.size() <= most) return "";
    return "the control socket path is " + std::to_string(socket_path.size()) +
           " bytes long; a socket path holds at most " + std::to_string(most);
}

std::string check_control_dir(const std::string &socket_path, bool create) {
    size_t slash = socket_path.rfind('/');
    std::string dir = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : socket_path.substr(0, slash);
    // Only the default directory is ever created. One that already exists is no error, as the
    // tests below still judge it.
    if (create && dir == default_control_dir() && ::mkdir(dir.c_str(), 0700) != 0 &&
        errno != EEXIST)
        return "cannot create the control directory " + dir + ": " + std::strerror(errno);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused as not a directory.
    if (::lstat(dir.c_str(), &st) != 0)
        return "control directory " + dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "control directory " + dir + " is not a directory";
    // Mode 0700 passes; 0750 fails because of its group bits.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return "control directory " + dir +
               " must belong to you and be closed to other users (chmod 700)";
    return "";
}

}  // namespace varize::live
