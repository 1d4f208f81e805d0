#include "engine/conductor.h"

#include <fmt/format.h>

namespace varize::engine {

Conductor::Conductor(EndProcesses &ends, Delivery delivery)
    : ends_(ends), delivery_(delivery) {}

bool Conductor::fail(size_t end) {
    failed_end_ = end;
    failure_ = fmt::format("end {} stopped unexpectedly", end);
    return false;
}

void Conductor::schedule(Flight f) {
    f.seq = seq_++;
    queue_.push(std::move(f));
}

bool Conductor::handle_reply(size_t end, Json &reply) {
    next_[end] = reply.value("next", int64_t(-1));
    for (const Json &item : reply["out"]) {
        if (item.contains("pkt")) sent(end, item);
        else event(end, item);
    }
    reply_done(end);
    return true;
}

bool Conductor::call(size_t end, Json cmd) {
    cmd["t"] = t_;
    Json reply;
    if (!ends_.send(end, cmd) || !ends_.recv(end, reply)) return fail(end);
    return handle_reply(end, reply);
}

// Every command goes out before the first reply is read, so the ends work
// side by side; the replies are handled in the order of which.
bool Conductor::call_many(const std::vector<size_t> &which, std::vector<Json> &cmds) {
    for (size_t k = 0; k < which.size(); ++k) {
        cmds[k]["t"] = t_;
        if (!ends_.send(which[k], cmds[k])) return fail(which[k]);
    }
    for (size_t k = 0; k < which.size(); ++k) {
        Json reply;
        if (!ends_.recv(which[k], reply)) return fail(which[k]);
        handle_reply(which[k], reply);
    }
    return true;
}

bool Conductor::advance_due() {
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
        if (!call_many(which, cmds)) return false;
    }
    return true;
}

bool Conductor::run() {
    next_.assign(ends_.size(), -1);
    for (;;) {
        if (!advance_due() || !deliver_due() || !steps()) return false;
        int64_t step = next_step();
        if (step < 0) return true;
        uint64_t next = uint64_t(step);
        for (int64_t d : next_)
            if (d >= 0 && uint64_t(d) < next) next = uint64_t(d);
        if (!queue_.empty() && queue_.top().due < next) next = queue_.top().due;
        if (next > t_) t_ = next;
    }
}

}  // namespace varize::engine
