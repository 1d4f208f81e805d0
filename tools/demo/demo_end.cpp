// One end of the demo.  What the library printed (engine::ConsoleCapture)
// becomes timeline lines, in order with the end's own.
#include "demo/demo_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "engine/ends.h"
#include "engine/satellite.h"
#include "shared/framing.h"
#include "shared/link_state.h"
#include "shared/packet_header.h"
#include "varize.h"
#include "varize_platform.h"

namespace varize::demo {

namespace {

using engine::Json;

constexpr uint32_t kRingEntries = 48;

// One link as this end sees it: the library's instance, plus what the timeline has already shown
// about it.
struct Link {
    size_t no;  // counted from 1
    uint32_t local_if;
    uint32_t peer_if;
    // Null until init() has run, if sdp_if_add failed, and again after cleanup(); users test it
    // first.
    sdp_inst *inst = nullptr;
    // The state last printed. note_states() compares it with the instance's state to find changes.
    uint32_t shown_state = SDP_STATE_NONE;
    // -1 until a packet from the peer has been accepted.
    int64_t last_rx_ms = -1;
    // SRP, requesting side
    uint32_t requests_sent = 0;
    int64_t request_started_ms = -1;
    // -1 until the current request has been sent once; the first gap is then measured from
    // request_started_ms.
    int64_t last_request_ms = -1;
    // SRP, answering side
    uint32_t held = 0;
};

std::string hex(uint32_t v) { return fmt::format("0x{:x}", v); }

// Reads a fixed-size field that may fill its space without a closing NUL, so the search for the
// end stops at max.
std::string text_of(const char *field, size_t max) {
    return std::string(field, strnlen(field, max));
}

// Cuts src to size - 1 characters and closes it with a NUL. Bytes after the NUL keep their value,
// so callers that send the field start from a zeroed structure.
void copy_text(char *dst, size_t size, const std::string &src) {
    std::snprintf(dst, size, "%s", src.c_str());
}

// Both ends build from the same list, so a link has the same number on each. The number less one
// is the index that the satellite object and hold_link use.
std::vector<Link> make_links(const EndConfig &cfg) {
    std::vector<Link> links;
    for (size_t i = 0; i < cfg.links.size(); ++i) {
        Link l;
        l.no = i + 1;
        bool sat = cfg.role == Role::satellite;
        l.local_if = sat ? cfg.links[i].sat_if : cfg.links[i].par_if;
        l.peer_if = sat ? cfg.links[i].par_if : cfg.links[i].sat_if;
        links.push_back(l);
    }
    return links;
}

std::vector<uint32_t> local_ifs(const std::vector<Link> &links) {
    std::vector<uint32_t> ifs;
    for (const Link &l : links) ifs.push_back(l.local_if);
    return ifs;
}

// Runs the library for one end. command() is the way in: it moves the clock, feeds packets or
// performs an act, during which the library calls back through the free functions below and the
// satellite object through the observer methods. Those add events and packets to out_, and
// command() returns the list as its reply.
class End final : private engine::SatelliteObserver {
public:
    // links_ is declared before sat_ and so is ready when sat_ reads it. The parent passes no host
    // ports, which leaves it nothing to place.
    End(const EndConfig &config, engine::ConsoleCapture &console)
        : cfg_(config),
          console_(console),
          links_(make_links(config)),
          sat_(*this, local_ifs(links_),
               config.role == Role::satellite ? config.card.host_ports : std::vector<CardPort>{},
               engine::MoveOrder::by_placement) {}

    Json command(const Json &cmd);
    // The form with byte buffers. Packets travel inside the JSON as binary values here, so both
    // buffers go unused.
    Json command(const Json &cmd, const std::vector<uint8_t> &, std::vector<uint8_t> &) {
        return command(cmd);
    }
    void cleanup();

