// The event stream (`varize ctl watch [--json]`): one line per event to
// every watcher at once, as text (the log's own line) or as JSON.  Each
// watcher has a bounded queue written out by the loop; a watcher that does
// not keep up loses whole events, and is told how many before the next
// one it gets.  Nothing a watcher does can hold up the host.
#include <nlohmann/json.hpp>

#include "host_impl.h"
#include "render.h"

namespace varize::live {

namespace {
constexpr size_t kWatchQueue = 128 << 10;  // bytes waiting for one watcher
// Watchers hold their connections: half of them stay for commands.
constexpr size_t kMaxWatchers = kMaxClients / 2;
}  // namespace

void Host::event(const char *kind, const Iface *i, const std::string &text, nlohmann::json fields) {
    const timeval tv = now_tv();
    const std::string line = time_text(tv) + " " + text + "\n";
    out_.write_shown(line);
    if (watchers_.empty()) return;
    fields["time"] = time_text(tv);
    fields["event"] = kind;
    if (i) {
        fields["interface"] = i->cfg.name;
        fields["ifindex"] = i->cfg.ifindex;
    }
    fields["text"] = text;
    const std::string json =
        fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    for (Client *c : watchers_) queue_event(c, c->json ? json : line);
}

void Host::queue_event(Client *c, const std::string &line) {
    // What waits in the loop's write queue counts too: the kernel's own
    // buffer is all a stalled watcher holds beyond the bound.
    const size_t waiting =
        c->queue.size() + uv_stream_get_write_queue_size(reinterpret_cast<uv_stream_t *>(&c->pipe));
    if (waiting + line.size() > kWatchQueue) {
        ++c->missed;
        ++events_missed_;
        return;
    }
    if (c->missed) {
        const std::string text =
            fmt::format("watch: {} event(s) missed while this watcher did not keep up", c->missed);
        c->queue += c->json ? nlohmann::json{{"time", time_text(now_tv())},
                                             {"event", "missed"},
                                             {"count", c->missed},
                                             {"text", text}}
                                      .dump() +
                                  "\n"
                            : time_text(now_tv()) + " " + text + "\n";
        c->missed = 0;
    }
    c->queue += line;
    flush_watcher(c);
}

void Host::flush_watcher(Client *c) {
    if (c->writing || c->queue.empty()) return;
    c->out.swap(c->queue);
    c->queue.clear();
    c->writing = true;
    uv_buf_t b = uv_buf_init(c->out.data(), unsigned(c->out.size()));
    c->write.data = c;
    if (uv_write(&c->write, reinterpret_cast<uv_stream_t *>(&c->pipe), &b, 1, on_watch_written) !=
        0)
        close_client(c);
}

void Host::on_watch_written(uv_write_t *w, int status) {
    auto *c = static_cast<Client *>(w->data);
    the_host->guard("the control socket", [&] {
        c->writing = false;
        if (status < 0) return the_host->close_client(c);
        if (c->streaming && c->queue.empty()) return the_host->next_piece(c);
        if (!c->watching && c->queue.empty()) return the_host->close_client(c);  // answered
        the_host->flush_watcher(c);
    });
}

// A request for the stream: answered ok at once, and from then on the
// connection carries events until the watcher closes it.
bool Host::start_watch(Client *c, std::string_view request) {
    std::vector<std::string> words;
    if (!parse_control_request(request, words)) return false;
    bool json = false;
    std::vector<std::string> w;
    for (const auto &x : words) {
        if (x == "--json") json = true;
        else w.push_back(x);
    }
    if (w.size() != 1 || w[0] != "watch") return false;
    if (watchers_.size() >= kMaxWatchers) {
        ++clients_refused_;
        answer(c, answer_line(Reply{
                      false, fmt::format("busy: {} watchers already; try again", kMaxWatchers)}));
        return true;
    }
    uv_timer_stop(&c->idle);
    c->watching = true;
    c->json = json;
    c->queue = answer_line(Reply{true, "watching"});
    watchers_.insert(c);
    flush_watcher(c);
    return true;
}

}  // namespace varize::live
