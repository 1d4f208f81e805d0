// The simulator's own statement of the two SRP packets an end sends: the
// request the sender must put on the wire for the request the host
// started, and the response for the host's answer, each TLV written here
// byte by byte, sharing nothing with the library's builders.
#ifndef VARIZE_TOOLS_SIM_MODEL_SRP_H
#define VARIZE_TOOLS_SIM_MODEL_SRP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varize::sim {

// What a host starts a request with (its data short, as the simulator's).
struct SrpRequestFields {
    uint32_t u32_1;
    uint64_t u64_2;
    uint8_t bytes36_3[36];
    uint8_t bytes6_4[6];
    uint32_t data_len;
    uint8_t data[64];
};

// What a host answers with.
struct SrpResponseFields {
    uint32_t u32[11];  // u32_6 .. u32_16 at number - 6 (13: u8_13; 14: unused)
    uint8_t bytes256_14[256];
};

// The packets as the rules lay them out; the header's interval field is
// not written by SRP, so the bytes 4 to 7 are left out of a comparison.
std::vector<uint8_t> srp_request_bytes(const SrpRequestFields &r);
std::vector<uint8_t> srp_response_bytes(const SrpResponseFields &r);

// Where sent bytes first differ from the rule's (the interval bytes
// aside), or an empty text.
std::string first_difference(const std::vector<uint8_t> &sent, const std::vector<uint8_t> &want);

}  // namespace varize::sim

#endif
