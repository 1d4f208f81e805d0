// The live host's standard output: its log lines and the library's console
// lines (the library's printf reaches it through stdout) wait in a bounded
// queue that the loop writes out without ever blocking.  While the reader
// does not keep up and the queue is full, whole lines are dropped and
// counted; once it drains, one line says how many.  Every line is escaped
// (render.h) on its way in.
#ifndef VARIZE_TOOLS_LIVE_OUTPUT_H
#define VARIZE_TOOLS_LIVE_OUTPUT_H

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

    explicit Output(int fd = 1, size_t capacity = kCapacity);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Text in any pieces; each completed line is queued whole or dropped.
    void write(std::string_view text);
    // Waits for a writable descriptor in this loop instead of giving up.
    void attach(uv_loop_t *loop);
    // Points stdout here (the library prints with printf); undone by close.
    void capture_stdout();
    // Lets go of the loop (before it ends).
    void detach();
    // Writes what is left within about 200 ms; stdout is the C library's again.
    void close();

    uint64_t dropped() const { return dropped_; }
    size_t waiting() const { return queue_.size() - sent_; }

private:
    void queue_line(std::string_view line);
    void flush();
    static void on_writable(uv_poll_t *h, int status, int events);
    static ssize_t cookie_write(void *self, const char *buf, size_t n);

    int fd_ = -1;
    int restore_flags_ = -1;  // flags of a shared description made non-blocking
    size_t capacity_;
    std::string partial_;  // a line not yet ended
    std::string queue_;
    size_t sent_ = 0;  // bytes of queue_ already written
    uint64_t dropped_ = 0;
    uint64_t dropped_told_ = 0;
    bool broken_ = false;  // the reader is gone: nothing more is written
    uv_poll_t poll_{};
    bool poll_open_ = false;
    bool polling_ = false;
    FILE *cookie_ = nullptr;
    FILE *saved_stdout_ = nullptr;
};

}  // namespace varize::live

#endif
