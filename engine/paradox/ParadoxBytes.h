#pragma once
// Byte-level coding shared by the Paradox reader and writer: little-endian control words (file
// and block headers, blob descriptors; the coder is io's) and the sortable big-endian encoding of
// field values, in which all-zero bytes mean blank.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/io/Bytes.h"

namespace torvek::paradox {

using io::le16;
using io::le16s;
using io::le32;
using io::putLe16;
using io::putLe32;

inline bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Integers (short, long, autoincrement, date, time): big-endian two's complement with
// the sign bit inverted, so that byte order is numeric order. Callers check for blank.
inline int64_t sortableInt(const uint8_t* p, size_t n) {
    uint64_t u = p[0] ^ 0x80u;
    for (size_t i = 1; i < n; ++i) u = (u << 8) | p[i];
    // Sign-extend from n bytes.
    const unsigned shift = static_cast<unsigned>(64 - 8 * n);
    return static_cast<int64_t>(u << shift) >> shift;
}

// Block numbers and counts in index entries: sortable shorts, as unsigned 16-bit values.
inline uint32_t sortableShort(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8 | p[1]) ^ 0x8000);
}
inline void putSortableShort(uint8_t* p, uint32_t v) {
    const auto x = static_cast<uint16_t>(v ^ 0x8000u);
    p[0] = static_cast<uint8_t>(x >> 8);
    p[1] = static_cast<uint8_t>(x);
}

// Doubles (number, money, timestamp): big-endian IEEE with the sign bit set for values
// >= 0 and every bit inverted for negative ones.
inline double sortableDouble(const uint8_t* p) {
    uint8_t b[8];
    if (p[0] & 0x80) {
        std::memcpy(b, p, 8);
        b[0] &= 0x7F;
    } else {
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(~p[i]);
    }
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | b[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

}  // namespace torvek::paradox
