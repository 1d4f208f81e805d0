// Building the path database from the configuration service, and the
// resolvers from interface index to record.
#include <cstring>
#include <string>

#include "satpath_support.h"

namespace {

using vt::satpath::CardBuilder;
using vt::satpath::hif_if;
using vt::satpath::nif_if;
using vt::satpath::SatpathTest;

TEST_F(SatpathTest, DefaultCardBuilds) {
    build_default();
    EXPECT_EQ(db.module_no, 1u);
    EXPECT_EQ(db.card_id, 1u);
    ASSERT_EQ(db.num_devs, 2u);
    const satpath_dev &d0 = db.devs[0], &d1 = db.devs[1];
    // Device 0 has 4 ports in its HIF area and all are HIFs, so bif_idx equals num_hifs and points
    // at no record. Device 1 has 8 HIFs in an area of 9, which makes port 8 its Bif.
    EXPECT_EQ(d0.num_hifs, 4u);
    EXPECT_EQ(d0.bif_idx, 4u);  // no Bif port
    EXPECT_EQ(d0.num_nifs, 3u);
    EXPECT_EQ(d1.dev_no, 1u);
    EXPECT_EQ(d1.num_hifs, 9u);
    EXPECT_EQ(d1.bif_idx, 8u);
    EXPECT_EQ(d1.num_nifs, 2u);
    for (uint32_t h = 0; h < 9; ++h) {
        EXPECT_EQ(d1.hifs[h].hif_no, h);
        EXPECT_EQ(d1.hifs[h].ifindex, 0x1110 + h);
        EXPECT_EQ(d1.hifs[h].external, h < 8 ? 1u : 0u);
        EXPECT_EQ(d1.hifs[h].hidden, 0u);
    }
    EXPECT_EQ(d0.nifs[2].ifindex, 0x1002u);
    EXPECT_EQ(d0.nifs[2].hidden, 1u);
    EXPECT_EQ(d0.nifs[0].external, 1u);
    // Internal links, from both ends.
    for (uint32_t n = 0; n < 2; ++n) {
        // Links are pointers into db itself, so a byte copy of a database would still point into
        // the one it was copied from.
        EXPECT_EQ(d1.nifs[n].adj_dev, &db.devs[0]);
        EXPECT_EQ(d1.nifs[n].adj_hif, &db.devs[0].hifs[n]);
        EXPECT_EQ(d0.hifs[n].adj_dev, &db.devs[1]);
        EXPECT_EQ(d0.hifs[n].adj_nif, &db.devs[1].nifs[n]);
    }
    EXPECT_EQ(d0.hifs[2].adj_dev, nullptr);
    EXPECT_EQ(d0.nifs[0].adj_dev, nullptr);
    EXPECT_EQ(d1.hifs[8].adj_nif, nullptr);
    // Records beyond the counts stay zero.
    satpath_dev zero_dev{};
    // Device 2 and HIF 4 are the first records past their counts, while still inside the arrays.
    EXPECT_EQ(std::memcmp(&db.devs[2], &zero_dev, sizeof zero_dev), 0);
    satpath_hif zero_hif{};
    EXPECT_EQ(std::memcmp(&d0.hifs[4], &zero_hif, sizeof zero_hif), 0);
}

TEST_F(SatpathTest, CardWithoutDevicesGivesAnEmptyDatabase) {
    CardBuilder(5).install();
    std::memset(&db, 0xa5, sizeof db);                // a build clears everything
    EXPECT_EQ(satpath_build_db(&db, 7, 0x30005), 0);  // low 16 bits select card 5
    satpath_db want{};
    // card_id is kept whole, high bits included, although only its low 16 bits choose the card.
    want.module_no = 7;
    want.card_id = 0x30005;
    EXPECT_EQ(std::memcmp(&db, &want, sizeof db), 0);

    // An unknown card: the failed device count counts 0.
    EXPECT_EQ(satpath_build_db(&db, 7, 6), 0);
    want.card_id = 6;
    EXPECT_EQ(std::memcmp(&db, &want, sizeof db), 0);
    EXPECT_EQ(console.take(), "");
}

// The card is chosen by all 16 low bits of card_id: cards whose numbers
// share their low 8 bits are different cards.  Card 0x0101 has the
// satellite port 0x1112 on device 1, cards 1 and 0x1201 have one device.
TEST_F(SatpathTest, CardIsChosenByTheLow16BitsOfItsId) {
    CardBuilder one(0x0001), wide(0x0101), other(0x1201);
    // The arguments of device are the device number, its HIF count, the number of ports in its HIF
    // area and its NIF count. link names the NIF's device and port first, then the HIF's.
    one.device(0, 4, 4, 1);
    wide.device(0, 4, 4, 1).device(1, 8, 9, 4).link(1, 1, 0, 1);
    other.device(0, 2, 2, 1);
    // All three cards are installed together, so a lookup by the low 8 bits alone would find a
    // wrong card instead of none.
    const platform_card cards[] = {one.card, wide.card, other.card};
    char err[256];
    ASSERT_EQ(platform_card_install(cards, 3, err, sizeof err), 0) << err;
    struct Case {
        uint32_t card_id;
        uint32_t devs;
        uint32_t dev0_hifs;
    } cases[] = {
        {0x0001, 1, 4},     {0x0101, 2, 4}, {0x1201, 1, 2}, {0x7a0101, 2, 4},
        {0xffff1201, 1, 2}, {0x0201, 0, 0}, {0x1301, 0, 0},
    };
    // 0x7a0101 and 0xffff1201 differ from an installed card only above bit 15 and find it. 0x0201
    // and 0x1301 share just the low byte 0x01 with the installed cards and find nothing, which
    // also clears the records of the case before.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "card_id 0x" << std::hex << c.card_id);
        ASSERT_EQ(satpath_build_db(&db, 1, c.card_id), 0);
        EXPECT_EQ(db.card_id, c.card_id);
        EXPECT_EQ(db.num_devs, c.devs);
        EXPECT_EQ(db.devs[0].num_hifs, c.dev0_hifs);
    }
    // The resolvers select the same card: a path through device 1 of card
    // 0x0101 after card 1 was asked about.
    ASSERT_EQ(satpath_build_db(&db, 1, 0x0101), 0);
    // This leaves the service on card 1, which has no device 1. The calls below can answer for
    // device 1 only if each selects the card of db again.
    satcfg_card_insert(0, 1);
    satpath_path path{};
    EXPECT_EQ(satpath_find_path(&db, nif_if(0, 0), hif_if(1, 2), 1, &path), 0);
    // The hops count devices: in at Ni0 of device 0, out by its Hi1, over the link to Ni1 of
    // device 1 and out by Hi2.
    EXPECT_EQ(path.num_hops, 2u);
    EXPECT_EQ(satpath_get_dev(&db, hif_if(1, 2)), 1);
    EXPECT_EQ(satpath_get_hif(&db, hif_if(1, 2)), &db.devs[1].hifs[2]);
    EXPECT_EQ(satpath_get_nif(&db, nif_if(1, 1)), &db.devs[1].nifs[1]);
    console.take();
}

