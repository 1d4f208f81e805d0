// What the tests, the benchmarks and the fuzz targets share: one reset of
// the whole library and one builder of packets in wire form.  No GoogleTest
// here: the benchmarks and fuzz targets link it too (target varize_testkit).
#ifndef VARIZE_TESTKIT_H
#define VARIZE_TESTKIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct sdp_info;

namespace vt {

using Bytes = std::vector<uint8_t>;

// Big-endian writing of the tests' own, apart from the library's wire
// helpers: a fault shared by the library's writer and reader cannot pass
// through bytes made here.
void put_be16(uint8_t *p, uint16_t v);
void put_be32(uint8_t *p, uint32_t v);
void put_be64(uint8_t *p, uint64_t v);

// The library as just loaded, on a fresh reference platform: every SDP
// and SRP instance deleted through the library's own delete operations
// (their timers with them), the debug ring the host set freed, the module
// records and the send buffer zeroed, the platform's faults cleared and its
// tables and timers reset.
void reset_library();

// Decodes one whole TLV (tlv_len bytes, header included) into info as the
// receive walk does after its checks: by its type, never reading past
// tlv + tlv_len; a TLV shorter than its header is ignored.
void decode_tlv(sdp_info *info, const uint8_t *tlv, size_t tlv_len);

// A packet in wire form: the 8-byte header, then TLVs or raw bytes, also
// malformed ones.  finish() writes the length field.
class PacketBuilder {
public:
    explicit PacketBuilder(uint32_t tx_interval = 3000, unsigned type = 1, unsigned version = 1);

    PacketBuilder &tlv(unsigned type, const Bytes &value);
    // A TLV whose length field says len, followed by value (whatever its size).
    PacketBuilder &raw_tlv(unsigned type, unsigned len, const Bytes &value);
    // The same with value_bytes bytes of fill as its value.
    PacketBuilder &raw_tlv(unsigned type, unsigned len, size_t value_bytes, uint8_t fill = 0x41);
    PacketBuilder &u32(unsigned type, uint32_t v);
    PacketBuilder &u64(unsigned type, uint64_t v);
    PacketBuilder &timestamp(uint32_t sec, uint32_t usec);
    // A 64-byte text field holding text and zeros.
    PacketBuilder &text(unsigned type, const char *text);
    PacketBuilder &bytes(const Bytes &raw);

    // The packet with its length field set to its size (at least 8 bytes
    // are always there for the header).
    Bytes finish() const;
    // The same bytes with the length field set to len.
    Bytes finish(unsigned len) const;

private:
    Bytes bytes_;
};

}  // namespace vt

#endif
