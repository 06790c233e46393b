// Sixteen bytes at a time, four blocks to a stride of 64 bytes with one
// test per stride, for the scans that no C library function does: SSE2 on
// x86, NEON on Arm, the compiler's portable vectors elsewhere.
//
// A scan here runs over a stretch of text whose length is known (see
// scans.h for how texts of unknown length are taken in windows) and loads
// only bytes of the text and of the one byte behind the stretch, which is
// the text's or its terminator: no guard page, sanitizer or memory tag
// (MTE) ever sees a byte read that the text does not own. A text shorter
// than a block is first copied into a block of its own.
//
// Lengths left are sizes, never pointer differences compared as numbers: a
// stretch of 2 GiB or more has no signed 32-bit difference.
//
// On x86-64 with glibc, long stretches of strides are tested 64 bytes an
// operation with AVX-512, or 32 with AVX2, where the processor has them (as
// the C library found when it started: GLIBC_TUNABLES=glibc.cpu.hwcaps=
// -AVX512BW turns the first off, -AVX2 the second), still inside the text.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "../short_copy.h"
#include "wide.h"
#if VOSTREL_WIDE_STRIDES
#include <immintrin.h>
#define VOSTREL_AVX2 __attribute__((target("avx2")))
#define VOSTREL_AVX512 __attribute__((target("avx2,avx512f,avx512bw,popcnt")))
#endif

namespace vostrel {

constexpr size_t kBlockSize = 16;
constexpr size_t kStrideSize = 4 * kBlockSize;

// The number of bytes from from up to to, at full width.
inline size_t bytes_between(const char *from, const char *to) {
    return reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from);
}

// The bit that tells an ASCII letter's two cases apart: 'A' | 0x20 is 'a'.
// Other bytes change too, but never into letters that were not there:
// 0xC1 | 0x20 is 0xE1, not 'a'.
constexpr unsigned char kCaseBit = 0x20;

// A block, and lane masks: per byte all ones or all zeros.
#if defined(__SSE2__)

using Block = __m128i;
// Bits per byte in lane_bits(): movemask gives one.
constexpr unsigned kBitsPerByte = 1;
inline Block load_block(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline Block splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
inline Block equal(Block a, Block b) { return _mm_cmpeq_epi8(a, b); }
inline Block either(Block a, Block b) { return _mm_or_si128(a, b); }
inline Block both(Block a, Block b) { return _mm_and_si128(a, b); }
inline Block but_not(Block a, Block b) { return _mm_andnot_si128(b, a); }
inline Block differ(Block a, Block b) { return _mm_xor_si128(a, b); }
inline Block lower(Block a, Block b) { return _mm_min_epu8(a, b); }
inline Block less_saturated(Block a, Block b) { return _mm_subs_epu8(a, b); }
inline Block minus(Block a, Block b) { return _mm_sub_epi8(a, b); }
inline uint64_t lane_bits(Block lanes) { return static_cast<uint32_t>(_mm_movemask_epi8(lanes)); }
inline bool any_lane(Block lanes) { return _mm_movemask_epi8(lanes) != 0; }
inline size_t sum_of_bytes(Block bytes) {
    Block sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

#elif defined(__ARM_NEON)

using Block = uint8x16_t;
// Bits per byte in lane_bits(): the narrowing shift keeps four.
constexpr unsigned kBitsPerByte = 4;
inline Block load_block(const char *p) { return vld1q_u8(reinterpret_cast<const uint8_t *>(p)); }
inline Block splat(unsigned char byte) { return vdupq_n_u8(byte); }
inline Block equal(Block a, Block b) { return vceqq_u8(a, b); }
inline Block either(Block a, Block b) { return vorrq_u8(a, b); }
inline Block both(Block a, Block b) { return vandq_u8(a, b); }
inline Block but_not(Block a, Block b) { return vbicq_u8(a, b); }
inline Block differ(Block a, Block b) { return veorq_u8(a, b); }
inline Block lower(Block a, Block b) { return vminq_u8(a, b); }
inline Block less_saturated(Block a, Block b) { return vqsubq_u8(a, b); }
inline Block minus(Block a, Block b) { return vsubq_u8(a, b); }
inline uint64_t lane_bits(Block lanes) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4)), 0);
}
inline bool any_lane(Block lanes) { return lane_bits(lanes) != 0; }
inline size_t sum_of_bytes(Block bytes) {
    uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(bytes)));
    return static_cast<size_t>(vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1));
}

#else