TEST_F(SatpathTest, BifPortIsAskedAsBifAndLinkedAsHif) {
    CardBuilder b;
    // Device 1 has 8 HIFs in an area of 9, so port 8 is its Bif, and Ni1 of device 0 is linked to
    // it.
    b.device(0, 2, 2, 2).device(1, 8, 9, 1).link(0, 1, 1, 8);
    b.hif(1, 8).ifindex = 0x5118;
    // Unlisted and not internal give hidden 1 and external 1, the opposite of what a failed query
    // leaves. With the unusual index 0x5118, asking for the Bif under the wrong type would show in
    // each of the three fields.
    b.hif(1, 8).listed = 0;
    b.hif(1, 8).internal = 0;
    b.install();
    satpath_build_db(&db, 1, 1);
    const satpath_dev &d = db.devs[1];
    EXPECT_EQ(d.bif_idx, 8u);
    EXPECT_EQ(d.num_hifs, 9u);
    // The service answers the Bif's index and attributes only to its type.
    EXPECT_EQ(d.hifs[8].ifindex, 0x5118u);
    EXPECT_EQ(d.hifs[8].hidden, 1u);
    EXPECT_EQ(d.hifs[8].external, 1u);
    EXPECT_EQ(d.hifs[7].ifindex, hif_if(1, 7));
    // Its adjacency answers only to SATCFG_PORT_HIF.
    EXPECT_EQ(d.hifs[8].adj_dev, &db.devs[0]);
    EXPECT_EQ(d.hifs[8].adj_nif, &db.devs[0].nifs[1]);
    // Equal HIF counts: every HIF-area port is a HIF.
    EXPECT_EQ(db.devs[0].bif_idx, 2u);
    EXPECT_EQ(db.devs[0].hifs[1].ifindex, hif_if(0, 1));
    EXPECT_EQ(console.take(), "");
}

