#include "config.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "control_path.h"
#include "shared/json_check.h"

namespace varize::live {
namespace {

using Json = nlohmann::json;
namespace jc = json_check;
using jc::quote;

// Not derived from std::exception, so parse_config needs a catch clause of its own for it. The
// text leaves out the file path, which parse_config puts in front.
struct ConfigError {
    std::string text;
};

// An empty where stands for the document itself; the message then goes out alone, without a
// leading colon.
[[noreturn]] void fail(const std::string &where, const std::string &what) {
    throw ConfigError{where.empty() ? what : where + ": " + what};
}

// Names a key for messages: where interfaces[0] and key name give interfaces[0]."name", and an
// empty where gives just the quoted key.
std::string field(const std::string &where, const std::string &key) {
    return where.empty() ? "\"" + key + "\"" : where + ".\"" + key + "\"";
}

// Every key must be one the host knows: a misspelt key would otherwise be
// silently ignored and its default used.
void only_keys(const Json &obj, const std::string &where,
               std::initializer_list<const char *> keys) {
    // unknown_key points at the offending key, or is null when all are known.
    if (const std::string *bad = jc::unknown_key(obj, keys)) {
        std::string list;
        for (const char *k : keys) list += std::string(list.empty() ? "" : ", ") + k;
        fail(where, "unknown key " + quote(*bad) + " (known: " + list + ")");
    }
}

// A name printed in log lines and answers: one word of printable characters.
bool one_word(const std::string &s, const char *also_refused = "") {
    // The loop below would accept an empty text, so it is refused here.
    if (s.empty()) return false;
    // The cast to uint8_t matters where char is signed: bytes from 0x80 up, as in UTF-8 letters,
    // would otherwise be negative and be refused as control characters.
    for (char c : s)
        if (uint8_t(c) <= ' ' || c == 0x7f || std::strchr(also_refused, c)) return false;
    return true;
}

// The key must be present, as at() throws otherwise; callers test contains() first. The reference
// points into parent and lives no longer than it.
const Json &object(const Json &parent, const char *key, const std::string &where) {
    const Json &v = parent.at(key);
    if (!v.is_object()) fail(field(where, key), "must be an object");
    return v;
}

// A number, or a text in decimal or 0x hexadecimal.
uint64_t number(const Json &v, const std::string &where, uint64_t min, uint64_t max) {
    // The order of the tests matters: is_number_integer() is also true for unsigned values, and
    // the parser stores integers without a minus sign as unsigned, so only negative ones reach the
    // second branch. Fractions and forms such as 1e3 are floating point and end in the last
    // branch.
    uint64_t n = 0;
    if (v.is_number_unsigned()) {
        n = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
        fail(where, "must not be negative, not " + quote(v));
    } else if (v.is_string()) {
        if (!jc::strict_unsigned(v.get_ref<const std::string &>(), n))
            fail(where, "must be a number (decimal or 0x hexadecimal), not " + quote(v));
    } else {
        fail(where, "must be a number, not " + quote(v));
    }
    // Both bounds are inclusive and apply to numbers and texts alike.
    if (n < min || n > max)
        fail(where, "must be " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
                        std::to_string(n));
    return n;
}

// Reads an optional number: without the key, out keeps the default it already holds. A key that is
// present must pass number(), so a bad value is an error and never falls back to the default.
template <typename T>
void get_number(const Json &obj, const char *key, const std::string &where, T &out,
                uint64_t min = 0, uint64_t max = UINT64_MAX) {
    if (!obj.contains(key)) return;
    // The limit is the smaller of max and what T can hold, so the cast below cannot cut off bits.
    // For a uint32_t field with no max given it is 4294967295.
    uint64_t top = std::min<uint64_t>(max, std::numeric_limits<T>::max());
    out = T(number(obj[key], field(where, key), min, top));
}

// For keys that must be present: callers check contains() first where a missing key deserves its
// own message.
std::string text(const Json &obj, const char *key, const std::string &where) {
    const Json &v = obj.at(key);
    if (!v.is_string()) fail(field(where, key), "must be a text, not " + quote(v));
    return v.get<std::string>();
}

// Only true and false count; 0, 1 or a quoted "true" are refused. A missing key leaves out as it
// was.
void get_bool(const Json &obj, const char *key, const std::string &where, bool &out) {
    if (!obj.contains(key)) return;
    if (!obj[key].is_boolean())
        fail(field(where, key), "must be true or false, not " + quote(obj[key]));
    out = obj[key].get<bool>();
}

// A text into a fixed field that keeps a NUL at its end.
void get_text(const Json &obj, const char *key, const std::string &where, char *dst, size_t size) {
    if (!obj.contains(key)) return;
    std::string s = text(obj, key, where);
    // A length equal to size is refused too, because the NUL needs the last byte: a field of 36
    // bytes takes at most 35.
    if (s.size() >= size)
        fail(field(where, key), "is " + std::to_string(s.size()) + " characters long; at most " +
                                    std::to_string(size - 1) + " fit");
    // Clearing the whole field first supplies the closing NUL and leaves no earlier contents
    // behind a shorter text.
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), s.size());
}

