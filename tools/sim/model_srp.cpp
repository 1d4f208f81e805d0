/*
 * Builds the expected bytes of an SRP request and response and compares them with what was sent.
 * Each builder starts with header, appends its TLVs in a fixed order and calls finish last,
 * because the length is known only then. Numbers go out high byte first whatever the host's byte
 * order.
 */
#include "sim/model_srp.h"

#include <fmt/format.h>

namespace varize::sim {
namespace {

void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// The length counts the TLV's own four header bytes: 6 value bytes give 10, and an empty value
// gives 4.
void tlv(std::vector<uint8_t> &b, uint32_t type, const uint8_t *v, size_t n) {
    put16(b, type);
    put16(b, uint32_t(4 + n));
    b.insert(b.end(), v, v + n);
}
void tlv32(std::vector<uint8_t> &b, uint32_t type, uint32_t v) {
    put16(b, type);
    put16(b, 8);
    put32(b, v);
}
// The header: word, length (filled in last), the interval left as zero.
std::vector<uint8_t> header(uint32_t word) {
    std::vector<uint8_t> b;
    put16(b, word);
    put16(b, 0);
    put32(b, 0);
    return b;
}
// A response is 8 + 10 * 8 + 260 = 348 bytes, so bytes 2 and 3 become 0x01 and 0x5C.
void finish(std::vector<uint8_t> &b) {
    b[2] = uint8_t(b.size() >> 8);
    b[3] = uint8_t(b.size());
}

}  // namespace

std::vector<uint8_t> srp_request_bytes(const SrpRequestFields &r) {
    std::vector<uint8_t> b = header(0x1002);
    tlv32(b, 1, r.u32_1);
    put16(b, 2);
    put16(b, 12);
    put32(b, uint32_t(r.u64_2 >> 32));
    put32(b, uint32_t(r.u64_2));
    tlv(b, 3, r.bytes36_3, sizeof r.bytes36_3);
    tlv(b, 4, r.bytes6_4, sizeof r.bytes6_4);
    // A data_len above 64 is cut to the array's size, which keeps the copy inside it.
    tlv(b, 5, r.data, r.data_len > sizeof r.data ? sizeof r.data : r.data_len);
    finish(b);
    return b;
}

std::vector<uint8_t> srp_response_bytes(const SrpResponseFields &r) {
    std::vector<uint8_t> b = header(0x1003);
    // Types 6, 7, 8, 15, 9, 10, 11, 12, 13 (low 8 bits), 16, then 14.
    for (uint32_t type : {6u, 7u, 8u, 15u, 9u, 10u, 11u, 12u, 13u, 16u}) {
        // The slot follows the type number, not the sending order: type 15, sent fourth, is read
        // from u32[9].
        uint32_t v = r.u32[type - 6];
        tlv32(b, type, type == 13 ? (v & 0xFF) : v);
    }
    tlv(b, 14, r.bytes256_14, sizeof r.bytes256_14);
    finish(b);
    return b;
}

std::string first_difference(const std::vector<uint8_t> &sent, const std::vector<uint8_t> &want) {
    // Running to the longer size lets a missing or surplus tail be reported, after the bytes both
    // have were found equal.
    size_t n = std::max(sent.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        if (i >= 4 && i < 8) continue;
        if (i >= sent.size())
            return fmt::format("{} bytes where the rules give {}", sent.size(), want.size());
        if (i >= want.size())
            return fmt::format("{} bytes where the rules give {}", sent.size(), want.size());
        if (sent[i] != want[i])
            return fmt::format("byte {} is 0x{:02x} where the rules give 0x{:02x}", i, sent[i],
                               want[i]);
    }
    return "";
}

}  // namespace varize::sim
