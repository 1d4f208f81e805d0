// The card a host runs on: loaded into the reference platform's
// configuration service from a card description file, and summed up as the
// ports a host cares about.
#ifndef VARIZE_TOOLS_CARD_INFO_H
#define VARIZE_TOOLS_CARD_INFO_H

#include <cstdint>
#include <string>
#include <vector>

namespace varize {

struct CardPort {
    uint8_t dev;
    uint8_t port;
    uint32_t ifindex;
};

struct CardInfo {
    std::string path;
    std::string name;  // the description's "name" of the card, if any
    uint16_t card = 0;
    uint16_t num_devs = 0;
    std::vector<CardPort> uplinks;     // fabric uplinks: listed NIFs without an internal link
    std::vector<CardPort> host_ports;  // HIF ports without an internal link
};

// "1 host port", "10 host ports".
inline std::string host_ports_text(size_t n) {
    return std::to_string(n) + (n == 1 ? " host port" : " host ports");
}

// The card file the tool uses when none is given: the source tree's
// cards/default.json, else the installed copy.
std::string default_card_path();

// Loads the file into the configuration service and describes its first
// card.  Returns an empty text, or one line saying what is wrong.
std::string load_card(const std::string &path, CardInfo &info);

}  // namespace varize

#endif
