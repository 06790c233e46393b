// Recognising an AT command line and cutting out its command name.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "../diagnostics/report.h"
#include "../null_text.h"
#include "blocks.h"
#include "heap_string.h"
#include "scans.h"
#include "vostrel.h"

namespace {

using namespace vostrel;

// The size of a cache line, where a function starts that is to stand in
// the same place in every build.
constexpr size_t kCacheLine = 64;

// ASCII-only and independent of the locale: only A, a, T and t match.
bool is_pair_at(const char *p) { return (p[0] | kCaseBit) == 'a' && (p[1] | kCaseBit) == 't'; }

// Per byte of the block at p, whether it is an 'a' in either case.
Block is_a(const char *p) { return equal(either(load_block(p), splat(kCaseBit)), splat('a')); }

// Per byte of the block at p, whether "AT" in either case starts there.
// Reads p[0] to p[16].
Block at_pairs(const char *p) {
    return both(is_a(p), equal(either(load_block(p + 1), splat(kCaseBit)), splat('t')));
}

#if VOSTREL_WIDE_STRIDES
// is_a, for wide strides.
struct IsA {
    VOSTREL_AVX2 static __m256i avx2(__m256i low, __m256i high) {
        const __m256i fold = _mm256_set1_epi8(kCaseBit);
        const __m256i a = _mm256_set1_epi8('a');
        return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(low, fold), a),
                               _mm256_cmpeq_epi8(_mm256_or_si256(high, fold), a));
    }
    VOSTREL_AVX512 static __mmask64 avx512(__m512i bytes) {
        return _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(kCaseBit)), _mm512_set1_epi8('a'));
    }
};
using SkipStridesWithoutA = WideSkipper<IsA>;
#else
using SkipStridesWithoutA = NoSkipper;
#endif

// Whether "AT" stands anywhere behind the first byte, in either case.
bool contains_at_beyond_start(const char *text) {
    const char *found = find_in_text(
        text, text, SIZE_MAX, SkipStridesWithoutA(), [](const char *p) { return is_a(p); },
        [](const char *p) { return at_pairs(p); });
    return *found != '\0';
}

// Per byte of the block at p, whether it may end a command name: '=', '?',
// CR and LF, and the other bytes up to CR (0x0D). Two tests: a byte of at
// most 0x0D is 0 less 0x0D, and '=' (0x3D) and '?' (0x3F) are 0x3F with
// bit 1 set.
Block may_end_name(const char *p) {
    Block bytes = load_block(p);
    return equal(lower(less_saturated(bytes, splat('\r')), differ(either(bytes, splat(0x02)), splat('?'))),
                 Block{});
}

Block ends_name(const char *p) {
    Block bytes = load_block(p);
    return either(equal(bytes, splat('=')), equal(bytes, splat('?')), equal(bytes, splat('\r')),
                  equal(bytes, splat('\n')));
}

// A condition that the compiler is to take as seldom true.
bool rarely(bool condition) { return __builtin_expect(static_cast<long>(condition), 0) != 0; }

// Whether a byte ends a command name: '=', '?', CR, LF or the terminator,
// each below 64 and so a bit of a word. A name's letters lie above, so the
// bit is seldom looked at: the loop over a name then goes on without a
// jump out of its way.
bool ends_name_at(char byte) {
    constexpr uint64_t kNameEnds =
        uint64_t{1} << '=' | uint64_t{1} << '?' | uint64_t{1} << '\r' | uint64_t{1} << '\n' | 1;
    const auto value = static_cast<unsigned char>(byte);
    return rarely(value < CHAR_BIT * sizeof kNameEnds) && ((kNameEnds >> value) & 1) != 0;
}

