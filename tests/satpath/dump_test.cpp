// The text dump of the path database.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "satpath_support.h"

namespace {

using vt::satpath::CardBuilder;
using vt::satpath::SatpathTest;

// Returns what the buffer holds after the dump, up to its terminator. The dump appends to the text
// already there, so `before` is put in first, and an empty one still supplies the terminator that
// marks where to start.
std::string dump(const satpath_db &db, const std::string &before = "") {
    // SATPATH_DUMP_MAX already counts the terminator, so the earlier text only adds its own
    // length.
    std::vector<char> buf(before.size() + SATPATH_DUMP_MAX, '\0');
    std::memcpy(buf.data(), before.c_str(), before.size() + 1);
    satpath_dump_db(&db, buf.data());
    return buf.data();
}

// Checked by hand against the line formats: NIF 2 of device 0 is hidden,
// device 0 has no Bif port, device 1's Bif port is HIF-area port 8.
const char kDefaultDump[] =
    "Module no: 1 Card Id: 1 Num Devs:2\n"
    " Device no:0       Num Hifs:4 Num Nifs:3\n"
    "  Nif0 - 0x1000: Ext, Pinned ifs:0 \n"
    "  Nif1 - 0x1001: Ext, Pinned ifs:0 \n"
    "  Hif0 - 0x1010 use count: 0, Int, Adj dev:1 Adj Nif: Nif0 \n"
    "  Hif1 - 0x1011 use count: 0, Int, Adj dev:1 Adj Nif: Nif1 \n"
    "  Hif2 - 0x1012 use count: 0, Ext, \n"
    "  Hif3 - 0x1013 use count: 0, Ext, \n"
    " Device no:1       Num Hifs:9 Num Nifs:2\n"
    "  Nif0 - 0x1100: Int, Pinned ifs:0 Adj dev:0 Adj Hif: Hif0 \n"
    "  Nif1 - 0x1101: Int, Pinned ifs:0 Adj dev:0 Adj Hif: Hif1 \n"
    "  Hif0 - 0x1110 use count: 0, Ext, \n"
    "  Hif1 - 0x1111 use count: 0, Ext, \n"
    "  Hif2 - 0x1112 use count: 0, Ext, \n"
    "  Hif3 - 0x1113 use count: 0, Ext, \n"
    "  Hif4 - 0x1114 use count: 0, Ext, \n"
    "  Hif5 - 0x1115 use count: 0, Ext, \n"
    "  Hif6 - 0x1116 use count: 0, Ext, \n"
    "  Hif7 - 0x1117 use count: 0, Ext, \n"
    "  Bif0 - 0x1118 use count: 0, Int, \n";

TEST_F(SatpathTest, DefaultCardDump) {
    build_default();
    EXPECT_EQ(dump(db), kDefaultDump);
    EXPECT_EQ(console.take(), "");  // the dump prints nothing
}

TEST_F(SatpathTest, DumpShowsUsesAndPins) {
    build_default();
    struct Use {
        uint32_t fbr_if, sat_if;
        int spread;
    };
    // The first path enters at NIF 0 of device 0 and leaves by its HIF 1 to NIF 1 of device 1,
    // then Hif5, so it pins a port on both devices. The second stays on device 0 and pins Hif3 to
    // Nif1. The third reaches the Bif port by HIF 0 and NIF 0 of device 1. That makes two pins on
    // Nif0 of device 0. The fourth uses the hidden NIF 2, which has no line of its own but is
    // still named in "Pinned to: Nif2".
    for (const Use &u : {Use{0x1000, 0x1115, 1}, Use{0x1001, 0x1013, 1}, Use{0x1000, 0x1118, 0},
                         Use{0x1002, 0x1012, 0}}) {
        satpath_path path{};
        ASSERT_EQ(satpath_find_path(&db, u.fbr_if, u.sat_if, u.spread, &path), 0);
        // Used before the next path is looked for, so each lookup meets the pins left by the
        // earlier ones.
        satpath_use_path(&db, &path);
    }
    EXPECT_EQ(dump(db),
              "Module no: 1 Card Id: 1 Num Devs:2\n"
              " Device no:0       Num Hifs:4 Num Nifs:3\n"
              "  Nif0 - 0x1000: Ext, Pinned ifs:2 \n"
              "  Nif1 - 0x1001: Ext, Pinned ifs:1 \n"
              "  Hif0 - 0x1010 use count: 1, Int, Adj dev:1 Adj Nif: Nif0 Pinned to: Nif0. \n"
              "  Hif1 - 0x1011 use count: 1, Int, Adj dev:1 Adj Nif: Nif1 Pinned to: Nif0. \n"
              "  Hif2 - 0x1012 use count: 1, Ext, Pinned to: Nif2. \n"
              "  Hif3 - 0x1013 use count: 1, Ext, Pinned to: Nif1. \n"
              " Device no:1       Num Hifs:9 Num Nifs:2\n"
              "  Nif0 - 0x1100: Int, Pinned ifs:1 Adj dev:0 Adj Hif: Hif0 \n"
              "  Nif1 - 0x1101: Int, Pinned ifs:1 Adj dev:0 Adj Hif: Hif1 \n"
              "  Hif0 - 0x1110 use count: 0, Ext, \n"
              "  Hif1 - 0x1111 use count: 0, Ext, \n"
              "  Hif2 - 0x1112 use count: 0, Ext, \n"
              "  Hif3 - 0x1113 use count: 0, Ext, \n"
              "  Hif4 - 0x1114 use count: 0, Ext, \n"
              "  Hif5 - 0x1115 use count: 1, Ext, Pinned to: Nif1. \n"
              "  Hif6 - 0x1116 use count: 0, Ext, \n"
              "  Hif7 - 0x1117 use count: 0, Ext, \n"
              "  Bif0 - 0x1118 use count: 1, Int, Pinned to: Nif0. \n");
}

TEST_F(SatpathTest, DumpAppendsToTheText) {
    // Card 3 has no devices, so the dump is the header line alone, after the text that was already
    // there.
    CardBuilder(3).install();
    satpath_build_db(&db, 7, 3);
    EXPECT_EQ(dump(db, "show:\n"), "show:\nModule no: 7 Card Id: 3 Num Devs:0\n");

    build_default();
    // Room for two whole dumps: the second starts at the terminator of the first.
    std::vector<char> buf(2 * SATPATH_DUMP_MAX, '\0');
    satpath_dump_db(&db, buf.data());
    satpath_dump_db(&db, buf.data());
    EXPECT_EQ(std::string(buf.data()), std::string(kDefaultDump) + kDefaultDump);
}

TEST_F(SatpathTest, DumpLeavesOutHiddenPortsAndLabelsTheBif) {
    CardBuilder b;
    // Device 0: every port hidden.  Device 1: Bif port 2 of four, one
    // hidden HIF, one linked NIF without a pin.
    b.device(0, 1, 2, 2).device(1, 2, 4, 1).link(1, 0, 0, 1);
    for (platform_card_port *p : {&b.nif(0, 0), &b.nif(0, 1), &b.hif(0, 0), &b.hif(0, 1)})
        p->listed = 0;
    // A hidden port loses its line but keeps its number and its place in the count: the device
    // still shows four Hifs, and the lines go from Hif0 to Bif0, which is port 2, and on to Hif3.
    b.hif(1, 1).listed = 0;
    b.hif(1, 3).internal = 0;
    b.install();
    satpath_build_db(&db, 0, 1);
    EXPECT_EQ(dump(db),
              "Module no: 0 Card Id: 1 Num Devs:2\n"
              " Device no:0       Num Hifs:2 Num Nifs:2\n"
              " Device no:1       Num Hifs:4 Num Nifs:1\n"
              "  Nif0 - 0x1100: Int, Pinned ifs:0 Adj dev:0 Adj Hif: Hif1 \n"
              "  Hif0 - 0x1110 use count: 0, Int, \n"
              "  Bif0 - 0x1112 use count: 0, Int, \n"
              "  Hif3 - 0x1113 use count: 0, Ext, \n");
}

// A full database, every port listed, linked and pinned: the dump stays
// within SATPATH_DUMP_MAX, and with every number at its longest it uses
// all of it.
TEST_F(SatpathTest, FullDatabaseFitsSatpathDumpMax) {
    CardBuilder b;
    for (unsigned d = 0; d < 8; ++d) b.device(d, 8, 9, 4);
    // Links the devices in a ring: NIF n of each device goes to HIF n of the next, and device 7
    // wraps round to device 0. HIF-area ports 0 to 3 get a link this way, and 4 to 8 get none.
    for (unsigned d = 0; d < 8; ++d)
        for (unsigned n = 0; n < 4; ++n) b.link(d, n, (d + 1) % 8, n);
    b.install();
    struct Case {
        const char *what;
        bool longest;  // every printed number at 11 characters
    };
    for (const Case &c : {Case{"ten digits", false}, Case{"longest", true}}) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because the loop writes over the database's fields. The low 16
        // bits of 0x7fff0001 are 1, the number of the builder's card.
        satpath_build_db(&db, 4000000000u, 0x7fff0001u);
        // The numbers are printed as signed. 0x80000000 gives 11 characters, the most a 32-bit
        // number can take; 4000000000 gives 10.
        const uint32_t big = c.longest ? 0x80000000u : 4000000000u;  // "-2147483648", "-294967296"
        for (satpath_dev &d : db.devs) {
            for (uint32_t n = 0; n < 4; ++n) d.nifs[n].pinned_count = big;
            for (uint32_t h = 0; h < 9; ++h) {
                satpath_hif &hif = d.hifs[h];
                hif.use_count = big;
                hif.pinned_nif = &d.nifs[h % 4];
                // Ports 4 to 8 have no link from the ring, so they are given one here. Without it
                // their lines would lack the adjacency part and the dump would fall short of its
                // maximum.
                if (!hif.adj_nif) {
                    hif.adj_dev = &db.devs[0];
                    hif.adj_nif = &db.devs[0].nifs[0];
                }
                hif.ifindex = 0xffffffffu;
            }
            for (satpath_nif &nif : d.nifs) nif.ifindex = 0xfedcba98u;
        }
        if (c.longest) {
            // The counts no longer match the arrays, yet 8 devices with 4 NIFs and 9 HIF-area
            // ports each are still expected below, so the dump can't rely on these counts alone to
            // bound its loops.
            db.module_no = db.card_id = db.num_devs = big;
            for (satpath_dev &d : db.devs) {
                d.dev_no = d.num_hifs = d.num_nifs = big;
                d.bif_idx = 0x7fffffff;  // no "Bif0": its label is shorter
                for (satpath_nif &nif : d.nifs) nif.nif_no = big;
                for (satpath_hif &hif : d.hifs) hif.hif_no = big;
            }
        }
        const std::string prefix = "abc";
        // The 64 bytes past the allowed end are there to show an overrun: they must still be 'Z'
        // after the dump.
        std::vector<char> buf(prefix.size() + SATPATH_DUMP_MAX + 64, 'Z');
        std::memcpy(buf.data(), prefix.c_str(), prefix.size() + 1);
        satpath_dump_db(&db, buf.data());
        const size_t len = std::strlen(buf.data());
        EXPECT_LE(len, prefix.size() + SATPATH_DUMP_MAX - 1);
        // With every number at its longest the length must match exactly, which shows that
        // SATPATH_DUMP_MAX is no larger than needed. The -1 is the terminator.
        if (c.longest) {
            EXPECT_EQ(len, prefix.size() + SATPATH_DUMP_MAX - 1);
        }
        for (size_t i = prefix.size() + SATPATH_DUMP_MAX; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 'Z') << i;
        // Every device, NIF and HIF-area line is there.
        const std::string text = buf.data();
        size_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        // One header, then for each of the 8 devices its own line, 4 NIFs and 9 HIF-area ports: 1
        // + 8 * 14 = 113.
        EXPECT_EQ(lines, 1u + 8 * (1 + 4 + 9));
        // The Bif port's line is labelled "Bif0" with its index, or, with
        // bif_idx at its longest, not at all.
        const size_t bif = text.find("  Bif0");
        if (c.longest) {
            EXPECT_EQ(bif, std::string::npos);
        } else {
            EXPECT_NE(bif, std::string::npos);
            // The check before this one is needed, since two failed searches would compare equal
            // as well.
            EXPECT_EQ(bif, text.find("  Bif0 - 0xffffffff"));
        }
    }
}

}  // namespace