// "host:port", "[v6 host]:port", or a host alone (default port).
sockaddr_storage address(const std::string &s, const std::string &where) {
    std::string host = s, port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. In
    // "[::1]:5000" the bracket closes at index 4, so host is the three characters from index 1 and
    // port starts at index 6.
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) fail(where, quote(s) + ": no closing ]");
        host = s.substr(1, close - 1);
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':') fail(where, quote(s) + ": expected :port after ]");
            port = s.substr(close + 2);
        }
    } else if (std::count(s.begin(), s.end(), ':') == 1) {
        host = s.substr(0, s.find(':'));
        port = s.substr(s.find(':') + 1);
    }
    uint16_t p = kDefaultUdpPort;
    // The port goes through number() as a JSON text, which gives it the same strict syntax and
    // range messages as other numbers; 0 is refused. An empty port text keeps the default.
    if (!port.empty()) p = uint16_t(number(Json(port), where + " port", 1, 65535));
    sockaddr_storage ss{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    // Both pointers view the same zeroed storage; the family is set only once inet_pton has
    // accepted the text. Host names are not resolved, so reading a configuration never waits for a
    // name server.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(p);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(p);
    } else {
        fail(where, quote(s) + " is not a numeric IPv4 or IPv6 address with an optional :port");
    }
    return ss;
}

// Each key is optional, and a missing one leaves its field as the caller set it, which is zero for
// a fresh InterfaceConfig.
void parse_request(const Json &r, const std::string &where, srp_request &req) {
    only_keys(r, where, {"u64_2", "u32_1", "bytes6_4", "bytes36_3", "data"});
    get_number(r, "u64_2", where, req.u64_2);
    get_number(r, "u32_1", where, req.u32_1);
    if (r.contains("bytes6_4")) {
        std::array<uint8_t, 6> b{};
        if (!parse_mac(text(r, "bytes6_4", where), b))
            fail(field(where, "bytes6_4"), "must be six hexadecimal bytes like 02:76:72:7a:00:01");
        std::memcpy(req.bytes6_4, b.data(), b.size());
    }
    get_text(r, "bytes36_3", where, reinterpret_cast<char *>(req.bytes36_3), sizeof req.bytes36_3);
    if (r.contains("data")) {
        std::string d = text(r, "data", where);
        // Unlike the get_text fields, data carries its length in data_len and needs no NUL, so a
        // text of exactly SRP_REQ_MAX_DATA_LEN bytes still fits.
        if (d.size() > SRP_REQ_MAX_DATA_LEN)
            fail(field(where, "data"), "is " + std::to_string(d.size()) +
                                           " bytes; one packet holds at most " +
                                           std::to_string(SRP_REQ_MAX_DATA_LEN));
        std::memcpy(req.data, d.data(), d.size());
        req.data_len = uint32_t(d.size());
    }
}

// Works like parse_request: keys are optional, and the type of each number field sets its upper
// limit.
void parse_response(const Json &r, const std::string &where, srp_response &rsp) {
    only_keys(r, where,
              {"u32_6", "u32_7", "u32_8", "u32_15", "u32_9", "u32_10", "u32_11", "u32_12", "u8_13",
               "u32_16", "bytes256_14"});
    get_number(r, "u32_6", where, rsp.u32_6);
    get_number(r, "u32_7", where, rsp.u32_7);
    get_number(r, "u32_8", where, rsp.u32_8);
    get_number(r, "u32_15", where, rsp.u32_15);
    get_number(r, "u32_9", where, rsp.u32_9);
    get_number(r, "u32_10", where, rsp.u32_10);
    get_number(r, "u32_11", where, rsp.u32_11);
    get_number(r, "u32_12", where, rsp.u32_12);
    get_number(r, "u8_13", where, rsp.u8_13);
    get_number(r, "u32_16", where, rsp.u32_16);
    get_text(r, "bytes256_14", where, reinterpret_cast<char *>(rsp.bytes256_14),
             sizeof rsp.bytes256_14);
}

