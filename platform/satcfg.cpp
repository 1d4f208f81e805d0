// The configuration service of the reference platform: the satcfg_
// functions answer from a card description loaded from JSON (format in
// docs/card-format.md) or installed as records built in code.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_check.h"
#include "varize.h"
#include "varize_platform.h"

// Turns card descriptions into fixed-size platform_card records, checks them, and answers the
// satcfg_ queries from the one card that is selected. JSON text goes through the field readers and
// read_card, while records built in code arrive ready made; both end in install, which validates
// the whole set before it replaces the current one. A successful load leaves no card selected, so
// satcfg_card_insert has to succeed before the queries can find a device or port. Forced answers
// are kept in lists of their own, which the count, adjacency and index-to-port queries search
// before the card. All this state is at file scope and is used without locking.
static_assert(PLATFORM_CARD_MAX_DEVS == SATPATH_MAX_DEVS, "one capacity for both sides");
static_assert(PLATFORM_CARD_MAX_NIFS == SATPATH_MAX_NIFS, "one capacity for both sides");
static_assert(PLATFORM_CARD_MAX_HIFS == SATPATH_MAX_HIFS, "one capacity for both sides");

namespace {

using json = nlohmann::json;
namespace jc = varize::json_check;

// Error codes of the service.
constexpr int SATCFG_OK = 0;
constexpr int SATCFG_UNKNOWN = ENOENT;  // no such card, device, port, index or link
constexpr int SATCFG_BAD_ARG = EINVAL;  // unit other than 0, unknown port type

// cards and card_names are parallel, so install and platform_card_clear change both together.
// selected is a position, not a card number, and has to be reset whenever cards is replaced.
std::vector<platform_card> cards;
std::vector<std::string> card_names;  // each card's "name", "" when it has none
int selected = -1;                    // index into cards, set by satcfg_card_insert

// A preset answer to a count query. A negative dev matches every device.
struct ForcedCount {
    platform_satcfg_count which;
    int dev;
    int result;
    uint16_t value;
};
// A preset answer for one ifindex; dev, type and port are handed out only when result is 0.
struct ForcedMap {
    uint32_t ifindex;
    int result;
    uint8_t dev;
    int32_t type;
    uint8_t port;
};
// A preset adjacency answer for one port. nif false matches every port type other than
// SATCFG_PORT_NIF.
struct ForcedAdj {
    uint8_t dev;
    bool nif;
    uint8_t port;
    int result;
    uint8_t adj_dev;
    uint8_t adj_port;
};
// New entries go to the back and searches start there, so the latest of several matching entries
// wins.
std::vector<ForcedCount> forced_counts;
std::vector<ForcedMap> forced_maps;
std::vector<ForcedAdj> forced_adjs;

// A description fault: what is wrong and where.
struct BadCard : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The format attribute lets the compiler check each call's arguments against its format string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    // A message longer than 511 characters loses its end.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// ---------------------------------------------------------------- checks

const char *type_word(const json &v) {
    // Floats are tested first because is_number is true for them as well. Kinds without a case
    // here get the library's own word, such as "string" or "null".
    if (v.is_boolean()) return "true/false";
    if (v.is_number_float()) return "a fraction";
    if (v.is_number()) return "a number";
    return v.type_name();
}

void check_keys(const json &obj, const std::string &where,
                std::initializer_list<const char *> allowed) {
    // The kind is settled first, so that the lookups below and the callers' later field() calls
    // work on an object.
    if (!obj.is_object())
        throw BadCard(where + ": expected an object {...}, got " + type_word(obj));
    // "name" is free text for the reader.
    if (const std::string *bad = jc::unknown_key(obj, allowed, "name"))
        throw BadCard(where + ": unknown field " + jc::quote(*bad));
    // Checking the type here lets platform_card_load_text fetch the name later without a type
    // error.
    auto name = obj.find("name");
    if (name != obj.end() && !name->is_string())
        throw BadCard(where + ".name: expected a text, got " + type_word(*name));
}

const json &field(const json &obj, const std::string &where, const char *key) {
    // The result refers into obj, so it is valid only while the parsed document lives.
    auto it = obj.find(key);
    if (it == obj.end()) throw BadCard(where + ": missing field \"" + key + "\"");
    return *it;
}

uint64_t whole(const json &v, const std::string &where, uint64_t max) {
    // A value written as 1.0 is parsed as floating point and is refused here, although it is
    // whole.
    if (!v.is_number_integer() || v.is_boolean())
        throw BadCard(where + ": expected a whole number, got " + type_word(v));
    // The sign has to be tested before the conversion below: -1 would turn into
    // 18446744073709551615 and be reported as too large instead of negative.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0)
        throw BadCard(where + ": " + std::to_string(v.get<int64_t>()) + " is negative");
    uint64_t n = v.get<uint64_t>();
    if (n > max)
        throw BadCard(where + ": " + std::to_string(n) + " is above " + std::to_string(max));
    return n;
}

uint64_t whole_field(const json &obj, const std::string &where, const char *key, uint64_t max) {
    return whole(field(obj, where, key), where + "." + key, max);
}

// A count, checked against its capacity.
uint16_t count_field(const json &obj, const std::string &where, const char *key, uint16_t capacity,
                     const char *what) {
    // Two limits give two messages: 70000 is refused by whole as above 65535, while a smaller
    // number over the capacity gets the message that names what is being counted. After both, the
    // narrowing loses nothing.
    uint64_t n = whole_field(obj, where, key, UINT16_MAX);
    if (n > capacity)
        throw BadCard(fmt("%s.%s: %u is beyond the capacity of %u %s", where.c_str(), key,
                          unsigned(n), unsigned(capacity), what));
    return uint16_t(n);
}

// An interface index: a number, or a text such as "0x1010".
uint32_t ifindex_field(const json &obj, const std::string &where) {
    const json &v = field(obj, where, "ifindex");
    std::string w = where + ".ifindex";
    if (v.is_string()) {
        const std::string &s = v.get_ref<const std::string &>();
        uint64_t n = 0;
        // strict_unsigned accepts up to 16 hexadecimal digits, so the range needs its own test:
        // "0x1010" gives 4112, but "0x100000000" is well formed and still too large.
        if (!jc::strict_unsigned(s, n) || n > UINT32_MAX)
            throw BadCard(w + ": " + jc::quote(s) + " is not a 32-bit number such as \"0x1010\"");
        return uint32_t(n);
    }
    if (!v.is_number_integer() || v.is_boolean())
        throw BadCard(w + ": expected a number or a text such as \"0x1010\", got " + type_word(v));
    return uint32_t(whole(v, w, UINT32_MAX));
}

// An attribute: true/false or a 32-bit number (only zero or not matters).
uint32_t attr_field(const json &obj, const std::string &where, const char *key) {
    const json &v = field(obj, where, key);
    // Only booleans become 1 or 0. A number is stored as written, so 4 stays 4 and is what
    // satcfg_dev_port_get_attr hands out.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (!v.is_number_integer())
        throw BadCard(where + "." + key + ": expected true/false or a number, got " + type_word(v));
    return uint32_t(whole(v, where + "." + key, UINT32_MAX));
}

// The ports of one side of a device: each of 0 .. count-1 exactly once.
void read_ports(const json &dev, const std::string &where, const char *key, uint16_t count,
                const char *kind, const char *kinds, const char *link_key,
                platform_card_port *out) {
    const json &list = field(dev, where, key);
    std::string lw = where + "." + key;
    if (!list.is_array()) throw BadCard(lw + ": expected a list [...], got " + type_word(list));
    // Entries may come in any order, since each is stored under its "port" number and not its
    // place in the list. With count 3, ports 2, 0, 1 are complete; 0 and 2 alone pass the loop
    // below but fail the final search for gaps.
    std::vector<bool> seen(count, false);
    for (size_t i = 0; i < list.size(); ++i) {
        const json &p = list[i];
        std::string pw = lw + "[" + std::to_string(i) + "]";
        check_keys(p, pw, {"port", "ifindex", "listed", "internal", "link"});
        uint64_t no = whole_field(p, pw, "port", UINT8_MAX);
        // count_field has already held count to the capacity, so this test also keeps out[no]
        // within the device's port array. With count 0 any entry is refused.
        if (no >= count)
            throw BadCard(fmt("%s.port: %s %u is beyond the device's %u %s (%s_count)", pw.c_str(),
                              kind, unsigned(no), unsigned(count), kinds, key));
        if (seen[no])
            throw BadCard(fmt("%s.port: %s %u listed twice", pw.c_str(), kind, unsigned(no)));
        seen[no] = true;
        platform_card_port &port = out[no];
        port.ifindex = ifindex_field(p, pw);
        port.listed = attr_field(p, pw, "listed");
        port.internal = attr_field(p, pw, "internal");
        auto link = p.find("link");
        // A missing link and a null link mean the same: the port keeps the zeros from read_card's
        // empty card, so linked stays 0.
        if (link != p.end() && !link->is_null()) {
            std::string kw = pw + ".link";
            check_keys(*link, kw, {"device", link_key});
            port.linked = 1;
            // Only the byte range is checked here. Whether the target exists is left to validate,
            // because the far device may come later in the list and not have been read yet.
            port.link_dev = uint8_t(whole_field(*link, kw, "device", UINT8_MAX));
            port.link_port = uint8_t(whole_field(*link, kw, link_key, UINT8_MAX));
        }
    }
    for (uint16_t n = 0; n < count; ++n)
        if (!seen[n])
            throw BadCard(fmt("%s: %s %u is not described (%u announced)", lw.c_str(), kind,
                              unsigned(n), unsigned(count)));
}

platform_card read_card(const json &c, const std::string &where) {
    check_keys(c, where, {"card", "devices"});
    platform_card card{};
    card.card = uint16_t(whole_field(c, where, "card", UINT16_MAX));
    const json &devs = field(c, where, "devices");
    std::string dw = where + ".devices";
    if (!devs.is_array()) throw BadCard(dw + ": expected a list [...], got " + type_word(devs));
    // This has to come before the narrowing to uint16_t and before anything is stored in
    // card.devs.
    if (devs.size() > PLATFORM_CARD_MAX_DEVS)
        throw BadCard(fmt("%s: %zu devices is beyond the capacity of %d devices", dw.c_str(),
                          devs.size(), PLATFORM_CARD_MAX_DEVS));
    card.num_devs = uint16_t(devs.size());
    std::vector<bool> seen(card.num_devs, false);
    for (size_t i = 0; i < devs.size(); ++i) {
        const json &d = devs[i];
        std::string w = dw + "[" + std::to_string(i) + "]";
        check_keys(d, w,
                   {"device", "hif_count", "hif_area_count", "nif_count", "nifs", "hif_area"});
        uint64_t no = whole_field(d, w, "device", UINT8_MAX);
        // Numbers must be below the list's length and may not repeat, so a list that gets through
        // describes each device exactly once; three entries must be 0, 1 and 2 in some order. That
        // is why no search for gaps follows, as it does in read_ports. num_devs - 1 cannot go
        // below 0 here, as the loop body needs at least one entry.
        if (no >= card.num_devs)
            throw BadCard(
                fmt("%s.device: device %u is beyond the card's %u devices (numbered "
                    "0 to %u)",
                    w.c_str(), unsigned(no), unsigned(card.num_devs), unsigned(card.num_devs - 1)));
        if (seen[no])
            throw BadCard(fmt("%s.device: device %u listed twice", w.c_str(), unsigned(no)));
        seen[no] = true;
        platform_card_device &dev = card.devs[no];
        dev.nif_count = count_field(d, w, "nif_count", PLATFORM_CARD_MAX_NIFS, "NIFs");
        dev.hif_area_count =
            count_field(d, w, "hif_area_count", PLATFORM_CARD_MAX_HIFS, "HIF-area ports");
        dev.hif_count = count_field(d, w, "hif_count", PLATFORM_CARD_MAX_HIFS, "HIF ports");
        if (dev.hif_count > dev.hif_area_count)
            throw BadCard(fmt("%s.hif_count: %u is above hif_area_count %u", w.c_str(),
                              unsigned(dev.hif_count), unsigned(dev.hif_area_count)));
        // The counts have to be read before the port lists, which are checked against them. The
        // link key names the opposite side: a NIF links to a "hif", a HIF-area port to a "nif".
        read_ports(d, w, "nifs", dev.nif_count, "NIF", "NIFs", "hif", dev.nifs);
        read_ports(d, w, "hif_area", dev.hif_area_count, "HIF-area port", "HIF-area ports", "nif",
                   dev.hif_area);
    }
    return card;
}

// The checks that files and records built in code share.
void validate(const std::vector<platform_card> &all) {
    // The limits are tested again here because records built in code have not been through
    // read_card. The first fault found ends the check.
    std::set<unsigned> numbers;
    for (const platform_card &c : all) {
        std::string cw = fmt("card %u", unsigned(c.card));
        if (!numbers.insert(c.card).second) throw BadCard(cw + ": described twice");
        if (c.num_devs > PLATFORM_CARD_MAX_DEVS)
            throw BadCard(fmt("%s: %u devices is beyond the capacity of %d devices", cw.c_str(),
                              unsigned(c.num_devs), PLATFORM_CARD_MAX_DEVS));
        struct Owner {
            unsigned dev;
            const char *kind;
            unsigned port;
        };
        // The list starts empty for each card, so an ifindex must be unique within its card but
        // may appear again on another. Owner remembers the earlier port so that the message can
        // name both.
        std::vector<std::pair<uint32_t, Owner>> seen;
        auto check_port = [&](unsigned d, const char *kind, unsigned n, const platform_card_port &p,
                              bool nif) {
            std::string pw = fmt("%s device %u %s %u", cw.c_str(), d, kind, n);
            if (p.ifindex == 0) throw BadCard(pw + ": ifindex 0 is not an interface index");
            for (auto &s : seen)
                if (s.first == p.ifindex)
                    throw BadCard(fmt("%s: ifindex 0x%x is also that of device %u %s %u",
                                      pw.c_str(), unsigned(p.ifindex), s.second.dev, s.second.kind,
                                      s.second.port));
            seen.push_back({p.ifindex, Owner{d, kind, n}});
            // Without linked set, link_dev and link_port are not looked at.
            if (!p.linked) return;
            if (p.link_dev >= c.num_devs)
                throw BadCard(fmt("%s: link to device %u, beyond the card's %u devices", pw.c_str(),
                                  unsigned(p.link_dev), unsigned(c.num_devs)));
            // The far count comes from the opposite side: a NIF's link is held against
            // hif_area_count, a HIF-area port's against nif_count. If the far device has 2 NIFs,
            // link_port 0 and 1 pass and 2 fails. No matching link back is demanded.
            const platform_card_device &far = c.devs[p.link_dev];
            unsigned far_count = nif ? far.hif_area_count : far.nif_count;
            if (p.link_port >= far_count)
                throw BadCard(fmt("%s: link to %s %u of device %u, which has %u", pw.c_str(),
                                  nif ? "HIF-area port" : "NIF", unsigned(p.link_port),
                                  unsigned(p.link_dev), far_count));
        };
        // The counts of all devices are checked in a pass of their own, because the next pass uses
        // them to index the port arrays and to judge links to devices with higher numbers.
        for (unsigned d = 0; d < c.num_devs; ++d) {
            const platform_card_device &dev = c.devs[d];
            std::string dw = fmt("%s device %u", cw.c_str(), d);
            if (dev.nif_count > PLATFORM_CARD_MAX_NIFS)
                throw BadCard(fmt("%s: nif_count %u is beyond the capacity of %d NIFs", dw.c_str(),
                                  unsigned(dev.nif_count), PLATFORM_CARD_MAX_NIFS));
            if (dev.hif_area_count > PLATFORM_CARD_MAX_HIFS)
                throw BadCard(
                    fmt("%s: hif_area_count %u is beyond the capacity of %d "
                        "HIF-area ports",
                        dw.c_str(), unsigned(dev.hif_area_count), PLATFORM_CARD_MAX_HIFS));
            if (dev.hif_count > dev.hif_area_count)
                throw BadCard(fmt("%s: hif_count %u is above hif_area_count %u", dw.c_str(),
                                  unsigned(dev.hif_count), unsigned(dev.hif_area_count)));
        }
        for (unsigned d = 0; d < c.num_devs; ++d) {
            const platform_card_device &dev = c.devs[d];
            for (unsigned n = 0; n < dev.nif_count; ++n) check_port(d, "nif", n, dev.nifs[n], true);
            for (unsigned h = 0; h < dev.hif_area_count; ++h)
                check_port(d, h == dev.hif_count ? "bif" : "hif", h, dev.hif_area[h], false);
        }
    }
}

int report(const std::string &text, char *err, size_t err_len, int code) {
    // A null or empty buffer is skipped and the code is still returned. Long text is cut to fit,
    // and success writes an empty text, which clears an earlier message.
    if (err && err_len) std::snprintf(err, err_len, "%s", text.c_str());
    return code;
}

int install(std::vector<platform_card> next, std::vector<std::string> names,
            const std::string &name, char *err, size_t err_len) {
    try {
        // Nothing current is touched until the new set has passed, so a refused set leaves the old
        // cards and the selection in place.
        validate(next);
    } catch (const BadCard &e) {
        return report(name + ": " + e.what(), err, err_len, EINVAL);
    }
    // Records built in code bring no names; this gives each card an empty one. It comes before the
    // moves because it may have to allocate, and a failure here still leaves the old set whole.
    names.resize(next.size());
    cards = std::move(next);
    card_names = std::move(names);
    selected = -1;
    return report("", err, err_len, 0);
}

// Nothing thrown may leave the service's C functions.
template <typename F>
int guarded(const std::string &src, char *err, size_t err_len, F &&body) {
    try {
        // The bodies report description faults themselves with EINVAL. What reaches the handlers
        // is the rest, such as a failed allocation, and becomes ENOMEM.
        return body();
    } catch (const std::exception &e) {
        return report(src + ": " + e.what(), err, err_len, ENOMEM);
    } catch (...) {
        return report(src + ": cannot be loaded", err, err_len, ENOMEM);
    }
}

// ------------------------------------------------------------- queries

const platform_card *card() { return selected < 0 ? nullptr : &cards[size_t(selected)]; }

// Null stands both for no selected card and for a device number out of range.
const platform_card_device *device(uint8_t dev) {
    const platform_card *c = card();
    return c && dev < c->num_devs ? &c->devs[dev] : nullptr;
}

// The Bif port comes right after the HIFs, at position hif_count of the HIF area. With hif_count 2
// and hif_area_count 3, ports 0 and 1 are HIFs and port 2 is the Bif; equal counts mean there is
// none.
bool bif_exists(const platform_card_device &d) { return d.hif_count < d.hif_area_count; }

// The port a query names, or null.  The Bif port answers to its own type
// only; the adjacency query addresses every HIF-area port, the Bif port
// included, as a HIF and knows no other HIF-area type.
const platform_card_port *port_of(uint8_t dev, int type, uint8_t port, bool any_hif_area) {
    if (any_hif_area && type == SATCFG_PORT_BIF) return nullptr;
    const platform_card_device *d = device(dev);
    if (!d) return nullptr;
    switch (type) {
    case SATCFG_PORT_NIF: return port < d->nif_count ? &d->nifs[port] : nullptr;
    case SATCFG_PORT_HIF:
        if (port >= d->hif_area_count) return nullptr;
        // Outside the adjacency query the Bif's position is hidden from the HIF type. Positions
        // after it, if there are any, still answer as HIFs.
        if (!any_hif_area && bif_exists(*d) && port == d->hif_count) return nullptr;
        return &d->hif_area[port];
    case SATCFG_PORT_BIF:
        if (!bif_exists(*d) || port != d->hif_count) return nullptr;
        return &d->hif_area[port];
    default: return nullptr;
    }
}

int count_query(platform_satcfg_count which, int unit, uint8_t dev, uint16_t *count) {
    // Forced answers come before the argument checks, so they are given even for another unit or a
    // null count.
    for (auto it = forced_counts.rbegin(); it != forced_counts.rend(); ++it) {
        if (it->which != which) continue;
        // A device count belongs to the card, so the entry's dev is not compared for it.
        if (which != PLATFORM_SATCFG_DEV_COUNT && it->dev >= 0 && it->dev != dev) continue;
        if (count) *count = it->value;  // a failing answer may leave it too
        return it->result;
    }
    if (unit != 0 || !count) return SATCFG_BAD_ARG;
    if (which == PLATFORM_SATCFG_DEV_COUNT) {
        if (!card()) return SATCFG_UNKNOWN;
        *count = card()->num_devs;
        return SATCFG_OK;
    }
    const platform_card_device *d = device(dev);
    if (!d) return SATCFG_UNKNOWN;
    *count = which == PLATFORM_SATCFG_HIF_AREA_COUNT ? d->hif_area_count
             : which == PLATFORM_SATCFG_HIF_COUNT    ? d->hif_count
                                                     : d->nif_count;
    return SATCFG_OK;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ loading

int platform_card_load_text(const char *text, const char *name, char *err, size_t err_len) {
    const std::string src = name ? name : "card description";
    return guarded(src, err, err_len, [&] {
        if (!text) return report(src + ": no text", err, err_len, EINVAL);
        jc::Parsed parsed = jc::parse_strict(text, jc::PathStyle::bare);
        if (parsed.syntax)
            return report(src + ": syntax error: " + parsed.error, err, err_len, EINVAL);
        if (!parsed.error.empty()) return report(src + ": " + parsed.error, err, err_len, EINVAL);
        std::vector<platform_card> next;
        std::vector<std::string> names;
        try {
            const json &doc = parsed.doc;
            check_keys(doc, "top level", {"cards"});
            const json &list = field(doc, "top level", "cards");
            if (!list.is_array())
                throw BadCard("cards: expected a list [...], got " + std::string(type_word(list)));
            // The cards gather in local lists and reach install only when all of them have been
            // read, so a fault in the last one discards the whole file.
            for (size_t i = 0; i < list.size(); ++i) {
                next.push_back(read_card(list[i], "cards[" + std::to_string(i) + "]"));
                names.push_back(list[i].value("name", std::string()));
            }
        } catch (const BadCard &e) {
            return report(src + ": " + e.what(), err, err_len, EINVAL);
        } catch (const json::exception &e) {
            // Caught here so that the library's complaints about the document give EINVAL; guarded
            // would return ENOMEM for them.
            return report(src + ": " + e.what(), err, err_len, EINVAL);
        }
        return install(std::move(next), std::move(names), src, err, err_len);
    });
}

int platform_card_load(const char *path, char *err, size_t err_len) {
    if (!path) return report("no card file given", err, err_len, EINVAL);
    return guarded(path, err, err_len, [&] {
        std::string text, why;
        bool unreadable = false;
        if (!jc::read_file(path, text, why, &unreadable))
            return report(std::string(path) + ": " + why, err, err_len,
                          unreadable ? ENOENT : EINVAL);
        // read_file refuses text with a NUL byte, so handing it on as a C string cuts nothing off.
        return platform_card_load_text(text.c_str(), path, err, err_len);
    });
}

int platform_card_install(const platform_card *list, size_t count, char *err, size_t err_len) {
    // A null list with count 0 is accepted and installs an empty set. Unlike platform_card_clear,
    // that keeps the forced answers.
    if (!list && count) return report("card records: none given", err, err_len, EINVAL);
    return guarded("card records", err, err_len, [&] {
        return install(std::vector<platform_card>(list, list + count), {}, "card records", err,
                       err_len);
    });
}

int platform_card_info(size_t index, uint16_t *card_no, char *name, size_t name_len) {
    // index is the position in the loaded set, not the card number, so counting up from 0 until
    // ENOENT visits every card.
    if (index >= cards.size()) return ENOENT;
    if (card_no) *card_no = cards[index].card;
    if (name && name_len) std::snprintf(name, name_len, "%s", card_names[index].c_str());
    return 0;
}

void platform_card_clear(void) {
    cards.clear();
    card_names.clear();
    selected = -1;
    // Loading or installing a set does not do this; forced answers stay until they are cleared
    // here or directly.
    platform_satcfg_clear_forced();
}

void platform_satcfg_force_count(platform_satcfg_count which, int dev, int result, uint16_t value) {
    forced_counts.push_back({which, dev, result, value});
}

void platform_satcfg_force_map(uint32_t ifindex, int result, uint8_t dev, int32_t port_type,
                               uint8_t port) {
    forced_maps.push_back({ifindex, result, dev, port_type, port});
}

void platform_satcfg_force_adjacency(uint8_t dev, int32_t port_type, uint8_t port, int result,
                                     uint8_t adj_dev, uint8_t adj_port) {
    forced_adjs.push_back({dev, port_type == SATCFG_PORT_NIF, port, result, adj_dev, adj_port});
}

void platform_satcfg_clear_forced(void) {
    forced_counts.clear();
    forced_maps.clear();
    forced_adjs.clear();
}

// ------------------------------------------------------------ service

int satcfg_card_insert(int unit, uint16_t card_no) {
    if (unit != 0) return SATCFG_BAD_ARG;
    // The old selection is dropped before the search, so asking for an unknown card leaves none
    // selected. validate has made card numbers unique, so at most one card matches.
    selected = -1;
    for (size_t i = 0; i < cards.size(); ++i)
        if (cards[i].card == card_no) selected = int(i);
    return selected < 0 ? SATCFG_UNKNOWN : SATCFG_OK;
}

int satcfg_card_get_dev_count(int unit, int, uint16_t *count) {
    // The second parameter is ignored here and in the three functions below: the answer describes
    // the selected card. The 0 only fills the device argument.
    return count_query(PLATFORM_SATCFG_DEV_COUNT, unit, 0, count);
}

int satcfg_dev_get_hif_count_for_switch(int unit, int, uint8_t dev, uint16_t *count) {
    // This counts the whole HIF area, the Bif port included; satcfg_dev_get_hif_count leaves it
    // out.
    return count_query(PLATFORM_SATCFG_HIF_AREA_COUNT, unit, dev, count);
}

int satcfg_dev_get_hif_count(int unit, int, uint8_t dev, uint16_t *count) {
    return count_query(PLATFORM_SATCFG_HIF_COUNT, unit, dev, count);
}

int satcfg_dev_get_nif_count(int unit, int, uint8_t dev, uint16_t *count) {
    return count_query(PLATFORM_SATCFG_NIF_COUNT, unit, dev, count);
}

int satcfg_port_map_dev_port_to_if_index(int unit, uint8_t dev, int port_type, uint8_t port,
                                         uint32_t *ifindex) {
    if (unit != 0 || !ifindex) return SATCFG_BAD_ARG;
    // With false, the Bif port is found only as SATCFG_PORT_BIF with port equal to hif_count.
    const platform_card_port *p = port_of(dev, port_type, port, false);
    if (!p) return SATCFG_UNKNOWN;
    *ifindex = p->ifindex;
    return SATCFG_OK;
}

int satcfg_dev_port_get_attr(int unit, uint8_t dev, int port_type, uint8_t port, uint32_t *attr1,
                             uint32_t *attr2) {
    if (unit != 0 || !attr1 || !attr2) return SATCFG_BAD_ARG;
    const platform_card_port *p = port_of(dev, port_type, port, false);
    if (!p) return SATCFG_UNKNOWN;
    *attr1 = p->listed;
    *attr2 = p->internal;
    return SATCFG_OK;
}

int satcfg_dev_port_get_adjacency(int unit, uint8_t dev, int port_type, uint8_t port,
                                  uint8_t *adj_dev, uint32_t *adj_unused, uint8_t *adj_port) {
    for (auto it = forced_adjs.rbegin(); it != forced_adjs.rend(); ++it) {
        if (it->dev != dev || it->port != port || it->nif != (port_type == SATCFG_PORT_NIF))
            continue;
        // A forced failure leaves the outputs as they were, unlike a forced count, which stores
        // its value either way.
        if (it->result == 0) {
            if (adj_dev) *adj_dev = it->adj_dev;
            if (adj_unused) *adj_unused = 0;
            if (adj_port) *adj_port = it->adj_port;
        }
        return it->result;
    }
    if (unit != 0 || !adj_dev || !adj_port) return SATCFG_BAD_ARG;
    const platform_card_port *p = port_of(dev, port_type, port, true);
    // A port without a link gets the same answer as a port that does not exist.
    if (!p || !p->linked) return SATCFG_UNKNOWN;
    *adj_dev = p->link_dev;
    if (adj_unused) *adj_unused = 0;
    *adj_port = p->link_port;
    return SATCFG_OK;
}

// The Bif port is reported as port 0 of type SATCFG_PORT_BIF (the device's
// first and only Bif), not by its number in the HIF area.
int satcfg_port_map_if_index_to_dev_port(uint32_t ifindex, uint8_t *unit, uint8_t *dev,
                                         int32_t *port_type, uint8_t *port) {
    // Each output is optional, and null ones are skipped.
    auto answer = [&](uint8_t d, int32_t t, uint8_t p) {
        if (unit) *unit = 0;
        if (dev) *dev = d;
        if (port_type) *port_type = t;
        if (port) *port = p;
        return SATCFG_OK;
    };
    // Forced entries work with no card selected and can even cover ifindex 0, which is refused
    // below.
    for (auto it = forced_maps.rbegin(); it != forced_maps.rend(); ++it)
        if (it->ifindex == ifindex)
            return it->result == 0 ? answer(it->dev, it->type, it->port) : it->result;
    const platform_card *c = card();
    if (!c || ifindex == 0) return SATCFG_UNKNOWN;
    for (unsigned d = 0; d < c->num_devs; ++d) {
        const platform_card_device &dv = c->devs[d];
        for (unsigned n = 0; n < dv.nif_count; ++n)
            if (dv.nifs[n].ifindex == ifindex)
                return answer(uint8_t(d), SATCFG_PORT_NIF, uint8_t(n));
        for (unsigned h = 0; h < dv.hif_area_count; ++h) {
            if (dv.hif_area[h].ifindex != ifindex) continue;
            // The port given here differs from the one satcfg_port_map_dev_port_to_if_index takes
            // for a Bif, which is hif_count: with two HIFs, 0 here and 2 there.
            if (bif_exists(dv) && h == dv.hif_count) return answer(uint8_t(d), SATCFG_PORT_BIF, 0);
            return answer(uint8_t(d), SATCFG_PORT_HIF, uint8_t(h));
        }
    }
    return SATCFG_UNKNOWN;
}

}  // extern "C"
