// Choosing the uplink of a satellite interface, applying paths and
// releasing them.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "satpath_support.h"

namespace {

using vt::satpath::CardBuilder;
using vt::satpath::hif_if;
using vt::satpath::nif_if;
using vt::satpath::SatpathTest;

// Rebuilds the line satpath_find_path prints before it picks an uplink, so it is expected with
// result 12 as well as with 0. The satellite index comes first here, while satpath_find_path takes
// the fabric index first; hif and nif are port numbers within their devices.
std::string route_line(uint32_t sat_if, uint32_t fbr_if, int sat_dev, int hif, int fbr_dev,
                       int nif) {
    // Four ints of up to 11 characters and two indexes of up to 8 hex digits need at most 113
    // bytes with the fixed text and the terminator, so nothing is cut off.
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "satpath: satif=0x%x fbr_if=0x%x From: dev%d Hi%d To: dev%d Ni%d\n", sat_if,
                  fbr_if, sat_dev, hif, fbr_dev, nif);
    return buf;
}

// The checks are non-fatal, so one wrong hop shows all its mismatches at once. Port numbers and
// indexes both go NIF before HIF; since all of them are uint32_t, swapped arguments would still
// compile.
void expect_hop(const satpath_hop &hop, uint32_t dev, uint32_t nif, uint32_t hif,
                uint32_t nif_ifindex, uint32_t hif_ifindex) {
    EXPECT_EQ(hop.dev, dev);
    EXPECT_EQ(hop.nif, nif);
    EXPECT_EQ(hop.hif, hif);
    EXPECT_EQ(hop.nif_ifindex, nif_ifindex);
    EXPECT_EQ(hop.hif_ifindex, hif_ifindex);
}

// Device 0 holds the fabric NIF 0 (0x1000) and four HIF-area ports;
// device 1 has 9 HIF-area ports (8 HIFs and the Bif) and 4 NIFs, of which
// the listed ones reach device 0's HIF-area port of the same number.
struct SpreadCase {
    // Becomes part of the generated test name, so it may hold only letters, digits and underscores
    // and must differ between the cases.
    const char *what;
    std::vector<unsigned> uplinks;
    // Zero gives each port the first candidate. The cases use both 1 and 7 to divide the ports, so
    // the value acts as a flag and not as a block size.
    int spread;
    std::vector<int> nif_of_port;  // per port of device 1; -1: result 12
};

// Named by its case: the default printer would show the padding bytes.
void PrintTo(const SpreadCase &c, std::ostream *os) { *os << c.what; }

class SpreadTest : public SatpathTest, public ::testing::WithParamInterface<SpreadCase> {};

// The expected tables fit a block of 9 HIF-area ports divided by the number of candidates, rounded
// down, and a pick of port / block. With uplinks 1 and 3 the block is 9 / 2 = 4: port 5 gives pick
// 1, which is NIF 3, while port 8 gives pick 2, one past the last candidate, hence result 12.
TEST_P(SpreadTest, PortsShareTheUplinksInBlocks) {
    const SpreadCase &c = GetParam();
    CardBuilder b;
    b.device(0, 4, 4, 1).device(1, 8, 9, 4);
    // Each link joins equal port numbers, so n stands for the uplink on device 1 and also for the
    // port it reaches on device 0 in the hop checks below.
    for (unsigned n : c.uplinks) b.link(1, n, 0, n);
    b.install();
    satpath_build_db(&db, 1, 1);
    ASSERT_EQ(console.take(), "");
    for (unsigned p = 0; p < 9; ++p) {
        SCOPED_TRACE(testing::Message() << "port " << p);
        satpath_path path{};
        const int want = c.nif_of_port[p];
        EXPECT_EQ(satpath_find_path(&db, 0x1000, hif_if(1, p), c.spread, &path), want < 0 ? 12 : 0);
        // A pick beyond the candidates has no message of its own.
        EXPECT_EQ(console.take(), route_line(hif_if(1, p), 0x1000, 1, int(p), 0, 0));
        // A refused request fills no hops, so only its result and message can be compared.
        if (want < 0) continue;
        const unsigned n = unsigned(want);
        EXPECT_EQ(path.num_hops, 2u);
        // Hop 0 lies on the fabric device and joins NIF 0 to the port at the far end of the
        // uplink; hop 1 lies on the satellite's device and joins that uplink to port p.
        expect_hop(path.hops[0], 0, 0, n, 0x1000, hif_if(0, n));
        expect_hop(path.hops[1], 1, n, p, nif_if(1, n), hif_if(1, p));
    }
}

