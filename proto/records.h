// Whole records (the 944-byte hello record, the 5 KB SRP message) cleared
// and copied by the C library's routines, which it picks at load time for
// the machine.  For a size it can see, the compiler expands memset and
// memcpy in place, on x86-64 as a string instruction that costs several
// times the vector routine for records of this size on some machines; a
// size it cannot see keeps the call, whatever the tuning flags say.
#ifndef VARIZE_PROTO_RECORDS_H
#define VARIZE_PROTO_RECORDS_H

#include <cstddef>
#include <cstring>

namespace proto {

// n, as a value the optimiser cannot follow.
inline size_t unseen(size_t n) {
#if defined(__GNUC__)
    __asm__("" : "+r"(n));
#endif
    return n;
}

template <typename Record>
inline void clear_record(Record *r) {
    std::memset(static_cast<void *>(r), 0, unseen(sizeof *r));
}

template <typename Record>
inline void copy_record(Record *to, const Record *from) {
    std::memcpy(static_cast<void *>(to), static_cast<const void *>(from), unseen(sizeof *to));
}

}  // namespace proto

#endif
