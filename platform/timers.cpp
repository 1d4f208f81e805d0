// Timer service on a virtual clock.  Timers wait in one ordered set keyed
// by (deadline, creation number), which gives deadline order with ties in
// creation order.
//
// Pushing a running timer's deadline later (a dead timer restarted at every
// packet) leaves its node where it is: the node is re-keyed to the true
// deadline only when it comes to the front.  So a restart costs no tree
// work, and the front of the set is always made true before it is used.
#include <array>
#include <cstdint>
#include <new>
#include <set>
#include <tuple>
#include <utility>

#include "pool.h"
#include "varize_platform.h"

struct host_timer {
    uint64_t id;
    uint32_t period;        // current period
    uint32_t start_period;  // period that timer_start uses
    int periodic;
    host_timer_cb callback;
    void *arg;
    bool running = false;  // has a node in the queue, keyed by queued_at
    bool freed = false;
    uint64_t deadline = 0;   // the true next expiry
    uint64_t queued_at = 0;  // never later than deadline while running
};

namespace {

// Deadline, creation number (unique, so the timer itself never decides).
using Key = std::tuple<uint64_t, uint64_t, host_timer *>;

struct Service {
    uint64_t now = 0;
    uint64_t next_id = 0;
    uint32_t live = 0;
    // Timers and their nodes come from pools: a restart among many cold
    // timers touches one compact region, not pages scattered over the heap.
    std::set<Key, std::less<Key>, platform_pool::Allocator<Key>> queue;
    std::set<host_timer *, std::less<host_timer *>, platform_pool::Allocator<host_timer *>> all;
    host_timer *firing = nullptr;  // timer whose callback runs
    std::array<uint32_t, PLATFORM_CALL_COUNT> calls{};
};

Service &svc() {
    static Service s;
    return s;
}

uint32_t effective(uint32_t period) { return period ? period : 1; }

void unqueue(host_timer *t) {
    if (t->running) svc().queue.erase(Key{t->queued_at, t->id, t});
    t->running = false;
}

// Moves the timer's own node to its true deadline: allocates nothing.
void rekey(host_timer *t) {
    auto &queue = svc().queue;
    auto node = queue.extract(Key{t->queued_at, t->id, t});
    t->queued_at = t->deadline;
    node.value() = Key{t->deadline, t->id, t};
    queue.insert(std::move(node));
}

// False when the queue cannot take the timer (out of memory): the timer
// stays stopped, and no exception reaches the library.
bool arm(host_timer *t, uint64_t deadline) {
    t->deadline = deadline;
    if (!t->running) {
        t->queued_at = deadline;
        try {
            svc().queue.insert(Key{deadline, t->id, t});
        } catch (const std::bad_alloc &) {
            return false;
        }
        t->running = true;
    } else if (deadline < t->queued_at) {
        rekey(t);  // earlier than its node: move it now
    }
    return true;
}

// Makes the front node true: a node left behind by a later deadline is
// moved on until the front holds a timer due at its key.
void settle_front() {
    auto &queue = svc().queue;
    while (!queue.empty()) {
        host_timer *t = std::get<2>(*queue.begin());
        if (t->queued_at == t->deadline) return;
        rekey(t);
    }
}

void destroy(host_timer *t) {
    svc().all.erase(t);
    platform_pool::destroy(t);
}

void count(platform_call c) { ++svc().calls[c]; }

}  // namespace

extern "C" {

host_timer *timer_new(uint32_t period, int periodic, host_timer_cb callback, void *arg) {
    count(PLATFORM_CALL_TIMER_NEW);
    if (platform_fault_fires(PLATFORM_FAULT_TIMER_NEW)) return nullptr;
    host_timer *t = nullptr;
    try {
        t = platform_pool::make<host_timer>(svc().next_id++, period, period, periodic, callback,
                                            arg);
        svc().all.insert(t);
    } catch (const std::bad_alloc &) {
        if (t) platform_pool::destroy(t);
        return nullptr;  // out of memory: as a refused creation
    }
    ++svc().live;
    return t;
}

int timer_start(host_timer *t) {
    count(PLATFORM_CALL_TIMER_START);
    if (platform_fault_fires(PLATFORM_FAULT_TIMER_START)) return 0;
    if (!t || t->freed) return 0;
    t->period = t->start_period;
    return arm(t, svc().now + effective(t->period)) ? 1 : 0;
}

void timer_stop(host_timer *t) {
    count(PLATFORM_CALL_TIMER_STOP);
    if (t && !t->freed) unqueue(t);
}

void timer_restart(host_timer *t, uint32_t period) {
    count(PLATFORM_CALL_TIMER_RESTART);
    if (!t || t->freed) return;
    t->period = t->start_period = period;
    arm(t, svc().now + effective(period));
}

void timer_update_period(host_timer *t, uint32_t period) {
    count(PLATFORM_CALL_TIMER_UPDATE_PERIOD);
    if (!t || t->freed) return;
    uint32_t old = effective(t->period);
    t->period = period;
    if (!t->running) return;
    // The next expiry follows the last one (or the start) by the new period.
    uint64_t anchor = t->deadline - old;
    uint64_t deadline = anchor + effective(period);
    arm(t, deadline < svc().now ? svc().now : deadline);
}

void timer_free(host_timer *t) {
    count(PLATFORM_CALL_TIMER_FREE);
    if (!t || t->freed) return;
    unqueue(t);
    t->freed = true;
    --svc().live;
    if (svc().firing != t) destroy(t);  // else freed once its callback returns
}

uint64_t platform_now_ms(void) { return svc().now; }

void platform_run_until(uint64_t target) {
    Service &s = svc();
    for (settle_front(); !s.queue.empty() && std::get<0>(*s.queue.begin()) <= target;
         settle_front()) {
        host_timer *t = std::get<2>(*s.queue.begin());
        s.queue.erase(s.queue.begin());
        t->running = false;
        s.now = t->deadline;
        if (t->periodic) arm(t, s.now + effective(t->period));
        s.firing = t;
        if (t->callback) t->callback(t->arg);
        s.firing = nullptr;
        if (t->freed) destroy(t);
    }
    if (target > s.now) s.now = target;
}

void platform_run_before(uint64_t target) {
    if (target > 0) platform_run_until(target - 1);
    if (target > svc().now) svc().now = target;
}

void platform_advance(uint64_t ms) { platform_run_until(svc().now + ms); }

int64_t platform_next_deadline(void) {
    settle_front();
    if (svc().queue.empty()) return -1;
    return int64_t(std::get<0>(*svc().queue.begin()));
}

void platform_reset_timers(void) {
    Service &s = svc();
    for (host_timer *t : s.all) platform_pool::destroy(t);
    s.all.clear();
    s.queue.clear();
    s.live = 0;
    s.now = 0;
    s.firing = nullptr;
}

uint32_t platform_timer_count(void) { return svc().live; }
int platform_timer_running(const host_timer *t) { return t && t->running; }
uint32_t platform_timer_period(const host_timer *t) { return t ? t->period : 0; }
uint64_t platform_timer_deadline(const host_timer *t) { return t ? t->deadline : 0; }

uint32_t platform_calls(platform_call c) { return c < PLATFORM_CALL_COUNT ? svc().calls[c] : 0; }
uint32_t platform_timer_calls(void) {
    uint32_t n = 0;
    for (uint32_t c : svc().calls) n += c;
    return n;
}
void platform_reset_calls(void) { svc().calls.fill(0); }

}  // extern "C"