// Three uplinks give blocks of 9 / 3 = 3, so port 8 still falls on the last one. Four give 9 / 4 =
// 2 and leave port 8 with pick 4, beyond the list. A single uplink has a block of 9 and serves
// every port.
INSTANTIATE_TEST_SUITE_P(
    Uplinks, SpreadTest,
    ::testing::Values(SpreadCase{"two_spread", {1, 3}, 1, {1, 1, 1, 1, 3, 3, 3, 3, -1}},
                      SpreadCase{"two_no_spread", {1, 3}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
                      SpreadCase{"three_spread", {1, 2, 3}, 1, {1, 1, 1, 2, 2, 2, 3, 3, 3}},
                      SpreadCase{"four_spread", {0, 1, 2, 3}, 7, {0, 0, 1, 1, 2, 2, 3, 3, -1}},
                      SpreadCase{"one", {2}, 1, {2, 2, 2, 2, 2, 2, 2, 2, 2}}),
    [](const ::testing::TestParamInfo<SpreadCase> &info) { return std::string(info.param.what); });

// Only NIFs 1 and 3 may count, giving blocks of 9 / 2 = 4, so port 0 gets NIF 1 and port 4 gets
// NIF 3. Counting NIF 0 too would give port 0 to NIF 0, and counting NIF 2 too would give port 4
// to NIF 2, so it takes both requests to catch either mistake.
TEST_F(SatpathTest, CandidateNeedsBothEndsOfTheLink) {
    CardBuilder b;
    b.device(0, 4, 4, 1).device(1, 8, 9, 4).link(1, 1, 0, 1).link(1, 3, 0, 3);
    b.install();
    satpath_build_db(&db, 1, 1);
    // NIF 0 names the fabric device but no port there; NIF 2 a port, but
    // of another device.
    db.devs[1].nifs[0].adj_dev = &db.devs[0];
    // The links are edited after the build, straight in the database, because CardBuilder::link
    // always sets both the device and the port of a link.
    db.devs[1].nifs[2].adj_dev = &db.devs[1];
    db.devs[1].nifs[2].adj_hif = &db.devs[0].hifs[2];
    satpath_path path{};
    ASSERT_EQ(satpath_find_path(&db, 0x1000, hif_if(1, 0), 1, &path), 0);
    EXPECT_EQ(path.hops[1].nif, 1u);
    ASSERT_EQ(satpath_find_path(&db, 0x1000, hif_if(1, 4), 1, &path), 0);
    EXPECT_EQ(path.hops[1].nif, 3u);
}

TEST_F(SatpathTest, NoUplinkOrTooFewPorts) {
    CardBuilder b;
    // Device 1: the Bif port only, two uplinks; device 2: no NIF.
    b.device(0, 4, 4, 1).device(1, 0, 1, 2).link(1, 0, 0, 0).link(1, 1, 0, 1).device(2, 1, 2, 0);
    b.install();
    satpath_build_db(&db, 1, 1);
    console.take();
    satpath_path path{};
    // One port divided between two uplinks gives a block of 1 / 2 = 0, from which no pick can be
    // made. This is reported, unlike a pick beyond the candidates.
    EXPECT_EQ(satpath_find_path(&db, 0x1000, hif_if(1, 0), 1, &path), VARIZE_ENOMEM);
    EXPECT_EQ(console.take(), route_line(hif_if(1, 0), 0x1000, 1, 0, 0, 0) +
                                  "satpath_find_path: Failed to pick valid nif\n");
    // Without spreading the block size plays no part, so the same port gets the first uplink.
    EXPECT_EQ(satpath_find_path(&db, 0x1000, hif_if(1, 0), 0, &path), 0);
    EXPECT_EQ(path.hops[1].nif, 0u);
    console.take();
    // Device 2 has no candidate at all. The result is the same as for the empty block, and only
    // the message tells the two apart.
    EXPECT_EQ(satpath_find_path(&db, 0x1000, hif_if(2, 1), 1, &path), VARIZE_ENOMEM);
    EXPECT_EQ(console.take(), route_line(hif_if(2, 1), 0x1000, 2, 1, 0, 0) +
                                  "satpath_find_path: No valid uplink nifs\n");
}

TEST_F(SatpathTest, SameDeviceIsOneHop) {
    build_default();
    satpath_path path{};
    EXPECT_EQ(satpath_find_path(&db, 0x1001, 0x1013, 1, &path), 0);
    EXPECT_EQ(console.take(), route_line(0x1013, 0x1001, 0, 3, 0, 1));
    EXPECT_EQ(path.num_hops, 1u);
    // The single hop joins the requested fabric NIF directly to the satellite port, with no uplink
    // between them.
    expect_hop(path.hops[0], 0, 1, 3, 0x1001, 0x1013);
    // Whatever NIFs the device has: device 1's NIF 0 is an internal link.
    EXPECT_EQ(satpath_find_path(&db, 0x1100, 0x1118, 1, &path), 0);
    // Port 8 is refused with spreading when it is reached from device 0, but here both ends are on
    // device 1, so no uplink is picked and the block size does not matter.
    EXPECT_EQ(path.num_hops, 1u);
    expect_hop(path.hops[0], 1, 0, 8, 0x1100, 0x1118);
}

// Each request of the default card, with and without a path record: the
// same result and messages; a failure leaves the record as it was.
TEST_F(SatpathTest, NullPathGivesTheSameResultAndMessages) {
    build_default();
    // The failure messages print the addresses of the records that were found, so the expected
    // texts need pointers into this very database.
    const satpath_hif *hif0 = &db.devs[1].hifs[0];
    const satpath_nif *nif0 = &db.devs[0].nifs[0];
    struct Case {
        uint32_t fbr_if, sat_if;
        int spread, rc;
        std::string messages;
    };
    // The satellite index is looked up before the fabric index, and a failure of the first does
    // not stop the second: the row with both roles swapped reports both. A zero index is refused
    // before either lookup and prints nothing. In the row 0x1100 to 0x1012 the satellite is on
    // device 0, which has no uplink towards device 1, hence 12.
    const Case cases[] = {
        {0x1000, 0x1110, 1, 0, route_line(0x1110, 0x1000, 1, 0, 0, 0)},
        {0x1001, 0x1115, 1, 0, route_line(0x1115, 0x1001, 1, 5, 0, 1)},
        {0x1000, 0x1118, 1, 12, route_line(0x1118, 0x1000, 1, 8, 0, 0)},
        {0x1000, 0x1118, 0, 0, route_line(0x1118, 0x1000, 1, 8, 0, 0)},
        {0x1002, 0x1012, 0, 0, route_line(0x1012, 0x1002, 0, 2, 0, 2)},
        {0x1100, 0x1012, 1, 12,
         route_line(0x1012, 0x1100, 0, 2, 1, 0) + "satpath_find_path: No valid uplink nifs\n"},
        {0, 0x1110, 1, 22, ""},
        {0x1000, 0, 1, 22, ""},
        {0x1110, 0x1000, 1, 22,
         "If 0x1000 is not a HIF port. type 2. err 0\n"
         "If 0x1110 is not a NIF port. type 3. err 0\n"
         "satpath_find_path:336 sat_hif (nil), fbr_nif (nil)\n"},
        {0x1000, 0x9999, 1, 22,
         "Failed to get Device for if 0x9999. err 2\n"
         "If 0x9999 is not a HIF port. type 0. err 2\n"
         "satpath_find_path:336 sat_hif (nil), fbr_nif " +
             std::string(ptr_text(nif0)) + "\n"},
        {0x9999, 0x1110, 1, 22,
         "Failed to get Device for if 0x9999. err 2\n"
         "If 0x9999 is not a NIF port. type 0. err 2\n"
         "satpath_find_path:336 sat_hif " +
             std::string(ptr_text(hif0)) + ", fbr_nif (nil)\n"},
    };
    satpath_db before;
    // Copied with memcpy because the check at the end compares raw bytes, padding included, which
    // a plain assignment need not preserve.
    std::memcpy(&before, &db, sizeof db);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fbr_if << " " << c.sat_if);
        satpath_path path;
        // A filler other than zero makes even a field cleared by a failing call show up as a
        // change.
        std::memset(&path, 0xee, sizeof path);
        satpath_path untouched = path;
        EXPECT_EQ(satpath_find_path(&db, c.fbr_if, c.sat_if, c.spread, &path), c.rc);
        EXPECT_EQ(console.take(), c.messages);
        if (c.rc != 0) {
            EXPECT_EQ(std::memcmp(&path, &untouched, sizeof path), 0);
        }
        // Holds on success too: filling the hops must leave the caller's own word alone.
        EXPECT_EQ(path.user_word, untouched.user_word);
        EXPECT_EQ(satpath_find_path(&db, c.fbr_if, c.sat_if, c.spread, nullptr), c.rc);
        EXPECT_EQ(console.take(), c.messages);
    }
    EXPECT_EQ(std::memcmp(&before, &db, sizeof db), 0);  // finding changes nothing
}

