// The reference platform's timers on a libuv loop's clock.  The platform's
// clock is moved to the loop's time (uv_now) whenever the loop wakes, and a
// single one-shot uv timer waits for the end of the millisecond of the
// platform's next deadline.  Without a LoopClock the platform keeps its
// virtual clock (tests drive it by hand).
#ifndef VARIZE_TOOLS_LIVE_LOOP_CLOCK_H
#define VARIZE_TOOLS_LIVE_LOOP_CLOCK_H

#include <uv.h>

#include <cstdint>
#include <functional>

namespace varize::live {

// The host's time, in the platform's milliseconds: sync and sync_for_frame
// bring the platform's clock up to now (LoopClock), or leave it where a
// test moves it by hand.
class HostClock {
public:
    virtual ~HostClock() = default;
    virtual uint64_t now_ms() = 0;
    virtual void sync() = 0;
    virtual void sync_for_frame() = 0;
    virtual void close() = 0;
};

class LoopClock final : public HostClock {
public:
    // after_expiries is called after each batch of expiries, so the host
    // can look at what the library's timers changed; before_expiries just
    // before, so that frames already waiting are taken first.
    LoopClock(uv_loop_t *loop, std::function<void()> after_expiries,
              std::function<void()> before_expiries = nullptr);
    LoopClock(const LoopClock &) = delete;
    LoopClock &operator=(const LoopClock &) = delete;

    // Brings the platform's clock to the loop's time, running every expiry
    // due by then.  Call it before any library call made from an I/O
    // callback, so that timers started there count from the true time.
    void sync() override;
    uint64_t now_ms() override;
    // For a frame about to be handed in: the clock moves to the loop's
    // time, or to the first expiry already due, whichever is earlier, and
    // the expiries due then wait for the frame.  So a hello that is waiting
    // when its dead timer falls due keeps the link up.
    void sync_for_frame() override;
    void close() override;

private:
    static void on_prepare(uv_prepare_t *h);
    static void on_timer(uv_timer_t *h);

    uv_loop_t *loop_;
    std::function<void()> after_;
    std::function<void()> before_;
    uv_prepare_t prepare_{};
    uv_timer_t timer_{};
    uint64_t base_ = 0;  // loop time at platform time 0
};

}  // namespace varize::live

#endif
