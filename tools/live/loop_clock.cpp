#include "loop_clock.h"

#include "varize_platform.h"

namespace varize::live {

LoopClock::LoopClock(uv_loop_t *loop, std::function<void()> after_expiries,
                     std::function<void()> before_expiries)
    : loop_(loop), after_(std::move(after_expiries)), before_(std::move(before_expiries)) {
    uv_update_time(loop_);
    uint64_t now = uv_now(loop_);
    uint64_t platform = platform_now_ms();
    base_ = now >= platform ? now - platform : 0;
    uv_prepare_init(loop_, &prepare_);
    prepare_.data = this;
    uv_timer_init(loop_, &timer_);
    timer_.data = this;
    // Before the loop blocks: wait for whatever deadline the last round of
    // callbacks left behind.
    uv_prepare_start(&prepare_, on_prepare);
}

void LoopClock::sync() {
    uv_update_time(loop_);
    platform_run_until(uv_now(loop_) - base_);
}

uint64_t LoopClock::now_ms() { return uv_now(loop_) - base_; }

void LoopClock::sync_for_frame() {
    uv_update_time(loop_);
    uint64_t now = uv_now(loop_) - base_;
    int64_t due = platform_next_deadline();
    platform_run_before(due >= 0 && uint64_t(due) < now ? uint64_t(due) : now);
}

// The handles are members, so this object must outlive the loop's processing of both closes.
void LoopClock::close() {
    uv_prepare_stop(&prepare_);
    uv_timer_stop(&timer_);
    if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(&prepare_)))
        uv_close(reinterpret_cast<uv_handle_t *>(&prepare_), nullptr);
    if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(&timer_)))
        uv_close(reinterpret_cast<uv_handle_t *>(&timer_), nullptr);
}

void LoopClock::on_prepare(uv_prepare_t *h) {
    auto *self = static_cast<LoopClock *>(h->data);
    int64_t deadline = platform_next_deadline();
    if (deadline < 0) {
        uv_timer_stop(&self->timer_);
        return;
    }
    // The loop's clock counts whole milliseconds: the expiries due in one
    // run once that millisecond is over, so that a frame which came within
    // it is read first (on_timer) and counts as in time.
    uint64_t now = uv_now(self->loop_) - self->base_;
    uint64_t after = uint64_t(deadline) + 1;
    uv_timer_start(&self->timer_, on_timer, after > now ? after - now : 0, 0);
}

void LoopClock::on_timer(uv_timer_t *h) {
    auto *self = static_cast<LoopClock *>(h->data);
    if (self->before_) self->before_();
    uv_update_time(self->loop_);
    platform_run_before(uv_now(self->loop_) - self->base_);
    if (self->after_) self->after_();
}

}  // namespace varize::live