    int sdp_handler(sdp_info *first, sdp_info *second);
    int32_t send(uint32_t ifindex, const uint8_t *pkt, uint32_t len);
    int32_t srp_handler(uint32_t ifindex, srp_msg *msg);
    void shell_text(const char *text);

private:
    bool satellite() const { return cfg_.role == Role::satellite; }
    int64_t now() const { return int64_t(platform_now_ms()); }

    // Null for an interface that belongs to no link; the library's callbacks may bring one, so
    // callers check.
    Link *by_if(uint32_t ifindex) {
        for (Link &l : links_)
            if (l.local_if == ifindex) return &l;
        return nullptr;
    }

    // Pass a null link for an event about the whole end; the link fields are then left out.
    static Json event(const char *kind, const Link *l) {
        Json e;
        e["event"] = kind;
        if (l) {
            e["link"] = l->no;
            e["ifindex"] = l->local_if;
        }
        return e;
    }
    static std::string where(const Link &l) {
        return fmt::format("link {} ({})", l.no, hex(l.local_if));
    }

    // Collects the library's console text first, so that what it printed before this event also
    // stands before it in the timeline.
    void emit(Json ev) {
        drain_console(false);
        out_.push_back(Json{{"ev", std::move(ev)}});
    }
    void drain_console(bool flush_partial);
    void note_states();

    void init();
    void enable();
    void start_requests();
    void build_paths();
    void report();

    // What the satellite's host does, as timeline lines.
    bool connected(size_t l) const override {
        // False as well for a link without an instance, so no port is placed there.
        return links_[l].inst && links_[l].inst->state == SDP_STATE_CONNECTED;
    }
    void placed(const engine::SatPort &p, size_t uplink, const satpath_path &path) override;
    void place_failed(const engine::SatPort &p, size_t uplink, int result) override;
    void released(const engine::SatPort &p, size_t uplink) override;
    void fill_request(size_t l, srp_request &req) override;
    void request_started(size_t l, int result) override;
    void request_stopped(size_t l, int result) override;

    void received(Link &l, const sdp_info &rec, const sdp_info &old);
    void timed_out(Link &l, const sdp_info &lost);

