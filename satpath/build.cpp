// The path database of a card, built from the configuration service, and
// the resolvers from interface index to record.
#include <cstddef>
#include <cstring>

#include "debug/report.h"
#include "debug/stages.h"
#include "satpath/satpath_internal.h"
#include "varize_host.h"

// The records are part of the exported interface: 32-bit words, then the
// references at the next pointer boundary.
constexpr size_t after_words(size_t words) {
    return (words * 4 + alignof(void *) - 1) / alignof(void *) * alignof(void *);
}
static_assert(offsetof(satpath_nif, external) == 16 &&
                  offsetof(satpath_nif, adj_dev) == after_words(5) &&
                  offsetof(satpath_nif, adj_hif) == after_words(5) + sizeof(void *),
              "satpath_nif layout");
static_assert(offsetof(satpath_hif, hidden) == 16 &&
                  offsetof(satpath_hif, pinned_nif) == after_words(5) &&
                  offsetof(satpath_hif, adj_nif) == after_words(5) + 2 * sizeof(void *),
              "satpath_hif layout");
static_assert(offsetof(satpath_dev, nifs) == after_words(3) &&
                  offsetof(satpath_dev, num_hifs) ==
                      after_words(3) + SATPATH_MAX_NIFS * sizeof(satpath_nif),
              "satpath_dev layout");
static_assert(offsetof(satpath_db, devs) == after_words(3), "satpath_db layout");
static_assert(sizeof(satpath_hop) == 5 * 4, "satpath_hop layout");
static_assert(offsetof(satpath_path, num_hops) == 4 && offsetof(satpath_path, hops) == 8 &&
                  sizeof(satpath_path) == 8 + 2 * sizeof(satpath_hop),
              "satpath_path layout");

namespace {

uint16_t card_of(const satpath_db &db) { return uint16_t(db.card_id & 0xffff); }

// A count the service gives, held to the room the database has.
uint32_t held(uint16_t count, uint32_t capacity, const char *who, int no, const char *what) {
    if (count <= capacity) return count;
    report_console("%s: %s %d reports %d %s, keeping %d\n", stage::satpath_build_db, who, no,
                   int(count), what, int(capacity));
    return capacity;
}

// One end of an internal link as the service reports it; resolved once
// every device's counts are known.
struct Adjacency {
    bool linked;
    uint8_t dev;
    uint8_t port;
};

Adjacency ask_adjacency(uint8_t dev, int type, uint8_t port) {
    Adjacency a{false, 0, 0};
    uint32_t unused = 0;
    a.linked = satcfg_dev_port_get_adjacency(0, dev, type, port, &a.dev, &unused, &a.port) == 0;
    return a;
}

// Whether a link's far end is a record of the database: a device it
// holds, and a port below that device's far_count.
inline bool far_end_held(const satpath_db &db, const Adjacency &a,
                         uint32_t satpath_dev::*far_count) {
    return a.dev < db.num_devs && a.port < db.devs[a.dev].*far_count;
}

// A link whose far end is not; near and far name the port kinds.
void report_beyond(uint32_t d, const char *near, uint32_t port, const Adjacency &a,
                   const char *far) {
    report_console("%s: dev %d %s%d link to dev %d %s%d is beyond the card, no link\n",
                   stage::satpath_build_db, int(d), near, int(port), int(a.dev), far, int(a.port));
}

// Interface index and attributes of one port.  A failed query leaves the
// index 0 and the port listed and internal.
void ask_port(uint8_t dev, int type, uint8_t port, uint32_t *ifindex, uint32_t *hidden,
              uint32_t *external) {
    uint32_t index = 0, listed = 1, internal = 1;
    // What a failing service left in its outputs is not taken.
    if (satcfg_port_map_dev_port_to_if_index(0, dev, type, port, &index) != 0) index = 0;
    if (satcfg_dev_port_get_attr(0, dev, type, port, &listed, &internal) != 0) {
        listed = 1;
        internal = 1;
    }
    *ifindex = index;
    *hidden = listed == 0;
    *external = internal == 0;
}

// A count query's answer; 0 when the query fails, whatever it left.
template <typename Query, typename... Args>
uint16_t ask_count(Query query, Args... args) {
    uint16_t count = 0;
    return query(args..., &count) == 0 ? count : 0;
}

void report_beyond(uint32_t ifindex, int dev, const char *kind, int port) {
    report_console("If 0x%x names dev %d %s%d, which the card does not have\n", ifindex, dev, kind,
                   port);
}

// Maps an interface index to device, port type and port number; the type
// stays 0 when the service does not say.
int map_if(const satpath_db &db, uint32_t ifindex, uint8_t *dev, int32_t *type, uint8_t *port) {
    satcfg_card_insert(0, card_of(db));
    uint8_t unit = 0;
    *dev = 0;
    *type = 0;
    *port = 0;
    return satcfg_port_map_if_index_to_dev_port(ifindex, &unit, dev, type, port);
}

}  // namespace