TEST_F(SatpathTest, FabricOrSatelliteMappedOutsideTheDatabase) {
    build_default();
    // Both indexes resolve to the port type asked for, so the type check lets them through. The
    // refusal has to come from comparing device 9 with the devices of the card before the number
    // is used as an index.
    platform_satcfg_force_map(0x7001, 0, 9, SATCFG_PORT_NIF, 0);
    platform_satcfg_force_map(0x7002, 0, 9, SATCFG_PORT_HIF, 0);
    const std::string nif0 = ptr_text(&db.devs[0].nifs[0]);
    // The valid satellite side is still resolved, so its address appears in the message beside the
    // missing fabric NIF.
    EXPECT_EQ(satpath_find_path(&db, 0x7001, 0x1110, 1, nullptr), VARIZE_EINVAL);
    EXPECT_EQ(console.take(),
              "If 0x7001 names dev 9 Ni0, which the card does not have\n"
              "satpath_find_path:336 sat_hif " +
                  ptr_text(&db.devs[1].hifs[0]) + ", fbr_nif (nil)\n");
    EXPECT_EQ(satpath_find_path(&db, 0x1000, 0x7002, 1, nullptr), VARIZE_EINVAL);
    EXPECT_EQ(console.take(),
              "If 0x7002 names dev 9 Hi0, which the card does not have\n"
              "satpath_find_path:336 sat_hif (nil), fbr_nif " +
                  nif0 + "\n");
}

