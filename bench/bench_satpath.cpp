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
        unsigned next = (d + 1) % SATPATH_MAX_DEVS, prev = (d + SATPATH_MAX_DEVS - 1) % SATPATH_MAX_DEVS;
        for (unsigned n = 0; n < SATPATH_MAX_NIFS; ++n)
            dev.nifs[n] = {nif_if(d, n), 1, 1, 1, uint8_t(next), uint8_t(n)};
        for (unsigned h = 0; h < SATPATH_MAX_HIFS; ++h) {
            dev.hif_area[h] = {hif_if(d, h), 1, 1, 0, 0, 0};
            if (h < SATPATH_MAX_NIFS) dev.hif_area[h] = {hif_if(d, h), 1, 1, 1, uint8_t(prev), uint8_t(h)};
        }
    }
    char err[256];
    if (platform_card_install(&card, 1, err, sizeof err) != 0) std::fprintf(stderr, "%s\n", err);
}

void build_op(benchmark::State &state) {
    install_full_card();
    static satpath_db db;
    for (auto _ : state) benchmark::DoNotOptimize(satpath_build_db(&db, 1, 1));
    platform_card_clear();
}

void build_baseline(benchmark::State &state) {
    static satpath_db db;
    static platform_card card;
    for (auto _ : state) {
        std::memset(&db, 0, sizeof db);
        std::memcpy(&db.devs, &card.devs, sizeof card.devs < sizeof db.devs ? sizeof card.devs : sizeof db.devs);
        benchmark::ClobberMemory();
    }
}

void find_op(benchmark::State &state) {
    install_full_card();
    static satpath_db db;
    satpath_build_db(&db, 1, 1);
    satpath_path path;
    for (auto _ : state) benchmark::DoNotOptimize(satpath_find_path(&db, nif_if(1, 0), hif_if(0, 5), 1, &path));
    platform_card_clear();
}

void find_baseline(benchmark::State &state) {
    // Scan the satellite device's records once, write one path record and
    // print the line every request owes the console.
    static satpath_dev dev;
    static satpath_dev copy;
    static satpath_path path;
    for (auto _ : state) {
        std::memcpy(&copy, &dev, sizeof copy);
        std::memset(&path, 0, sizeof path);
        std::printf("satpath: satif=0x%x fbr_if=0x%x From: dev%d Hi%d To: dev%d Ni%d\n", hif_if(0, 5),
                    nif_if(1, 0), 0, 5, 1, 0);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(build_op)->Name("satpath_build_db full card/op");
BENCHMARK(build_baseline)->Name("satpath_build_db full card/baseline");
BENCHMARK(find_op)->Name("satpath_find_path full card/op");
BENCHMARK(find_baseline)->Name("satpath_find_path full card/baseline");
