#include "shared/card_info.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "shared/executable.h"
#include "varize.h"
#include "varize_platform.h"

namespace varize {

namespace {

struct DefaultCard {
    std::string path;   // where to read it
    std::string shown;  // how to name it: relative to the checkout or the prefix
};

// The checkout a build-tree executable was built from, named in a file the
// build writes beside it (tools/shared/CMakeLists.txt); an installed one has
// none, so no path of the build machine is compiled in.
std::string checkout_of(const std::string &dir) {
    std::ifstream in(dir + "/varize-checkout");
    std::string src;
    if (!std::getline(in, src) || src.empty() || src[0] != '/') return "";
    return src;
}

// An executable in the build tree reads the checkout's card; any other, an
// installed one wherever its prefix was copied, the card in its prefix.
DefaultCard default_card() {
    std::string dir = executable_dir();
    std::string src = checkout_of(dir);
    if (!src.empty()) return {src + "/cards/default.json", "cards/default.json"};
    std::string shown = VARIZE_INSTALL_DATADIR "/varize/cards/default.json";
    return {dir + "/" VARIZE_BIN_TO_PREFIX "/" + shown, shown};
}

}  // namespace

std::string default_card_path() { return default_card().path; }

std::string shown_path(const std::string &path) {
    DefaultCard d = default_card();
    if (path.compare(0, d.path.size(), d.path) == 0) return d.shown + path.substr(d.path.size());
    return path;
}

namespace {

// The ports a host cares about, as the built database holds them: an
// uplink is a listed NIF without an internal link, a host port a HIF (the
// Bif port after the HIFs aside) without one.
void describe(const satpath_db &db, CardInfo &info) {
    info.num_devs = uint16_t(db.num_devs);
    for (uint32_t d = 0; d < db.num_devs; ++d) {
        const satpath_dev &dev = db.devs[d];
        for (uint32_t n = 0; n < dev.num_nifs; ++n) {
            const satpath_nif &nif = dev.nifs[n];
            if (!nif.adj_dev && !nif.hidden)
                info.uplinks.push_back({uint8_t(d), uint8_t(n), nif.ifindex});
        }
        for (uint32_t h = 0; h < dev.num_hifs && h < dev.bif_idx; ++h) {
            const satpath_hif &hif = dev.hifs[h];
            if (!hif.adj_dev) info.host_ports.push_back({uint8_t(d), uint8_t(h), hif.ifindex});
        }
    }
}

}  // namespace

std::string load_card(const std::string &path, CardInfo &info, satpath_db &db, uint32_t module_no) {
    char err[512] = "";
    if (platform_card_load(path.c_str(), err, sizeof err) != 0) return shown_path(err);

    // The service answers for a card number: that of the file's first card.
    info = CardInfo{};
    info.path = shown_path(path);
    char name[256] = "";
    if (platform_card_info(0, &info.card, name, sizeof name) != 0)
        return shown_path(path) + ": describes no card";
    info.name = name;

    int r = satpath_build_db(&db, module_no, info.card);
    if (r != 0) return "satpath_build_db gave " + std::to_string(r);
    describe(db, info);
    if (info.uplinks.empty())
        return shown_path(path) + ": card " + std::to_string(info.card) +
               " has no fabric uplink (a listed NIF without an internal link)";
    return "";
}

std::string load_card(const std::string &path, CardInfo &info) {
    auto db = std::make_unique<satpath_db>();
    return load_card(path, info, *db, 0);
}

}  // namespace varize
