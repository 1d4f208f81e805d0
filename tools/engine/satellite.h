// What a satellite's host does with its uplinks, written once for every
// tool that runs one: it places each host port on a path to a CONNECTED
// uplink and moves the ports of a lost uplink onto the uplinks still up
// (and home again when theirs returns); it starts an SRP request on an
// uplink and stops it on the first answer or when the uplink is lost.
// The host decides when each step runs; what it wants to print or check
// about a step it learns through its observer.
#ifndef VARIZE_TOOLS_ENGINE_SATELLITE_H
#define VARIZE_TOOLS_ENGINE_SATELLITE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/card_info.h"
#include "varize.h"

namespace varize::engine {

struct SatPort {
    CardPort port;
    size_t home = 0;  // the uplink it uses when that is up
    int uplink = -1;  // the uplink it uses now, -1: no path
    uint64_t placed_seq = 0;  // when it got that path, counted in placements
};

// In which order the ports of a lost uplink are moved: by their place on
// the card, or in the order they were placed on it.
enum class MoveOrder { by_port, by_placement };

class SatelliteObserver {
public:
    virtual bool connected(size_t uplink) const = 0;
    // Whether a request may start on the uplink now (start_due).
    virtual bool may_request(size_t uplink) const { return connected(uplink); }
    virtual void placed(const SatPort &p, size_t uplink, const satpath_path &path) = 0;
    virtual void place_failed(const SatPort &p, size_t uplink, int result) = 0;
    virtual void released(const SatPort &p, size_t uplink) = 0;
    // The request's content, filled in just before srp_start_request.
    virtual void fill_request(size_t uplink, srp_request &req) = 0;
    virtual void request_started(size_t uplink, int result) = 0;
    virtual void request_stopped(size_t uplink, int result) = 0;

protected:
    ~SatelliteObserver() = default;
};

class Satellite {
public:
    // Host port i calls uplink i mod uplinks home.
    Satellite(SatelliteObserver &observer, std::vector<uint32_t> uplink_ifs,
              const std::vector<CardPort> &host_ports, MoveOrder order = MoveOrder::by_port);
    Satellite(const Satellite &) = delete;
    Satellite &operator=(const Satellite &) = delete;

    // The path database of the card; false when it could not be built
    // (then no port is ever placed).
    bool build_db(uint32_t module, uint32_t card);
    bool db_built() const { return db_built_; }
    const satpath_db &db() const { return db_; }
    uint32_t use_count(size_t uplink) const;
    const std::vector<SatPort> &ports() const { return ports_; }
    size_t ports_with_path() const;
    bool requesting(size_t uplink) const { return uplinks_[uplink].requesting; }

    // Every port shared out in turn over the uplinks connected now.
    void place_all();
    // Its request stopped and its ports moved off (move_ports_off).
    void uplink_lost(size_t uplink);
    // Its ports moved onto the uplinks still up, shared out in turn.
    void move_ports_off(size_t uplink);
    // Its own ports come home, and ports without a path get one.
    void uplink_back(size_t uplink);

    void start_request(size_t uplink);
    // A request on every uplink that may have one and has not been answered
    // since it last came up.
    void start_due();
    // The first answer stops the request.
    void answered(size_t uplink);

private:
    struct Uplink {
        uint32_t ifindex;
        bool requesting = false;
        bool joined = false;  // answered since it last came up
    };
    bool place(SatPort &p, size_t uplink);
    void release(SatPort &p);
    void stop_request(size_t uplink);

    SatelliteObserver &obs_;
    MoveOrder order_;
    uint64_t placements_ = 0;
    std::vector<Uplink> uplinks_;
    std::vector<SatPort> ports_;
    satpath_db db_{};  // refers into itself: a Satellite never moves
    bool db_built_ = false;
};

}  // namespace varize::engine

#endif
