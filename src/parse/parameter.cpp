// Taking the parameters of a command line apart: parameter text, fields,
// raw tail and decimal values.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../caller_errno.h"
#include "../diagnostics/report.h"
#include "../null_text.h"
#include "../short_copy.h"
#include "blocks.h"
#include "heap_string.h"
#include "scans.h"
#include "vostrel.h"

namespace {

using namespace vostrel;

// The longest text that GetParam takes apart, and the longest raw tail
// copied: each with its terminator fills the caller buffer that the header
// names.
constexpr size_t kLongestText = VOSTREL_FIELD_BUFFER_SIZE - 1;
constexpr size_t kMaxRawTailLength = VOSTREL_RAW_TAIL_BUFFER_SIZE - 1;
// Parameter texts are a few short fields as a rule: texts up to this long
// are taken apart in blocks of their own bytes, without a scan's windows.
constexpr size_t kShortText = 4 * kBlockSize;

// Lengths are reported as signed 32-bit numbers.
int report_length(size_t length) {
    length = vostrel::unbounded(length);
    return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

// Per byte of the block at p, whether a field starts there: a byte other
// than ',' behind a ','. Reads p[-1] to p[15].
Block field_starts(const char *p) {
    const Block comma = splat(',');
    return but_not(equal(load_block(p - 1), comma), equal(load_block(p), comma));
}

#if VOSTREL_WIDE_STRIDES
// Counts off field starts from p on (p[-1] is read) in groups of bytes
// while the wanted one, start *n, lies beyond; returns where it stopped.
VOSTREL_AVX2 const char *count_off_starts_avx2(const char *p, const char *end, size_t *n) {
    constexpr size_t kGroupSize = 4 * kStrideSize;  // at most 8 starts per byte counter
    const __m256i comma = _mm256_set1_epi8(',');
    for (; bytes_between(p, end) >= kGroupSize; p += kGroupSize) {
        __m256i counts = _mm256_setzero_si256();
        for (size_t offset = 0; offset < kGroupSize; offset += kStrideSize / 2) {
            const char *at = p + offset;
            __m256i starts = _mm256_andnot_si256(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)), comma),
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at - 1)), comma));
            counts = _mm256_sub_epi8(counts, starts);
        }
        __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
        size_t starts = static_cast<size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                            _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
        if (starts > *n) break;
        *n -= starts;
    }
    return p;
}

// The field starts of the stride at p (p[-1] is read).
VOSTREL_AVX512 size_t stride_starts_avx512(const char *p) {
    const __m512i comma = _mm512_set1_epi8(',');
    __mmask64 behind_comma = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p - 1), comma);
    return static_cast<size_t>(
        __builtin_popcountll(_mm512_mask_cmpneq_epi8_mask(behind_comma, _mm512_loadu_si512(p), comma)));
}

VOSTREL_AVX512 const char *count_off_starts_avx512(const char *p, const char *end, size_t *n) {
    for (; bytes_between(p, end) >= 2 * kStrideSize; p += 2 * kStrideSize) {
        size_t found = stride_starts_avx512(p) + stride_starts_avx512(p + kStrideSize);
        if (found > *n) break;
        *n -= found;
    }
    return p;
}
#endif

