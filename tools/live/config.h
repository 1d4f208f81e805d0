// Configuration of a live host (`varize run --config FILE`): a JSON file
// naming the interfaces and their transports, the local record values, the
// SDP timing, the SRP role of each interface, the card and the debug flags.
// See docs/live-host.md for the format.
#ifndef VARIZE_TOOLS_LIVE_CONFIG_H
#define VARIZE_TOOLS_LIVE_CONFIG_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/framing.h"
#include "varize.h"

namespace varize::live {

constexpr uint16_t kDefaultEthertype = kEthertype;
constexpr std::array<uint8_t, 6> kDefaultDestination = kGroupAddress;
constexpr uint16_t kDefaultUdpPort = kUdpPort;
constexpr uint32_t kMaxInterfaces = 16384;  // links one host runs, ranges counted out

enum class Transport { ethernet, udp };
enum class SrpRole { none, requester, answerer };

struct InterfaceConfig {
    std::string name;
    Transport transport = Transport::udp;
    uint32_t ifindex = 0;  // the library's ifindex
    // ethernet
    std::string device;
    uint16_t ethertype = kDefaultEthertype;
    std::array<uint8_t, 6> destination = kDefaultDestination;
    // udp
    sockaddr_storage local{};
    sockaddr_storage peer{};
    // Receive limit (token bucket) in front of the library; 0: derived from
    // the hello interval (rx_limit_for).
    uint32_t rx_packets_per_s = 0;
    uint32_t rx_burst = 0;
    // SRP
    SrpRole role = SrpRole::none;
    uint32_t srp_period_ms = 2000;
    srp_request request{};
    srp_response response{};
};

struct DebugFlags {
    bool sdp = false;      // the library's informational messages
    bool srp = false;      // the host's log of every SRP message
    bool packets = false;  // the library's packet trace
};

struct Config {
    std::string path;  // the file, for messages
    std::string name = "varize";
    std::string control_socket;  // empty: the default place for name
    std::string card;            // empty: the tool's default card
    uint32_t module_no = 1;
    uint32_t interval_ms = SDP_DEFAULT_TX_INTERVAL;
    uint32_t multiplier = SDP_DEFAULT_DEAD_MULTIPLIER;
    // The hello intervals taken from a peer (0, 0: any the library takes).
    uint32_t peer_interval_min = 0, peer_interval_max = 0;
    sdp_cfg local{};
    DebugFlags debug;
    uint32_t ring_entries = 256;
    std::vector<InterfaceConfig> interfaces;
    std::optional<sockaddr_storage> metrics;  // where GET /metrics is served
    std::string user, group;                  // taken once the sockets are open; empty: stay
};

// The receive limit of an interface: its own, or 16 packets per hello
// interval plus 8 per second (SRP), with a burst of two seconds' worth.
struct RxLimit {
    uint32_t packets_per_s;
    uint32_t burst;
};
RxLimit rx_limit_for(const InterfaceConfig &ic, uint32_t interval_ms);

// Finds a network device's index; 0 when there is none.
using DeviceLookup = std::function<uint32_t(const std::string &device)>;
uint32_t system_device_index(const std::string &device);

struct ParseResult {
    std::optional<Config> config;  // set when the file can be used
    std::string error;             // why it cannot
    // Interfaces left out, one line each: the host runs the others.
    std::vector<std::string> skipped;
};

// path stands for the text in messages; relative card paths are taken
// from the file's folder.
ParseResult parse_config(const std::string &text, const std::string &path,
                         const DeviceLookup &lookup = system_device_index);
ParseResult load_config(const std::string &path, const DeviceLookup &lookup = system_device_index);

// Whether two interfaces would run the same link: every key alike.
bool same_interface(const InterfaceConfig &a, const InterfaceConfig &b);

// The first top-level key whose change a running host cannot take
// (the name, the control socket, the card, the local record...), or null.
const char *fixed_key_changed(const Config &running, const Config &next);

// "aa:bb:cc:dd:ee:ff"; false when malformed.
bool parse_mac(const std::string &text, std::array<uint8_t, 6> &mac);
std::string format_mac(const uint8_t *mac);
std::string format_address(const sockaddr_storage &addr);

}  // namespace varize::live

#endif
