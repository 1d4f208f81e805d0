/*
 * Shares host ports out over the uplinks and keeps a request going on an uplink until it is
 * answered or the uplink is lost. place and release change the path database and the port's uplink
 * field together, then tell the observer, so the two stay in step. Port placement needs build_db
 * to have succeeded first; requests do not depend on it.
 */
#include "engine/satellite.h"

#include <algorithm>

namespace varize::engine {

Satellite::Satellite(SatelliteObserver &observer, std::vector<uint32_t> uplink_ifs,
                     const std::vector<CardPort> &host_ports, MoveOrder order)
    : obs_(observer), order_(order) {
    for (uint32_t ifindex : uplink_ifs) uplinks_.push_back({ifindex});
    // The modulo below needs at least one uplink, so without one no port is kept. Five ports on
    // two uplinks get the homes 0, 1, 0, 1, 0.
    if (uplinks_.empty()) return;
    for (size_t i = 0; i < host_ports.size(); ++i)
        ports_.push_back({host_ports[i], i % uplinks_.size()});
}

bool Satellite::build_db(uint32_t module, uint32_t card) {
    db_built_ = satpath_build_db(&db_, module, card) == 0;
    return db_built_;
}

uint32_t Satellite::use_count(size_t uplink) const {
    uint32_t ifindex = uplinks_[uplink].ifindex;
    for (uint32_t d = 0; d < db_.num_devs && d < SATPATH_MAX_DEVS; ++d)
        for (const satpath_nif &n : db_.devs[d].nifs)
            if (n.ifindex == ifindex) return n.pinned_count;
    return 0;
}

size_t Satellite::ports_with_path() const {
    size_t n = 0;
    for (const SatPort &p : ports_) n += p.uplink >= 0;
    return n;
}

// Does not give back a path p already holds, which is why uplink_back and move_ports_off release
// first. On failure p stays as it was.
bool Satellite::place(SatPort &p, size_t uplink) {
    satpath_path path{};
    int r = satpath_find_path(&db_, uplinks_[uplink].ifindex, p.port.ifindex, 1, &path);
    if (r != 0) {
        obs_.place_failed(p, uplink, r);
        return false;
    }
    satpath_use_path(&db_, &path);
    p.uplink = int(uplink);
    p.placed_seq = ++placements_;
    obs_.placed(p, uplink, path);
    return true;
}

void Satellite::release(SatPort &p) {
    if (p.uplink < 0) return;
    size_t was = size_t(p.uplink);
    satpath_release_sat_if(&db_, p.port.ifindex);
    p.uplink = -1;
    obs_.released(p, was);
}

void Satellite::place_all() {
    if (!db_built_) return;
    std::vector<size_t> up;
    for (size_t i = 0; i < uplinks_.size(); ++i)
        if (obs_.connected(i)) up.push_back(i);
    if (up.empty()) return;
    for (size_t i = 0; i < ports_.size(); ++i) place(ports_[i], up[i % up.size()]);
}

void Satellite::uplink_lost(size_t lost) {
    uplinks_[lost].joined = false;
    stop_request(lost);
    move_ports_off(lost);
}

void Satellite::move_ports_off(size_t lost) {
    if (!db_built_) return;
    std::vector<size_t> up;
    // The lost uplink is left out even if the observer still reports it connected.
    for (size_t i = 0; i < uplinks_.size(); ++i)
        if (i != lost && obs_.connected(i)) up.push_back(i);
    std::vector<SatPort *> moving;
    for (SatPort &p : ports_)
        if (p.uplink == int(lost)) moving.push_back(&p);
    if (order_ == MoveOrder::by_placement)
        std::stable_sort(moving.begin(), moving.end(), [](const SatPort *a, const SatPort *b) {
            return a->placed_seq < b->placed_seq;
        });
    // With uplink 0 of three lost and the others up, its ports 0, 3 and 6 go to uplinks 1, 2 and
    // 1. A failed placement uses up its turn too.
    size_t turn = 0;
    for (SatPort *p : moving) {
        release(*p);
        if (!up.empty()) place(*p, up[turn++ % up.size()]);
    }
}

void Satellite::uplink_back(size_t back) {
    if (!db_built_ || !obs_.connected(back)) return;
    for (SatPort &p : ports_) {
        if (p.home == back && p.uplink != int(back)) {
            release(p);
            place(p, back);
        } else if (p.uplink < 0) {
            place(p, back);
        }
    }
}

void Satellite::start_request(size_t l) {
    srp_request req{};
    obs_.fill_request(l, req);
    int r = srp_start_request(uplinks_[l].ifindex, &req);
    // A failed start leaves this false, so a later start_due may try again.
    uplinks_[l].requesting = r == 0;
    obs_.request_started(l, r);
}

void Satellite::start_due() {
    for (size_t l = 0; l < uplinks_.size(); ++l)
        if (!uplinks_[l].requesting && !uplinks_[l].joined && obs_.may_request(l))
            start_request(l);
}

void Satellite::stop_request(size_t l) {
    if (!uplinks_[l].requesting) return;
    int r = srp_stop_request(uplinks_[l].ifindex);
    uplinks_[l].requesting = false;
    obs_.request_stopped(l, r);
}

void Satellite::answered(size_t l) {
    if (!uplinks_[l].requesting) return;
    // Keeps start_due from asking again until uplink_lost clears it. An answer that comes when no
    // request runs changes nothing.
    uplinks_[l].joined = true;
    stop_request(l);
}

}  // namespace varize::engine
