// The live host's standard output: its log lines and the library's console
// lines (the library's printf reaches it through stdout) wait in a bounded
// queue that the loop writes out without ever blocking.  While the reader
// does not keep up and the queue is full, whole lines are dropped and
// counted; once it drains, one line says how many.  A full disk is waited
// out: the queue is written again once a second, from where it stopped,
// so no line is cut.  Every line is safe for a terminal (render.h).
#ifndef VARIZE_TOOLS_LIVE_OUTPUT_H
#define VARIZE_TOOLS_LIVE_OUTPUT_H

#include <sys/types.h>
#include <uv.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace varize::live {

class Output {
public:
    static constexpr size_t kCapacity = 256 * 1024;  // bytes waiting at most
    static constexpr size_t kLongestLine = 4096;     // a longer one is cut there
    static constexpr uint64_t kRetryMs = 1000;       // a full disk is tried again after this
    static constexpr int kCloseWaitMs = 200;         // the last lines' time at close
    using WriteFn = ssize_t (*)(int fd, const void *buf, size_t n);

    explicit Output(int fd = 1, size_t capacity = kCapacity, WriteFn writer = nullptr);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Raw text in pieces (one printf, one ring line): each piece is escaped,
    // a newline inside it too; a completed line is queued whole or dropped.
    void write(std::string_view piece);
    // A line in its shown form already (the host's own log lines).
    void write_shown(std::string_view text);
    // Waits for a writable descriptor in this loop instead of giving up.
    void attach(uv_loop_t *loop);
    // Points stdout here (the library prints with printf); undone by close.
    void capture_stdout();
    // Lets go of the loop (before it ends, and at once on a stop signal).
    void detach();
    // Writes what is left within wait_ms; what is still waiting then is
    // dropped and counted in one line to stderr.  stdout is the C
    // library's again.
    void close(int wait_ms = kCloseWaitMs);
    // Tries a stalled write again (the retry timer calls it).
    void retry() { flush(); }

    uint64_t dropped() const { return dropped_; }
    size_t waiting() const { return queue_.size() - sent_; }
    bool stalled() const { return stalled_; }

private:
    void enqueue(std::string_view text);
    void queue_line(std::string_view line);
    void flush();
    void note_dropped();
    void stall();
    void tell_stderr(uint64_t lines);
    static void on_writable(uv_poll_t *h, int status, int events);
    static ssize_t cookie_write(void *self, const char *buf, size_t n);

    int fd_ = -1;
    int restore_flags_ = -1;  // flags of a shared description made non-blocking
    size_t capacity_;
    WriteFn writer_;
    std::string partial_;  // a line not yet ended
    std::string queue_;
    size_t sent_ = 0;  // bytes of queue_ already written
    uint64_t dropped_ = 0;
    uint64_t dropped_told_ = 0;
    bool broken_ = false;     // the reader is gone: nothing more is written
    bool stalled_ = false;    // no space to write: waiting for the retry
    bool disk_full_ = false;  // lines were dropped while stalled
    uv_poll_t poll_{};
    bool poll_open_ = false;
    bool polling_ = false;
    uv_timer_t retry_{};
    bool retry_open_ = false;
    FILE *cookie_ = nullptr;
    FILE *saved_stdout_ = nullptr;
};

}  // namespace varize::live

#endif
