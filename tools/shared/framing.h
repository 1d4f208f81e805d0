// How the hosts carry the library's packets: in Ethernet II frames of their
// own ethertype, by default to a group address and from an address made of
// the sending interface's ifindex; or in UDP datagrams on their own port.
// The demo's capture, the dissector's captures and the live host frame them
// alike.
#ifndef VARIZE_TOOLS_FRAMING_H
#define VARIZE_TOOLS_FRAMING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varize {

constexpr uint16_t kEthertype = 0x88B5;
constexpr uint16_t kUdpPort = 47100;
constexpr std::array<uint8_t, 6> kGroupAddress = {0x03, 0x76, 0x72, 0x7a, 0x00, 0x01};
constexpr size_t kEthHeader = 14;

// 02:76:72:7a:HH:LL, HH:LL the low 16 bits of the ifindex.
inline std::array<uint8_t, 6> interface_address(uint32_t ifindex) {
    return {0x02, 0x76, 0x72, 0x7a, uint8_t(ifindex >> 8), uint8_t(ifindex)};
}

// Destination, source, ethertype, then the len bytes at pkt.
inline std::vector<uint8_t> ethernet_frame(const std::array<uint8_t, 6> &to,
                                           const std::array<uint8_t, 6> &from, uint16_t ethertype,
                                           const uint8_t *pkt, size_t len) {
    std::vector<uint8_t> f(to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.push_back(uint8_t(ethertype >> 8));
    f.push_back(uint8_t(ethertype));
    f.insert(f.end(), pkt, pkt + len);
    return f;
}

}  // namespace varize

#endif