// The transport's own keys of one interface.
void parse_transport(const Json &j, const std::string &w, InterfaceConfig &ic) {
    if (!j.contains("transport")) fail(w, "needs a \"transport\": \"ethernet\" or \"udp\"");
    const std::string t = text(j, "transport", w);
    if (t == "ethernet") {
        only_keys(j, w,
                  {"name", "transport", "device", "ethertype", "destination", "rx_limit", "srp"});
        ic.transport = Transport::ethernet;
        ic.device = j.contains("device") ? text(j, "device", w) : ic.name;
        get_number(j, "ethertype", w, ic.ethertype, 0x0600, 0xFFFF);
        if (j.contains("destination") && !parse_mac(text(j, "destination", w), ic.destination))
            fail(field(w, "destination"), "must be six hexadecimal bytes like 03:76:72:7a:00:01");
    } else if (t == "udp") {
        only_keys(j, w,
                  {"name", "transport", "ifindex", "local", "peer", "rx_limit", "srp", "count"});
        ic.transport = Transport::udp;
        if (!j.contains("ifindex")) fail(w, "a udp interface needs an \"ifindex\"");
        get_number(j, "ifindex", w, ic.ifindex, 1, UINT32_MAX);
        if (!j.contains("local") || !j.contains("peer"))
            fail(w, "a udp interface needs \"local\" and \"peer\" addresses (\"127.0.0.1:47100\")");
        ic.local = address(text(j, "local", w), field(w, "local"));
        ic.peer = address(text(j, "peer", w), field(w, "peer"));
        if (ic.local.ss_family != ic.peer.ss_family)
            fail(w, "\"local\" and \"peer\" must both be IPv4 or both IPv6");
    } else {
        fail(field(w, "transport"), "must be \"ethernet\" or \"udp\", not " + quote(t));
    }
}

void parse_srp(const Json &s, const std::string &sw, InterfaceConfig &ic) {
    only_keys(s, sw, {"role", "period_ms", "request", "response"});
    if (!s.contains("role")) fail(sw, "needs a \"role\": \"requester\" or \"answerer\"");
    const std::string role = text(s, "role", sw);
    get_number(s, "period_ms", sw, ic.srp_period_ms, 1, 3600000);
    if (role == "requester") {
        ic.role = SrpRole::requester;
        if (s.contains("response")) fail(sw, "a requester sends a \"request\", not a \"response\"");
        if (s.contains("request"))
            parse_request(object(s, "request", sw), field(sw, "request"), ic.request);
    } else if (role == "answerer") {
        ic.role = SrpRole::answerer;
        if (s.contains("request")) fail(sw, "an answerer sends a \"response\", not a \"request\"");
        if (s.contains("response"))
            parse_response(object(s, "response", sw), field(sw, "response"), ic.response);
    } else {
        fail(field(sw, "role"), "must be \"requester\" or \"answerer\", not " + quote(role));
    }
}

// Fills one interface; false (with a line in skipped) when its network
// device does not exist.
bool parse_interface(const Json &j, const std::string &where, const DeviceLookup &lookup,
                     InterfaceConfig &ic, std::vector<std::string> &skipped) {
    if (!j.is_object()) fail(where, "must be an object");
    if (!j.contains("name")) fail(where, "needs a \"name\"");
    ic.name = text(j, "name", where);
    if (!one_word(ic.name)) fail(field(where, "name"), "must be one word");
    const std::string w = where + " (" + quote(ic.name) + ")";
    parse_transport(j, w, ic);
    if (j.contains("rx_limit")) {
        const std::string lw = field(w, "rx_limit");
        const Json &l = object(j, "rx_limit", w);
        only_keys(l, lw, {"packets_per_s", "burst"});
        get_number(l, "packets_per_s", lw, ic.rx_packets_per_s, 1, 1000000);
        get_number(l, "burst", lw, ic.rx_burst, 1, 1000000);
    }
    if (j.contains("srp")) parse_srp(object(j, "srp", w), field(w, "srp"), ic);
    if (ic.transport == Transport::ethernet) {
        ic.ifindex = lookup(ic.device);
        if (ic.ifindex == 0) {
            skipped.push_back(w + ": no network device " + quote(ic.device) +
                              "; interface left out");
            return false;
        }
    }
    return true;
}

