// The reference platform's card-description loader on any text, then the
// path database built from whatever it accepted.
//
// Beyond "no crash": the result is 0 or 22; a refusal comes with a message
// and leaves the previous description in place (the database built from
// it and its dump are the same as before); an accepted description builds
// databases that dump and resolve paths without fault.
#include <cstdio>
#include <string>

#include <cstring>

#include "varize.h"
#include "varize_platform.h"

namespace {

// A small valid description, loaded before each input.
constexpr const char *kBase = R"({"cards": [{"card": 1, "devices": [
  {"device": 0, "hif_count": 2, "hif_area_count": 2, "nif_count": 2,
   "nifs": [{"port": 0, "ifindex": "0x1000", "listed": true, "internal": false},
            {"port": 1, "ifindex": "0x1001", "listed": true, "internal": false}],
   "hif_area": [{"port": 0, "ifindex": "0x1010", "listed": true, "internal": false},
                {"port": 1, "ifindex": "0x1011", "listed": true, "internal": false}]}]}]})";

[[noreturn]] void fail(const char *what, const char *detail = "") {
    std::fprintf(stderr, "fuzz_card: %s %s\n", what, detail);
    std::abort();
}

// The database of a card and its dump ("" when it cannot be built).
std::string dump_of(uint32_t card, satpath_db *db) {
    std::memset(db, 0, sizeof *db);
    if (satpath_build_db(db, 0, card) != 0) return "";
    std::string text(SATPATH_DUMP_MAX + 1, '\0');
    satpath_dump_db(db, &text[0]);
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static satpath_db db;
    char err[256];
    if (platform_card_load_text(kBase, "base", err, sizeof err) != 0) fail("base refused:", err);
    const std::string base_dump = dump_of(1, &db);
    if (base_dump.empty()) fail("base card builds no database");

    const std::string text(reinterpret_cast<const char *>(data), size);
    std::memset(err, 'x', sizeof err);
    const int rc = platform_card_load_text(text.c_str(), "fuzz", err, sizeof err);
    if (rc != 0) {
        if (rc != 22) fail("result neither 0 nor 22");
        if (!std::memchr(err, '\0', sizeof err) || err[0] == '\0')
            fail("refusal without a message");
        if (dump_of(1, &db) != base_dump) fail("refused description changed the card");
        return 0;
    }
    // Cards are numbered by 16-bit words: try the usual ones and the edges.
    for (uint32_t card : {0u, 1u, 2u, 3u, 0xffffu}) {
        if (dump_of(card, &db).empty()) continue;
        for (uint32_t dev = 0; dev < db.num_devs && dev < SATPATH_MAX_DEVS; ++dev) {
            const satpath_dev &d = db.devs[dev];
            for (uint32_t h = 0; h < d.num_hifs && h < SATPATH_MAX_HIFS; ++h) {
                satpath_path path;
                std::memset(&path, 0, sizeof path);
                if (satpath_find_path(&db, 0, d.hifs[h].ifindex, 1, &path) == 0) {
                    if (path.num_hops > 2) fail("path of more than two hops");
                    satpath_use_path(&db, &path);
                }
                satpath_release_sat_if(&db, d.hifs[h].ifindex);
            }
        }
    }
    return 0;
}
