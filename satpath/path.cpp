// Uplink choice for a satellite interface, and the use counts and pins
// that applying and releasing paths keep.
#include "debug/report.h"
#include "debug/stages.h"
#include "satpath/satpath_internal.h"

namespace {

// Counts never wrap below 0 when releases outnumber uses.
void take_one(uint32_t &count) {
    if (count > 0) --count;
}

}  // namespace

int satpath_find_path(satpath_db *db, uint32_t fbr_if, uint32_t sat_if, int spread,
                      satpath_path *path) {
    if (!db || fbr_if == 0 || sat_if == 0) return VARIZE_EINVAL;
    const int sat_dev = satpath_get_dev(db, sat_if);
    const int fbr_dev = satpath_get_dev(db, fbr_if);
    satpath_hif *sat_hif = satpath_get_hif(db, sat_if);
    satpath_nif *fbr_nif = satpath_get_nif(db, fbr_if);
    // sat_dev indexes the database below; a service that maps the index
    // otherwise than it did for the port record is not followed there.
    if (sat_dev < 0 || uint32_t(sat_dev) >= satpath_devs_in(*db)) sat_hif = nullptr;
    if (!sat_hif || !fbr_nif) {
        report_console("%s:%d sat_hif %p, fbr_nif %p\n", stage::satpath_find_path, 336,
                       static_cast<void *>(sat_hif), static_cast<void *>(fbr_nif));
        return VARIZE_EINVAL;
    }
    report_console("satpath: satif=0x%x fbr_if=0x%x From: dev%d Hi%d To: dev%d Ni%d\n", sat_if,
                   fbr_if, sat_dev, int(sat_hif->hif_no), fbr_dev, int(fbr_nif->nif_no));

    if (sat_dev == fbr_dev) {
        if (path) {
            path->num_hops = 1;
            path->hops[0] = {uint32_t(sat_dev), fbr_nif->nif_no, sat_hif->hif_no, fbr_if, sat_if};
        }
        return 0;
    }

    // Uplinks of the satellite interface's device that reach the fabric
    // device, in NIF order.
    const satpath_dev &d = db->devs[sat_dev];
    const satpath_nif *candidates[SATPATH_MAX_NIFS];
    uint32_t m = 0;
    for (uint32_t n = 0; n < satpath_nifs_in(d); ++n) {
        const satpath_nif &nif = d.nifs[n];
        if (nif.adj_dev && nif.adj_hif && int64_t(nif.adj_dev->dev_no) == fbr_dev)
            candidates[m++] = &nif;
    }
    if (m == 0) {
        report_console("%s: No valid uplink nifs\n", stage::satpath_find_path);
        return VARIZE_ENOMEM;
    }
    // Consecutive blocks of HIF-area ports share one uplink each.
    const uint32_t block = d.num_hifs / (spread ? m : 1);
    if (block == 0) {
        report_console("%s: Failed to pick valid nif\n", stage::satpath_find_path);
        return VARIZE_ENOMEM;
    }
    const uint32_t k = sat_hif->hif_no / block;
    if (k >= m) return VARIZE_ENOMEM;
    const satpath_nif &up = *candidates[k];
    const satpath_hif &far = *up.adj_hif;
    if (path) {
        path->num_hops = 2;
        path->hops[0] = {up.adj_dev->dev_no, fbr_nif->nif_no, far.hif_no, fbr_if, far.ifindex};
        path->hops[1] = {uint32_t(sat_dev), up.nif_no, sat_hif->hif_no, up.ifindex, sat_if};
    }
    return 0;
}

int satpath_use_path(satpath_db *db, const satpath_path *path) {
    if (!db || !path) return 0;
    if (path->num_hops > 2)
        report_console("%s: path of %u hops, only hops 0 and 1 exist\n", stage::satpath_use_path,
                       path->num_hops);
    for (uint32_t i = 0; i < path->num_hops && i < 2; ++i) {
        const satpath_hop &hop = path->hops[i];
        if (hop.dev >= satpath_devs_in(*db) || hop.nif >= satpath_nifs_in(db->devs[hop.dev]) ||
            hop.hif >= satpath_hifs_in(db->devs[hop.dev])) {
            report_console("%s: hop %u (dev %d hif %d nif %d) is not in the database, skipped\n",
                           stage::satpath_use_path, i, int(hop.dev), int(hop.hif), int(hop.nif));
            continue;
        }
        satpath_dev &dev = db->devs[hop.dev];
        satpath_hif &port = dev.hifs[hop.hif];
        satpath_nif &nif = dev.nifs[hop.nif];
        // Only the first use pins the port.
        if (port.use_count == 0) {
            report_console("%s:%d: (dev %d hif %d nif %d)\n", stage::satpath_use_path, 495,
                           int(hop.dev), int(hop.hif), int(hop.nif));
            port.pinned_nif = &nif;
            ++nif.pinned_count;
        }
        ++port.use_count;
    }
    return 0;
}

int satpath_release_sat_if(satpath_db *db, uint32_t sat_if) {
    if (!db) return 0;
    satpath_hif *port = satpath_get_hif(db, sat_if);
    if (!port) return 0;
    port->use_count = 0;
    satpath_nif *up = port->pinned_nif;
    if (!up) return 0;
    port->pinned_nif = nullptr;
    take_one(up->pinned_count);
    // The far end of the uplink's internal link is shared: one use less.
    satpath_hif *far = up->adj_hif;
    if (!far) return 0;
    if (far->use_count <= 1) {
        far->use_count = 0;
        if (far->pinned_nif) {
            take_one(far->pinned_nif->pinned_count);
            far->pinned_nif = nullptr;
        }
    } else {
        --far->use_count;
    }
    return 0;
}
