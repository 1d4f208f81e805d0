// The card a host runs on: loaded into the reference platform's
// configuration service from a card description file, and summed up as the
// ports a host cares about.
#ifndef VARIZE_TOOLS_CARD_INFO_H
#define VARIZE_TOOLS_CARD_INFO_H

#include <cstdint>
#include <string>
#include <vector>

#include "varize.h"

namespace varize {

struct CardPort {
    uint8_t dev;
    uint8_t port;
    uint32_t ifindex;
};

struct CardInfo {
    std::string path;  // as shown to the user (shown_path)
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

// The card file the tool uses when none is given: for an executable in the
// build tree the checkout's cards/default.json, else share/varize/cards/
// default.json of the prefix the executable lies in (found from its own
// location, so an installed tree can be moved).
std::string default_card_path();

// A path to show the user: the default card's relative to the checkout or
// the prefix ("cards/default.json", "share/varize/cards/default.json"), any
// other as it was given.  Also applies to a message that starts with a path.
std::string shown_path(const std::string &path);

// Loads the file into the configuration service, builds db for its first
// card (satpath_build_db walks the card; nothing else does) and describes
// the card from db.  Returns an empty text, or one line saying what is
// wrong.
std::string load_card(const std::string &path, CardInfo &info, satpath_db &db, uint32_t module_no);
// The same with a database of its own, for a caller that needs only the
// description.
std::string load_card(const std::string &path, CardInfo &info);

}  // namespace varize

#endif