using Block = unsigned char __attribute__((vector_size(16)));
constexpr unsigned kBitsPerByte = 1;
inline Block load_block(const char *p) {
    Block block;
    memcpy(&block, p, sizeof block);
    return block;
}
inline Block splat(unsigned char byte) { return Block{} + byte; }
inline Block equal(Block a, Block b) { return reinterpret_cast<Block>(a == b); }
inline Block either(Block a, Block b) { return a | b; }
inline Block both(Block a, Block b) { return a & b; }
inline Block but_not(Block a, Block b) { return a & ~b; }
inline Block differ(Block a, Block b) { return a ^ b; }
inline Block lower(Block a, Block b) { return a < b ? a : b; }
inline Block less_saturated(Block a, Block b) { return a > b ? a - b : Block{}; }
inline Block minus(Block a, Block b) { return a - b; }
inline uint64_t lane_bits(Block lanes) {
    uint64_t bits = 0;
    for (size_t i = 0; i < kBlockSize; i++) bits |= static_cast<uint64_t>(lanes[i] & 1) << i;
    return bits;
}
inline bool any_lane(Block lanes) { return lane_bits(lanes) != 0; }
inline size_t sum_of_bytes(Block bytes) {
    size_t sum = 0;
    for (size_t i = 0; i < kBlockSize; i++) sum += bytes[i];
    return sum;
}

#endif

// The eight bytes at p in a block, zero bytes behind them.
inline Block load_word(const char *p) {
#if defined(__SSE2__)
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
#elif defined(__ARM_NEON)
    return vcombine_u8(vld1_u8(reinterpret_cast<const uint8_t *>(p)), vdup_n_u8(0));
#else
    char bytes[kBlockSize] = {};
    memcpy(bytes, p, sizeof(uint64_t));
    return load_block(bytes);
#endif
}

// The bytes of a text shorter than a block, zero bytes behind them, from
// loads within the text: two that overlap, the second shifted down to
// stand behind the first (one to three bytes are taken one by one). The
// block is put together in registers: a load of a block from smaller
// stores would wait for them.
inline Block load_short_block(const char *text, size_t length) {
    constexpr unsigned kByte = 8;
    auto load = [](const char *p, auto word) {
        __builtin_memcpy(&word, p, sizeof word);
        return word;
    };
    // Each of one to three bytes is loaded at its own place, not at one
    // that the length gives, so that no load waits for the length.
    auto one_to_three = [&] {
        return static_cast<uint32_t>(load(text, uint8_t{}) | (length > 1 ? load(text + 1, uint8_t{}) << kByte : 0) |
                                     (length > 2 ? load(text + 2, uint8_t{}) << (2 * kByte) : 0));
    };
#if defined(__SSE2__)
    // A 64-bit lane shifted by 64 bits or more is zero.
    auto shifted_down = [](__m128i word, size_t bytes) {
        return _mm_srl_epi64(word, _mm_cvtsi32_si128(static_cast<int>(kByte * bytes)));
    };
    if (length >= sizeof(uint64_t)) {
        const size_t behind = length - sizeof(uint64_t);
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text)),
            shifted_down(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + behind)), sizeof(uint64_t) - behind));
    }
    if (length >= sizeof(uint32_t)) {
        const size_t behind = length - sizeof(uint32_t);
        const __m128i last = shifted_down(_mm_cvtsi32_si128(load(text + behind, int32_t{})), sizeof(uint32_t) - behind);
        return _mm_or_si128(_mm_cvtsi32_si128(load(text, int32_t{})), _mm_slli_epi64(last, kByte * sizeof(uint32_t)));
    }
    return _mm_cvtsi32_si128(length > 0 ? static_cast<int>(one_to_three()) : 0);
#else
    uint64_t low = 0;
    uint64_t high = 0;
    if (length >= sizeof(uint64_t)) {
        const size_t behind = length - sizeof(uint64_t);
        low = load(text, uint64_t{});
        high = behind == 0 ? 0 : load(text + behind, uint64_t{}) >> (kByte * (sizeof(uint64_t) - behind));
    } else if (length >= sizeof(uint32_t)) {
        const size_t behind = length - sizeof(uint32_t);
        low = load(text, uint32_t{}) | uint64_t{load(text + behind, uint32_t{})} >> (kByte * (sizeof(uint32_t) - behind))
                                           << (kByte * sizeof(uint32_t));
    } else if (length > 0) {
        low = one_to_three();
    }
#if defined(__ARM_NEON)
    return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(low), vcreate_u64(high)));
#else
    const uint64_t words[2] = {low, high};
    Block block;
    memcpy(&block, words, sizeof block);
    return block;
