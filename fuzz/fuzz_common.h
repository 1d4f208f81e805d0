// Shared by the fuzz targets: the packet buffer a host would hand over, and
// a library state with a few SDP and SRP interfaces.
#ifndef VARIZE_FUZZ_COMMON_H
#define VARIZE_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdp/wire.h"
#include "varize.h"
#include "varize_platform.h"

namespace fuzz {

// The receive functions may read the header and then as many bytes as the
// header's length says (never more than the largest packet).  The packet
// gets a heap block of exactly that size, so ASan sees any read beyond it;
// bytes the input lacks are zero.
struct Packet {
    uint8_t *bytes = nullptr;
    size_t len = 0;
    Packet(const uint8_t *data, size_t size) {
        uint8_t hdr[SDP_HDR_LEN] = {};
        std::memcpy(hdr, data, size < SDP_HDR_LEN ? size : SDP_HDR_LEN);
        size_t declared = wire::header_length(hdr);
        if (declared > SDP_MAX_PKT_LEN) declared = SDP_MAX_PKT_LEN;
        len = size > SDP_HDR_LEN ? size : SDP_HDR_LEN;
        if (declared > len) len = declared;
        bytes = static_cast<uint8_t *>(std::calloc(1, len));
        if (size) std::memcpy(bytes, data, size);
    }
    ~Packet() { std::free(bytes); }
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;
};

// Interfaces of the fuzzed state.  SDP: 1 and 2 enabled, 3 added only.
// SRP: 1 with a request being re-sent, 4 idle.  5 and 0x77 are unknown.
constexpr uint32_t kSdpIfs[] = {1, 2, 3};
constexpr uint32_t kSrpIfs[] = {1, 4};
constexpr uint32_t kIfChoice[] = {1, 2, 3, 4, 5, 0x77};

inline int32_t quiet_send(uint32_t, const uint8_t *, uint32_t) { return 0; }

inline void build_interfaces() {
    for (uint32_t ifindex : kSdpIfs) sdp_if_add(ifindex, nullptr);
    sdp_if_update(1, 1);
    sdp_if_update(2, 1);
    for (uint32_t ifindex : kSrpIfs) srp_if_add(ifindex, 0, 1000);
    static srp_request req;
    req.u32_1 = 7;
    req.u64_2 = 0x0102030405060708ull;
    req.data_len = 16;
    for (unsigned i = 0; i < req.data_len; ++i) req.data[i] = uint8_t(i);
    srp_start_request(1, &req);
}

inline void remove_interfaces() {
    for (uint32_t ifindex : kSdpIfs) sdp_if_delete(ifindex);
    for (uint32_t ifindex : kSrpIfs) srp_if_del(ifindex);
}

// Every record of an instance table, in table order.
template <typename Inst>
std::vector<uint8_t> snapshot(void *table) {
    std::vector<uint8_t> out;
    if (!table) return out;
    for (avl_node *n = avl_get_first(table); n; n = avl_get_next(table, n)) {
        const auto *p = static_cast<const uint8_t *>(n->record);
        out.insert(out.end(), p, p + sizeof(Inst));
    }
    return out;
}

}  // namespace fuzz

#endif
