// The oracles' parts: the facts every checker shares (World: what each end
// has added and enabled, the link state machine, the deliveries not yet
// closed, the library call in progress) and one checker per oracle, each
// fed the typed events it cares about.
#ifndef VARIZE_TOOLS_SIM_CHECKERS_H
#define VARIZE_TOOLS_SIM_CHECKERS_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/model_sdp.h"
#include "sim/oracle.h"

namespace varize::sim {

// The library's link state machine: what an event (SDP_EVENT_*) does to a
// state; an invalid pair leaves the state as it is.
uint32_t next_state(uint32_t state, uint32_t event);

struct WorldLink {
    bool exists = false, srp = false, enabled = false;
    uint32_t state = 0;  // the oracles' own state machine
    // The peer record the library must hold, unless the rules left the
    // last accepted packet's content open.
    sdp_info peer = cleared_record();
    bool peer_known = true;
};

struct Delivery {
    int32_t link;
    uint32_t type, interval;
    bool corrupted;
    SdpPrediction pred;  // the model's, for this end as it stood
    uint32_t answer_u32_8;  // an SRP response's, as delivered
};

// A library call, from its first item to the item that closes it.
struct Call {
    std::vector<ServiceFault> faults;  // injected failures that fired
    uint32_t failed_sdp_sends = 0, failed_srp_sends = 0;
    bool accepted = false;  // the SDP handler got a packet...
    int32_t accepted_link = -1;  // ...of this link
    int64_t srp_handled = -1;    // the SRP handler got a message: its u32_8 for an answer, or 0
    // Set when it closes: a delivery's result and what was delivered.
    bool is_rx = false, has_delivery = false;
    int32_t result = 0;
    Delivery delivery{};
};

struct WorldEnd {
    std::vector<WorldLink> links;
    std::deque<Delivery> pending;  // delivered, not yet closed by an RxDone
    Call call;
};

struct World {
    explicit World(const OracleConfig &cfg);
    WorldLink *link(const Event &ev);
    // What the model says of the delivery ev, to the end as it stands.
    SdpPrediction predict(const Event &ev, const ev::Delivered &d) const;
    const OracleConfig &cfg;
    std::vector<WorldEnd> ends;
    int64_t faults_over = -1;
};

// What a checker reads and where it reports.
struct Context {
    const OracleConfig &cfg;
    const World &world;
    OracleStats &stats;
    std::vector<Violation> &violations;
};

#define VARIZE_SIM_EVENTS(X)                                                                       \
    X(Sent) X(Dropped) X(Duplicated) X(Delivered) X(Accepted) X(Timeout) X(State) X(Added)         \
    X(Enabled) X(SrpStart) X(SrpStop) X(SrpAnswer) X(Answered) X(PathPlace) X(PathRelease)         \
    X(PathFail) X(Console) X(Fault) X(Counters) X(Totals) X(Paths) X(Resources) X(Cut)             \
    X(ReplyEnd) X(FaultsOver) X(InFlight) X(Disabled)

class Checker {
public:
    Checker(int oracle, const Context &cx) : oracle_(oracle), cx_(cx) {}
    virtual ~Checker() = default;
    // Time has come to t (before the event at t).
    virtual void time(uint64_t) {}
#define VARIZE_SIM_ON(T) \
    virtual void on(const Event &, const ev::T &) {}
    VARIZE_SIM_EVENTS(VARIZE_SIM_ON)
#undef VARIZE_SIM_ON
    // A library call closed (ev is its RxDone or CallDone).
    virtual void closed(const Event &, const Call &) {}
    virtual void finish(uint64_t) {}

protected:
    void flag(uint64_t t, std::string what) {
        cx_.violations.push_back({oracle_, std::move(what), t});
    }
    const OracleConfig &cfg() const { return cx_.cfg; }
    const World &world() const { return cx_.world; }
    OracleStats &stats() const { return cx_.stats; }

private:
    int oracle_;
    Context cx_;
};

// Per (end, link) records of a checker's own.
template <class T>
class PerLink {
public:
    explicit PerLink(const OracleConfig &cfg) {
        for (uint32_t n : cfg.links) v_.emplace_back(n);
    }
    T *at(uint32_t end, int32_t link) {
        if (end >= v_.size() || link < 0 || size_t(link) >= v_[end].size()) return nullptr;
        return &v_[end][size_t(link)];
    }
    T *at(const Event &ev) { return at(ev.end, ev.link); }
    std::vector<T> &of(uint32_t end) { return v_[end]; }
    size_t ends() const { return v_.size(); }

private:
    std::vector<std::vector<T>> v_;
};

std::unique_ptr<Checker> dead_timer_checker(const Context &cx);    // 1
std::unique_ptr<Checker> state_checker(const Context &cx);         // 2
std::unique_ptr<Checker> srp_checker(const Context &cx);           // 3
std::unique_ptr<Checker> path_checker(const Context &cx);          // 4
std::unique_ptr<Checker> conservation_checker(const Context &cx);  // 5
std::unique_ptr<Checker> resource_checker(const Context &cx);      // 6
std::unique_ptr<Checker> console_checker(const Context &cx);       // 7
std::unique_ptr<Checker> liveness_checker(const Context &cx);      // 8

}  // namespace varize::sim

#endif