// ------------------------------------------------------------ several cards

// A host with several cards builds every database, then asks in any order:
// each request answers from its own database's card, whichever card the
// service was last asked about.  Card 1 holds device 0 only; card 2 has the
// satellite port on device 1 behind a link to device 0.
TEST_F(SatpathTest, EachDatabaseAnswersFromItsOwnCard) {
    CardBuilder one(1), two(2);
    one.device(0, 4, 4, 1);
    two.device(0, 4, 4, 1).device(1, 8, 9, 4).link(1, 1, 0, 1);
    // Both cards go in with one install call, and both databases are built before the first
    // request, so neither can rely on its card being the latest one selected.
    const platform_card cards[] = {one.card, two.card};
    char err[256];
    ASSERT_EQ(platform_card_install(cards, 2, err, sizeof err), 0) << err;
    satpath_db db2{};
    ASSERT_EQ(satpath_build_db(&db, 1, 1), 0);
    ASSERT_EQ(satpath_build_db(&db2, 1, 2), 0);
    // The differing device counts show that each build read its own card, although the interface
    // indexes of device 0 are the same on both.
    ASSERT_EQ(db.num_devs, 1u);
    ASSERT_EQ(db2.num_devs, 2u);

    // Card 2 was selected last: a path of card 1, on its device 0 only.
    satpath_path path{};
    EXPECT_EQ(satpath_find_path(&db, nif_if(0, 0), hif_if(0, 2), 1, &path), 0);
    EXPECT_EQ(console.take(), route_line(hif_if(0, 2), nif_if(0, 0), 0, 2, 0, 0));
    EXPECT_EQ(path.num_hops, 1u);
    // Card 1 has no device 1: the same request on its database fails.
    EXPECT_EQ(satpath_find_path(&db, nif_if(0, 0), hif_if(1, 2), 1, &path), VARIZE_EINVAL);
    console.take();

    // Card 1 was selected last: a two-hop path of card 2.
    satpath_path path2{};
    EXPECT_EQ(satpath_find_path(&db2, nif_if(0, 0), hif_if(1, 2), 1, &path2), 0);
    EXPECT_EQ(console.take(), route_line(hif_if(1, 2), nif_if(0, 0), 1, 2, 0, 0));
    ASSERT_EQ(path2.num_hops, 2u);
    // Card 2 has one uplink, so the block is 9 / 1 = 9 and port 2 goes through NIF 1 to port 1 of
    // device 0.
    expect_hop(path2.hops[0], 0, 0, 1, nif_if(0, 0), hif_if(0, 1));
    expect_hop(path2.hops[1], 1, 1, 2, nif_if(1, 1), hif_if(1, 2));

    // Uses and releases land in the database they are made on.
    satpath_use_path(&db, &path);
    satpath_use_path(&db2, &path2);
    console.take();
    // The other card is selected before each release. Index 0x1112 is unknown to card 1, so a
    // release on db2 that kept that selection would find no port and leave its counts at 1.
    satcfg_card_insert(0, 2);
    EXPECT_EQ(satpath_release_sat_if(&db, hif_if(0, 2)), 0);
    EXPECT_EQ(db.devs[0].hifs[2].use_count, 0u);
    EXPECT_EQ(db.devs[0].nifs[0].pinned_count, 0u);
    satcfg_card_insert(0, 1);
    EXPECT_EQ(satpath_release_sat_if(&db2, hif_if(1, 2)), 0);
    // Releasing the satellite port must also undo the far end of the link and the fabric NIF on
    // device 0, though only the satellite index is given.
    EXPECT_EQ(db2.devs[1].hifs[2].use_count, 0u);
    EXPECT_EQ(db2.devs[0].hifs[1].use_count, 0u);
    EXPECT_EQ(db2.devs[0].nifs[0].pinned_count, 0u);
    EXPECT_EQ(console.take(), "");
}

