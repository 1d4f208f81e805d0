// The simulated fabric.  Ends 0 .. parents-1 are the parent switches, the
// rest the satellites; uplink j of a satellite joins parent j mod parents,
// on the next free port of that parent (0x3001, 0x3002, ...).  Every random
// choice comes from a stream of the run's seed named after what it decides
// (sim/rng.h), drawn in an order that the ends' own deterministic behaviour
// fixes, so one seed gives the same run, byte for byte, on any machine and
// with any number of jobs.
#include "sim/fabric.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "engine/conductor.h"
#include "shared/framing.h"
#include "shared/packet_header.h"
#include "sim/coverage.h"
#include "sim/timeline.h"
#include "sim/fault_pick.h"
#include "sim/rng.h"
#include "sim/sim_end.h"
#include "varize.h"

namespace varize::sim {
namespace {

constexpr uint32_t kStartSec = 1767225600u;  // 2026-01-01 00:00:00 UTC
constexpr uint32_t kParentIfBase = 0x3000;
// At most this many events are kept from before the first violation and from after it, for the
// failure text.
constexpr size_t kContextBefore = 24, kContextAfter = 8;

// One cable seen from both sides. The link numbers are positions in each end's own end_links_
// list, which is how events name a link; the ifindexes are how packet records name it.
struct FabricLink {
    uint32_t sat_end, sat_link, par_end, par_link;
    uint32_t sat_if, par_if;
    LinkFaults faults;
    // Flaps: each direction's cut, and when the link next changes.
    bool dark[2] = {false, false};  // 0: satellite to parent, 1: parent to satellite
    // UINT64_MAX when the link never flaps, so it never wins a minimum.
    uint64_t next_change = 0;
    // Flaps and the two directions draw from separate streams, so a change in traffic one way
    // shifts neither the cuts nor the draws of the other way.
    Rng flap;
    Rng dir_rng[2];
};

// The tag a flight carries: link, direction, corrupted.
uint64_t make_tag(size_t link, int dir, bool corrupted) {
    // Link 5, direction 1, corrupted gives 20 | 2 | 1 = 23; admit gets them back as 23 >> 2 = 5,
    // (23 >> 1) & 1 = 1 and 23 & 1 = 1.
    return (uint64_t(link) << 2) | (uint64_t(dir) << 1) | (corrupted ? 1 : 0);
}

// One to three bytes changed, as the draw decides.
void corrupt_bytes(std::vector<uint8_t> &bytes, uint64_t draw) {
    // The single draw seeds a stream of its own. However many bytes change, the caller's direction
    // stream moves on by just that one draw.
    Rng c(draw, 0);
    uint64_t n = 1 + c.below(3);
    for (uint64_t k = 0; k < n; ++k) {
        // Half the changes land in the first 64 bytes: header and the
        // first TLV headers, where a change tests the checks.
        size_t span = c.chance(0.5) ? std::min<size_t>(64, bytes.size()) : bytes.size();
        // The mask is 1 to 255, never 0, so each step really changes its byte. The vector must not
        // be empty, which packet checks before calling.
        bytes[c.below(span)] ^= uint8_t(1 + c.below(255));
    }
}

// Reads bytes 4 to 7 with the highest first: 00 00 03 E8 is 1000. A packet too short for a header
// gives 0 instead of a read past its end.
uint32_t header_interval(const std::vector<uint8_t> &b) {
    if (b.size() < SDP_HDR_LEN) return 0;
    return uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
}

// No packet arrives sooner than this after it was sent: the lookahead.
uint64_t least_delay(const SimOptions &o) {
    // Jitter only adds to the delay, so the smallest delay_ms is the bound. The default counts
    // even if each link has its own faults, which can only make the bound lower. A result of 0
    // makes the constructor choose batched delivery.
    uint64_t d = o.faults.delay_ms;
    for (const auto &[no, f] : o.link_faults) d = std::min<uint64_t>(d, f.delay_ms);
    return d;
}

// A base class rather than a member, because bases are built in order and before members: the
// Conductor base is handed procs in its constructor and needs it to exist by then.
struct FabricEnds {
    engine::EndProcesses procs;
};

class Fabric : private FabricEnds, public engine::Conductor {
public:
    // The options and the card are held by reference and must outlive the object. The oracles
    // start with an empty configuration, since theirs depends on the links; build replaces them.
    Fabric(const SimOptions &o, const CardInfo &card, uint64_t seed)
        : engine::Conductor(
              procs, least_delay(o) ? engine::Delivery::windowed : engine::Delivery::batched),
          opt_(o), card_(card), seed_(seed), oracles_(OracleConfig{}) {
        set_lookahead(least_delay(o));
    }
    // Stops the ends here as well, for the ways out of go that come before its own stop. The
    // dumper writes through the capture handle, so it is closed first.
    ~Fabric() override {
        procs.stop();
        if (dumper_) pcap_dump_close(dumper_);
        if (pcap_) pcap_close(pcap_);
    }

