// What both floors share: one TLV of each form written from a record's
// field in host order to the wire, whole records cleared and copied with
// the machine's fastest routine, and a text field's string found and kept
// in registers.
#ifndef VARIZE_BENCH_FLOOR_WIRE_H
#define VARIZE_BENCH_FLOOR_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "proto/header.h"
#include "proto/wire.h"

namespace floor_wire {

inline uint32_t load32(const uint8_t *field) {
    uint32_t v;
    std::memcpy(&v, field, 4);
    return v;
}
inline uint64_t load64(const uint8_t *field) {
    uint64_t v;
    std::memcpy(&v, field, 8);
    return v;
}
inline void store32(uint8_t *field, uint32_t v) { std::memcpy(field, &v, 4); }
inline void store64(uint8_t *field, uint64_t v) { std::memcpy(field, &v, 8); }

// Each writes type, whole length and value at p and returns the end.
inline uint8_t *put_u32(uint8_t *p, unsigned type, uint32_t v) {
    wire::put16(p, uint16_t(type));
    wire::put16(p + 2, 8);
    wire::put32(p + 4, v);
    return p + 8;
}
inline uint8_t *put_u64(uint8_t *p, unsigned type, uint64_t v) {
    wire::put16(p, uint16_t(type));
    wire::put16(p + 2, 12);
    wire::put64(p + 4, v);
    return p + 12;
}
inline uint8_t *put_bytes(uint8_t *p, unsigned type, const uint8_t *v, size_t n) {
    wire::put16(p, uint16_t(type));
    wire::put16(p + 2, uint16_t(4 + n));
    std::memcpy(p + 4, v, n);
    return p + 4 + n;
}

// The C library's memset and memcpy, which pick the machine's vector
// routine at load time; the size is hidden from the compiler, which would
// otherwise expand them in place as a string instruction (slower here for
// records of 1 to 5 KB).
inline size_t hidden(size_t n) {
    __asm__("" : "+r"(n));
    return n;
}
inline void clear(void *p, size_t n) { std::memset(p, 0, hidden(n)); }
inline void copy(void *to, const void *from, size_t n) { std::memcpy(to, from, hidden(n)); }

// The 64-byte field at src into dst: its string up to the first NUL among
// the first longest bytes, then zeros.  Four loads, one mask of the NULs,
// four masked stores.
inline void text(uint8_t *dst, const uint8_t *src, unsigned longest) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 48));
    const uint64_t nul = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)))) |
                         uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)))) << 16 |
                         uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(c, zero)))) << 32 |
                         uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(d, zero)))) << 48 |
                         (longest < 64 ? uint64_t(1) << longest : 0);
    const int n = nul ? __builtin_ctzll(nul) : 64;
    const __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    auto *out = reinterpret_cast<__m128i *>(dst);
    _mm_storeu_si128(out, _mm_and_si128(a, _mm_cmpgt_epi8(_mm_set1_epi8(char(n)), at)));
    _mm_storeu_si128(out + 1, _mm_and_si128(b, _mm_cmpgt_epi8(_mm_set1_epi8(char(n - 16)), at)));
    _mm_storeu_si128(out + 2, _mm_and_si128(c, _mm_cmpgt_epi8(_mm_set1_epi8(char(n - 32)), at)));
    _mm_storeu_si128(out + 3, _mm_and_si128(d, _mm_cmpgt_epi8(_mm_set1_epi8(char(n - 48)), at)));
#else
    const size_t n = strnlen(reinterpret_cast<const char *>(src), longest);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, 64 - n);
#endif
}

}  // namespace floor_wire

#endif
