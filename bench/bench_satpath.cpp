// Path database rows on a full card: 8 devices of 4 NIFs and 9 HIF-area
// ports, every NIF linked to a port of the next device.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench.h"
#include "floor_wire.h"
#include "varize_host.h"

namespace {

uint32_t nif_if(unsigned dev, unsigned nif) { return 0x1000 + dev * 0x100 + 0x80 + nif; }
uint32_t hif_if(unsigned dev, unsigned hif) { return 0x1000 + dev * 0x100 + hif; }

void install_full_card() {
    static platform_card card;
    std::memset(&card, 0, sizeof card);
    card.card = 1;
    card.num_devs = SATPATH_MAX_DEVS;
    for (unsigned d = 0; d < SATPATH_MAX_DEVS; ++d) {
        platform_card_device &dev = card.devs[d];
        dev.hif_count = SATPATH_MAX_HIFS - 1;
        dev.hif_area_count = SATPATH_MAX_HIFS;
        dev.nif_count = SATPATH_MAX_NIFS;
        unsigned next = (d + 1) % SATPATH_MAX_DEVS,
                 prev = (d + SATPATH_MAX_DEVS - 1) % SATPATH_MAX_DEVS;
        for (unsigned n = 0; n < SATPATH_MAX_NIFS; ++n)
            dev.nifs[n] = {nif_if(d, n), 1, 1, 1, uint8_t(next), uint8_t(n)};
        for (unsigned h = 0; h < SATPATH_MAX_HIFS; ++h) {
            dev.hif_area[h] = {hif_if(d, h), 1, 1, 0, 0, 0};
            if (h < SATPATH_MAX_NIFS)
                dev.hif_area[h] = {hif_if(d, h), 1, 1, 1, uint8_t(prev), uint8_t(h)};
        }
    }
    char err[256];
    if (platform_card_install(&card, 1, err, sizeof err) != 0) std::fprintf(stderr, "%s\n", err);
}

// One port's index and attributes into its record (a failed question
// leaves 0, listed and internal).
template <typename Port>
void ask(Port &rec, uint8_t dev, int type, uint8_t port) {
    uint32_t ifindex = 0, listed = 1, internal = 1;
    if (satcfg_port_map_dev_port_to_if_index(0, dev, type, port, &ifindex) != 0) ifindex = 0;
    if (satcfg_dev_port_get_attr(0, dev, type, port, &listed, &internal) != 0)
        listed = internal = 1;
    rec.ifindex = ifindex;
    rec.hidden = listed == 0;
    rec.external = internal == 0;
}

// A count question's answer; 0 when it fails.
template <typename Query, typename... Args>
uint16_t count(Query query, Args... args) {
    uint16_t n = 0;
    return query(args..., &n) == 0 ? n : 0;
}

// The device a port's internal link reaches, when it has one and the far
// end is a record of the database (far_count: that end's kind).
const satpath_dev *far_end(const satpath_db &db, uint8_t dev, int type, uint8_t port,
                           uint32_t satpath_dev::*far_count, uint8_t *far_port) {
    uint8_t far_dev = 0;
    uint32_t unused = 0;
    if (satcfg_dev_port_get_adjacency(0, dev, type, port, &far_dev, &unused, far_port) != 0 ||
        far_dev >= db.num_devs || *far_port >= db.devs[far_dev].*far_count)
        return nullptr;
    return &db.devs[far_dev];
}

// satpath_build_db against: every question the database needs asked of the
// service once (the card, its device count, each device's three counts and
// each port's index, attributes and link), the answers stored, each link
// whose far end the card holds pointed at its record.  The links are asked
// once every device's counts are known, so they resolve as they come.
void floor_build(satpath_db *db, uint32_t module_no, uint32_t card_id) {
    floor_wire::clear(db, sizeof *db);
    db->module_no = module_no;
    db->card_id = card_id;
    satcfg_card_insert(0, uint16_t(card_id));
    db->num_devs = std::min<uint32_t>(count(satcfg_card_get_dev_count, 0, 0), SATPATH_MAX_DEVS);
    for (uint8_t d = 0; d < db->num_devs; ++d) {
        satpath_dev &dev = db->devs[d];
        dev.dev_no = d;
        dev.num_hifs = std::min<uint32_t>(count(satcfg_dev_get_hif_count_for_switch, 0, 0, d),
                                          SATPATH_MAX_HIFS);
        dev.bif_idx = count(satcfg_dev_get_hif_count, 0, 0, d);
        for (uint8_t h = 0; h < dev.num_hifs; ++h) {
            dev.hifs[h].hif_no = h;
            ask(dev.hifs[h], d, h == dev.bif_idx ? SATCFG_PORT_BIF : SATCFG_PORT_HIF, h);
        }
        dev.num_nifs =
            std::min<uint32_t>(count(satcfg_dev_get_nif_count, 0, 0, d), SATPATH_MAX_NIFS);
        for (uint8_t i = 0; i < dev.num_nifs; ++i) {
            dev.nifs[i].nif_no = i;
            ask(dev.nifs[i], d, SATCFG_PORT_NIF, i);
        }
    }
    for (uint8_t d = 0; d < db->num_devs; ++d) {
        satpath_dev &dev = db->devs[d];
        uint8_t port = 0;
        for (uint8_t h = 0; h < dev.num_hifs; ++h)
            if (const satpath_dev *far =
                    far_end(*db, d, SATCFG_PORT_HIF, h, &satpath_dev::num_nifs, &port)) {
                dev.hifs[h].adj_dev = const_cast<satpath_dev *>(far);
                dev.hifs[h].adj_nif = &dev.hifs[h].adj_dev->nifs[port];
            }
        for (uint8_t i = 0; i < dev.num_nifs; ++i)
            if (const satpath_dev *far =
                    far_end(*db, d, SATCFG_PORT_NIF, i, &satpath_dev::num_hifs, &port)) {
                dev.nifs[i].adj_dev = const_cast<satpath_dev *>(far);
                dev.nifs[i].adj_hif = &dev.nifs[i].adj_dev->hifs[port];
            }
    }
}

struct Build {
    satpath_db db, floor_db;
    Build() { install_full_card(); }
    ~Build() { platform_card_clear(); }
    void op() { benchmark::DoNotOptimize(satpath_build_db(&db, 1, 1)); }
    // The same records; the links point into each one's own database.
    bool same_result() const {
        for (uint32_t d = 0; d < SATPATH_MAX_DEVS; ++d) {
            const satpath_dev &a = db.devs[d], &b = floor_db.devs[d];
            if (a.dev_no != b.dev_no || a.bif_idx != b.bif_idx || a.num_nifs != b.num_nifs ||
                a.num_hifs != b.num_hifs)
                return false;
            for (uint32_t i = 0; i < SATPATH_MAX_NIFS; ++i) {
                const satpath_nif &x = a.nifs[i], &y = b.nifs[i];
                if (x.nif_no != y.nif_no || x.ifindex != y.ifindex || x.hidden != y.hidden ||
                    x.external != y.external || at(db, x.adj_hif) != at(floor_db, y.adj_hif))
                    return false;
            }
            for (uint32_t h = 0; h < SATPATH_MAX_HIFS; ++h) {
                const satpath_hif &x = a.hifs[h], &y = b.hifs[h];
                if (x.hif_no != y.hif_no || x.ifindex != y.ifindex || x.hidden != y.hidden ||
                    x.external != y.external || at(db, x.adj_nif) != at(floor_db, y.adj_nif))
                    return false;
            }
        }
        return db.num_devs == floor_db.num_devs && db.num_devs > 0;
    }
    template <typename T>
    static long at(const satpath_db &in, const T *p) {
        return p ? long(reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(&in))
                 : -1;
    }
    void floor() {
        floor_build(&floor_db, 1, 1);
        benchmark::ClobberMemory();
    }
};

// satpath_find_path against: each of the two interfaces mapped to its
// device, type and port once, the console line every request owes, the
// uplinks of the satellite's device that reach the fabric device scanned,
// and the two hops written.
struct Find {
    satpath_db db;
    satpath_path path{}, floor_path{};
    Find() {
        install_full_card();
        satpath_build_db(&db, 1, 1);
    }
    ~Find() { platform_card_clear(); }
    bool same_result() const { return std::memcmp(&path, &floor_path, sizeof path) == 0; }
    void op() {
        benchmark::DoNotOptimize(satpath_find_path(&db, nif_if(1, 0), hif_if(0, 5), 1, &path));
    }
    void floor() {
        const uint32_t fbr_if = nif_if(1, 0), sat_if = hif_if(0, 5);
        uint8_t sat_dev = 0, fbr_dev = 0, sat_port = 0, fbr_port = 0;
        int32_t sat_type = 0, fbr_type = 0;
        satcfg_card_insert(0, 1);
        if (satcfg_port_map_if_index_to_dev_port(sat_if, nullptr, &sat_dev, &sat_type, &sat_port) ||
            satcfg_port_map_if_index_to_dev_port(fbr_if, nullptr, &fbr_dev, &fbr_type, &fbr_port) ||
            sat_type != SATCFG_PORT_HIF || fbr_type != SATCFG_PORT_NIF)
            return;
        const satpath_dev &d = db.devs[sat_dev];
        const satpath_hif &hif = d.hifs[sat_port];
        std::printf("satpath: satif=0x%x fbr_if=0x%x From: dev%d Hi%d To: dev%d Ni%d\n", sat_if,
                    fbr_if, int(sat_dev), int(hif.hif_no), int(fbr_dev), int(fbr_port));
        const satpath_nif *up[SATPATH_MAX_NIFS];
        uint32_t m = 0;
        for (uint32_t i = 0; i < d.num_nifs; ++i)
            if (d.nifs[i].adj_hif && d.nifs[i].adj_dev->dev_no == fbr_dev) up[m++] = &d.nifs[i];
        if (m == 0 || d.num_hifs < m) return;
        const satpath_nif &u = *up[hif.hif_no / (d.num_hifs / m)];
        floor_path.num_hops = 2;
        floor_path.hops[0] = {u.adj_dev->dev_no, fbr_port, u.adj_hif->hif_no, fbr_if,
                              u.adj_hif->ifindex};
        floor_path.hops[1] = {sat_dev, u.nif_no, hif.hif_no, u.ifindex, sat_if};
        benchmark::ClobberMemory();
    }
};

}  // namespace

VARIZE_PAIRED_ROW(Build, "satpath_build_db full card");
VARIZE_PAIRED_ROW(Find, "satpath_find_path full card");