// The port of a UDP address moved on by k; false beyond the last port.
bool port_plus(sockaddr_storage &a, uint32_t k) {
    in_port_t &port = a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(a).sin6_port
                                              : reinterpret_cast<sockaddr_in &>(a).sin_port;
    const uint32_t p = ntohs(port) + uint64_t(k);
    if (p > 65535) return false;
    port = htons(uint16_t(p));
    return true;
}

// A udp entry with "count": N stands for N links: names suffixed 0 to N-1,
// and the ifindex and both ports counting up from the entry's own.
void expand(const Json &entry, const std::string &where, const InterfaceConfig &ic,
            std::vector<InterfaceConfig> &out) {
    uint32_t count = 1;
    get_number(entry, "count", where, count, 1, kMaxInterfaces);
    if (!entry.contains("count")) {
        out.push_back(ic);
        return;
    }
    const std::string w = where + " (" + quote(ic.name) + ")";
    if (count > kMaxInterfaces - out.size())
        fail(field(w, "count"), "takes the interfaces beyond " + std::to_string(kMaxInterfaces));
    if (uint64_t(ic.ifindex) + count - 1 > UINT32_MAX)
        fail(field(w, "count"), "takes the ifindex beyond 0xffffffff");
    for (uint32_t k = 0; k < count; ++k) {
        InterfaceConfig one = ic;
        one.name = ic.name + std::to_string(k);
        one.ifindex = ic.ifindex + k;
        if (!port_plus(one.local, k) || !port_plus(one.peer, k))
            fail(field(w, "count"), "takes a port beyond 65535");
        out.push_back(std::move(one));
    }
}

// The intervals taken from a peer: both bounds, each within the library's.
void peer_interval(const Json &sdp, Config &c) {
    const std::string w = field("\"sdp\"", "peer_interval_ms");
    const Json &p = object(sdp, "peer_interval_ms", "\"sdp\"");
    only_keys(p, w, {"min", "max"});
    if (!p.contains("min") || !p.contains("max")) fail(w, "needs both \"min\" and \"max\"");
    get_number(p, "min", w, c.peer_interval_min, SDP_MIN_TX_INTERVAL, SDP_MAX_TX_INTERVAL);
    get_number(p, "max", w, c.peer_interval_max, SDP_MIN_TX_INTERVAL, SDP_MAX_TX_INTERVAL);
    if (c.peer_interval_min > c.peer_interval_max) fail(w, "\"min\" is above \"max\"");
}

// Keeps the slash, so a relative name can be appended directly: conf/a.json gives conf/. A path
// without a slash gives an empty text, which leaves the name relative to the working directory.
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The top-level keys but the interfaces.
void parse_host(const Json &doc, const std::string &path, Config &c) {
    only_keys(doc, "",
              {"name", "control_socket", "card", "module_no", "sdp", "local", "debug", "interfaces",
               "metrics", "user", "group"});
    if (doc.contains("name")) {
        c.name = text(doc, "name", "");
        if (!one_word(c.name, "/")) fail("\"name\"", "must be one word without /");
    }
    if (doc.contains("control_socket")) {
        c.control_socket = text(doc, "control_socket", "");
        std::string problem = check_control_path_length(c.control_socket);
        if (!problem.empty()) fail("\"control_socket\"", problem);
    }
    if (doc.contains("card")) {
        c.card = text(doc, "card", "");
        if (!c.card.empty() && c.card[0] != '/') c.card = folder_of(path) + c.card;
    }
    get_number(doc, "module_no", "", c.module_no);
    if (doc.contains("sdp")) {
        const Json &s = object(doc, "sdp", "");
        only_keys(s, "\"sdp\"", {"interval_ms", "multiplier", "peer_interval_ms"});
        get_number(s, "interval_ms", "\"sdp\"", c.interval_ms, SDP_MIN_TX_INTERVAL,
                   SDP_MAX_TX_INTERVAL);
        get_number(s, "multiplier", "\"sdp\"", c.multiplier, 1, 1000);
        if (s.contains("peer_interval_ms")) peer_interval(s, c);
    }
    if (doc.contains("local")) {
        const Json &l = object(doc, "local", "");
        only_keys(l, "\"local\"", {"u64_4", "u32_1", "u32_3", "serial_17", "serial_14"});
        get_number(l, "u64_4", "\"local\"", c.local.u64_4);
        get_number(l, "u32_1", "\"local\"", c.local.u32_1);
        get_number(l, "u32_3", "\"local\"", c.local.u32_3);
        get_text(l, "serial_17", "\"local\"", c.local.serial_17, sizeof c.local.serial_17);
        get_text(l, "serial_14", "\"local\"", c.local.serial_14, sizeof c.local.serial_14);
    }
    if (doc.contains("debug")) {
        const Json &d = object(doc, "debug", "");
        only_keys(d, "\"debug\"", {"sdp", "srp", "packets", "ring_entries"});
        get_bool(d, "sdp", "\"debug\"", c.debug.sdp);
        get_bool(d, "srp", "\"debug\"", c.debug.srp);
        get_bool(d, "packets", "\"debug\"", c.debug.packets);
        get_number(d, "ring_entries", "\"debug\"", c.ring_entries, 1, 65536);
    }
}