    RunResult go();

private:
    Json report() const;
    void build();
    OracleConfig oracle_config() const;
    bool start_ends();
    void feed(Event ev);
    // Stamps the body with the present virtual time; link is the end's own link number, or -1 for
    // an event about no link.
    template <class T>
    Event at(uint32_t end, int32_t link, T body) const {
        Event e;
        e.t = now();
        e.end = end;
        e.link = link;
        e.body = std::move(body);
        return e;
    }
    bool faults_on() const { return !quiet_; }
    void change_flap(size_t l);
    void set_dark(size_t l, int dir, bool dark);
    bool act_all(const char *what);

    void sent(size_t, const Json &) override {}
    void event(size_t, const Json &) override {}
    void record(size_t end, const engine::RecordHead &h, const uint8_t *body) override;
    void packet(size_t end, const engine::RecordHead &h, const uint8_t *body);
    void duplicate(engine::Flight copy, uint64_t due, size_t end, int32_t link);
    bool admit(const engine::Flight &f) override;
    void reply_done(size_t end) override { feed(at(uint32_t(end), -1, ev::ReplyEnd{})); }
    int64_t next_step() const override;
    bool steps() override;

    const SimOptions &opt_;
    const CardInfo &card_;
    uint64_t seed_;
    uint32_t parents_ = 0;
    // Indexed by link number from 0. Options, fault names and messages show the same link as that
    // number plus 1.
    std::vector<FabricLink> links_;
    // (end, local ifindex) -> link; ends have few links, a vector each.
    std::vector<std::vector<std::pair<uint32_t, size_t>>> by_if_;
    std::vector<std::vector<size_t>> end_links_;  // end -> its links in local order
    std::vector<uint64_t> enable_at_;
    std::vector<uint32_t> start_sec_;
    std::vector<std::pair<uint64_t, size_t>> enables_;  // sorted by time
    size_t next_enable_ = 0;
    uint64_t next_flap_ = UINT64_MAX;  // earliest next_change of the links
    uint64_t quiet_at_ = 0, end_at_ = 0;
    bool started_ = false, quiet_ = false, finished_ = false;
    Oracles oracles_;
    std::deque<Event> recent_;
    size_t after_ = 0;  // events still to keep after the first violation
    std::vector<Event> context_;
    // How many violations the oracles had after the last event, so that feed can tell when an
    // event raised another.
    size_t seen_violations_ = 0;
    // figures
    uint64_t sent_ = 0, delivered_ = 0, duplicated_ = 0, corrupted_ = 0;
    uint64_t drops_[drop_causes] = {};
    // Indexed by packet type; the report reads 1 as SDP, 2 as SRP request and 3 as SRP response.
    uint64_t by_type_[4] = {};
    uint64_t cuts_ = 0;
    // Goes up for each copy scheduled and down when admit takes it, so what is left at the end was
    // sent but never delivered.
    std::vector<std::vector<uint64_t>> in_flight_;  // [link][dir]
    // Deliveries made, told to the oracles when the end starts on each.
    std::vector<std::deque<Event>> delivering_;
    pcap_t *pcap_ = nullptr;
    pcap_dumper_t *dumper_ = nullptr;
    // Fault events: numbered as drawn; those that happened, by name.
    FaultCounter fault_no_;
    std::vector<std::string> fault_events_;
    bool fault(const char *kind, const std::string &where);
    // The planted break: a link's kept corruption and duplicate within a
    // second of each other (a test of the shrinker).
    std::vector<std::pair<uint64_t, uint64_t>> last_corrupt_dup_;  // per link
    void plant(size_t no, int which);
    std::vector<Violation> planted_;
    Coverage coverage_;
    std::unique_ptr<Timeline> timeline_;  // with --html
    // Turns the fabric's link number into the satellite's end and local link, so a fault in either
    // direction is booked under the satellite's state.
    void hit(const char *kind, size_t no) {
        coverage_.hit(kind, links_[no].sat_end, int32_t(links_[no].sat_link));
    }
};

// Numbers the event, says whether it happens, and notes it if it does.
bool Fabric::fault(const char *kind, const std::string &where) {
    // The number is taken before the pick is asked, so leaving this event out does not by itself
    // renumber those after it.
    std::string name = fault_no_.next(kind, where);
    if (!kept(opt_.pick, name)) return false;
    if (opt_.record_faults) fault_events_.push_back(std::move(name));
    return true;
}

void Fabric::plant(size_t no, int which) {
    if (!opt_.plant_break) return;
    if (last_corrupt_dup_.size() < links_.size()) last_corrupt_dup_.resize(links_.size(), {0, 0});
    // Times are stored plus 1 so that 0 can mean "not yet", even for a fault at time 0. The shift
    // cancels in the difference: a corruption at 4000 and a duplicate at 4900 are kept as 4001 and
    // 4901, 900 apart, which is within the second. Only the first such pair of a run is reported.
    auto &[corrupt, dup] = last_corrupt_dup_[no];
    (which == 0 ? corrupt : dup) = now() + 1;
    if (corrupt && dup && (corrupt > dup ? corrupt - dup : dup - corrupt) <= 1000 &&
        planted_.empty())
        planted_.push_back(Violation{100, fmt::format("link {}: a planted break: a corruption and "
                                                    "a duplicate within a second",
                                                    no + 1),
                                     now()});
}

// Lays out links, start times and clocks from the options, the card and the seed. It has to run
// before start_ends and before any event, since both look things up in the tables filled here.
void Fabric::build() {
    parents_ = opt_.parents;
    uint32_t ends = parents_ + opt_.satellites;
    by_if_.resize(ends);
    end_links_.resize(ends);
    // Ports count per parent, across satellites. With 2 parents and 4 uplinks, the first satellite
    // takes 0x3001 and 0x3002 on each parent, and the second takes 0x3003 and 0x3004.
    std::vector<uint32_t> next_port(parents_, 1);
    for (uint32_t s = 0; s < opt_.satellites; ++s) {
        uint32_t sat = parents_ + s;
        for (size_t j = 0; j < card_.uplinks.size(); ++j) {
            FabricLink l{};
            l.sat_end = sat;
            l.sat_link = uint32_t(j);
            l.par_end = uint32_t(j % parents_);
            // The parent's list has not grown yet, so its size is the index this link gets when it
            // is pushed below.
            l.par_link = uint32_t(end_links_[l.par_end].size());
            l.sat_if = card_.uplinks[j].ifindex;
            l.par_if = kParentIfBase + next_port[l.par_end]++;
            size_t no = links_.size();
            // The overrides are keyed from 1, so link 0 looks up key 1. An override replaces the
            // default faults as a whole.
            auto it = opt_.link_faults.find(uint32_t(no + 1));
            l.faults = it != opt_.link_faults.end() ? it->second : opt_.faults;
            // The link number is part of each stream's name, so links do not consume one another's
            // draws.
            l.flap = Rng(seed_, 2, no);
            l.dir_rng[0] = Rng(seed_, 3, no, 0);
            l.dir_rng[1] = Rng(seed_, 3, no, 1);
            // A flap_up_s of 0 means the link is never cut.
            l.next_change = l.faults.flap_up_s
                                ? l.flap.duration_ms(uint64_t(l.faults.flap_up_s) * 1000)
                                : UINT64_MAX;
            by_if_[sat].push_back({l.sat_if, no});
            by_if_[l.par_end].push_back({l.par_if, no});
            end_links_[sat].push_back(no);
            end_links_[l.par_end].push_back(no);
            links_.push_back(l);
        }
    }
    in_flight_.assign(links_.size(), std::vector<uint64_t>(2, 0));
    delivering_.resize(ends);
    for (const FabricLink &l : links_) next_flap_ = std::min(next_flap_, l.next_change);
    // Each end comes up at a moment of its own within the first interval.
    Rng starts(seed_, 4);
    enable_at_.resize(ends);
    for (uint32_t e = 0; e < ends; ++e) {
        enable_at_[e] = starts.below(opt_.interval_ms);
        enables_.push_back({enable_at_[e], e});
    }
    // Pairs compare by time, then by end number, so ends with the same moment come up in a fixed
    // order and steps can walk the list once.
    std::stable_sort(enables_.begin(), enables_.end());
    // Each end's time of day at virtual time 0.
    Rng tod(seed_, 5);
    for (uint32_t e = 0; e < ends; ++e) {
        // With an offset of 30 the draw is 0 to 60, and taking 30 off gives -30 to 30. The signed
        // types matter, as the result may be negative.
        int64_t offset = opt_.tod_offset_s ? int64_t(tod.below(2ull * opt_.tod_offset_s + 1)) -
                                                 int64_t(opt_.tod_offset_s)
                                           : 0;
        start_sec_.push_back(uint32_t(int64_t(kStartSec) + offset));
    }
    end_at_ = uint64_t(opt_.duration_s) * 1000;
    // The duration must be longer than the quiet time, or this unsigned subtraction wraps;
    // check_options refuses such options.
    quiet_at_ = end_at_ - uint64_t(quiet_seconds(opt_)) * 1000;

    // Comes last because the configuration is read from the links and the start times set above.
    oracles_ = Oracles(oracle_config());
}

OracleConfig Fabric::oracle_config() const {
    OracleConfig oc;
    oc.multiplier = opt_.multiplier;
    oc.srp_period_ms = opt_.srp_period_ms;
    oc.interval_ms = opt_.interval_ms;
    oc.corruption = opt_.faults.corrupt > 0;
    oc.start_sec = start_sec_;
    // The latest a packet can arrive on any link. A default of 5 + 10 ms and one link with 40 + 5
    // ms give 45.
    oc.max_delay_ms = opt_.faults.delay_ms + opt_.faults.jitter_ms;
    for (const auto &[no, f] : opt_.link_faults)
        oc.max_delay_ms = std::max(oc.max_delay_ms, f.delay_ms + f.jitter_ms);
    // The lists are parallel, one entry per end in end order. Within an end, peers and interfaces
    // follow its local link order, so an event's link number indexes them directly.
    for (uint32_t e = 0; e < parents_ + opt_.satellites; ++e) {
        oc.satellite.push_back(e >= parents_);
        oc.links.push_back(uint32_t(end_links_[e].size()));
        oc.ports.push_back(e >= parents_ ? uint32_t(card_.host_ports.size()) : 0);
        std::vector<std::pair<uint32_t, uint32_t>> peers;
        std::vector<uint32_t> ifs;
        // For each link the peer is the far end together with that end's own number for the same
        // link, so the oracles can match the two sides.
        for (size_t no : end_links_[e]) {
            const FabricLink &l = links_[no];
            ifs.push_back(e == l.sat_end ? l.sat_if : l.par_if);
            peers.push_back(e == l.sat_end ? std::make_pair(l.par_end, l.par_link)
                                           : std::make_pair(l.sat_end, l.sat_link));
        }
        oc.peer.push_back(peers);
        oc.local_if.push_back(ifs);
    }
    return oc;
}

bool Fabric::start_ends() {
    std::vector<SimEndConfig> configs;
    for (uint32_t e = 0; e < parents_ + opt_.satellites; ++e) {
        SimEndConfig c;
        c.satellite = e >= parents_;
        // Numbers count from 1 within each role: with 2 parents, end 2 is satellite 1.
        c.number = c.satellite ? e - parents_ + 1 : e + 1;
        for (size_t no : end_links_[e]) {
            const FabricLink &l = links_[no];
            // The end's own interface comes first, the far one second, so the two sides of a link
            // get the pair swapped.
            c.links.push_back(c.satellite ? EndLink{l.sat_if, l.par_if}
                                          : EndLink{l.par_if, l.sat_if});
        }
        c.interval_ms = opt_.interval_ms;
        c.multiplier = opt_.multiplier;
        c.srp_period_ms = opt_.srp_period_ms;
        c.start_sec = start_sec_[e];
        // The end number is mixed in so that each end gets a seed of its own, yet one that follows
        // from the run's seed alone.
        c.seed = mix64(seed_ ^ mix64(0x51u + e));
        // Answers are dropped at the parents, the ones that give them; host faults below go to the
        // satellites, and the other rates to both.
        c.answer_drop = c.satellite ? 0 : opt_.answer_drop;
        c.send_fail = opt_.send_fail;
        c.service_fail = opt_.service_fail;
        c.end = e;
        c.pick = opt_.pick;
        c.host_fault = c.satellite ? opt_.host_fault : 0;
        c.toggle = opt_.toggle;
        if (c.satellite) c.card = card_;
        configs.push_back(std::move(c));
    }
    return procs.start(configs.size(),
                       [&configs](size_t end, engine::Channel &ch) { serve_sim_end(configs[end], ch); });
}

// The one way in for events: the trace, the coverage, the timeline and the oracles see them in the
// same order. It also keeps the window of events that go prints around the first violation.
void Fabric::feed(Event ev) {
    if (opt_.trace) fmt::print("{}\n", describe(ev));
    coverage_.feed(ev);
    // The timeline wants the fabric's link number, so the end's local one is translated. Events
    // about no link, or a link the end does not have, are left out of it.
    if (timeline_ && ev.link >= 0 && ev.end < end_links_.size() &&
        size_t(ev.link) < end_links_[ev.end].size())
        timeline_->feed(ev, end_links_[ev.end][size_t(ev.link)], ev.end < parents_ ? 1 : 0);
    oracles_.feed(ev);
    const auto &v = oracles_.violations();
    if (v.size() > seen_violations_) {
        // The first violation freezes the history: the recent events, then the one that raised it.
        // Later violations do not replace that context.
        if (seen_violations_ == 0) {
            context_.assign(recent_.begin(), recent_.end());
            context_.push_back(ev);
            after_ = kContextAfter;
        }
        seen_violations_ = v.size();
        return;
    }
    if (after_) {
        context_.push_back(ev);
        --after_;
        return;
    }
    // Reached while no context is being filled. Dropping the oldest keeps the window at 24 however
    // long the run is.
    recent_.push_back(std::move(ev));
    if (recent_.size() > kContextBefore) recent_.pop_front();
}

void Fabric::set_dark(size_t no, int dir, bool dark) {
    FabricLink &l = links_[no];
    // No event when nothing changes, so steps can lift the darkness of all links at the quiet time
    // and only those that were dark report it.
    if (l.dark[dir] == dark) return;
    l.dark[dir] = dark;
    // The end that stops hearing is the receiver of the direction.
    ev::Cut cut{dark};
    feed(dir == 0 ? at(l.par_end, int32_t(l.par_link), cut) : at(l.sat_end, int32_t(l.sat_link), cut));
}

// Brings a dark link back in both directions, or draws a new cut for one that is up, and then sets
// when it changes next.
void Fabric::change_flap(size_t no) {
    FabricLink &l = links_[no];
    bool is_dark = l.dark[0] || l.dark[1];
    if (is_dark) {
        set_dark(no, 0, false);
        set_dark(no, 1, false);
        l.next_change = now() + l.flap.duration_ms(uint64_t(l.faults.flap_up_s) * 1000);
    } else {
        bool one_way = l.flap.chance(l.faults.one_way);
        // A one-way cut picks its direction; a cut of both starts with direction 0 and darkens
        // direction 1 below. Either way it counts as one cut.
        int dir = one_way ? int(l.flap.below(2)) : 0;
        if (fault("cut", fmt::format("{}", no + 1))) {
            ++cuts_;
            hit("cut", no);
            set_dark(no, dir, true);
            if (!one_way) set_dark(no, 1, true);
        }
        // A flap_down_s of 0 is taken as 1, so a cut is never asked to last 0 ms.
        l.next_change = now() + l.flap.duration_ms(
                                    uint64_t(std::max<uint32_t>(l.faults.flap_down_s, 1)) * 1000);
    }
}

// Takes one packet an end sent: finds its link, tells the oracles, draws its faults, and then
// drops it or schedules one or two copies. Sent is fed before any fault is booked, so a failed
// second SRP request already counts as "resending".
void Fabric::packet(size_t end, const engine::RecordHead &h, const uint8_t *body) {
    // The number of links stands for "not found" until the interface matches.
    size_t no = links_.size();
    for (const auto &[i, l] : by_if_[end])
        if (i == h.ifindex) no = l;
    uint32_t type = packet_type(body, h.len);
    bool failed = (h.flags & kSendFailed) != 0;
    if (no == links_.size()) return;  // an interface of no link
    FabricLink &l = links_[no];
    int dir = end == l.sat_end ? 0 : 1;
    const int32_t link = int32_t(dir == 0 ? l.sat_link : l.par_link);
    // The end has already decided this failure, with the same pick in its configuration, so it is
    // only numbered and noted here, not asked about again.
    if (failed && opt_.record_faults)
        fault_events_.push_back(fault_no_.next("send-fail", fmt::format("e{}", end)));
    feed(at(uint32_t(end), link, ev::Sent{type, failed, std::vector<uint8_t>(body, body + h.len)}));
    ++sent_;
    if (failed) {
        hit("send-fail", no);
        ++drops_[drop_send_failed];
        return;
    }
    Rng &r = l.dir_rng[dir];
    const LinkFaults &f = l.faults;
    bool faulty = faults_on();
    // Draws in a fixed order, whatever the options, so that one option
    // does not shift what the others decide.
    bool lost = r.chance(f.loss);
    bool corrupt = r.chance(f.corrupt);
    bool dup = r.chance(f.duplicate);
    if (faulty && (lost || corrupt || dup)) {
        std::string where = fmt::format("{}.{}", no + 1, dir);
        // The loss gets its number even while the direction is dark, so the numbering of losses
        // does not hang on whether a cut is in force. The packet then goes down as cut, not lost.
        lost = lost && fault("loss", where) && !l.dark[dir];
        corrupt = corrupt && fault("corrupt", where);
        dup = dup && fault("duplicate", where);
    }
    uint64_t corrupt_draw = r.next();
    // The + 1 makes the full jitter possible: a delay of 20 and a jitter of 10 give 20 to 30 ms.
    // Both delays are drawn even with no duplicate, to keep the stream in step.
    uint64_t delay1 = f.delay_ms + r.below(uint64_t(f.jitter_ms) + 1);
    uint64_t delay2 = f.delay_ms + r.below(uint64_t(f.jitter_ms) + 1);
    // A cut outranks a loss, so a packet is counted under one cause only.
    if (faulty && (l.dark[dir] || lost)) {
        DropCause cause = l.dark[dir] ? drop_cut : drop_loss;
        if (cause == drop_loss) hit("loss", no);
        feed(at(uint32_t(end), link, ev::Dropped{cause}));
        ++drops_[cause];
        return;
    }
    // In the quiet time the draws are still made but their results are ignored; delay and jitter
    // go on.
    if (!faulty) corrupt = dup = false;
    engine::Flight fl;
    fl.to = dir == 0 ? l.par_end : l.sat_end;
    fl.to_if = dir == 0 ? l.par_if : l.sat_if;
    fl.bytes.assign(body, body + h.len);
    // Done before the duplicate is made, so both copies carry the same changed bytes and the same
    // corrupted flag.
    if (corrupt && !fl.bytes.empty()) {
        corrupt_bytes(fl.bytes, corrupt_draw);
        ++corrupted_;
        hit("corrupt", no);
        plant(no, 0);
    }
    fl.tag = make_tag(no, dir, corrupt);
    fl.due = now() + delay1;
    ++in_flight_[no][size_t(dir)];
    // The copy must be taken before fl is moved away. Its delay is a draw of its own, so it may
    // arrive before the original.
    if (dup) duplicate(fl, now() + delay2, end, link);
    schedule(std::move(fl));
}

// A second copy of fl in flight, due at due.
void Fabric::duplicate(engine::Flight copy, uint64_t due, size_t end, int32_t link) {
    size_t no = size_t(copy.tag >> 2);
    copy.due = due;
    ++duplicated_;
    hit("duplicate", no);
    plant(no, 1);
    feed(at(uint32_t(end), link, ev::Duplicated{}));
    ++in_flight_[no][size_t((copy.tag >> 1) & 1)];
    schedule(std::move(copy));
}

// Runs as a flight is delivered. The Delivered event is not fed yet but queued for the receiving
// end, because the end's records come later and the oracles should see each delivery right before
// what it caused.
bool Fabric::admit(const engine::Flight &f) {
    size_t no = size_t(f.tag >> 2);
    int dir = int((f.tag >> 1) & 1);
    const FabricLink &l = links_[no];
    --in_flight_[no][size_t(dir)];
    ev::Delivered d{packet_type(f.bytes.data(), f.bytes.size()), header_interval(f.bytes),
                    (f.tag & 1) != 0, f.bytes};
    ++delivered_;
    // A type of 4 or more, which a corrupted header can show, counts only in the total.
    if (d.type < 4) ++by_type_[d.type];
    delivering_[f.to].push_back(dir == 0 ? at(l.par_end, int32_t(l.par_link), std::move(d))
                                         : at(l.sat_end, int32_t(l.sat_link), std::move(d)));
    if (dumper_) {
        uint32_t from_if = dir == 0 ? l.sat_if : l.par_if;
        std::vector<uint8_t> frame = ethernet_frame(kGroupAddress, interface_address(from_if),
                                                    kEthertype, f.bytes.data(), f.bytes.size());
        struct pcap_pkthdr hdr {};
        // Virtual milliseconds are split into seconds and microseconds: 61234 gives 61 s past the
        // start and 234000 us.
        hdr.ts.tv_sec = time_t(kStartSec + now() / 1000);
        hdr.ts.tv_usec = suseconds_t((now() % 1000) * 1000);
        hdr.caplen = hdr.len = uint32_t(frame.size());
        // libpcap declares the dumper argument as u_char * so that pcap_dump can serve as a packet
        // callback, hence the cast.
        pcap_dump(reinterpret_cast<u_char *>(dumper_), &hdr, frame.data());
    }
    return true;
}

void Fabric::record(size_t end, const engine::RecordHead &h, const uint8_t *body) {
    if (h.kind == engine::kPacketRecord) {
        packet(end, h, body);
        return;
    }
    if (h.kind == kDeliveryMarker) {
        // The marker says the end starts on its next delivery, so the oldest one queued is fed
        // now, ahead of the records that follow the marker.
        if (end < delivering_.size() && !delivering_[end].empty()) {
            feed(delivering_[end].front());
            delivering_[end].pop_front();
        }
        return;
    }
    // Finish only fills the body until record_to_event overwrites it and the link. A kind that is
    // no event is skipped.
    Event e = at(uint32_t(end), h.link, ev::Finish{});
    if (!record_to_event(h, body, e)) return;
    // Like a failed send, a dropped answer was decided by the end and is only noted here. The hit
    // comes before the feed and is booked on the satellite's side of the parent's link.
    if (auto *a = std::get_if<ev::Answered>(&e.body); a && a->dropped) {
        if (opt_.record_faults)
            fault_events_.push_back(fault_no_.next("answer-drop", fmt::format("e{}", end)));
        if (h.link >= 0 && size_t(h.link) < end_links_[end].size())
            hit("answer-drop", end_links_[end][size_t(h.link)]);
    }
    feed(std::move(e));
}

// Gives the next virtual time at which steps has work: 0 before the start, -1 once finished,
// otherwise the earliest of the end, the next enable and, until quiet, the quiet time and the next
// flap.
int64_t Fabric::next_step() const {
    if (finished_) return -1;
    if (!started_) return 0;
    uint64_t t = end_at_;
    if (next_enable_ < enables_.size()) t = std::min(t, enables_[next_enable_].first);
    if (!quiet_) t = std::min({t, quiet_at_, next_flap_});
    return int64_t(t);
}

// Asks the ends one after another in end order, which keeps the order of their replies fixed, and
// gives up at the first call that fails.
bool Fabric::act_all(const char *what) {
    for (size_t e = 0; e < procs.size(); ++e)
        if (!call(e, Json{{"op", "act"}, {"what", what}})) return false;
    return true;
}

bool Fabric::steps() {
    const uint64_t t = now();
    if (!started_) {
        started_ = true;
        if (!act_all("init")) return false;
    }
    // The test is for equality, so it relies on time stopping at each moment next_step names; a
    // moment passed over would block the enables after it.
    while (next_enable_ < enables_.size() && enables_[next_enable_].first == t) {
        size_t e = enables_[next_enable_++].second;
        if (!call(e, Json{{"op", "act"}, {"what", "enable"}}) || !deliver_due()) return false;
    }
    if (!quiet_) {
        // The minimum is rebuilt from nothing over all links, as several may change at the same
        // time. A flap due right at the quiet time is not carried out.
        if (next_flap_ == t && t < quiet_at_) {
            next_flap_ = UINT64_MAX;
            for (size_t no = 0; no < links_.size(); ++no) {
                if (links_[no].next_change == t) change_flap(no);
                next_flap_ = std::min(next_flap_, links_[no].next_change);
            }
        }
        // Links come back first, so that the oracles hear of it before FaultsOver; only then are
        // the ends told to be quiet.
        if (t >= quiet_at_) {
            quiet_ = true;
            for (size_t no = 0; no < links_.size(); ++no) {
                set_dark(no, 0, false);
                set_dark(no, 1, false);
            }
            feed(at(0, -1, ev::FaultsOver{}));
            if (!act_all("quiet")) return false;
        }
    }
    if (t >= end_at_ && !finished_) {
        // The ends report before they are torn down. The copies still under way are told next,
        // each to its sender's link, and Finish goes last so that the oracles judge with
        // everything in hand.
        if (!act_all("report") || !act_all("teardown")) return false;
        for (size_t no = 0; no < links_.size(); ++no) {
            const FabricLink &l = links_[no];
            feed(at(l.sat_end, int32_t(l.sat_link), ev::InFlight{in_flight_[no][0]}));
            feed(at(l.par_end, int32_t(l.par_link), ev::InFlight{in_flight_[no][1]}));
        }
        feed(at(0, -1, ev::Finish{}));
        finished_ = true;
    }
    return true;
}

Json Fabric::report() const {
    const OracleStats &st = oracles_.stats();
    Json rep;
    rep["seed"] = seed_;
    rep["ends"] = parents_ + opt_.satellites;
    rep["links"] = links_.size();
    rep["virtual_ms"] = now();
    rep["packets"] = {{"sent", sent_},
                      {"delivered", delivered_},
                      {"duplicated", duplicated_},
                      {"corrupted", corrupted_},
                      {"sdp", by_type_[1]},
                      {"srp_request", by_type_[2]},
                      {"srp_response", by_type_[3]}};
    rep["drops"] = {{"loss", drops_[drop_loss]},
                    {"cut", drops_[drop_cut]},
                    {"send_failed", drops_[drop_send_failed]}};
    rep["cuts"] = cuts_;
    rep["timeouts"] = {{"expected", st.expected_timeouts}, {"seen", st.timeouts},
                       {"false", st.false_timeouts},       {"windows", st.windows},
                       {"loss_windows", st.loss_windows},  {"loss_timeouts", st.loss_timeouts}};
    rep["detect_ms"] = st.detect_ms;
    rep["srp_ms"] = st.srp_ms;
    rep["srp"] = {{"started", st.srp_started}, {"answered", st.srp_answered}};
    rep["path_moves"] = st.path_moves;
    rep["ports"] = {{"with_path", st.ports_with_path}, {"of", st.ports}};
    rep["faults_fired"] = st.faults_fired;
    rep["coverage"] = coverage_.to_json();
    return rep;
}

// Plays the whole run. Failures to open the capture or to start the ends return early, with no
// report; later the report is filled in whether or not the run passed.
RunResult Fabric::go() {
    RunResult r;
    r.seed = seed_;
    build();
    if (!opt_.pcap.empty()) {
        pcap_ = pcap_open_dead(DLT_EN10MB, 65535);
        if (pcap_) dumper_ = pcap_dump_open(pcap_, opt_.pcap.c_str());
        // The dumper stays null if either of the two opens failed, so one test covers both.
        if (!dumper_) {
            r.failure = fmt::format("--pcap {}: cannot write the capture", opt_.pcap);
            return r;
        }
    }
    if (!opt_.html.empty()) timeline_ = std::make_unique<Timeline>(links_.size());
    if (!start_ends()) {
        r.failure = "cannot start the end processes";
        return r;
    }
    bool ok = run();
    // The ends are stopped before the figures are read.
    procs.stop();
    Json rep = report();
    std::vector<Violation> v = oracles_.violations();
    // Planted breaks join the oracles' list at its end, so they fail the run in the same way, and
    // v[0] is one only when no oracle broke.
    v.insert(v.end(), planted_.begin(), planted_.end());
    if (opt_.record_faults) rep["fault_events"] = fault_events_;
    if (timeline_) {
        for (const Violation &x : v) timeline_->violation(x.t, x.oracle, x.what);
        std::ofstream page(opt_.html);
        page << timeline_->html(fmt::format("varize sim --seed {}: {} satellites, {} links",
                                            seed_, opt_.satellites, links_.size()),
                                uint64_t(opt_.duration_s) * 1000);
        if (!page.good()) {
            r.failure = fmt::format("--html {}: cannot write the page", opt_.html);
            return r;
        }
    }
    Json vs = Json::array();
    for (const Violation &x : v) vs.push_back({{"oracle", x.oracle}, {"t", x.t}, {"what", x.what}});
    rep["violations"] = vs;
    r.report = rep;
    r.passed = ok && v.empty();
    // When the run itself broke down, its own reason is the text, though violations found until
    // then are still in the report.
    if (!ok) {
        r.failure = fmt::format("seed {}: {}\n", seed_, failure());
    } else if (!v.empty()) {
        std::string s = fmt::format("seed {}: oracle {} broken at {} ms: {}\n", seed_, v[0].oracle,
                                    v[0].t, v[0].what);
        if (v.size() > 1) s += fmt::format("  ({} more breaks in this run)\n", v.size() - 1);
        if (!context_.empty()) s += "  events around it:\n";
        for (const Event &e : context_) s += "    " + describe(e) + "\n";
        r.failure = s;
    }
    if (!r.passed) r.failure += fmt::format("  replay: {}\n", replay_command(opt_, seed_, true));
    return r;
}

}  // namespace

uint32_t quiet_seconds(const SimOptions &o) {
    if (o.quiet_s) return o.quiet_s;
    // Two dead intervals for every link to come back and time out what
    // must, and as long again for requests and paths to settle.
    uint64_t ms = 4ull * o.interval_ms * o.multiplier + 4ull * o.interval_ms;
    return uint32_t((ms + 999) / 1000);
}

// Returns the first complaint, or an empty string when the options can be used. run_seed does not
// call it, so a caller has to do so first.
std::string check_options(const SimOptions &o, const CardInfo &card) {
    if (o.parents < 1 || o.parents > 2) return "--parents must be 1 or 2";
    if (o.satellites < 1) return "--satellites must be at least 1";
    if (card.uplinks.empty()) return "the card has no fabric uplink";
    if (uint64_t(o.interval_ms) * o.multiplier > UINT32_MAX)
        return "--interval times --multiplier does not fit in 32 bits";
    // Equal is refused too: with 16 s of quiet, 16 s would leave no time for faults, while 17 s
    // leaves one.
    if (uint64_t(o.duration_s) <= quiet_seconds(o))
        return fmt::format(
            "--duration {} s leaves no time before the {} s of quiet at the end "
            "(two dead intervals and more)",
            o.duration_s, quiet_seconds(o));
    return "";
}

// Separator and prefix are parameters so the same list serves several layouts; " " and " --" give
// command-line flags such as " --delay 20".
std::string faults_args(const LinkFaults &f, const char *sep, const char *prefix) {
    return fmt::format(
        "{p}loss{s}{}{p}delay{s}{}{p}jitter{s}{}{p}duplicate{s}{}{p}corrupt{s}{}"
        "{p}flap-up{s}{}{p}flap-down{s}{}{p}one-way{s}{}",
        f.loss, f.delay_ms, f.jitter_ms, f.duplicate, f.corrupt, f.flap_up_s, f.flap_down_s,
        f.one_way, fmt::arg("p", prefix), fmt::arg("s", sep));
}

// Spells out the options that shape the run, defaults included, so that the command repeats it.
// Optional flags appear only when set.
std::string replay_command(const SimOptions &o, uint64_t seed, bool trace) {
    std::string s = fmt::format("varize sim --seed {} --parents {} --satellites {}", seed,
                                o.parents, o.satellites);
    if (!o.card.empty()) s += " --card " + o.card;
    s += fmt::format(" --duration {} --interval {} --multiplier {} --srp-period {}", o.duration_s,
                     o.interval_ms, o.multiplier, o.srp_period_ms);
    s += faults_args(o.faults, " ", " --");
    s += fmt::format(" --tod-offset {} --answer-drop {} --send-fail {} --service-fail {}",
                     o.tod_offset_s, o.answer_drop, o.send_fail, o.service_fail);
    // A quiet time worked out by quiet_seconds is left out, since the replay derives the same one
    // from the same options.
    if (o.quiet_s) s += fmt::format(" --quiet {}", o.quiet_s);
    if (o.host_fault) s += fmt::format(" --host-fault {}", o.host_fault);
    if (o.toggle > 0) s += fmt::format(" --toggle {}", o.toggle);
    for (const std::string &l : o.link_overrides) s += " --link " + l;
    if (o.pick.only) s += " --only-faults " + o.pick.text();
    if (o.plant_break) s += " --plant-break";
    if (trace) s += fmt::format(" --trace --pcap seed-{}.pcap", seed);
    return s;
}

// Each run gets a Fabric of its own, so no state passes from one seed to the next.
RunResult run_seed(const SimOptions &o, const CardInfo &card, uint64_t seed) {
    Fabric f(o, card, seed);
    return f.go();
}

}  // namespace varize::sim