TEST_F(SatpathTest, EqualHifCountsGiveNoBifRecord) {
    CardBuilder b;
    // The area is filled to its capacity of 9 and bif_idx becomes 9, one past the last hif_no, so
    // port 8 is asked about as an ordinary HIF.
    b.device(0, 9, 9, 1);
    b.install();
    satpath_build_db(&db, 1, 1);
    for (uint32_t h = 0; h < 9; ++h) {
        EXPECT_EQ(db.devs[0].hifs[h].ifindex, hif_if(0, h));
        EXPECT_NE(db.devs[0].hifs[h].hif_no, db.devs[0].bif_idx);
    }
}

TEST_F(SatpathTest, AttributePairsGiveHiddenAndExternal) {
    struct Case {
        // The first two are what the service reports, the last two what the record must hold:
        // hidden is 1 just when listed is 0, external just when internal is 0.
        uint32_t listed, internal, hidden, external;
    };
    // Nonzero values of any size count as set. 0x80000000 has only its top bit set and would be
    // lost if the value were narrowed before the test.
    const Case cases[] = {{0, 0, 1, 1}, {1, 1, 0, 0}, {0, 5, 1, 0}, {0x80000000u, 0, 0, 1}};
    for (const Case &c : cases) {
        CardBuilder b;
        // One HIF in an area of two makes port 1 the Bif, so the three ports cover a HIF, a Bif
        // and a NIF.
        b.device(0, 1, 2, 1);
        for (platform_card_port *p : {&b.nif(0, 0), &b.hif(0, 0), &b.hif(0, 1)}) {
            p->listed = c.listed;
            p->internal = c.internal;
        }
        b.install();
        satpath_build_db(&db, 1, 1);
        SCOPED_TRACE(testing::Message() << c.listed << "," << c.internal);
        for (const satpath_hif *h : {&db.devs[0].hifs[0], &db.devs[0].hifs[1]}) {
            EXPECT_EQ(h->hidden, c.hidden);
            EXPECT_EQ(h->external, c.external);
        }
        EXPECT_EQ(db.devs[0].nifs[0].hidden, c.hidden);
        EXPECT_EQ(db.devs[0].nifs[0].external, c.external);
    }
}

TEST_F(SatpathTest, FailedAdjacencyIsNoLink) {
    CardBuilder b;
    b.device(0, 2, 2, 1).device(1, 1, 1, 2).link(1, 0, 0, 0).link(1, 1, 0, 1);
    b.install();
    // The fourth argument is the error returned, and the last two are the far end. Both forced
    // answers name the true far end along with an error, so a build that used the output without
    // checking the result would still make the link.
    platform_satcfg_force_adjacency(1, SATCFG_PORT_NIF, 1, 19, 0, 1);
    platform_satcfg_force_adjacency(0, SATCFG_PORT_HIF, 0, 2, 1, 0);
    satpath_build_db(&db, 1, 1);
    EXPECT_EQ(db.devs[1].nifs[1].adj_dev, nullptr);
    EXPECT_EQ(db.devs[1].nifs[1].adj_hif, nullptr);
    EXPECT_EQ(db.devs[0].hifs[0].adj_dev, nullptr);
    EXPECT_EQ(db.devs[0].hifs[0].adj_nif, nullptr);
    // The other ends of the same links still hold.
    EXPECT_EQ(db.devs[1].nifs[0].adj_hif, &db.devs[0].hifs[0]);
    EXPECT_EQ(db.devs[0].hifs[1].adj_nif, &db.devs[1].nifs[1]);
    // A failed query drops the link silently; a message comes only when the query succeeds but
    // names a far end that the database lacks.
    EXPECT_EQ(console.take(), "");
}

