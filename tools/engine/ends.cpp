#include "engine/ends.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdio_ext.h>

#include "varize_platform.h"

namespace varize::engine {

bool EndProcesses::start(size_t count, const Serve &serve) {
    pid_t conductor = getpid();
    for (size_t i = 0; i < count; ++i) {
        Channel mine, theirs;
        if (!Channel::open(mine, theirs)) return false;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid < 0) {
            mine.forget();
            return false;
        }
        if (pid == 0) {
            for (Proc &p : ends_) p.channel.forget();
            theirs.set_peer(conductor, true);
            serve(i, theirs);
            _exit(0);  // serve does not return; this is for safety only
        }
        mine.set_peer(pid, false);
        ends_.push_back({pid, mine});
    }
    return true;
}

void EndProcesses::stop() {
    for (Proc &p : ends_) {
        if (!p.channel.is_open()) continue;
        p.channel.send(Json{{"op", "quit"}});
        p.channel.close();
    }
    for (Proc &p : ends_) {
        if (p.pid > 0) {
            int status = 0;
            waitpid(p.pid, &status, 0);
            p.pid = -1;
        }
        p.channel.forget();
    }
    ends_.clear();
}

bool ConsoleCapture::open(const char *name) {
    std::fflush(stdout);
    fd_ = memfd_create(name, 0);
    if (fd_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) return false;
    // Fully buffered, so that what was printed since the last drain shows
    // in the buffer: a drain with nothing new makes no system call.
    static char buffer[1 << 16];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    return true;
}

void ConsoleCapture::drain(bool flush_partial, const std::function<void(std::string)> &line) {
    if (__fpending(stdout) == 0 && partial_.empty()) return;
    std::fflush(stdout);
    char buf[4096];
    ssize_t n;
    // fd_ shares its file position with standard output; a plain read would move the place where
    // the next output lands.
    while ((n = ::pread(fd_, buf, sizeof buf, off_)) > 0) {
        off_ += n;
        partial_.append(buf, size_t(n));
    }
    // The file only grows; once read, its pages are given back.
    if (off_ > (off_t(1) << 20)) {
        if (ftruncate(fd_, 0) == 0) {
            off_ = 0;
            rewind(stdout);
        }
    }
    size_t start = 0, pos;
    // From "ab\ncd" this hands over "ab" and keeps "cd" for a later drain.
    while ((pos = partial_.find('\n', start)) != std::string::npos) {
        line(partial_.substr(start, pos - start));
        start = pos + 1;
    }
    partial_.erase(0, start);
    if (flush_partial && !partial_.empty()) {
        line(std::move(partial_));
        partial_.clear();
    }
}

// After its reply an end looks a while for the next command before it
// sleeps, as long as that paid off last time: a parent has work in nearly
// every window, a satellite in few (and the conductor rouses it).
constexpr int kCommandSpins = 200;

void set_time_of_day(uint32_t start_sec) { platform_tod_set(start_sec, 0); }

void serve_commands(Channel &channel, const Handler &handle,
                    const std::function<void()> &cleanup) {
    Json cmd;
    std::vector<uint8_t> in, out;
    int spins = 0;
    while (channel.recv_turn(cmd, in, spins)) {
        spins = channel.slept() ? spins / 2 : std::min(kCommandSpins, spins * 2 + 64);
        if (cmd.value("op", "") == "quit") break;
        out.clear();
        Json reply = handle(cmd, in, out);
        if (!channel.send(reply, out)) break;
    }
    cleanup();
    std::fflush(stdout);
    _exit(0);
}

}  // namespace varize::engine
