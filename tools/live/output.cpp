#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "render.h"

namespace varize::live {

Output::Output(int fd, size_t capacity, WriteFn writer)
    : capacity_(capacity), writer_(writer ? writer : ::write) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        broken_ = true;
        return;
    }
    if (S_ISREG(st.st_mode)) {
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // a file never makes a writer wait for long
        return;
    }
    // A pipe or a terminal opened anew is a description of our own, which
    // can be non-blocking without touching the one shared with others.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    fd_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ >= 0) return;
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // a socket: the shared description it is
    if (fd_ < 0) {
        broken_ = true;
        return;
    }
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0)
        restore_flags_ = flags;
}

Output::~Output() {
    close(0);
    if (fd_ >= 0) ::close(fd_);
}

void Output::write(std::string_view piece) { enqueue(escape_piece(piece)); }
void Output::write_shown(std::string_view text) { enqueue(text); }

void Output::enqueue(std::string_view text) {
    partial_.append(text.data(), text.size());
    size_t start = 0, nl;
    while ((nl = partial_.find('\n', start)) != std::string::npos) {
        queue_line(std::string_view(partial_).substr(start, nl + 1 - start));
        start = nl + 1;
    }
    partial_.erase(0, start);
    if (partial_.size() >= kLongestLine) {
        queue_line(partial_.substr(0, kLongestLine) + "\n");
        partial_.clear();
    }
    flush();
}

void Output::queue_line(std::string_view line) {
    if (line.size() > kLongestLine) line = line.substr(0, kLongestLine);
    std::string safe = scrub_lines(line);
    if (safe.empty() || safe.back() != '\n') safe += '\n';
    if (broken_ || waiting() + safe.size() > capacity_) {
        ++dropped_;
        if (stalled_) disk_full_ = true;
        return;
    }
    if (sent_ > 0 && sent_ >= queue_.size() / 2) {
        queue_.erase(0, sent_);
        sent_ = 0;
    }
    queue_ += safe;
}

// Once the queue is empty: how many lines were lost before.
void Output::note_dropped() {
    uint64_t n = dropped_ - dropped_told_;
    dropped_told_ = dropped_;
    queue_ += "output: " + std::to_string(n) +
              (disk_full_ ? " line(s) dropped while the output had no space\n"
                          : " line(s) dropped while the reader did not keep up\n");
    disk_full_ = false;
}

void Output::flush() {
    while (!broken_ && fd_ >= 0) {
        if (waiting() == 0) {
            if (dropped_ == dropped_told_) break;
            note_dropped();
        }
        ssize_t n = writer_(fd_, queue_.data() + sent_, waiting());
        if (n > 0) {
            stalled_ = false;
            sent_ += size_t(n);
            if (waiting() == 0) {
                queue_.clear();
                sent_ = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (poll_open_ && !polling_) {
                polling_ = uv_poll_start(&poll_, UV_WRITABLE, on_writable) == 0;
            }
            return;
        }
        if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
            stall();  // what is queued stays, whole lines and the rest of a cut one
            return;
        }
        broken_ = true;  // EPIPE and the like: nobody reads any more
        queue_.clear();
        sent_ = 0;
    }
    if (polling_) {
        uv_poll_stop(&poll_);
        polling_ = false;
    }
    if (retry_open_ && !stalled_) uv_timer_stop(&retry_);
}

void Output::stall() {
    stalled_ = true;
    if (retry_open_ && !uv_is_active(reinterpret_cast<uv_handle_t *>(&retry_)))
        uv_timer_start(
            &retry_, [](uv_timer_t *t) { static_cast<Output *>(t->data)->retry(); }, kRetryMs,
            kRetryMs);
}

void Output::attach(uv_loop_t *loop) {
    if (poll_open_ || retry_open_ || fd_ < 0) return;
    poll_open_ = uv_poll_init(loop, &poll_, fd_) == 0;  // a regular file cannot be polled
    poll_.data = this;
    retry_open_ = uv_timer_init(loop, &retry_) == 0;
    retry_.data = this;
    // A timer that is all that is left must not keep the loop running.
    if (retry_open_) uv_unref(reinterpret_cast<uv_handle_t *>(&retry_));
    flush();
    if (stalled_) stall();
}

void Output::on_writable(uv_poll_t *h, int status, int) {
    auto *self = static_cast<Output *>(h->data);
    if (status < 0) {
        self->broken_ = true;
        uv_poll_stop(h);
        self->polling_ = false;
        return;
    }
    self->flush();
}

ssize_t Output::cookie_write(void *self, const char *buf, size_t n) {
    try {
        static_cast<Output *>(self)->write(std::string_view(buf, n));
    } catch (...) {
        // Never throw into the C library; the text is lost.
    }
    // The full count is returned even after an exception, because a short one would be a write
    // error to stdio.
    return ssize_t(n);
}

void Output::capture_stdout() {
    if (cookie_) return;
    cookie_io_functions_t io{nullptr, cookie_write, nullptr, nullptr};
    cookie_ = fopencookie(this, "w", io);
    if (!cookie_) return;
    // Unbuffered, printf text arrives in order with the host's own lines. The old stdout is
    // flushed before the switch so that its pending text is not left behind.
    std::setvbuf(cookie_, nullptr, _IONBF, 0);
    std::fflush(stdout);
    saved_stdout_ = stdout;
    stdout = cookie_;
}

void Output::detach() {
    if (polling_) uv_poll_stop(&poll_);
    polling_ = false;
    if (poll_open_) {
        uv_close(reinterpret_cast<uv_handle_t *>(&poll_), nullptr);
        poll_open_ = false;
    }
    if (retry_open_) {
        uv_close(reinterpret_cast<uv_handle_t *>(&retry_), nullptr);
        retry_open_ = false;
    }
}

// The one line about output that never reached its reader, to stderr
// opened anew without blocking; lost as well when that cannot be written.
void Output::tell_stderr(uint64_t lines) {
    const std::string text =
        "varize run: output: " + std::to_string(lines) + " line(s) dropped at the stop\n";
    int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_APPEND);
    if (fd < 0) return;
    ssize_t n = writer_(fd, text.data(), text.size());
    (void)n;
    ::close(fd);
}

void Output::close(int wait_ms) {
    if (cookie_) {
        stdout = saved_stdout_;
        std::fclose(cookie_);
        cookie_ = nullptr;
    }
    if (!partial_.empty()) {
        queue_line(partial_);
        partial_.clear();
    }
    detach();
    // The last lines: wait a little for the reader, never for long.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (flush(); !broken_ && !stalled_ && fd_ >= 0 && (waiting() || dropped_ != dropped_told_);) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) break;
        flush();
    }
    const uint64_t lost = uint64_t(std::count(queue_.begin() + long(sent_), queue_.end(), '\n')) +
                          (dropped_ - dropped_told_);
    if (lost) {
        dropped_ += lost - (dropped_ - dropped_told_);
        dropped_told_ = dropped_;
        queue_.clear();
        sent_ = 0;
        tell_stderr(lost);
    }
    if (restore_flags_ >= 0) {
        ::fcntl(fd_, F_SETFL, restore_flags_);
        restore_flags_ = -1;
    }
}

}  // namespace varize::live