// A link whose far end is not in the database is no link, with a message.
TEST_F(SatpathTest, LinksBeyondTheDatabaseAreDropped) {
    struct Case {
        int32_t type;
        uint8_t dev, port, adj_dev, adj_port;
        const char *message;
    };
    // The far ends come in two kinds. Device 9, Hi9 and Ni4 lie outside the arrays, which hold 8
    // devices, 9 HIF-area ports and 4 NIFs. Device 2, Hi3 and Ni2 lie inside the arrays but past
    // this card's counts, where the records are zero. Checking against the capacities alone would
    // link to such an empty record.
    const Case cases[] = {
        {SATCFG_PORT_NIF, 1, 0, 9, 0,
         "satpath_build_db: dev 1 Ni0 link to dev 9 Hi0 is beyond the card, no link\n"},
        {SATCFG_PORT_NIF, 1, 0, 2, 0,
         "satpath_build_db: dev 1 Ni0 link to dev 2 Hi0 is beyond the card, no link\n"},
        {SATCFG_PORT_NIF, 1, 1, 0, 9,
         "satpath_build_db: dev 1 Ni1 link to dev 0 Hi9 is beyond the card, no link\n"},
        {SATCFG_PORT_NIF, 1, 1, 0, 3,
         "satpath_build_db: dev 1 Ni1 link to dev 0 Hi3 is beyond the card, no link\n"},
        {SATCFG_PORT_HIF, 0, 1, 1, 4,
         "satpath_build_db: dev 0 Hi1 link to dev 1 Ni4 is beyond the card, no link\n"},
        {SATCFG_PORT_HIF, 0, 2, 1, 2,
         "satpath_build_db: dev 0 Hi2 link to dev 1 Ni2 is beyond the card, no link\n"},
        {SATCFG_PORT_HIF, 0, 0, 200, 0,
         "satpath_build_db: dev 0 Hi0 link to dev 200 Ni0 is beyond the card, no link\n"},
    };
    for (const Case &c : cases) {
        // Drops the answer forced by the case before, so that only one link is wrong and exactly
        // one message is expected.
        platform_satcfg_clear_forced();
        CardBuilder b;
        b.device(0, 2, 3, 1).device(1, 1, 1, 2).link(1, 0, 0, 0).link(1, 1, 0, 1);
        b.install();
        // Error 0 makes the query succeed, so only the far end it names can be the reason for
        // dropping the link.
        platform_satcfg_force_adjacency(c.dev, c.type, c.port, 0, c.adj_dev, c.adj_port);
        satpath_build_db(&db, 1, 1);
        EXPECT_EQ(console.take(), c.message);
        if (c.type == SATCFG_PORT_NIF) {
            EXPECT_EQ(db.devs[c.dev].nifs[c.port].adj_dev, nullptr) << c.message;
            EXPECT_EQ(db.devs[c.dev].nifs[c.port].adj_hif, nullptr) << c.message;
        } else {
            EXPECT_EQ(db.devs[c.dev].hifs[c.port].adj_dev, nullptr) << c.message;
            EXPECT_EQ(db.devs[c.dev].hifs[c.port].adj_nif, nullptr) << c.message;
        }
    }
}

TEST_F(SatpathTest, CountsBeyondTheCapacitiesAreCut) {
    struct Case {
        platform_satcfg_count which;
        uint16_t value;
        const char *message;
    };
    // The kept values are the sizes of the arrays in the database. A count stored uncut would send
    // later loops past the end of them.
    const Case cases[] = {
        {PLATFORM_SATCFG_DEV_COUNT, 12, "satpath_build_db: card 1 reports 12 devices, keeping 8\n"},
        {PLATFORM_SATCFG_HIF_AREA_COUNT, 40,
         "satpath_build_db: dev 0 reports 40 HIF-area ports, keeping 9\n"},
        {PLATFORM_SATCFG_NIF_COUNT, 65535,
         "satpath_build_db: dev 0 reports 65535 NIFs, keeping 4\n"},
    };
    for (const Case &c : cases) {
        platform_satcfg_clear_forced();
        CardBuilder b;
        b.device(0, 2, 3, 1);
        b.install();
        platform_satcfg_force_count(c.which, 0, 0, c.value);
        std::memset(&db, 0, sizeof db);
        satpath_build_db(&db, 1, 1);
        // The kept devices or ports that the card does not describe are still queried. Those
        // queries fail without a message, so the cut is the only thing printed.
        EXPECT_EQ(console.take(), c.message);
        const uint32_t got = c.which == PLATFORM_SATCFG_DEV_COUNT   ? db.num_devs
                             : c.which == PLATFORM_SATCFG_NIF_COUNT ? db.devs[0].num_nifs
                                                                    : db.devs[0].num_hifs;
        // Reads back the same count that was forced, now cut to its capacity.
        EXPECT_EQ(got, c.which == PLATFORM_SATCFG_DEV_COUNT   ? 8u
                       : c.which == PLATFORM_SATCFG_NIF_COUNT ? 4u
                                                              : 9u);
    }
    // A Bif number beyond the HIF area is kept: it is only compared.
    platform_satcfg_clear_forced();
    platform_satcfg_force_count(PLATFORM_SATCFG_HIF_COUNT, 0, 0, 300);
    satpath_build_db(&db, 1, 1);
    // num_hifs comes from the area count and stays 3. No hif_no reaches 300, so the device simply
    // has no Bif.
    EXPECT_EQ(db.devs[0].bif_idx, 300u);
    EXPECT_EQ(db.devs[0].num_hifs, 3u);
}