// Counts off the field starts of [p, end), a stretch of the text that
// starts at text < p: returns field start *n of it, or end with *n less
// the starts counted.
const char *count_off_starts(const char *text, const char *p, const char *end, size_t *n, WideStrides &wide) {
#if VOSTREL_WIDE_STRIDES
    switch (wide.for_stretch(p, end)) {
        case Wide::kAvx512: p = count_off_starts_avx512(p, end, n); break;
        case Wide::kAvx2: p = count_off_starts_avx2(p, end, n); break;
        case Wide::kNone: break;
    }
#else
    (void)wide;
#endif
    // Whole strides are counted off while the wanted start lies beyond.
    for (; bytes_between(p, end) >= kStrideSize; p += kStrideSize) {
        size_t starts = lanes_set(field_starts(p), field_starts(p + kBlockSize), field_starts(p + 2 * kBlockSize),
                                  field_starts(p + 3 * kBlockSize));
        if (starts > *n) break;
        *n -= starts;
    }
    for (; bytes_between(p, end) >= kBlockSize; p += kBlockSize) {
        uint64_t bits = lane_bits(field_starts(p));
        if (bytes_marked(bits) > *n) return p + nth_marked_byte(bits, *n);
        *n -= bytes_marked(bits);
    }
    if (p == end) return end;
    const char *block;
    uint64_t bits = last_block_bits(
        text, p, end, 1, [](const char *at) { return field_starts(at); }, &block);
    if (bytes_marked(bits) <= *n) {
        *n -= bytes_marked(bits);
        return end;
    }
    // A block copied from a short text may mark its terminator behind a
    // trailing comma, which starts no field.
    const char *start = block + nth_marked_byte(bits, *n);
    return start < end ? start : end;
}

// Per byte of the block at p, whether it is a comma.
Block is_comma(const char *p) { return equal(load_block(p), splat(',')); }

// Lane bits of the bytes of a block in front of offset n.
uint64_t below_byte(size_t n) {
    constexpr size_t kLaneBits = kBlockSize * kBitsPerByte;
    constexpr uint64_t kAllLanes = kLaneBits == 64 ? ~uint64_t{0} : (uint64_t{1} << (kLaneBits % 64)) - 1;
    return n >= kBlockSize ? kAllLanes : (uint64_t{1} << (n * kBitsPerByte)) - 1;
}

// The fields of a text of at most kShortText characters whose length is
// known, found in blocks that hold only the text's bytes: whole blocks in
// place, the last one ending at the text's end (its bits shifted down), and
// a text shorter than a block put together in one. For a text of a few
// fields this spares the set-up of a scan.
class FewFields {
  public:
    FewFields(const char *text, size_t length) : text_(text), length_(length) {}

    // Field n (from 0): whether there is one, and where it lies in the text.
    bool field(size_t n, size_t *offset, size_t *length) const {
        if (length_ < kBlockSize && in_first_word(n, offset, length)) return true;
        // A text shorter than a word ends within it: in_first_word() has
        // looked at all of it.
        if (length_ < sizeof(uint64_t)) return false;
        // Whether the byte in front of the block's first was a comma, as a
        // lane: the text's first byte starts a field unless it is one.
        uint64_t comma_in_front = kOneLane;
        for (size_t at = 0; at < length_; at += kBlockSize) {
            uint64_t commas;
            uint64_t ends;
            lanes(at, &commas, &ends);
            uint64_t starts = ((commas << kBitsPerByte) | comma_in_front) & ~ends & below_byte(kBlockSize);
            // The few starts are passed one by one, which is quicker than
            // counting them (x86-64's baseline has no instruction for it).
            for (; n > 0 && starts != 0; n--) starts = without_first_lane(starts);
            if (starts != 0) {
                const size_t start = first_byte(starts);
                *offset = at + start;
                *length = field_end(at, ends & from_byte(start)) - *offset;
                return true;
            }
            comma_in_front = (commas >> ((kBlockSize - 1) * kBitsPerByte)) & kOneLane;
        }
        return false;
    }

  private:
    static constexpr uint64_t kOneLane = (uint64_t{1} << kBitsPerByte) - 1;

    static uint64_t comma_bits(Block bytes) { return lane_bits(equal(bytes, splat(','))); }

    // Field n of a text, if its first word holds it and the comma behind
    // it or the text's end. A text of a word or more has the word loaded in
    // place, and the field found without waiting for the load of the
    // text's last bytes, whose place depends on the length; a shorter text
    // is put together in a block and ends in it.
    bool in_first_word(size_t n, size_t *offset, size_t *length) const {
        if (length_ < sizeof(uint64_t)) return in_word(load_short_block(text_, length_), length_, true, n, offset, length);
        return in_word(load_word(text_), sizeof(uint64_t), false, n, offset, length);
    }

