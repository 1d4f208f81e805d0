// Shared by the path database tests: a clean configuration service per
// test, the default card, and cards built in code.
#ifndef VARIZE_TEST_SATPATH_SUPPORT_H
#define VARIZE_TEST_SATPATH_SUPPORT_H

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"
#include "satpath/satpath_internal.h"

namespace vt::satpath {

// cards/default.json of this source tree.
inline std::string default_card_path() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/")) + "/cards/default.json";
}

// Interface indexes of cards built in code, as in the default card:
// 0x1000 + 0x100 per device, NIFs from 0x00, HIF-area ports from 0x10.
constexpr uint32_t nif_if(unsigned dev, unsigned n) { return 0x1000 + dev * 0x100 + n; }
constexpr uint32_t hif_if(unsigned dev, unsigned h) { return 0x1010 + dev * 0x100 + h; }

struct CardBuilder {
    platform_card card{};

    explicit CardBuilder(uint16_t no = 1) { card.card = no; }

    // A device with listed, internal ports and no links.
    CardBuilder &device(unsigned d, uint16_t hif_count, uint16_t hif_area_count,
                        uint16_t nif_count) {
        if (card.num_devs <= d) card.num_devs = uint16_t(d + 1);
        platform_card_device &dev = card.devs[d];
        dev.hif_count = hif_count;
        dev.hif_area_count = hif_area_count;
        dev.nif_count = nif_count;
        for (unsigned n = 0; n < PLATFORM_CARD_MAX_NIFS; ++n)
            dev.nifs[n] = platform_card_port{nif_if(d, n), 1, 1, 0, 0, 0};
        for (unsigned h = 0; h < PLATFORM_CARD_MAX_HIFS; ++h)
            dev.hif_area[h] = platform_card_port{hif_if(d, h), 1, 1, 0, 0, 0};
        return *this;
    }
    // NIF n of device d reaches HIF-area port h of device far, reported from
    // both ends.
    CardBuilder &link(unsigned d, unsigned n, unsigned far, unsigned h) {
        card.devs[d].nifs[n].linked = 1;
        card.devs[d].nifs[n].link_dev = uint8_t(far);
        card.devs[d].nifs[n].link_port = uint8_t(h);
        card.devs[far].hif_area[h].linked = 1;
        card.devs[far].hif_area[h].link_dev = uint8_t(d);
        card.devs[far].hif_area[h].link_port = uint8_t(n);
        return *this;
    }
    platform_card_port &nif(unsigned d, unsigned n) { return card.devs[d].nifs[n]; }
    platform_card_port &hif(unsigned d, unsigned h) { return card.devs[d].hif_area[h]; }

    void install() {
        char err[256];
        ASSERT_EQ(platform_card_install(&card, 1, err, sizeof err), 0) << err;
    }
};

class SatpathTest : public vt::LibraryTest {
protected:
    void SetUp() override {
        vt::LibraryTest::SetUp();
        platform_card_clear();
        std::memset(&db, 0, sizeof db);
    }
    void TearDown() override {
        platform_card_clear();
        vt::LibraryTest::TearDown();
    }

    void load_default() {
        char err[256];
        ASSERT_EQ(platform_card_load(default_card_path().c_str(), err, sizeof err), 0) << err;
    }
    // The default card built as module 1, card 1; the build prints nothing.
    void build_default() {
        load_default();
        ASSERT_EQ(satpath_build_db(&db, 1, 1), 0);
        ASSERT_EQ(console.take(), "");
    }
    static std::string ptr_text(const void *p) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", p);
        return buf;
    }

    satpath_db db;
};

}  // namespace vt::satpath

#endif