// Failed queries: a count counts 0, an index stays 0, attributes leave the
// port listed and internal.
TEST_F(SatpathTest, FailedQueriesLeaveDefinedValues) {
    CardBuilder b;
    b.device(0, 2, 2, 1).device(1, 1, 1, 1);
    b.install();
    // A failing count query that still writes its output counts 0.
    platform_satcfg_force_count(PLATFORM_SATCFG_NIF_COUNT, 1, 5, 3);
    // Port 2 of device 0 is not described: its queries fail.
    platform_satcfg_force_count(PLATFORM_SATCFG_HIF_AREA_COUNT, 0, 0, 3);
    satpath_build_db(&db, 1, 1);
    // Neither the 3 written by the failing query nor the card's true count of 1 is used. The
    // device's HIFs are still built, since each count stands alone.
    EXPECT_EQ(db.devs[1].num_nifs, 0u);
    EXPECT_EQ(db.devs[1].num_hifs, 1u);
    EXPECT_EQ(db.devs[0].num_hifs, 3u);
    const satpath_hif &h = db.devs[0].hifs[2];
    // hif_no is the port's position and needs no answer from the service, so it is right even
    // here. An ifindex of 0 marks a port whose index could not be read.
    EXPECT_EQ(h.hif_no, 2u);
    EXPECT_EQ(h.ifindex, 0u);
    EXPECT_EQ(h.hidden, 0u);
    EXPECT_EQ(h.external, 0u);

    // The same rule for the device count: error 2 makes it 0 despite the 4 in the output, and the
    // card comes out empty.
    platform_satcfg_force_count(PLATFORM_SATCFG_DEV_COUNT, -1, 2, 4);
    satpath_build_db(&db, 1, 1);
    EXPECT_EQ(db.num_devs, 0u);
}

TEST_F(SatpathTest, RebuildClearsUsesPinsAndLinks) {
    build_default();
    satpath_path path{};
    // Goes from Ni0 of device 0 to Hi0 of device 1, so it crosses an internal link and leaves a
    // use count on the far device.
    ASSERT_EQ(satpath_find_path(&db, 0x1000, 0x1110, 1, &path), 0);
    satpath_use_path(&db, &path);
    // Makes sure there is a count to clear; without it the comparison at the end could pass for
    // nothing.
    ASSERT_EQ(db.devs[1].hifs[0].use_count, 1u);
    CardBuilder b;
    b.device(0, 1, 1, 1);
    b.install();
    satpath_build_db(&db, 2, 1);
    // The whole database is compared, so anything left of the larger card, such as device 1, a
    // link or a use count, fails the test. The fields not set here are expected to be 0, among
    // them hidden and external, as the builder's ports are listed and internal unless changed.
    satpath_db want{};
    want.module_no = 2;
    want.card_id = 1;
    want.num_devs = 1;
    want.devs[0].bif_idx = 1;
    want.devs[0].num_hifs = 1;
    want.devs[0].num_nifs = 1;
    want.devs[0].hifs[0].ifindex = hif_if(0, 0);
    want.devs[0].nifs[0].ifindex = nif_if(0, 0);
    EXPECT_EQ(std::memcmp(&db, &want, sizeof db), 0);
}

// ---------------------------------------------------------------- resolvers

