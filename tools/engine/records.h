// Packed items: what an end reports in great numbers (the packets it sent,
// its events) goes into one binary field of its reply ("rec") instead of
// one JSON object each, and a window's packets go to it the same way.  A
// record is a fixed head and len bytes after it (a packet, a text).  Both
// sides are processes of one program on one machine, so the head is
// copied as it lies in memory; what the body holds is the program's own.
#ifndef VARIZE_TOOLS_ENGINE_RECORDS_H
#define VARIZE_TOOLS_ENGINE_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace varize::engine {

constexpr uint8_t kPacketRecord = 0;  // a packet; every other kind is the program's own

struct RecordHead {
    uint8_t kind = kPacketRecord;
    uint8_t flags = 0;
    uint16_t len = 0;
    uint32_t ifindex = 0;
    int32_t link = -1;
    uint32_t spare = 0;
    uint64_t at = 0;
};
static_assert(std::is_trivially_copyable_v<RecordHead> && sizeof(RecordHead) == 24,
              "a record head is copied as it lies in memory");

inline void put_record(std::vector<uint8_t> &out, RecordHead head, const void *data, size_t len) {
    head.len = uint16_t(len > 0xffff ? 0xffff : len);
    size_t at = out.size();
    out.resize(at + sizeof head + head.len);
    std::memcpy(out.data() + at, &head, sizeof head);
    if (head.len) std::memcpy(out.data() + at + sizeof head, data, head.len);
}

// Walks the records of a field; a cut record ends the walk.
class RecordReader {
public:
    RecordReader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool next(RecordHead &head, const uint8_t *&body) {
        if (size_t(end_ - p_) < sizeof head) return false;
        std::memcpy(&head, p_, sizeof head);
        if (size_t(end_ - p_) - sizeof head < head.len) return false;
        body = p_ + sizeof head;
        p_ += sizeof head + head.len;
        return true;
    }

private:
    const uint8_t *p_, *end_;
};

}  // namespace varize::engine

#endif