// Every interface was left out: say why, or the user has no clue.
[[noreturn]] void none_usable(const std::vector<std::string> &skipped) {
    std::string why;
    const std::string tail = "; interface left out";
    for (std::string s : skipped) {
        if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
            s.erase(s.size() - tail.size());
        why += (why.empty() ? "" : "; ") + s;
    }
    fail("\"interfaces\"", "none of them can be used: " + why);
}

void parse(const Json &doc, const std::string &path, const DeviceLookup &lookup, Config &c,
           std::vector<std::string> &skipped) {
    if (!doc.is_object()) fail("", "the file must hold one JSON object");
    parse_host(doc, path, c);
    for (const char *key : {"user", "group"}) {
        if (!doc.contains(key)) continue;
        std::string &to = std::strcmp(key, "user") == 0 ? c.user : c.group;
        to = text(doc, key, "");
        if (!one_word(to, "/:")) fail(field("", key), "must be one word without / or :");
    }
    if (doc.contains("metrics")) {
        const Json &m = object(doc, "metrics", "");
        only_keys(m, "\"metrics\"", {"listen"});
        if (!m.contains("listen"))
            fail("\"metrics\"", "needs a \"listen\" address (\"127.0.0.1:9477\")");
        c.metrics = address(text(m, "listen", "\"metrics\""), "\"metrics\".\"listen\"");
    }
    if (!doc.contains("interfaces") || !doc["interfaces"].is_array() || doc["interfaces"].empty())
        fail("\"interfaces\"", "must be a non-empty list");
    std::set<std::string> names;
    std::set<uint32_t> indexes;
    const Json &list = doc["interfaces"];
    for (size_t i = 0; i < list.size(); ++i) {
        InterfaceConfig ic;
        const std::string where = "interfaces[" + std::to_string(i) + "]";
        if (!parse_interface(list[i], where, lookup, ic, skipped)) continue;
        if (c.interfaces.size() >= kMaxInterfaces)
            fail("\"interfaces\"", "more than " + std::to_string(kMaxInterfaces));
        const size_t first = c.interfaces.size();
        expand(list[i], where, ic, c.interfaces);
        for (size_t k = first; k < c.interfaces.size(); ++k) {
            const InterfaceConfig &one = c.interfaces[k];
            if (!names.insert(one.name).second)
                fail(where, "the name " + quote(one.name) + " is used twice");
            if (!indexes.insert(one.ifindex).second) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%x", one.ifindex);
                fail(where + " (" + quote(one.name) + ")",
                     std::string("ifindex ") + hex + " is used twice");
            }
        }
    }
    if (c.interfaces.empty()) none_usable(skipped);
}

}  // namespace

// The division rounds up, so a fractional rate never falls below 16 packets per interval. At 1000
// ms the rate is 16 + 8 = 24 and the burst 48; at 300 ms it is 54 + 8 = 62 and the burst 124. An
// interval of 0 counts as 1 to avoid dividing by zero. Rate and burst can be set separately: a
// configured rate of 100 without a burst gives 200.
RxLimit rx_limit_for(const InterfaceConfig &ic, uint32_t interval_ms) {
    uint32_t rate = ic.rx_packets_per_s;
    if (rate == 0)
        rate =
            (16000 + std::max<uint32_t>(interval_ms, 1) - 1) / std::max<uint32_t>(interval_ms, 1) +
            8;
    uint32_t burst = ic.rx_burst ? ic.rx_burst : 2 * rate;
    return RxLimit{rate, burst};
}

