// Every entry point of the path database takes a missing database (or a
// missing path or text) as documented: no fault, nothing changed, the
// documented result, and not a word on the console.
#include <cstring>
#include <string>

#include "satpath_support.h"

namespace {

using vt::satpath::hif_if;
using vt::satpath::nif_if;
using vt::satpath::SatpathTest;

TEST_F(SatpathTest, BuildingIntoNoDatabaseDoesNothing) {
    load_default();
    EXPECT_EQ(satpath_build_db(nullptr, 1, 1), 0);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SatpathTest, NoDatabaseHasNoPath) {
    build_default();
    satpath_path path;
    std::memset(&path, 0x5A, sizeof path);
    const satpath_path before = path;
    EXPECT_EQ(satpath_find_path(nullptr, nif_if(0, 0), hif_if(1, 0), 0, &path), 22);
    EXPECT_EQ(std::memcmp(&path, &before, sizeof path), 0) << "the path was written";
    EXPECT_EQ(console.take(), "");
}

TEST_F(SatpathTest, UsingOrReleasingWithoutADatabaseOrPathChangesNothing) {
    build_default();
    satpath_path path{};
    ASSERT_EQ(satpath_find_path(&db, nif_if(0, 0), hif_if(1, 0), 0, &path), 0);
    console.take();
    const satpath_db before = db;

    EXPECT_EQ(satpath_use_path(nullptr, &path), 0);
    EXPECT_EQ(satpath_use_path(&db, nullptr), 0);
    EXPECT_EQ(satpath_release_sat_if(nullptr, hif_if(1, 0)), 0);
    EXPECT_EQ(std::memcmp(&db, &before, sizeof db), 0) << "the database changed";
    EXPECT_EQ(console.take(), "");

    // The same path applied to the database does pin its port: the calls
    // above were refused, not lost on the way.
    EXPECT_EQ(satpath_use_path(&db, &path), 0);
    EXPECT_NE(std::memcmp(&db, &before, sizeof db), 0);
}

TEST_F(SatpathTest, DumpingNoDatabaseOrIntoNoTextWritesNothing) {
    build_default();
    char text[16] = "before";
    satpath_dump_db(nullptr, text);
    EXPECT_STREQ(text, "before");
    satpath_dump_db(&db, nullptr);
    EXPECT_EQ(console.take(), "");
}

}  // namespace