    EndConfig cfg_;
    engine::ConsoleCapture &console_;
    // Shell text still waiting for its newline.
    std::string shell_partial_;
    std::vector<Link> links_;
    engine::Satellite sat_;  // refers to this End: the End never moves
    Json out_ = Json::array();
    // Allocated by init() and owned here. sdp_state.dbg_log points to the same ring, so cleanup()
    // clears that pointer before freeing.
    sat_debug_ring *ring_ = nullptr;
};

// The library's callbacks carry no pointer to an object, so they find the End here. One per
// process is enough, since each end has a process of its own. serve_end sets it before the first
// command can register the callbacks.
End *the_end = nullptr;

int on_sdp(sdp_info *first, sdp_info *second) { return the_end->sdp_handler(first, second); }
int32_t on_send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    return the_end->send(ifindex, pkt, len);
}
int32_t on_srp(uint32_t ifindex, srp_msg *msg) { return the_end->srp_handler(ifindex, msg); }
void on_shell(void *, void *, const char *text) { the_end->shell_text(text); }

void End::drain_console(bool flush_partial) {
    console_.drain(flush_partial, [this](std::string line) {
        // Appends directly instead of through emit(), which would call back into this function.
        out_.push_back(Json{{"ev", {{"event", "console"}, {"text", std::move(line)}}}});
    });
}

// The library may pass a line in pieces. "ab" followed by "c\nd" emits "abc" and keeps "d" for the
// next call.
void End::shell_text(const char *text) {
    shell_partial_ += text;
    size_t pos;
    while ((pos = shell_partial_.find('\n')) != std::string::npos) {
        Json e = event("ring", nullptr);
        e["text"] = shell_partial_.substr(0, pos);
        emit(e);
        shell_partial_.erase(0, pos + 1);
    }
}

// Emits one event per link whose state differs from the one last shown. Several changes between
// two calls appear as one, from the first state to the latest, so it is called after each packet
// and at the start of the handlers.
void End::note_states() {
    for (Link &l : links_) {
        if (!l.inst || l.inst->state == l.shown_state) continue;
        Json e = event("state", &l);
        e["from"] = state_name(l.shown_state);
        e["to"] = state_name(l.inst->state);
        e["text"] = fmt::format("{}: {} -> {}", where(l), state_name(l.shown_state),
                                state_name(l.inst->state));
        l.shown_state = l.inst->state;
        emit(e);
    }
}

// Handles one request from the conductor and returns the events and packets it caused together
// with the next timer deadline. An unknown op or act changes nothing but still gets a reply.
Json End::command(const Json &cmd) {
    const std::string op = cmd.value("op", "");
    uint64_t t = cmd.value("t", uint64_t(0));
    // The clock moves first, so timers that were due earlier act before the packet or the step,
    // and now() is right for the events that follow.
    if (op == "advance" || op == "deliver" || op == "act") platform_run_until(t);
    if (op == "deliver") {
        for (const Json &rx : cmd["rx"]) {
            const auto &bytes = rx["pkt"].get_binary();
            std::vector<uint8_t> pkt(bytes.begin(), bytes.end());
            uint32_t ifindex = rx.value("if", 0u);
            int r = sdp_rx_pkt(pkt.data(), ifindex);
            // Checked per packet, so that a state change stands next to the packet that caused it
            // and not after the whole batch.
            note_states();
            if (r != 0) {
                // by_if may give null here; the event then has no link fields, but its text still
                // names the interface.
                Json e = event("rx_refused", by_if(ifindex));
                e["result"] = r;
                e["text"] = fmt::format("packet on {} refused ({})", hex(ifindex), r);
                emit(e);
            }
        }
    } else if (op == "act") {
        const std::string what = cmd.value("what", "");
        if (what == "init") init();
        else if (what == "enable") enable();
        else if (what == "srp") start_requests();
        else if (what == "paths") build_paths();
        else if (what == "report") report();
    }
    // Picks up changes made by timers alone, as in an advance, where no handler need have looked.
    note_states();
    // Unlike the calls from emit(), this one passes true, so an unfinished console line goes out
    // with the command that printed it.
    drain_console(true);
    Json reply;
    reply["out"] = std::move(out_);
    reply["next"] = platform_next_deadline();
    // The old value was moved into the reply. The next reply must hold an array even if nothing is
    // added to it.
    out_ = Json::array();
    return reply;
}

// Brings the library up in order: debug ring and shell sink, the two protocols, then the
// interfaces. Results are reported as events and do not stop the sequence; a link without an
// instance is passed over later.
void End::init() {
    ring_ = sat_debug_init(kRingEntries);
    sdp_state.dbg_log = ring_;
    platform_set_shell_sink(on_shell, nullptr);

    sdp_cfg c{};
    if (satellite()) {
        // The card number fills the low bits below a fixed prefix. fill_request() builds u64_2 the
        // same way, so hellos and requests carry the same value.
        c.u64_4 = 0x5341540000000000ull | cfg_.card.card;
        c.u32_1 = cfg_.module_no;
        c.u32_3 = cfg_.card.card;
        // Padded to four digits: card 7 advertises SAT-CARD-0007.
        copy_text(c.serial_17, sizeof c.serial_17, fmt::format("SAT-CARD-{:04}", cfg_.card.card));
        copy_text(c.serial_14, sizeof c.serial_14,
                  cfg_.card.name.empty() ? std::string("satellite") : cfg_.card.name);
    } else {
        c.u64_4 = 0x5053570000000001ull;
        c.u32_1 = 0;
        c.u32_3 = 0;
        copy_text(c.serial_17, sizeof c.serial_17, "PSW-0001");
        copy_text(c.serial_14, sizeof c.serial_14, "parent-switch");
    }
    // Both protocols send through on_send, which is why send() has to look at the packet type.
    int r1 = sdp_init(&c, on_sdp, on_send, nullptr);
    int r2 = srp_init(on_srp, on_send, nullptr);
    Json e = event("init", nullptr);
    e["sdp_init"] = r1;
    e["srp_init"] = r2;
    e["serial_17"] = text_of(c.serial_17, sizeof c.serial_17);
    e["serial_14"] = text_of(c.serial_14, sizeof c.serial_14);
    e["text"] = fmt::format(
        "library up (sdp_init {}, srp_init {}), advertising serial \"{}\" / \"{}\"", r1, r2,
        text_of(c.serial_17, sizeof c.serial_17), text_of(c.serial_14, sizeof c.serial_14));
    emit(e);

    for (Link &l : links_) {
        l.inst = sdp_if_add(l.local_if, nullptr);
        int r = srp_if_add(l.local_if, 0, cfg_.srp_period_ms);
        Json a = event("added", &l);
        a["state"] = l.inst ? state_name(l.inst->state) : "none";
        a["srp_if_add"] = r;
        a["text"] = fmt::format("{}: SDP and SRP added, state {}", where(l),
                                l.inst ? state_name(l.inst->state) : "(no instance)");
        // Takes the starting state as already shown; otherwise note_states() would announce it as
        // a change from SDP_STATE_NONE.
        if (l.inst) l.shown_state = l.inst->state;
        emit(a);
    }
    // Comes before the enable step, so the configured interval and multiplier are in place when
    // SDP is switched on.
    sdp_change_timeout(cfg_.interval_ms, cfg_.multiplier);
}

void End::enable() {
    for (Link &l : links_) {
        Json e = event("enable", &l);
        e["text"] = fmt::format("{}: SDP enabled, hello every {} ms", where(l), cfg_.interval_ms);
        // Emitted before the call, so that packets and state changes caused by enabling follow
        // this line.
        emit(e);
        sdp_if_update(l.local_if, 1);
        note_states();
    }
}

void End::start_requests() {
    for (size_t i = 0; i < links_.size(); ++i) sat_.start_request(i);
}

// Called by the satellite object to fill in the request for one link. It also restarts the link's
// counters, so it must run before the first send for the numbers and gaps to be right.
void End::fill_request(size_t i, srp_request &req) {
    Link &l = links_[i];
    req.u64_2 = 0x5341540000000000ull | cfg_.card.card;
    // The parent copies this number into u32_9 of its answer.
    req.u32_1 = uint32_t(l.no);
    const auto mac = interface_address(l.local_if);  // the uplink's own address
    static_assert(sizeof mac == SRP_BYTES6_LEN, "an Ethernet address");
    std::memcpy(req.bytes6_4, mac.data(), mac.size());
    copy_text(reinterpret_cast<char *>(req.bytes36_3), sizeof req.bytes36_3,
              fmt::format("satellite card {}", cfg_.card.card));
    std::string data = fmt::format("join: uplink {} link {}", hex(l.local_if), l.no);
    // The text is copied without a NUL; the parent reads it by this length.
    req.data_len = uint32_t(data.size());
    std::memcpy(req.data, data.data(), data.size());
    l.requests_sent = 0;
    l.request_started_ms = now();
    l.last_request_ms = -1;
    Json e = event("srp_start", &l);
    e["period_ms"] = cfg_.srp_period_ms;
    e["text"] = fmt::format("{}: SRP request \"{}\" started (resend gaps grow by {} ms)", where(l),
                            data, cfg_.srp_period_ms);
    emit(e);
}

void End::request_started(size_t i, int r) {
    // Success needs no line, since fill_request() has already announced the request.
    if (r == 0) return;
    const Link &l = links_[i];
    Json f = event("srp_start_failed", &l);
    f["result"] = r;
    f["text"] = fmt::format("{}: srp_start_request gave {}", where(l), r);
    emit(f);
}

void End::request_stopped(size_t i, int r) {
    const Link &l = links_[i];
    Json s = event("srp_stop", &l);
    s["sent"] = l.requests_sent;
    s["result"] = r;
    s["text"] = fmt::format("{}: request stopped after {} send{} over {} ms", where(l),
                            l.requests_sent, l.requests_sent == 1 ? "" : "s",
                            now() - l.request_started_ms);
    emit(s);
}

// The library's way out for both protocols. The packet joins out_ in sequence with the events, and
// the conductor carries it across. It is copied because the library's send buffer can be reused
// after the return. Requests are also counted and timed here, resends included.
int32_t End::send(uint32_t ifindex, const uint8_t *pkt, uint32_t len) {
    out_.push_back(
        Json{{"pkt", Json::binary(std::vector<uint8_t>(pkt, pkt + len))}, {"if", ifindex}});
    Link *l = by_if(ifindex);
    uint32_t type = packet_type(pkt, len);
    if (l && type == SDP_PKT_TYPE_SRP_REQUEST) {
        ++l->requests_sent;
        bool first = l->last_request_ms < 0;
        // A third send at 7500 after one at 4500 gives a gap of 3000. For the first send the gap
        // runs from the start of the request.
        int64_t since = now() - (first ? l->request_started_ms : l->last_request_ms);
        l->last_request_ms = now();
        Json e = event("srp_request", l);
        e["n"] = l->requests_sent;
        e["gap_ms"] = since;
        e["text"] = fmt::format("{}: SRP request #{} sent, {} ms after the {}", where(*l),
                                l->requests_sent, since, first ? "start" : "previous one");
        emit(e);
    }
    return 0;
}

int End::sdp_handler(sdp_info *first, sdp_info *second) {
    // Shows the state change that led to this call ahead of the event that explains it.
    note_states();
    Link *l = nullptr;
    bool timeout = false;
    for (Link &k : links_) {
        if (!k.inst) continue;
        // The records are told apart by address. If first is the instance's own peer record, that
        // peer was lost; if second is, first is the newly received record and second the stored
        // one it replaces.
        if (first == &k.inst->peer) l = &k, timeout = true;
        else if (second == &k.inst->peer) l = &k;
    }
    // Neither address matched, so the interface in the record picks the link and the state below
    // decides which case it is.
    if (!l) l = by_if(first->ifindex);
    if (!l || !l->inst) return 0;
    // After an accepted packet the link hears its peer; after a timeout it
    // no longer does.
    if (!timeout)
        timeout = l->inst->state != SDP_STATE_CONNECTED && l->inst->state != SDP_STATE_RX_ONLY;
    if (timeout) timed_out(*l, *first);
    else received(*l, *first, *second);
    return 0;
}

void End::received(Link &l, const sdp_info &rec, const sdp_info &old) {
    // Updated before the early return, because timed_out() measures the silence from the latest
    // packet and not from the latest change.
    l.last_rx_ms = now();
    // Hellos repeat, so a line appears only when a serial or the link id differs. A new interval
    // alone is not announced. The compare is bounded because the fields may lack a NUL.
    bool same = std::strncmp(rec.serial_17, old.serial_17, SDP_SERIAL_LEN) == 0 &&
                std::strncmp(rec.serial_14, old.serial_14, SDP_SERIAL_LEN) == 0 &&
                rec.link_id == old.link_id;
    if (same) return;
    Json e = event("peer", &l);
    e["serial_17"] = text_of(rec.serial_17, SDP_SERIAL_LEN);
    e["serial_14"] = text_of(rec.serial_14, SDP_SERIAL_LEN);
    e["link_id"] = rec.link_id;
    e["tx_interval"] = rec.tx_interval;
    e["text"] =
        fmt::format("{}: peer advertises serial \"{}\" / \"{}\", link id {}, hello every {} ms",
                    where(l), text_of(rec.serial_17, SDP_SERIAL_LEN),
                    text_of(rec.serial_14, SDP_SERIAL_LEN), hex(rec.link_id), rec.tx_interval);
    emit(e);
}

void End::timed_out(Link &l, const sdp_info &lost) {
    Json e = event("timeout", &l);
    // -1 if this link never heard its peer. Otherwise a packet last heard at 9000 and a timeout at
    // 39000 give 30000.
    int64_t silent = l.last_rx_ms < 0 ? -1 : now() - l.last_rx_ms;
    e["last_rx_ms"] = l.last_rx_ms;
    e["silent_ms"] = silent;
    e["dead_interval_ms"] = l.inst->dead_interval;
    e["state"] = state_name(l.inst->state);
    e["peer_serial"] = text_of(lost.serial_17, SDP_SERIAL_LEN);
    e["text"] = fmt::format(
        "{}: handler told that \"{}\" fell silent: nothing heard for {} ms "
        "(dead interval {} ms), link now {}",
        where(l), text_of(lost.serial_17, SDP_SERIAL_LEN), silent, l.inst->dead_interval,
        state_name(l.inst->state));
    // Emitted before the ports move, so that the released and new paths are listed after their
    // cause.
    emit(e);
    // The story's requests outlive a timeout: only the ports move.
    if (satellite()) sat_.move_ports_off(l.no - 1);
}

// On the parent, answers a request or holds the answer back; on the satellite, reports a response
// and passes it on. Other combinations are ignored. It returns 0 in each case, and a failed send
// shows only in the event's result.
int32_t End::srp_handler(uint32_t ifindex, srp_msg *msg) {
    note_states();
    Link *l = by_if(ifindex);
    if (!l) return 0;
    if (!satellite() && msg->type == SDP_PKT_TYPE_SRP_REQUEST) {
        // The length comes from the packet, so it is capped at the size of the field. The braces
        // make a temporary for std::min, which takes references.
        std::string data(reinterpret_cast<const char *>(msg->req.data),
                         std::min<uint32_t>(uint32_t{msg->req.data_len}, SRP_DATA_MAX));
        // Holding back means returning without an answer, so that the satellite's resend timer
        // sends again. With a hold_count of 2, requests 1 and 2 are held and the third falls
        // through to the answer.
        if (l->no - 1 == cfg_.hold_link && l->held < cfg_.hold_count) {
            ++l->held;
            Json e = event("srp_hold", l);
            e["held"] = l->held;
            e["of"] = cfg_.hold_count;
            e["text"] = fmt::format("{}: request \"{}\" received, answer held back ({} of {})",
                                    where(*l), data, l->held, cfg_.hold_count);
            emit(e);
            return 0;
        }
        srp_response rsp{};
        rsp.u32_6 = uint32_t(l->no);
        rsp.u32_7 = l->local_if;
        rsp.u32_8 = 1;  // accepted
        // Returns the link number the satellite put into its request.
        rsp.u32_9 = msg->req.u32_1;
        rsp.u8_13 = 1;
        copy_text(reinterpret_cast<char *>(rsp.bytes256_14), sizeof rsp.bytes256_14,
                  fmt::format("welcome on parent port {}", hex(l->local_if)));
        int32_t r = srp_send_response(&rsp, ifindex);
        Json e = event("srp_answer", l);
        e["result"] = r;
        e["text"] = fmt::format("{}: request \"{}\" received, answered with srp_send_response ({})",
                                where(*l), data, r);
        emit(e);
        return 0;
    }
    if (satellite() && msg->type == SDP_PKT_TYPE_SRP_RESPONSE) {
        std::string words(
            reinterpret_cast<const char *>(msg->rsp.bytes256_14),
            strnlen(reinterpret_cast<const char *>(msg->rsp.bytes256_14), SRP_BYTES256_LEN));
        Json e = event("srp_response", l);
        e["accepted"] = msg->rsp.u32_8;
        e["parent_port"] = msg->rsp.u32_7;
        e["text"] = fmt::format("{}: response received: accepted={}, parent port {}, \"{}\"",
                                where(*l), msg->rsp.u32_8, hex(msg->rsp.u32_7), words);
        emit(e);
        // Called for any response, since u32_8 is shown but not tested. It follows the event, so
        // that a line about the request stopping comes after the response.
        sat_.answered(l->no - 1);
    }
    return 0;
}

std::string hops_text(const satpath_path &p) {
    std::string s;
    // Hop 1 (when present) starts at the host port's device.
    for (uint32_t i = p.num_hops; i-- > 0;) {
        const satpath_hop &h = p.hops[i];
        if (!s.empty()) s += ", ";
        s += fmt::format("dev{} hif{} -> nif{}", h.dev, h.hif, h.nif);
    }
    return s;
}

void End::placed(const engine::SatPort &p, size_t uplink, const satpath_path &path) {
    const Link &l = links_[uplink];
    Json e = event("path", &l);
    e["sat_if"] = p.port.ifindex;
    e["fbr_if"] = l.local_if;
    e["result"] = 0;
    Json hops = Json::array();
    // The JSON keeps the stored order, hops[0] first, which is the reverse of the text, and lists
    // at most two hops.
    for (uint32_t i = 0; i < path.num_hops && i < 2; ++i)
        hops.push_back({{"dev", path.hops[i].dev},
                        {"nif", path.hops[i].nif},
                        {"hif", path.hops[i].hif},
                        {"nif_ifindex", path.hops[i].nif_ifindex},
                        {"hif_ifindex", path.hops[i].hif_ifindex}});
    e["hops"] = hops;
    e["text"] = fmt::format("host port {} uses uplink {} (link {}): {}", hex(p.port.ifindex),
                            hex(l.local_if), l.no, hops_text(path));
    emit(e);
}

void End::place_failed(const engine::SatPort &p, size_t uplink, int r) {
    const Link &l = links_[uplink];
    Json e = event("path_failed", &l);
    e["sat_if"] = p.port.ifindex;
    e["fbr_if"] = l.local_if;
    e["result"] = r;
    e["text"] = fmt::format("host port {} (dev{} hif{}): no path to uplink {} ({})",
                            hex(p.port.ifindex), p.port.dev, p.port.port, hex(l.local_if), r);
    emit(e);
}

// uplink is the one the port is leaving; a new place is reported separately through placed() or
// place_failed().
void End::released(const engine::SatPort &p, size_t uplink) {
    const Link &lost = links_[uplink];
    Json e = event("path_released", &lost);
    e["sat_if"] = p.port.ifindex;
    e["text"] = fmt::format("host port {} released from uplink {}", hex(p.port.ifindex),
                            hex(lost.local_if));
    emit(e);
}

// The database has to exist before ports can be placed. The summary line goes out in between, so
// the path lines from place_all() follow it.
void End::build_paths() {
    sat_.build_db(cfg_.module_no, cfg_.card.card);
    const satpath_db &db = sat_.db();
    Json e = event("paths_built", nullptr);
    e["devices"] = db.num_devs;
    e["host_ports"] = cfg_.card.host_ports.size();
    e["text"] = fmt::format("path database of card {} built: {} device{}, {}, {} uplink{}",
                            cfg_.card.card, db.num_devs, db.num_devs == 1 ? "" : "s",
                            host_ports_text(cfg_.card.host_ports.size()), links_.size(),
                            links_.size() == 1 ? "" : "s");
    emit(e);
    // Host ports are shared out over the connected uplinks in turn.
    sat_.place_all();
}

void End::report() {
    for (Link &l : links_) {
        // The table orders its records by their first word, the ifindex.
        uint32_t key = l.local_if;
        // Stays null if the table or its entry does not exist; the SRP counters are then shown as
        // 0.
        const srp_inst *s = srp_state.inst_tree
                                ? static_cast<const srp_inst *>(avl_find(srp_state.inst_tree, &key))
                                : nullptr;
        Json e = event("counters", &l);
        e["state"] = l.inst ? state_name(l.inst->state) : "none";
        e["sdp_tx"] = l.inst ? l.inst->tx_count : 0;
        e["sdp_rx"] = l.inst ? l.inst->rx_count : 0;
        e["srp_tx"] = s ? s->tx_count : 0;
        e["srp_rx"] = s ? s->rx_count : 0;
        e["text"] = fmt::format(
            "{}: {:<9} SDP sent {:>3} received {:>3}   SRP requests sent {} "
            "messages received {}",
            where(l), e["state"].get<std::string>(), e["sdp_tx"].get<uint32_t>(),
            e["sdp_rx"].get<uint32_t>(), e["srp_tx"].get<uint32_t>(), e["srp_rx"].get<uint32_t>());
        emit(e);
    }
    Json t = event("totals", nullptr);
    t["sdp_tx"] = sdp_state.tx_total;
    t["sdp_rx"] = sdp_state.rx_total;
    t["srp_tx"] = srp_state.tx_total;
    t["srp_rx"] = srp_state.rx_total;
    t["text"] =
        fmt::format("totals: SDP sent {} received {}, SRP requests sent {} messages received {}",
                    sdp_state.tx_total, sdp_state.rx_total, srp_state.tx_total, srp_state.rx_total);
    emit(t);
    // Only the satellite gets the paths act, so the parent's report goes on without a dump.
    if (sat_.db_built()) {
        // One byte more than the dump's maximum and filled with zeros, so the text is terminated
        // even at full length.
        std::vector<char> text(SATPATH_DUMP_MAX + 1, '\0');
        satpath_dump_db(&sat_.db(), text.data());
        std::string all(text.data());
        size_t start = 0, pos;
        // Emits one event per line: "a\nb\n" becomes "a" and "b".
        while ((pos = all.find('\n', start)) != std::string::npos) {
            Json d = event("dump", nullptr);
            d["text"] = all.substr(start, pos - start);
            emit(d);
            start = pos + 1;
        }
    }
    uint32_t in_use = 0;
    // An entry counts as used when its message is not empty. The test of ring_ skips the loop when
    // there is no ring.
    for (uint32_t i = 0; ring_ && i < ring_->num_entries; ++i)
        if (ring_->entries[i].msg[0] != '\0') ++in_use;
    Json r = event("ring_begin", nullptr);
    r["in_use"] = in_use;
    r["text"] = fmt::format(
        "debug ring: {} of its {} entries in use, oldest first, through "
        "sat_debug_vprint:",
        in_use, kRingEntries);
    emit(r);
    // Prints through the shell sink set in init(), so the lines come back through shell_text() as
    // ring events during this call, below the heading just emitted.
    sat_debug_vprint(nullptr, ring_, 0);
    // A last line without a newline is still waiting in shell_partial_; this pushes it out.
    if (!shell_partial_.empty()) shell_text("\n");
}

// Takes the interfaces out of the library while the ring is still attached, then detaches the ring
// and frees it. Freeing it earlier would leave sdp_state.dbg_log pointing at released memory.
void End::cleanup() {
    for (Link &l : links_) {
        if (l.inst) sdp_if_delete(l.local_if);
        srp_if_del(l.local_if);
        l.inst = nullptr;
    }
    sdp_state.dbg_log = nullptr;
    std::free(ring_);
    ring_ = nullptr;
}

}  // namespace

// Serves one end inside its own process. The End is created when the console capture exists, and
// the_end is set in the same expression, before any command reaches it. config is held by
// reference and must outlive the call.
void serve_end(const EndConfig &config, engine::Channel &channel) {
    // The library's console goes to an in-memory file that the end reads
    // back after every step.
    engine::serve_end_process<End>(
        channel, "varize-demo-console", config.start_sec,
        [&config](engine::ConsoleCapture &console) { return the_end = new End(config, console); });
}

}  // namespace varize::demo
