#include "shared/card_info.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "shared/executable.h"
#include "varize.h"
#include "varize_platform.h"

namespace varize {

namespace {

bool within(const std::string &path, const std::string &dir) {
    return !dir.empty() && path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

struct DefaultCard {
    std::string path;   // where to read it
    std::string shown;  // how to name it: relative to the checkout or the prefix
};

// An executable in the build tree reads the checkout's card; any other, an
// installed one wherever its prefix was copied, the card in its prefix.
DefaultCard default_card() {
    std::string dir = executable_dir();
    char build[PATH_MAX];
    if (realpath(VARIZE_BUILD_DIR, build) && within(dir, build))
        return {VARIZE_SOURCE_DIR "/cards/default.json", "cards/default.json"};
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

std::string load_card(const std::string &path, CardInfo &info) {
    char err[512] = "";
    if (platform_card_load(path.c_str(), err, sizeof err) != 0) return shown_path(err);

    // The service answers for a card number: that of the file's first card.
    info = CardInfo{};
    info.path = shown_path(path);
    char name[256] = "";
    if (platform_card_info(0, &info.card, name, sizeof name) != 0)
        return shown_path(path) + ": describes no card";
    info.name = name;

    satcfg_card_insert(0, info.card);
    uint16_t devs = 0;
    satcfg_card_get_dev_count(0, 0, &devs);
    info.num_devs = devs;
    for (uint8_t d = 0; d < devs; ++d) {
        uint16_t nifs = 0, hifs = 0;
        satcfg_dev_get_nif_count(0, 0, d, &nifs);
        satcfg_dev_get_hif_count(0, 0, d, &hifs);
        uint8_t adj_dev, adj_port;
        uint32_t unused;
        for (uint8_t n = 0; n < nifs; ++n) {
            if (satcfg_dev_port_get_adjacency(0, d, SATCFG_PORT_NIF, n, &adj_dev, &unused,
                                              &adj_port) == 0)
                continue;
            uint32_t ifindex = 0, listed = 0, internal = 0;
            satcfg_dev_port_get_attr(0, d, SATCFG_PORT_NIF, n, &listed, &internal);
            if (!listed) continue;  // a hidden spare carries no link
            satcfg_port_map_dev_port_to_if_index(0, d, SATCFG_PORT_NIF, n, &ifindex);
            info.uplinks.push_back({d, n, ifindex});
        }
        for (uint8_t h = 0; h < hifs; ++h) {
            if (satcfg_dev_port_get_adjacency(0, d, SATCFG_PORT_HIF, h, &adj_dev, &unused,
                                              &adj_port) == 0)
                continue;
            uint32_t ifindex = 0;
            satcfg_port_map_dev_port_to_if_index(0, d, SATCFG_PORT_HIF, h, &ifindex);
            info.host_ports.push_back({d, h, ifindex});
        }
    }
    if (info.uplinks.empty())
        return shown_path(path) + ": card " + std::to_string(info.card) +
               " has no fabric uplink (a listed NIF without an internal link)";
    return "";
}

}  // namespace varize
