// Taking the parameters of a command line apart: parameter text, fields,
// raw tail and decimal values.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../caller_errno.h"
#include "../diagnostics/report.h"
#include "../null_text.h"
#include "blocks.h"
#include "heap_string.h"
#include "vostrel.h"

namespace {

constexpr size_t kLongestText = 8191;    // what GetParam takes apart
constexpr size_t kMaxRawTailLength = 3583;

// Lengths are reported as signed 32-bit numbers.
int report_length(size_t length) {
    length = vostrel::unbounded(length);
    return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

// The start of field number n (from 0) of the length bytes at text, or
// text + length when it has fewer fields. A field starts at a byte other
// than ',' that stands first or behind a ','.
const char *field_start(const char *text, size_t length, size_t n) {
    using namespace vostrel;
    if (length == 0) return text;
    if (text[0] != ',') {
        if (n == 0) return text;
        n--;
    }
    const char *end = text + length;
    const char *p = text + 1;
    // Whole blocks of starts are counted off while the wanted one lies beyond.
    for (; end - p >= static_cast<ptrdiff_t>(kBlockSize); p += kBlockSize) {
        size_t starts = count_lanes((load_block(p) != ',') & (load_block(p - 1) == ','));
        if (starts > n) break;
        n -= starts;
    }
    for (; p < end; p++) {
        if (p[0] != ',' && p[-1] == ',') {
            if (n == 0) return p;
            n--;
        }
    }
    return end;
}

}  // namespace

extern "C" {

char *GetParameter(const char *line) {
    const char *equals = strchr(vostrel::or_empty(line), '=');
    if (equals == nullptr) return nullptr;
    const char *parameter = equals + 1;
    return vostrel::heap_string(parameter, vostrel::length_before_line_end(parameter, strlen(parameter)));
}

int32_t GetAttr(const char *text) {
    vostrel::ErrnoKept errno_kept;  // strtol sets ERANGE beyond the range of long
    constexpr int kDecimal = 10;
    long value = strtol(vostrel::or_empty(text), nullptr, kDecimal);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t GetParam(int32_t idx, const char *text, char *buf) {
    text = vostrel::or_empty(text);
    size_t length = strnlen(text, kLongestText + 1);
    if (length > kLongestText) {
        VOSTREL_DEBUG_REPORT("GetParam text too long");
        return 0;
    }
    // The fields are found in place, as strtok() would split a copy: runs
    // of commas separate them and empty pieces take no number. The text is
    // not written to, and no state outlives the call.
    const char *field = field_start(text, length, idx > 0 ? static_cast<size_t>(idx) : 0);
    const char *end = text + length;
    // Without a buffer no field can be delivered either.
    if (field == end || buf == nullptr) {
        VOSTREL_DEBUG_REPORT("GetParam cannot find idx %d", idx);
        return 0;
    }
    const void *comma = memchr(field, ',', static_cast<size_t>(end - field));
    size_t field_length = static_cast<size_t>((comma != nullptr ? static_cast<const char *>(comma) : end) - field);
    memcpy(buf, field, field_length);
    // Reports what the buffer now reads as, bytes behind the field included.
    VOSTREL_DEBUG_REPORT("GetParam(%d) : %s", report_length(strlen(buf)), buf);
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
    memcpy(buf, tail, length);
}

}  // extern "C"
