// `varize ctl [--socket PATH | --name NAME] [--json] COMMAND...`: asks a
// running live host over its control socket and prints the answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "control_path.h"

namespace {

// The parser fills these four through the references given in setup_ctl, after that function has
// returned, so they must outlive it. do_ctl reads them once parsing is done.
std::string socket_path;
std::string host_name = "varize";
bool json = false;
std::vector<std::string> words;

// The connected socket, or -1 after the message.
int connect_to(const std::string &path) {
    sockaddr_un a{};
    // The closing zero must fit too, hence >=: on Linux, where sun_path has 108 bytes, 107
    // characters pass and 108 are refused.
    if (path.size() >= sizeof a.sun_path) {
        std::fprintf(stderr, "varize ctl: socket path too long: %s\n", path.c_str());
        return -1;
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        // The message is made before the close, which could change errno.
        std::fprintf(stderr, "varize ctl: no host answers at %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the request; a host that closed first (busy) may have answered
// all the same, so a refused write is no death (MSG_NOSIGNAL) and no end.
void send_request(int fd) {
    // The words become a JSON array, with --json as one more word at its end; the host accepts it
    // at any place.
    nlohmann::json args = words;
    if (json) args.push_back("--json");
    // Words that are not UTF-8 go with U+FFFD in place of their bad bytes.
    std::string req = nlohmann::json{{"args", args}}.dump(
                          -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                      "\n";
    // send may take just part of the request, so off moves on by what was taken. An error returns
    // without a message, and the caller goes on to read whatever answer there is.
    for (size_t off = 0; off < req.size();) {
        ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += size_t(n);
    }
}

// Reads until the host closes the connection, which is what ends an answer here; no '\n' is looked
// for. The size is tested before the append, so a reply can pass the limit by one buffer before it
// is cut short.
std::string read_reply(int fd) {
    std::string reply;
    char buf[4096];
    constexpr size_t kMaxReply = size_t{64} << 20;  // far beyond any answer
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || reply.size() > kMaxReply) break;
        reply.append(buf, size_t(n));
    }
    return reply;
}

// `watch`: the answer line, then events until the host goes (status 0)
// or stops reading from us.  Each read is passed on at once.
int watch(int fd, const std::string &path) {
    std::string first;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A '\n' at the end of first marks the answer as accepted. Until then first holds no '\n'
        // at all, so from here on the bytes are events and go straight to stdout.
        if (!first.empty() && first.back() == '\n') {
            if (std::fwrite(buf, 1, size_t(n), stdout) != size_t(n) || std::fflush(stdout) != 0)
                return 1;  // nobody reads our output any more
            continue;
        }
        first.append(buf, size_t(n));
        size_t nl = first.find('\n');
        if (nl == std::string::npos) continue;
        // With exceptions off, bad JSON gives a discarded value, which is no object and so takes
        // the refusal path.
        nlohmann::json r = nlohmann::json::parse(first.substr(0, nl), nullptr, false);
        if (!r.is_object() || !r.value("ok", false) || !r.contains("output")) {
            std::string why = r.is_object() && r.contains("output") && r["output"].is_string()
                                  ? r["output"].get<std::string>()
                                  : "no proper answer";
            std::fprintf(stderr, "varize ctl: %s\n", why.c_str());
            return 1;
        }
        // One read may bring the answer and the first events together. What follows the '\n' is
        // printed now, and first is cut back to end in '\n', which sets the mark tested above.
        std::fwrite(first.data() + nl + 1, 1, first.size() - nl - 1, stdout);
        std::fflush(stdout);
        first.resize(nl + 1);
    }
    // The connection ended before a whole answer line came.
    if (first.empty() || first.back() != '\n') {
        std::fprintf(stderr, "varize ctl: the host at %s closed the connection without an answer\n",
                     path.c_str());
        return 1;
    }
    return 0;
}

// Returns the exit status: 0 for a command done, 1 for a refusal or a connection closed without an
// answer, 2 when no host can be reached or its reply is malformed. watch has its own reader
// because read_reply would hold back the events until the host closed.
int do_ctl() {
    std::string path =
        socket_path.empty() ? varize::live::default_control_path(host_name) : socket_path;
    int fd = connect_to(path);
    if (fd < 0) return 2;
    send_request(fd);
    if (!words.empty() && words[0] == "watch") {
        int r = watch(fd, path);
        ::close(fd);
        return r;
    }
    const std::string reply = read_reply(fd);
    ::close(fd);
    if (reply.empty()) {
        std::fprintf(stderr, "varize ctl: the host at %s closed the connection without an answer\n",
                     path.c_str());
        return 1;
    }
    nlohmann::json r = nlohmann::json::parse(reply, nullptr, false);
    // Checks the types as well as the keys, so that the get calls below cannot throw.
    if (!r.is_object() || !r.contains("ok") || !r["ok"].is_boolean() || !r.contains("output") ||
        !r["output"].is_string()) {
        std::fprintf(stderr, "varize ctl: the host at %s gave no proper answer\n", path.c_str());
        return 2;
    }
    std::string out = r["output"].get<std::string>();
    // Ends the output with a line break, but leaves an empty output empty.
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (r["ok"].get<bool>()) {
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    // A refusal goes to stderr, so a script reading stdout gets just answers.
    std::fprintf(stderr, "varize ctl: %s", out.c_str());
    return 1;
}

void setup_ctl(CLI::App &app) {
    CLI::App *sub = app.add_subcommand(
        "ctl",
        "Ask a running live host (`varize run`) over its control socket and print the answer.\n"
        "Commands: show interfaces | show peer IF | show srp | show paths | show log |\n"
        "debug sdp|srp|packets on|off | reload | watch (events as they come).  Exit status 1 when the host refuses the command,\n"
        "2 when no host answers.");
    sub->add_option("--socket", socket_path,
                    "The host's control socket (instead of the default for --name)")
        ->type_name("PATH");
    sub->add_option("--name", host_name, "The host's name, which gives its default control socket")
        ->capture_default_str()
        ->type_name("NAME");
    sub->add_flag("--json", json, "Ask for the answer in JSON");
    sub->add_option("command", words, "The command words, e.g. show peer up0")
        ->required()
        ->type_name("WORD");
    // Runs after parsing, when the options have their values, and passes on do_ctl's result as the
    // exit status.
    sub->callback([] { varize::set_exit_status(do_ctl()); });
}

}  // namespace

VARIZE_COMMAND(61, setup_ctl);