#if VOSTREL_WIDE_STRIDES
// may_end_name, for wide strides.
struct MayEndName {
    VOSTREL_AVX2 static __m256i zero_where_it_may(__m256i bytes) {
        return _mm256_min_epu8(_mm256_subs_epu8(bytes, _mm256_set1_epi8('\r')),
                               _mm256_xor_si256(_mm256_or_si256(bytes, _mm256_set1_epi8(0x02)), _mm256_set1_epi8('?')));
    }
    VOSTREL_AVX2 static __m256i avx2(__m256i low, __m256i high) {
        return _mm256_cmpeq_epi8(_mm256_min_epu8(zero_where_it_may(low), zero_where_it_may(high)),
                                 _mm256_setzero_si256());
    }
    VOSTREL_AVX512 static __mmask64 avx512(__m512i bytes) {
        return _mm512_cmple_epu8_mask(bytes, _mm512_set1_epi8('\r')) |
               _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(0x02)), _mm512_set1_epi8('?'));
    }
};
using SkipStridesWithoutNameEnd = WideSkipper<MayEndName>;
#else
using SkipStridesWithoutNameEnd = NoSkipper;
#endif

// The end of the command name that begins with the '+' at plus in the
// line: in front of the first '=' behind it, else of the first '?', and in
// front of a CR or LF before either. Only a '?' makes the rest of the line
// count: whether an '=' follows it.
const char *name_end(const char *line, const char *plus) {
    // Command names are a few letters as a rule: their first bytes are
    // looked at one by one, which spares a short name the set-up of a scan.
    constexpr size_t kShortName = 16;
    size_t looked_at = 0;
    while (looked_at < kShortName && !ends_name_at(plus[looked_at])) looked_at++;
    const char *stop = plus + looked_at;
    if (looked_at == kShortName) {
        stop = find_in_text(
            line, stop, SIZE_MAX, SkipStridesWithoutNameEnd(), [](const char *p) { return may_end_name(p); },
            [](const char *p) { return ends_name(p); });
    }
    if (*stop != '?') return stop;
    const char *equals = strchr(stop, '=');
    if (equals == nullptr) return stop;
    return stop + length_before_line_end(stop, bytes_between(stop, equals));
}

// The reports of a text that is no command line, or of a null one.
__attribute__((noinline, cold)) void report_rejected(const char *text) {
    if (text == nullptr) {
        VOSTREL_ERROR_REPORT("received null data");
        return;
    }
    UartLines uart;
    VOSTREL_ERROR_REPORT_ON(uart, "received invalid data");
    // The byte index is reported as a signed 32-bit number.
    size_t length = strnlen(text, INT32_MAX);
    for (size_t i = 0; i < length; i++) {
        VOSTREL_ERROR_REPORT_ON(uart, "receivedCmd[%d] = %02X", static_cast<int>(i),
                                static_cast<unsigned>(static_cast<unsigned char>(text[i])));
    }
}

// A text that does not begin with "AT": whether it holds one further on,
// with the reports if not. A function of its own, so that the usual line,
// decided at its first two bytes, saves no register and the rest of the
// check is one call. It starts a cache line, so that its scan's loops
// stand where they stand whatever code the library has in front of it.
__attribute__((noinline, aligned(kCacheLine))) int32_t check_beyond_start(const char *text) {
    if (text != nullptr && text[0] != '\0' && contains_at_beyond_start(text)) return 1;
    report_rejected(text);
    return 0;
}

}  // namespace

extern "C" {

// It starts a cache line: where these few instructions fell changed their
// cost by a sixth from one build of the library to the next.
__attribute__((aligned(kCacheLine))) int32_t CheckCommandValidate(const char *text) {
    // Lines begin with "AT" as a rule.
    if (text != nullptr && text[0] != '\0' && is_pair_at(text)) return 1;
    return check_beyond_start(text);
}

char *GetCommand(const char *line) {
    line = vostrel::or_empty(line);
    const char *plus = strchr(line, '+');
    // Without '+' the name is the whole line, up to a CR or LF.
    if (plus == nullptr) return vostrel::heap_string(line, bytes_between(line, vostrel::line_end(line, line)));
    return vostrel::heap_string(plus, bytes_between(plus, name_end(line, plus)));
}

}  // extern "C"