uint32_t system_device_index(const std::string &device) { return if_nametoindex(device.c_str()); }

ParseResult parse_config(const std::string &text, const std::string &path,
                         const DeviceLookup &lookup) {
    ParseResult r;
    try {
        jc::Parsed parsed = jc::parse_strict(text, jc::PathStyle::quoted);
        // Only a syntax error gets the "not valid JSON" prefix; other errors from the strict
        // parser stand by themselves.
        if (!parsed.error.empty()) {
            r.error = path + ": " + (parsed.syntax ? "not valid JSON: " : "") + parsed.error;
            return r;
        }
        // Filled as a local and moved into the result only after parse() returns, so config stays
        // unset on each failing path.
        Config c;
        c.path = path;
        parse(parsed.doc, path, lookup, c, r.skipped);
        r.config = std::move(c);
    } catch (const ConfigError &e) {
        r.error = path + ": " + e.text;
    } catch (const std::exception &e) {
        r.error = path + ": " + e.what();
    }
    // parse() writes to skipped directly; without a usable config those lines would speak of
    // interfaces left out of a host that cannot run.
    if (!r.config) r.skipped.clear();
    return r;
}

ParseResult load_config(const std::string &path, const DeviceLookup &lookup) {
    std::string text, why;
    if (!jc::read_file(path, text, why)) {
        ParseResult r;
        r.error = path + ": " + why;
        return r;
    }
    return parse_config(text, path, lookup);
}

bool same_interface(const InterfaceConfig &a, const InterfaceConfig &b) {
    // Addresses, request and response are compared whole: value-initialised
    // and copied, their unused bytes are alike too (at worst an unchanged
    // link is taken for a changed one and restarted).
    return a.name == b.name && a.transport == b.transport && a.ifindex == b.ifindex &&
           a.device == b.device && a.ethertype == b.ethertype && a.destination == b.destination &&
           std::memcmp(&a.local, &b.local, sizeof a.local) == 0 &&
           std::memcmp(&a.peer, &b.peer, sizeof a.peer) == 0 &&
           a.rx_packets_per_s == b.rx_packets_per_s && a.rx_burst == b.rx_burst &&
           a.role == b.role && a.srp_period_ms == b.srp_period_ms &&
           std::memcmp(&a.request, &b.request, sizeof a.request) == 0 &&
           std::memcmp(&a.response, &b.response, sizeof a.response) == 0;
}

const char *fixed_key_changed(const Config &a, const Config &b) {
    if (a.name != b.name) return "name";
    if (a.control_socket != b.control_socket) return "control_socket";
    if (a.card != b.card) return "card";
    if (a.module_no != b.module_no) return "module_no";
    if (a.local.u64_4 != b.local.u64_4 || a.local.u32_1 != b.local.u32_1 ||
        a.local.u32_3 != b.local.u32_3 ||
        std::memcmp(a.local.serial_17, b.local.serial_17, sizeof a.local.serial_17) != 0 ||
        std::memcmp(a.local.serial_14, b.local.serial_14, sizeof a.local.serial_14) != 0)
        return "local";
    if (a.ring_entries != b.ring_entries) return "debug\".\"ring_entries";
    if (a.user != b.user) return "user";
    if (a.group != b.group) return "group";
    if (a.metrics.has_value() != b.metrics.has_value() ||
        (a.metrics && std::memcmp(&*a.metrics, &*b.metrics, sizeof *a.metrics) != 0))
        return "metrics";
    return nullptr;
}

// The final %c catches trailing characters: one more makes seven conversions instead of six. The
// length test refuses short groups, since %2x also takes a single digit and would accept
// 1:2:3:4:5:6. mac is written only on success.
bool parse_mac(const std::string &text, std::array<uint8_t, 6> &mac) {
    unsigned b[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) != 6 ||
        text.size() != 17)
        return false;
    for (int i = 0; i < 6; ++i) mac[size_t(i)] = uint8_t(b[i]);
    return true;
}

// Reads six bytes at mac; 17 characters and the NUL fill the buffer exactly.
std::string format_mac(const uint8_t *mac) {
    char s[18];
    std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return s;
}

// Writes the forms that address() reads, with brackets around IPv6 so that the port stays
// distinct. An unset or other family gives "?".
std::string format_address(const sockaddr_storage &addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (addr.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    return "?";
}

}  // namespace varize::live
