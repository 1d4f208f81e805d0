#include "engine/conductor.h"

#include <algorithm>

#include <fmt/format.h>

namespace varize::engine {

Conductor::Conductor(EndProcesses &ends, Delivery delivery) : ends_(ends), delivery_(delivery) {}

// The result is false in every case, so a caller can note the end and give up in one return
// statement.
bool Conductor::fail(size_t end) {
    failed_end_ = end;
    failure_ = fmt::format("end {} stopped unexpectedly", end);
    return false;
}

void Conductor::schedule(Flight f) {
    // The number breaks ties in Later: of two flights due at 7, the one scheduled first leaves the
    // queue first.
    f.seq = seq_++;
    queue_.push(std::move(f));
}

void Conductor::handle_item(size_t end, const Json &item) {
    auto at = item.find("at");
    now_ = at != item.end() ? at->get<uint64_t>() : t_;
    if (item.contains("pkt")) sent(end, item);
    else event(end, item);
}

void Conductor::handle_records(size_t end, const std::vector<uint8_t> &b) {
    RecordReader r(b.data(), b.size());
    RecordHead h;
    const uint8_t *body;
    while (r.next(h, body)) {
        now_ = h.at;
        record(end, h, body);
    }
}

bool Conductor::handle_reply(size_t end, Json &reply, const std::vector<uint8_t> &raw) {
    // Stored before the items are handled, so deadlines() is already current inside sent() and
    // event(). A reply without "next" counts as no timer.
    next_[end] = reply.value("next", int64_t(-1));
    for (const Json &item : reply["out"]) handle_item(end, item);
    handle_records(end, raw);
    // The items moved now_ to their own times; reply_done() sees the command's instant again.
    now_ = t_;
    reply_done(end);
    return true;
}

bool Conductor::call(size_t end, Json cmd) {
    cmd["t"] = t_;
    Json reply;
    std::vector<uint8_t> raw;
    if (!ends_.send(end, cmd) || !ends_.recv(end, reply, raw)) return fail(end);
    return handle_reply(end, reply, raw);
}

// Every command goes out before the first reply is read, so the ends work
// side by side; the replies are handled in the order of which.
bool Conductor::call_many(const std::vector<size_t> &which, std::vector<Json> &cmds) {
    for (size_t k = 0; k < which.size(); ++k) {
        cmds[k]["t"] = t_;
        if (!ends_.send(which[k], cmds[k])) return fail(which[k]);
    }
    // Reading in a fixed order, not as answers arrive, makes the numbering of newly scheduled
    // flights independent of which end finishes first.
    for (size_t k = 0; k < which.size(); ++k) {
        Json reply;
        std::vector<uint8_t> raw;
        if (!ends_.recv(which[k], reply, raw)) return fail(which[k]);
        handle_reply(which[k], reply, raw);
    }
    return true;
}

bool Conductor::advance_due() {
    // With t_ at 10, deadlines of 8 and 10 are due; 11 and -1 are not.
    std::vector<size_t> due;
    for (size_t e = 0; e < next_.size(); ++e)
        if (next_[e] >= 0 && uint64_t(next_[e]) <= t_) due.push_back(e);
    if (due.empty()) return true;
    std::vector<Json> cmds(due.size(), Json{{"op", "advance"}});
    return call_many(due, cmds);
}

bool Conductor::deliver_due() {
    while (!queue_.empty() && queue_.top().due <= t_) {
        if (delivery_ == Delivery::one_by_one) {
            Flight f = queue_.top();
            // The flight leaves the queue before the call, because handling the reply may schedule
            // more; one due at this same instant is picked up by the loop's next test.
            queue_.pop();
            if (!admit(f)) continue;
            Json rx = Json::array();
            rx.push_back(Json{{"if", f.to_if}, {"pkt", Json::binary(std::move(f.bytes))}});
            if (!call(f.to, Json{{"op", "deliver"}, {"rx", std::move(rx)}})) return false;
            continue;
        }
        // One round: what is due now, grouped by end; what the round sends
        // for this instant makes the next round.  An end whose timers are
        // due as well runs them first, in the same command.
        std::vector<Json> rx(ends_.size());
        std::vector<bool> called(ends_.size(), false);
        while (!queue_.empty() && queue_.top().due <= t_) {
            Flight f = queue_.top();
            queue_.pop();
            if (!admit(f)) continue;
            if (!called[f.to]) rx[f.to] = Json::array();
            called[f.to] = true;
            rx[f.to].push_back(Json{{"if", f.to_if}, {"pkt", Json::binary(std::move(f.bytes))}});
        }
        std::vector<size_t> which;
        std::vector<Json> cmds;
        for (size_t e = 0; e < ends_.size(); ++e) {
            if (!called[e]) continue;
            which.push_back(e);
            cmds.push_back(Json{{"op", "deliver"}, {"rx", std::move(rx[e])}});
        }
        // If admit() refused the whole round, which is empty and this succeeds without calling an
        // end.
        if (!call_many(which, cmds)) return false;
    }
    return true;
}

// While this window's ends work, the ends that the next one is known to
// call are woken, so that their wake-up does not hold it up.  A hint only:
// what is run does not depend on it.
void Conductor::rouse_next(uint64_t from, uint64_t until) {
    for (size_t e = 0; e < next_.size(); ++e)
        if (next_[e] >= 0 && uint64_t(next_[e]) >= from && uint64_t(next_[e]) <= until)
            ends_.rouse(e);
    for (const Flight &f : queue_.items())
        if (f.due >= from && f.due <= until) ends_.rouse(f.to);
}

// One window, from now to until (inclusive): every end with a timer or a
// packet due in it gets one command; the items of all replies are handled
// in the order of their times.  What they send arrives after the window.
// The packets due up to until, as each end's records, and the ends that
// have a timer or a packet due.
std::vector<bool> Conductor::window_packets(uint64_t until,
                                            std::vector<std::vector<uint8_t>> &rx) {
    std::vector<bool> called(ends_.size(), false);
    for (size_t e = 0; e < next_.size(); ++e)
        if (next_[e] >= 0 && uint64_t(next_[e]) <= until) called[e] = true;
    while (!queue_.empty() && queue_.top().due <= until) {
        Flight f = queue_.top();
        queue_.pop();
        now_ = f.due;
        if (!admit(f)) continue;
        called[f.to] = true;
        RecordHead h;
        h.at = f.due;
        h.ifindex = f.to_if;
        put_record(rx[f.to], h, f.bytes.data(), f.bytes.size());
    }
    now_ = t_;
    return called;
}

bool Conductor::run_window(uint64_t until) {
    std::vector<std::vector<uint8_t>> rx(ends_.size());
    std::vector<bool> called = window_packets(until, rx);
    std::vector<size_t> which;
    for (size_t e = 0; e < ends_.size(); ++e) {
        if (!called[e]) continue;
        which.push_back(e);
        Json cmd{{"op", "window"}, {"t", until}};
        if (!ends_.send(e, cmd, rx[e])) return fail(e);
    }
    rouse_next(until + 1, until + lookahead_);
    std::vector<Json> replies(which.size());
    std::vector<std::vector<uint8_t>> raws(which.size());
    struct Item {
        uint64_t at;
        size_t end;
        const Json *item;  // or a record:
        RecordHead head;
        const uint8_t *body;
    };
    std::vector<Item> items;
    for (size_t k = 0; k < which.size(); ++k) {
        if (!ends_.recv(which[k], replies[k], raws[k])) return fail(which[k]);
        next_[which[k]] = replies[k].value("next", int64_t(-1));
        for (const Json &item : replies[k]["out"]) {
            auto at = item.find("at");
            items.push_back(
                {at != item.end() ? at->get<uint64_t>() : until, which[k], &item, {}, nullptr});
        }
        RecordReader r(raws[k].data(), raws[k].size());
        Item i{0, which[k], nullptr, {}, nullptr};
        while (r.next(i.head, i.body)) {
            i.at = i.head.at;
            items.push_back(i);
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item &a, const Item &b) { return a.at < b.at; });
    for (const Item &i : items) {
        if (i.item) {
            handle_item(i.end, *i.item);
        } else {
            now_ = i.at;
            record(i.end, i.head, i.body);
        }
    }
    t_ = now_ = until;
    for (size_t e : which) reply_done(e);
    return true;
}

bool Conductor::run() {
    // No deadline is known before an end's first reply, so the first calls come from packets or
    // host steps.
    next_.assign(ends_.size(), -1);
    for (;;) {
        if (delivery_ == Delivery::windowed) {
            // The window ends before the next host step's instant is over,
            // so the steps see everything before them.
            int64_t step = next_step();
            // With t_ at 10 and a lookahead of 5 the window is 10 to 14; a packet sent at 10 is
            // due at 15 at the earliest. A step at 12 cuts the window to 12, and an overdue step
            // cuts it to t_ alone.
            uint64_t until = t_ + lookahead_ - 1;
            if (step >= 0 && uint64_t(step) < until) until = std::max<uint64_t>(t_, uint64_t(step));
            if (!run_window(until) || !steps()) return false;
        } else if (!advance_due() || !deliver_due() || !steps()) {
            return false;
        }
        int64_t step = next_step();
        // The run ends with the host steps, even if timers or packets are still waiting.
        if (step < 0) return true;
        uint64_t next = uint64_t(step);
        for (int64_t d : next_)
            if (d >= 0 && uint64_t(d) < next) next = uint64_t(d);
        if (!queue_.empty() && queue_.top().due < next) next = queue_.top().due;
        // Empty time is skipped: from 14 with nothing due before 40, the clock goes straight to
        // 40. It never goes back; something due at or before t_ makes the same instant run again,
        // except that a finished window already included t_, so the next one starts at t_ + 1.
        if (next > t_) t_ = now_ = next;
        else if (delivery_ == Delivery::windowed) t_ = now_ = t_ + 1;
    }
}

}  // namespace varize::engine