int satpath_build_db(satpath_db *db, uint32_t module_no, uint32_t card_id) {
    if (!db) return 0;
    std::memset(db, 0, sizeof *db);
    db->module_no = module_no;
    db->card_id = card_id;
    satcfg_card_insert(0, card_of(*db));
    uint16_t count = ask_count(satcfg_card_get_dev_count, 0, 0);
    db->num_devs = held(count, SATPATH_MAX_DEVS, "card", int(card_of(*db)), "devices");
    if (db->num_devs == 0) return 0;

    Adjacency hif_links[SATPATH_MAX_DEVS][SATPATH_MAX_HIFS] = {};
    Adjacency nif_links[SATPATH_MAX_DEVS][SATPATH_MAX_NIFS] = {};
    for (uint32_t d = 0; d < db->num_devs; ++d) {
        satpath_dev &dev = db->devs[d];
        const uint8_t dn = uint8_t(d);
        count = ask_count(satcfg_dev_get_hif_count_for_switch, 0, 0, dn);
        dev.num_hifs = held(count, SATPATH_MAX_HIFS, "dev", int(d), "HIF-area ports");
        dev.dev_no = d;
        dev.bif_idx = ask_count(satcfg_dev_get_hif_count, 0, 0, dn);
        for (uint32_t h = 0; h < dev.num_hifs; ++h) {
            satpath_hif &hif = dev.hifs[h];
            const int type = h == dev.bif_idx ? SATCFG_PORT_BIF : SATCFG_PORT_HIF;
            hif.hif_no = h;
            ask_port(dn, type, uint8_t(h), &hif.ifindex, &hif.hidden, &hif.external);
            // The Bif port's link is asked as a HIF's.
            hif_links[d][h] = ask_adjacency(dn, SATCFG_PORT_HIF, uint8_t(h));
        }
        count = ask_count(satcfg_dev_get_nif_count, 0, 0, dn);
        dev.num_nifs = held(count, SATPATH_MAX_NIFS, "dev", int(d), "NIFs");
        for (uint32_t n = 0; n < dev.num_nifs; ++n) {
            satpath_nif &nif = dev.nifs[n];
            nif.nif_no = n;
            ask_port(dn, SATCFG_PORT_NIF, uint8_t(n), &nif.ifindex, &nif.hidden, &nif.external);
            nif_links[d][n] = ask_adjacency(dn, SATCFG_PORT_NIF, uint8_t(n));
        }
    }

    // A link is kept only when its far end is a record of the database.
    for (uint32_t d = 0; d < db->num_devs; ++d) {
        satpath_dev &dev = db->devs[d];
        for (uint32_t h = 0; h < dev.num_hifs; ++h) {
            const Adjacency &a = hif_links[d][h];
            if (!a.linked) continue;
            if (!far_end_held(*db, a, &satpath_dev::num_nifs)) {
                report_beyond(d, "Hi", h, a, "Ni");
                continue;
            }
            dev.hifs[h].adj_dev = &db->devs[a.dev];
            dev.hifs[h].adj_nif = &db->devs[a.dev].nifs[a.port];
        }
        for (uint32_t n = 0; n < dev.num_nifs; ++n) {
            const Adjacency &a = nif_links[d][n];
            if (!a.linked) continue;
            if (!far_end_held(*db, a, &satpath_dev::num_hifs)) {
                report_beyond(d, "Ni", n, a, "Hi");
                continue;
            }
            dev.nifs[n].adj_dev = &db->devs[a.dev];
            dev.nifs[n].adj_hif = &db->devs[a.dev].hifs[a.port];
        }
    }
    return 0;
}

int satpath_get_dev(satpath_db *db, uint32_t ifindex) {
    satcfg_card_insert(0, card_of(*db));
    uint8_t dev = 0;
    int rc = satcfg_port_map_if_index_to_dev_port(ifindex, nullptr, &dev, nullptr, nullptr);
    if (rc != 0) {
        report_console("Failed to get Device for if 0x%x. err %d\n", ifindex, rc);
        return -1;
    }
    return dev;
}

satpath_hif *satpath_get_hif(satpath_db *db, uint32_t ifindex) {
    uint8_t dev, port;
    int32_t type;
    int rc = map_if(*db, ifindex, &dev, &type, &port);
    if (rc != 0 || (type != SATCFG_PORT_HIF && type != SATCFG_PORT_BIF)) {
        report_console("If 0x%x is not a HIF port. type %d. err %d\n", ifindex, int(type), rc);
        return nullptr;
    }
    if (dev >= satpath_devs_in(*db)) {
        report_beyond(ifindex, dev, type == SATCFG_PORT_BIF ? "Bif" : "Hi", port);
        return nullptr;
    }
    satpath_dev &d = db->devs[dev];
    // The Bif port is found by the device's Bif number, not the service's port.
    const uint32_t h = type == SATCFG_PORT_BIF ? d.bif_idx : port;
    if (h >= satpath_hifs_in(d)) {
        report_beyond(ifindex, dev, "Hi", int(h));
        return nullptr;
    }
    return &d.hifs[h];
}

satpath_nif *satpath_get_nif(satpath_db *db, uint32_t ifindex) {
    uint8_t dev, port;
    int32_t type;
    int rc = map_if(*db, ifindex, &dev, &type, &port);
    if (rc != 0 || type != SATCFG_PORT_NIF) {
        report_console("If 0x%x is not a NIF port. type %d. err %d\n", ifindex, int(type), rc);
        return nullptr;
    }
    if (dev >= satpath_devs_in(*db) || port >= satpath_nifs_in(db->devs[dev])) {
        report_beyond(ifindex, dev, "Ni", port);
        return nullptr;
    }
    return &db->devs[dev].nifs[port];
}