    // Field n among the first bytes of a block that holds the text's first
    // bytes, if they hold it and the comma behind it or, where the text
    // ends among them, its end.
    static bool in_word(Block word, size_t bytes, bool ends_text, size_t n, size_t *offset, size_t *length) {
        const uint64_t inside = below_byte(bytes);
        const uint64_t commas = comma_bits(word) & inside;
        uint64_t starts = ((commas << kBitsPerByte) | kOneLane) & ~commas & inside;
        for (; n > 0 && starts != 0; n--) starts = without_first_lane(starts);
        const uint64_t ends = commas | (ends_text ? ~inside : 0);
        if (starts == 0) return false;
        *offset = first_byte(starts);
        const uint64_t ends_behind = ends & from_byte(*offset);
        if (ends_behind == 0) return false;
        *length = first_byte(ends_behind) - *offset;
        return true;
    }

    static uint64_t without_first_lane(uint64_t lanes) {
        if constexpr (kBitsPerByte == 1) return lanes & (lanes - 1);
        return lanes & ~(kOneLane << (first_byte(lanes) * kBitsPerByte));
    }

    // The lane bits of the block at offset at: its commas, and the bytes
    // that end a field (commas, and every byte from the text's end on).
    void lanes(size_t at, uint64_t *commas, uint64_t *ends) const {
        const size_t left = length_ - at;
        if (left == 0) {
            *commas = 0;
            *ends = ~uint64_t{0};
            return;
        }
        Block bytes;
        size_t shift = 0;
        if (left >= kBlockSize) {
            bytes = load_block(text_ + at);
        } else if (length_ >= kBlockSize) {
            bytes = load_block(text_ + length_ - kBlockSize);
            shift = (kBlockSize - left) * kBitsPerByte;
        } else {
            bytes = load_short_block(text_, length_);
        }
        *commas = (comma_bits(bytes) >> shift) & below_byte(left);
        *ends = *commas | (below_byte(kBlockSize) & ~below_byte(left));
    }

    // The end of the field that starts in the block at offset at, where
    // ends marks the ends from the field on.
    size_t field_end(size_t at, uint64_t ends) const {
        while (ends == 0) {
            at += kBlockSize;
            uint64_t commas;
            lanes(at, &commas, &ends);
        }
        return at + first_byte(ends);
    }

    const char *text_;
    size_t length_;
};

// How far field n (from 0) stands in at least behind the text's first
// byte: each field before it takes a byte and a comma at least, and the
// first byte starts field 0 unless it is a comma.
size_t nearest_field(const char *text, size_t n) {
    if (text[0] != ',' && n > 0) n--;
    return n < kLongestText ? 2 * n : kLongestText;
}

// How many bytes of a text GetParam measures first: its first byte and the
// first window that the search for field n takes behind it, a stride at
// least, which tells a short text too.
size_t first_measured(const char *text, size_t n) {
    const size_t window = Windows::first_size(nearest_field(text, n));
    return 1 + (window < kLongestText - 1 ? window : kLongestText - 1);
}

// The start of field n (from 0) of the first kLongestText bytes of text,
// or where the search ended: at the terminator, or kLongestText bytes in.
// measured ends the first first_measured() bytes of the text, or is its
// terminator. *known is where the bytes known to be the text's end: the
// end of the window that the search stopped in.
const char *field_start(const char *text, size_t n, const char *measured, const char **known) {
    *known = measured;
    const size_t nearest = nearest_field(text, n);
    if (text[0] != ',') {
        if (n == 0) return text;
        n--;
    }
    WideStrides wide;
    for (Windows window(text + 1, kLongestText - 1, nearest, measured);; window.next()) {
        const char *start = count_off_starts(text, window.begin(), window.end(), &n, wide);
        *known = window.end();
        if (start != window.end() || window.last()) return start;
    }
}

// The comma or terminator that ends the field at field, or the first byte
// behind the first kLongestText bytes of text when the field reaches it.
// The bytes up to known are the text's, and most fields end among them.
const char *field_end(const char *text, const char *field, const char *known) {
    const void *comma = memchr(field, ',', bytes_between(field, known));
    if (comma != nullptr) return static_cast<const char *>(comma);
    if (*known == '\0' || bytes_between(text, known) == kLongestText) return known;
    auto commas = [](const char *p) { return is_comma(p); };
    return find_in_text(text, known, kLongestText - bytes_between(text, known), NoSkipper(), commas, commas);
}