#endif
#endif
}

inline Block either(Block a, Block b, Block c, Block d) { return either(either(a, b), either(c, d)); }

// The offset of the first byte whose lane bits are set; bits is not 0.
inline size_t first_byte(uint64_t bits) { return static_cast<size_t>(__builtin_ctzll(bits)) / kBitsPerByte; }

// Lane bits of the bytes of a block from the offset on.
inline uint64_t from_byte(size_t offset) { return offset < kBlockSize ? ~uint64_t{0} << (offset * kBitsPerByte) : 0; }

// The number of bits set. Without a popcount instruction (x86-64's
// baseline lacks one) the compiler would call the runtime's for it.
inline size_t bits_set(uint64_t bits) {
#if defined(__x86_64__) && !defined(__POPCNT__)
    // Sums of 2, 4 and 8 bits side by side, then of the bytes.
    constexpr uint64_t kAll = ~uint64_t{0};
    constexpr uint64_t kPairs = kAll / 3;      // 0x5555...
    constexpr uint64_t kNibbles = kAll / 5;    // 0x3333...
    constexpr uint64_t kBytes = kAll / 17;     // 0x0F0F...
    constexpr uint64_t kByteOnes = kAll / 255;  // 0x0101...
    constexpr unsigned kTopByte = 56;
    bits -= (bits >> 1) & kPairs;
    bits = (bits & kNibbles) + ((bits >> 2) & kNibbles);
    bits = (bits + (bits >> 4)) & kBytes;
    return static_cast<size_t>((bits * kByteOnes) >> kTopByte);
#else
    return static_cast<size_t>(__builtin_popcountll(bits));
#endif
}

inline size_t bytes_marked(uint64_t bits) { return bits_set(bits) / kBitsPerByte; }

// The offset of byte n (from 0) among those whose lane bits are set.
inline size_t nth_marked_byte(uint64_t bits, size_t n) {
    constexpr uint64_t kOneByte = (uint64_t{1} << kBitsPerByte) - 1;
    for (; n > 0; n--) bits &= ~(kOneByte << (first_byte(bits) * kBitsPerByte));
    return first_byte(bits);
}

// How many lanes of the four masks are set.
inline size_t lanes_set(Block a, Block b, Block c, Block d) {
    // A set lane is 0xFF, -1: negated, the sum counts them, four at most.
    return sum_of_bytes(minus(minus(minus(minus(Block{}, a), b), c), d));
}

// A text shorter than a block, copied with its terminator into a block of
// zero bytes and a byte more, so that a scan of the block and the byte
// behind it reads only bytes of its own.
class ShortText {
  public:
    // length is at most a block.
    ShortText(const char *text, size_t length) { copy_bytes(bytes_, text, length); }
    const char *data() const { return bytes_; }

  private:
    char bytes_[kBlockSize + 1] = {};
};

// The lane bits of [from, end) when less than a block is left of a stretch
// of the text that starts at text: lanes(p) masks the 16 bytes at p and
// reads ahead from p - behind (behind is 0 or 1) to p[16]. The block is the
// one that ends at end or, for a text too short for it and the bytes
// behind, a copy (end is then the terminator); *block is where the bits
// stand, and bits past the text may be set.
template <typename Lanes>
uint64_t last_block_bits(const char *text, const char *from, const char *end, size_t behind, Lanes lanes,
                         const char **block) {
    const bool short_text = bytes_between(text, end) < kBlockSize + behind;
    const ShortText copy(text, short_text ? bytes_between(text, end) : 0);
    *block = short_text ? text + behind : end - kBlockSize;
    const char *scanned = short_text ? copy.data() + behind : *block;
    return lane_bits(lanes(scanned)) & from_byte(static_cast<size_t>(from - *block));
}

#if VOSTREL_WIDE_STRIDES
enum class Wide { kNone = 0, kAvx2 = 1, kAvx512 = 2 };

// The wide vectors for a stretch: none for a short one. Asking the C
// library costs a call: once per scan, at its first long stretch.
class WideStrides {
  public:
    Wide for_stretch(const char *p, const char *end) {
        if (bytes_between(p, end) < kStretch) return Wide::kNone;
        if (wide_ < 0) wide_ = vostrel_wide_vectors();
        return static_cast<Wide>(wide_);
    }

  private:
    static constexpr size_t kStretch = 4 * kStrideSize;
    int wide_ = -1;  // not asked yet
};

