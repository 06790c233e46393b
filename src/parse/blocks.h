// Sixteen bytes at a time, in the compiler's portable vectors (SSE2 on
// x86-64, NEON on arm64), for the scans that no C library function does.
// Callers know the text's length and never load past its terminator.
#pragma once

#include <stdint.h>
#include <string.h>

namespace vostrel {

using Block = unsigned char __attribute__((vector_size(16)));
using Lanes = signed char __attribute__((vector_size(16)));  // 0 or -1 per byte
constexpr size_t kBlockSize = sizeof(Block);

inline Block load_block(const char *p) {
    Block block;
    memcpy(&block, p, kBlockSize);
    return block;
}

// The bit that tells an ASCII letter's two cases apart: 'A' | 0x20 is 'a'.
constexpr unsigned char kCaseBit = 0x20;

// ASCII letters in lower case, other bytes changed but never into letters
// that were not there: 0xC1 | 0x20 is 0xE1, not 'a'.
inline Block fold_case(Block block) { return block | kCaseBit; }

inline bool any_lane(Lanes lanes) {
    uint64_t halves[2];
    memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

inline size_t count_lanes(Lanes lanes) {
    uint64_t halves[2];
    memcpy(halves, &lanes, sizeof halves);
    constexpr uint64_t kOnes = 0x0101010101010101U;
    constexpr int kTopByte = 56;
    // Each byte becomes 0 or 1; the multiplication adds them up in the top byte.
    return static_cast<size_t>((((halves[0] & kOnes) * kOnes) >> kTopByte) +
                               (((halves[1] & kOnes) * kOnes) >> kTopByte));
}

}  // namespace vostrel
