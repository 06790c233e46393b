// Scans of texts whose length is not known, that read no further than
// their answer needs: the text is taken in windows that double in size
// (64 bytes, then 128, 256 and so on), each window's length found with the
// C library's strnlen and the window scanned as a stretch of known length
// (blocks.h). A scan that knows its answer lies further in (field n of a
// text is 2n bytes in at least) starts with a window that long. So a scan
// whose answer stands at byte n reads at most about 2n + 64 bytes, never a
// byte behind the terminator, and costs a few calls more than one pass
// over the whole text would.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "blocks.h"

namespace vostrel {

// One window after the other of a text from a byte on, up to its
// terminator or up to a limit on the bytes taken.
class Windows {
  public:
    // The first window is a stride, or, where the answer is known to lie
    // no nearer than nearest bytes in, that many in whole strides; then
    // one as long again, and each further one twice the one before. So the
    // bytes taken stay within about twice those the answer needs.
    Windows(const char *from, size_t limit, size_t nearest = 0) : left_(limit) {
        open(from, first_size(nearest));
        keep_first_size(nearest);
    }
    // The same, where the caller has measured the first window already:
    // it ends at measured, the terminator or the first window's end.
    Windows(const char *from, size_t limit, size_t nearest, const char *measured)
        : left_(limit - bytes_between(from, measured)), begin_(from), end_(measured) {
        keep_first_size(nearest);
    }

    // How many bytes the first window takes, the limit aside.
    static size_t first_size(size_t nearest) {
        return nearest <= kStrideSize ? kStrideSize
               : nearest < kLargest   ? (nearest + kStrideSize - 1) / kStrideSize * kStrideSize
                                      : kLargest;
    }

    const char *begin() const { return begin_; }
    // The terminator, the limit, or the first byte of the next window: a
    // byte of the text or its terminator in every case, so scans may read
    // one byte ahead of a window.
    const char *end() const { return end_; }
    bool last() const { return left_ == 0 || *end_ == '\0'; }
    void next() { open(end_, size_ < kLargest ? 2 * size_ : size_); }

  private:
    // Past a megabyte, a call per window costs nothing worth saving, and
    // no size can wrap on 32 bits.
    static constexpr size_t kLargest = size_t{1} << 20;

    void open(const char *from, size_t size) {
        size_ = size;
        begin_ = from;
        end_ = from + strnlen(from, size < left_ ? size : left_);
        left_ -= bytes_between(begin_, end_);
    }
    // A first window longer than a stride is followed by one as long.
    void keep_first_size(size_t nearest) {
        const size_t first = first_size(nearest);
        size_ = first > kStrideSize ? first / 2 : first;
    }

    size_t left_;
    size_t size_ = 0;
    const char *begin_ = nullptr;
    const char *end_ = nullptr;
};

// The first byte from from on that exact() marks (find_marked() tells how
// skip, filter and exact work), reading at most limit bytes of the text
// that starts at text. Returns the marked byte, or where the search ended:
// at the terminator, or limit bytes behind from.
template <typename Skip, typename Filter, typename Exact>
const char *find_in_text(const char *text, const char *from, size_t limit, Skip skip, Filter filter, Exact exact) {
    for (Windows window(from, limit);; window.next()) {
        const char *found = find_marked(text, window.begin(), window.end(), skip, filter, exact);
        if (found != window.end() || window.last()) return found;
    }
}

// Per byte of the block at p, whether it is CR (0x0D) or anything below it,
// which a line end may be, and whether it is CR or LF.
inline Block may_end_line(const char *p) { return equal(less_saturated(load_block(p), splat('\r')), Block{}); }
inline Block ends_line(const char *p) {
    Block bytes = load_block(p);
    return either(equal(bytes, splat('\r')), equal(bytes, splat('\n')));
}

#if VOSTREL_WIDE_STRIDES
// may_end_line, for wide strides.
struct MayEndLine {
    VOSTREL_AVX2 static __m256i avx2(__m256i low, __m256i high) {
        const __m256i cr = _mm256_set1_epi8('\r');
        return _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_subs_epu8(low, cr), _mm256_subs_epu8(high, cr)),
                                 _mm256_setzero_si256());
    }
    VOSTREL_AVX512 static __mmask64 avx512(__m512i bytes) {
        return _mm512_cmple_epu8_mask(bytes, _mm512_set1_epi8('\r'));
    }
};
using LineEndSkipper = WideSkipper<MayEndLine>;
#else
using LineEndSkipper = NoSkipper;
#endif

// The first CR or LF from from on in the text that starts at text, or its
// terminator. The bytes from text on may be read, which spares a short
// stretch at the end of a longer text its copy.
inline const char *line_end(const char *text, const char *from) {
    return find_in_text(
        text, from, SIZE_MAX, LineEndSkipper(), [](const char *p) { return may_end_line(p); },
        [](const char *p) { return ends_line(p); });
}

// The length of the first length bytes of text in front of a CR or LF.
inline size_t length_before_line_end(const char *text, size_t length) {
    const void *cr = memchr(text, '\r', length);
    if (cr != nullptr) length = bytes_between(text, static_cast<const char *>(cr));
    const void *lf = memchr(text, '\n', length);
    if (lf != nullptr) length = bytes_between(text, static_cast<const char *>(lf));
    return length;
}

}  // namespace vostrel