// The first stride from p on, of those wholly in front of end, in which
// Marks::avx2(low, high) marks a byte of its two halves of 32 bytes; two
// strides a test while they are far from end.
template <typename Marks>
VOSTREL_AVX2 __m256i stride_marks_avx2(const char *at) {
    return Marks::avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + kStrideSize / 2)));
}

template <typename Marks>
VOSTREL_AVX2 const char *skip_unmarked_strides_avx2(const char *p, const char *end) {
    for (; bytes_between(p, end) >= 2 * kStrideSize; p += 2 * kStrideSize) {
        __m256i marked = _mm256_or_si256(stride_marks_avx2<Marks>(p), stride_marks_avx2<Marks>(p + kStrideSize));
        if (_mm256_testz_si256(marked, marked) == 0) break;
    }
    for (; bytes_between(p, end) >= kStrideSize; p += kStrideSize) {
        __m256i marked = stride_marks_avx2<Marks>(p);
        if (_mm256_testz_si256(marked, marked) == 0) break;
    }
    return p;
}

// The same with AVX-512: Marks::avx512(stride) gives a bit per byte.
template <typename Marks>
VOSTREL_AVX512 const char *skip_unmarked_strides_avx512(const char *p, const char *end) {
    for (; bytes_between(p, end) >= 2 * kStrideSize; p += 2 * kStrideSize) {
        if ((Marks::avx512(_mm512_loadu_si512(p)) | Marks::avx512(_mm512_loadu_si512(p + kStrideSize))) != 0) break;
    }
    for (; bytes_between(p, end) >= kStrideSize; p += kStrideSize) {
        if (Marks::avx512(_mm512_loadu_si512(p)) != 0) break;
    }
    return p;
}

// Passes the strides of a long stretch in which Marks marks nothing:
// Marks::avx2(low, high) and Marks::avx512(stride).
template <typename Marks>
class WideSkipper {
  public:
    const char *operator()(const char *p, const char *end) {
        switch (wide_.for_stretch(p, end)) {
            case Wide::kAvx512: return skip_unmarked_strides_avx512<Marks>(p, end);
            case Wide::kAvx2: return skip_unmarked_strides_avx2<Marks>(p, end);
            case Wide::kNone: break;
        }
        return p;
    }

  private:
    WideStrides wide_;
};
#else
// Without wide vectors, none is used for any stretch.
class WideStrides {};
#endif

// Passes no stride itself: find_marked() tests them all.
struct NoSkipper {
    const char *operator()(const char *p, const char * /*end*/) const { return p; }
};

// The first byte of [from, end) that exact() marks, where a text starts at
// text <= from and end is its terminator or a byte of it. exact(p) gives a
// lane mask for the 16 bytes at p and may read p[16] too. Whole strides
// are passed with one test of filter(), a cheaper mask of every byte that
// exact() could mark and maybe more; exact() runs only in the stride that
// hits.
// skip(p, end) may pass strides faster: it returns the first stride from
// p on that filter() might hit. Returns end when no byte is marked.
template <typename Skip, typename Filter, typename Exact>
const char *find_marked(const char *text, const char *from, const char *end, Skip &skip, Filter filter,
                        Exact exact) {
    const char *p = skip(from, end);
    for (; bytes_between(p, end) >= kStrideSize; p += kStrideSize) {
        if (!any_lane(either(filter(p), filter(p + kBlockSize), filter(p + 2 * kBlockSize), filter(p + 3 * kBlockSize)))) {
            continue;
        }
        if constexpr (kBitsPerByte == 1) {
            // A bit a byte: the stride's four masks make one word, one test.
            uint64_t bits = lane_bits(exact(p)) | lane_bits(exact(p + kBlockSize)) << kBlockSize |
                            lane_bits(exact(p + 2 * kBlockSize)) << 2 * kBlockSize |
                            lane_bits(exact(p + 3 * kBlockSize)) << 3 * kBlockSize;
            if (bits != 0) return p + first_byte(bits);
        } else {
            for (const char *block = p; block < p + kStrideSize; block += kBlockSize) {
                uint64_t bits = lane_bits(exact(block));
                if (bits != 0) return block + first_byte(bits);
            }
        }
    }
    for (; bytes_between(p, end) >= kBlockSize; p += kBlockSize) {
        uint64_t bits = lane_bits(exact(p));
        if (bits != 0) return p + first_byte(bits);
    }
    if (p == end) return end;
    const char *block;
    uint64_t bits = last_block_bits(text, p, end, 0, exact, &block);
    const char *found = bits != 0 ? block + first_byte(bits) : end;
    return found < end ? found : end;
}

}  // namespace vostrel