// ------------------------------------------------------------ use, release

TEST_F(SatpathTest, UseTwicePinsOnce) {
    build_default();
    satpath_path path{};
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1012, 1, &path), 0);
    console.take();
    EXPECT_EQ(satpath_use_path(&db, &path), 0);
    EXPECT_EQ(satpath_use_path(&db, &path), 0);
    // The message goes with setting a pin, so the second use, which finds the port pinned already,
    // prints nothing.
    EXPECT_EQ(console.take(), "satpath_use_path:495: (dev 0 hif 2 nif 0)\n");
    const satpath_hif &port = db.devs[0].hifs[2];
    EXPECT_EQ(port.use_count, 2u);
    EXPECT_EQ(port.pinned_nif, &db.devs[0].nifs[0]);
    // pinned_count counts the ports pinned to a NIF, not the uses, so it stays at 1 while
    // use_count reaches 2.
    EXPECT_EQ(db.devs[0].nifs[0].pinned_count, 1u);
    // A later use through another NIF counts but keeps the pin.
    ASSERT_EQ(satpath_find_path(&db, 0x1001, 0x1012, 1, &path), 0);
    satpath_use_path(&db, &path);
    EXPECT_EQ(port.use_count, 3u);
    EXPECT_EQ(port.pinned_nif, &db.devs[0].nifs[0]);
    EXPECT_EQ(db.devs[0].nifs[1].pinned_count, 0u);
}