enum class Search { kFound, kNone, kTooLong };

// Field n (from 0) of a text: found, from *field up to *end, or none, or
// refused. The fields are found in place as strtok() would split a copy of
// the first kLongestText characters: runs of commas separate them and
// empty pieces take no number. The text is not written to, no state
// outlives the call, and nothing is read behind the text's end.
Search find_field(const char *text, size_t n, const char **field, const char **end) {
    static_assert(kShortText <= kStrideSize, "the first window, a stride at least, tells a short text");
    const size_t length = strnlen(text, first_measured(text, n));
    if (length <= kShortText) {
        size_t offset;
        size_t field_length;
        if (!FewFields(text, length).field(n, &offset, &field_length)) return Search::kNone;
        *field = text + offset;
        *end = *field + field_length;
        return Search::kFound;
    }
    const char *known;
    *field = field_start(text, n, text + length, &known);
    const bool found = **field != '\0' && bytes_between(text, *field) < kLongestText;
    *end = found ? field_end(text, *field, known) : *field;
    // A field that the limit cuts short, or that may lie behind it (the
    // search stopped at the limit, on a comma too), is refused rather than
    // delivered wrong.
    if (**end != '\0' && (!found || **end != ',')) return Search::kTooLong;
    return found ? Search::kFound : Search::kNone;
}

}  // namespace

extern "C" {

char *GetParameter(const char *line) {
    line = vostrel::or_empty(line);
    const char *equals = strchr(line, '=');
    if (equals == nullptr) return nullptr;
    const char *parameter = equals + 1;
    return vostrel::heap_string(parameter, bytes_between(parameter, vostrel::line_end(line, parameter)));
}

int32_t GetAttr(const char *text) {
    // As atoi reads in the C locale, whatever locale the service has set.
    const char *p = vostrel::or_empty(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    // Past 2^31 the value saturates, and it stops growing there.
    constexpr int64_t kBeyond = int64_t{INT32_MAX} + 1;
    constexpr int kDecimal = 10;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (value <= kBeyond) value = value * kDecimal + (*p - '0');
    }
    if (negative) return value >= kBeyond ? INT32_MIN : static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int32_t GetParam(int32_t idx, const char *text, char *buf) {
    text = vostrel::or_empty(text);
    const char *field;
    const char *end;
    const Search search = find_field(text, idx > 0 ? static_cast<size_t>(idx) : 0, &field, &end);
    if (search == Search::kTooLong) {
        VOSTREL_DEBUG_REPORT("GetParam text too long");
        return 0;
    }
    // Without a buffer no field can be delivered either.
    if (search == Search::kNone || buf == nullptr) {
        VOSTREL_DEBUG_REPORT("GetParam cannot find idx %d", idx);
        return 0;
    }
    const size_t field_length = bytes_between(field, end);
    copy_bytes(buf, field, field_length);
    // Reports what the buffer now reads as, bytes behind the field included.
    const size_t shown = buf[field_length] == '\0' ? field_length : field_length + strlen(buf + field_length);
    VOSTREL_DEBUG_REPORT("GetParam(%d) : %s", report_length(shown), buf);
    return 1;
}

void GetRawParam(const char *text, char *buf) {
    const char *comma = strchr(vostrel::or_empty(text), ',');
    if (comma == nullptr) {
        VOSTREL_DEBUG_REPORT("GetRawParam: no comma");
        if (buf != nullptr) buf[0] = '\0';
        return;
    }
    const char *tail = comma + 1;
    size_t length = strlen(tail);
    VOSTREL_DEBUG_REPORT("GetRawParam: len - %d", report_length(length));
    if (buf == nullptr) return;
    if (length > kMaxRawTailLength) {
        buf[0] = '\0';
        return;
    }
    copy_bytes(buf, tail, length);
}

}  // extern "C"