TEST_F(SatpathTest, BifIndexResolvesToTheBifRecord) {
    build_default();
    // The service reports the Bif as port 0; the record is bif_idx.
    EXPECT_EQ(satpath_get_hif(&db, 0x1118), &db.devs[1].hifs[8]);
    // The arguments after the index are the error, device, type and port. Port 5 is a real HIF of
    // device 1, so using the reported port for a Bif would return the wrong record.
    platform_satcfg_force_map(0x1118, 0, 1, SATCFG_PORT_BIF, 5);
    EXPECT_EQ(satpath_get_hif(&db, 0x1118), &db.devs[1].hifs[8]);
    EXPECT_EQ(satpath_get_hif(&db, 0x1113), &db.devs[1].hifs[3]);
    EXPECT_EQ(satpath_get_hif(&db, 0x1012), &db.devs[0].hifs[2]);
    // The device lookup takes any kind of port: 0x1118 is a Bif and 0x1001 a NIF.
    EXPECT_EQ(satpath_get_dev(&db, 0x1118), 1);
    EXPECT_EQ(satpath_get_dev(&db, 0x1001), 0);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SatpathTest, ResolversReportWhatTheyCannotFind) {
    build_default();
    // 0x1100 is a NIF of device 1. The mapping succeeds, hence err 0, and only the type is
    // refused; for the unknown 0x4242 the mapping itself fails with err 2. Callers see nullptr in
    // both cases, and only the message tells them apart.
    EXPECT_EQ(satpath_get_hif(&db, 0x1100), nullptr);
    EXPECT_EQ(console.take(), "If 0x1100 is not a HIF port. type 2. err 0\n");
    EXPECT_EQ(satpath_get_hif(&db, 0x4242), nullptr);
    EXPECT_EQ(console.take(), "If 0x4242 is not a HIF port. type 0. err 2\n");
    EXPECT_EQ(satpath_get_dev(&db, 0x4242), -1);
    EXPECT_EQ(console.take(), "Failed to get Device for if 0x4242. err 2\n");
    EXPECT_EQ(satpath_get_nif(&db, 0x1110), nullptr);
    EXPECT_EQ(console.take(), "If 0x1110 is not a NIF port. type 3. err 0\n");
    EXPECT_EQ(satpath_get_nif(&db, 0x1101), &db.devs[1].nifs[1]);
    // The resolvers select the database's card first.
    satcfg_card_insert(0, 9);
    EXPECT_EQ(satpath_get_hif(&db, 0x1110), &db.devs[1].hifs[0]);
    EXPECT_EQ(console.take(), "");
}

// A mapping outside the database is not found.
TEST_F(SatpathTest, MappingsBeyondTheDatabaseAreNotFound) {
    build_default();
    struct Case {
        uint8_t dev;
        int32_t type;
        uint8_t port;
        const char *message;
    };
    // Device 2 is past the count and Hi9 past the array. In the last case the port comes from
    // bif_idx, which is 4 on device 0 and equals its num_hifs, so the message says Hi4 although
    // the service said Bif 0. For device 255 there is no record to take bif_idx from, and the
    // message keeps the reported Bif0. The device must therefore be checked before its bif_idx is
    // read.
    const Case hif_cases[] = {
        {2, SATCFG_PORT_HIF, 0, "If 0x7777 names dev 2 Hi0, which the card does not have\n"},
        {255, SATCFG_PORT_BIF, 0, "If 0x7777 names dev 255 Bif0, which the card does not have\n"},
        {0, SATCFG_PORT_HIF, 4, "If 0x7777 names dev 0 Hi4, which the card does not have\n"},
        {1, SATCFG_PORT_HIF, 9, "If 0x7777 names dev 1 Hi9, which the card does not have\n"},
        {0, SATCFG_PORT_BIF, 0, "If 0x7777 names dev 0 Hi4, which the card does not have\n"},
    };
    for (const Case &c : hif_cases) {
        // Each case maps the same index again with error 0, so the refusal comes from the range
        // check and not from a failed query.
        platform_satcfg_force_map(0x7777, 0, c.dev, c.type, c.port);
        EXPECT_EQ(satpath_get_hif(&db, 0x7777), nullptr) << c.message;
        EXPECT_EQ(console.take(), c.message);
    }
    // Device 8 is the first one outside the array, Ni2 the first past the count of device 1, and
    // 200 is far outside the NIF array.
    const Case nif_cases[] = {
        {8, SATCFG_PORT_NIF, 0, "If 0x7777 names dev 8 Ni0, which the card does not have\n"},
        {1, SATCFG_PORT_NIF, 2, "If 0x7777 names dev 1 Ni2, which the card does not have\n"},
        {0, SATCFG_PORT_NIF, 200, "If 0x7777 names dev 0 Ni200, which the card does not have\n"},
    };
    for (const Case &c : nif_cases) {
        platform_satcfg_force_map(0x7777, 0, c.dev, c.type, c.port);
        EXPECT_EQ(satpath_get_nif(&db, 0x7777), nullptr) << c.message;
        EXPECT_EQ(console.take(), c.message);
    }
}

}  // namespace