// Two satellite interfaces of device 1 cross the same link to device 0.
TEST_F(SatpathTest, SharedFarEndStaysPinnedUntilTheLastRelease) {
    build_default();
    satpath_path a{}, b{};
    // Ports 0 and 3 of device 1 share the first block of 9 / 2 = 4, so both paths take NIF 0 and
    // meet at port 0 of device 0.
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1110, 1, &a), 0);
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1113, 1, &b), 0);
    console.take();
    satpath_use_path(&db, &a);
    satpath_use_path(&db, &b);
    // Device 0 is missing from the second path's messages because its port 0 was pinned by the
    // first.
    EXPECT_EQ(console.take(),
              "satpath_use_path:495: (dev 0 hif 0 nif 0)\n"
              "satpath_use_path:495: (dev 1 hif 0 nif 0)\n"
              "satpath_use_path:495: (dev 1 hif 3 nif 0)\n");
    satpath_hif &far = db.devs[0].hifs[0];
    satpath_nif &fabric = db.devs[0].nifs[0];
    satpath_nif &uplink = db.devs[1].nifs[0];
    EXPECT_EQ(far.use_count, 2u);
    EXPECT_EQ(far.pinned_nif, &fabric);
    EXPECT_EQ(fabric.pinned_count, 1u);
    // Two ports of device 1 are pinned to the uplink, but only one port of device 0 to the fabric
    // NIF, hence 2 here and 1 above.
    EXPECT_EQ(uplink.pinned_count, 2u);

    EXPECT_EQ(satpath_release_sat_if(&db, 0x1110), 0);
    EXPECT_EQ(db.devs[1].hifs[0].use_count, 0u);
    EXPECT_EQ(db.devs[1].hifs[0].pinned_nif, nullptr);
    EXPECT_EQ(uplink.pinned_count, 1u);
    // The far end loses one use and keeps its pin, since the path of 0x1113 still crosses it;
    // dropping the pin now would free the fabric NIF too early.
    EXPECT_EQ(far.use_count, 1u);
    EXPECT_EQ(far.pinned_nif, &fabric);
    EXPECT_EQ(fabric.pinned_count, 1u);

    EXPECT_EQ(satpath_release_sat_if(&db, 0x1113), 0);
    // With the last use gone the far end reaches zero, and only then are its pin and the fabric
    // NIF's count given back.
    EXPECT_EQ(uplink.pinned_count, 0u);
    EXPECT_EQ(far.use_count, 0u);
    EXPECT_EQ(far.pinned_nif, nullptr);
    EXPECT_EQ(fabric.pinned_count, 0u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SatpathTest, ReleaseOfATwiceUsedPortTakesOneFromTheFarEnd) {
    build_default();
    satpath_path path{};
    // Port 6 is in the second block, 6 / 4 = 1, so it goes through NIF 1 of device 1 to port 1 of
    // device 0.
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1116, 1, &path), 0);
    satpath_use_path(&db, &path);
    satpath_use_path(&db, &path);
    const satpath_hif &port = db.devs[1].hifs[6];
    const satpath_hif &far = db.devs[0].hifs[1];
    ASSERT_EQ(port.use_count, 2u);
    ASSERT_EQ(far.use_count, 2u);
    // One call clears both uses of the port but takes just one from the far end: 2 becomes 0 here
    // and 2 becomes 1 there, so the far end stays pinned.
    satpath_release_sat_if(&db, 0x1116);
    EXPECT_EQ(port.use_count, 0u);
    EXPECT_EQ(port.pinned_nif, nullptr);
    EXPECT_EQ(db.devs[1].nifs[1].pinned_count, 0u);
    EXPECT_EQ(far.use_count, 1u);
    EXPECT_EQ(far.pinned_nif, &db.devs[0].nifs[0]);
    EXPECT_EQ(db.devs[0].nifs[0].pinned_count, 1u);
}

TEST_F(SatpathTest, ReleaseOfAnUnusedOrUnknownPortChangesNothing) {
    build_default();
    satpath_path path{};
    // One path is put in use first, so the comparison at the end runs against nonzero counts and
    // set pins that a wrong release could disturb.
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1111, 1, &path), 0);
    satpath_use_path(&db, &path);
    console.take();
    satpath_db before;
    std::memcpy(&before, &db, sizeof db);
    // A known port with no use: the release returns 0 without a message.
    EXPECT_EQ(satpath_release_sat_if(&db, 0x1112), 0);
    EXPECT_EQ(console.take(), "");
    // An index of the wrong type or an unknown one is reported, yet the result stays 0, so callers
    // cannot tell it from a real release by the result.
    EXPECT_EQ(satpath_release_sat_if(&db, 0x1000), 0);
    EXPECT_EQ(console.take(), "If 0x1000 is not a HIF port. type 2. err 0\n");
    EXPECT_EQ(satpath_release_sat_if(&db, 0x4444), 0);
    EXPECT_EQ(console.take(), "If 0x4444 is not a HIF port. type 0. err 2\n");
    EXPECT_EQ(std::memcmp(&before, &db, sizeof db), 0);
}

// The release follows the pins: a one-hop path pinned to a NIF with an
// internal link also takes one from that link's far end.
TEST_F(SatpathTest, OneHopReleaseFollowsTheFabricNifsLink) {
    build_default();
    satpath_path two{}, one{};
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1110, 1, &two), 0);
    // Both ends are on device 1, so this path never touched device 0, but it pins port 1 to NIF 0,
    // the uplink that the first path crosses.
    ASSERT_EQ(satpath_find_path(&db, 0x1100, 0x1111, 1, &one), 0);
    satpath_use_path(&db, &two);
    satpath_use_path(&db, &one);
    ASSERT_EQ(db.devs[0].hifs[0].use_count, 1u);
    // The release goes from port 1 to its pinned NIF 0 and on to port 0 of device 0, taking the
    // one use that the two-hop path had put there: 1 becomes 0, so the pin goes as well.
    satpath_release_sat_if(&db, 0x1111);
    EXPECT_EQ(db.devs[0].hifs[0].use_count, 0u);
    EXPECT_EQ(db.devs[0].hifs[0].pinned_nif, nullptr);
    EXPECT_EQ(db.devs[0].nifs[0].pinned_count, 0u);
}

