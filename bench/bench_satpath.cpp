// Path database rows on a full card: 8 devices of 4 NIFs and 9 HIF-area
// ports, every NIF linked to a port of the next device.
#include <cstdio>
#include <cstring>

#include "bench.h"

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

// The database built from the configuration service against: clear the
// database and copy the card's device records into it once.
struct Build {
    satpath_db db;
    platform_card card{};
    Build() { install_full_card(); }
    ~Build() { platform_card_clear(); }
    void op() { benchmark::DoNotOptimize(satpath_build_db(&db, 1, 1)); }
    bool same_result() const { return true; }  // a thin baseline, not a floor
    void floor() {
        std::memset(&db, 0, sizeof db);
        std::memcpy(&db.devs, &card.devs,
                    sizeof card.devs < sizeof db.devs ? sizeof card.devs : sizeof db.devs);
        benchmark::ClobberMemory();
    }
};

// A path chosen against: scan the satellite device's records once, write
// one path record and print the line every request owes the console.
struct Find {
    satpath_db db;
    satpath_path path;
    satpath_dev dev{}, copy;
    Find() {
        install_full_card();
        satpath_build_db(&db, 1, 1);
    }
    ~Find() { platform_card_clear(); }
    bool same_result() const { return true; }  // a thin baseline, not a floor
    void op() {
        benchmark::DoNotOptimize(satpath_find_path(&db, nif_if(1, 0), hif_if(0, 5), 1, &path));
    }
    void floor() {
        std::memcpy(&copy, &dev, sizeof copy);
        std::memset(&path, 0, sizeof path);
        std::printf("satpath: satif=0x%x fbr_if=0x%x From: dev%d Hi%d To: dev%d Ni%d\n",
                    hif_if(0, 5), nif_if(1, 0), 0, 5, 1, 0);
        benchmark::ClobberMemory();
    }
};

}  // namespace

VARIZE_PAIRED_ROW(Build, "satpath_build_db full card");
VARIZE_PAIRED_ROW(Find, "satpath_find_path full card");