TEST_F(SatpathTest, UnmatchedReleasesStopAtZero) {
    build_default();
    satpath_path path{};
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1110, 1, &path), 0);
    satpath_use_path(&db, &path);
    // Counts lowered behind the database's back.
    db.devs[1].nifs[0].pinned_count = 0;
    db.devs[0].nifs[0].pinned_count = 0;
    // The counts are unsigned, so taking one from zero would wrap to 4294967295; the release has
    // to check for zero first.
    satpath_release_sat_if(&db, 0x1110);
    EXPECT_EQ(db.devs[1].nifs[0].pinned_count, 0u);
    EXPECT_EQ(db.devs[0].nifs[0].pinned_count, 0u);
    EXPECT_EQ(db.devs[0].hifs[0].use_count, 0u);
    // The port's use count is already zero, so a repeated release must leave it there.
    satpath_release_sat_if(&db, 0x1110);
    EXPECT_EQ(db.devs[1].hifs[0].use_count, 0u);
}

// A record that satpath_find_path did not fill never leads outside the
// database: such hops are reported and skipped.
TEST_F(SatpathTest, UseSkipsHopsOutsideTheDatabase) {
    build_default();
    struct Case {
        uint32_t num_hops;
        satpath_hop hop1;
        const char *where;  // of hop 1 in its message
    };
    // The hops list device, NIF, HIF, while the message prints the HIF before the NIF. Device 2,
    // port 4 of device 0 and port 9 of device 1 are each the first number past the end. 0x80000000
    // is printed as a negative number and would pass a signed comparison with the device count.
    // The huge hop count must not lead past hops[1].
    const Case cases[] = {
        {2, {2, 0, 0, 0, 0}, "2 hif 0 nif 0"},
        {2, {0x80000000u, 0, 0, 0, 0}, "-2147483648 hif 0 nif 0"},
        {2, {1, 2, 0, 0, 0}, "1 hif 0 nif 2"},
        {2, {1, 4, 0, 0, 0}, "1 hif 0 nif 4"},
        {2, {0, 0, 4, 0, 0}, "0 hif 4 nif 0"},
        {2, {1, 0, 9, 0, 0}, "1 hif 9 nif 0"},
        {0xffffffffu, {2, 0, 0, 0, 0}, "2 hif 0 nif 0"},
    };
    for (const Case &c : cases) {
        // Rebuilds the database for each row, since the counts below must start from zero.
        build_default();
        satpath_path path{};
        path.num_hops = c.num_hops;
        // A valid hop comes first, to show that a bad hop 1 neither undoes hop 0 nor stops it from
        // being applied.
        path.hops[0] = satpath_hop{0, 1, 3, 0x1001, 0x1013};
        path.hops[1] = c.hop1;
        EXPECT_EQ(satpath_use_path(&db, &path), 0);
        std::string want = c.num_hops > 2 ? "satpath_use_path: path of 4294967295 hops, only "
                                            "hops 0 and 1 exist\n"
                                          : "";
        want += "satpath_use_path:495: (dev 0 hif 3 nif 1)\n";
        want += "satpath_use_path: hop 1 (dev " + std::string(c.where) +
                ") is not in the database, skipped\n";
        EXPECT_EQ(console.take(), want);
        // Hop 0 was applied, nothing else.
        EXPECT_EQ(db.devs[0].hifs[3].use_count, 1u);
        EXPECT_EQ(db.devs[0].nifs[1].pinned_count, 1u);
        // Adding up the uses of all ports catches a skipped hop that was counted on some other
        // port.
        uint32_t uses = 0;
        for (const satpath_dev &d : db.devs)
            for (const satpath_hif &h : d.hifs) uses += h.use_count;
        EXPECT_EQ(uses, 1u);
    }
}

}  // namespace
