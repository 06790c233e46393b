// Putting answer texts together.
#include <string.h>

#include "../caller_errno.h"
#include "../diagnostics/report.h"
#include "../null_text.h"
#include "../short_copy.h"
#include "vostrel.h"

namespace {

// The insertion goes behind the last byte other than CR or LF at or before
// the eighth character from the end, in front of the last seven at least.
// Without such a byte it goes at the start.
size_t insertion_point(const char *base, size_t length) {
    constexpr size_t kTailKept = 7;
    if (length <= kTailKept) return 0;
    size_t point = length - kTailKept;
    while (point > 0 && (base[point - 1] == '\r' || base[point - 1] == '\n')) point--;
    return point;
}

}  // namespace

extern "C" {

char *MakeResponse(const char *prefix, const char *body, const char *suffix) {
    using vostrel::or_empty;
    prefix = or_empty(prefix);
    body = or_empty(body);
    suffix = or_empty(suffix);
    size_t prefix_length = strlen(prefix);
    size_t body_length = strlen(body);
    size_t suffix_length = strlen(suffix);
    char *response = static_cast<char *>(vostrel::allocate_sum(prefix_length, body_length, suffix_length, 1));
    if (response == nullptr) {
        VOSTREL_DEBUG_REPORT("can't allocate");
        return nullptr;
    }
    vostrel::copy_bytes(response, prefix, prefix_length);
    vostrel::copy_bytes(response + prefix_length, body, body_length);
    vostrel::copy_bytes(response + prefix_length + body_length, suffix, suffix_length);
    response[prefix_length + body_length + suffix_length] = '\0';
    return response;
}

char *AddIndex(const char *insertion, const char *base) {
    insertion = vostrel::or_empty(insertion);
    base = vostrel::or_empty(base);
    size_t insertion_length = strlen(insertion);
    size_t base_length = strlen(base);
    char *result = static_cast<char *>(vostrel::allocate_sum(insertion_length, base_length, 1));
    if (result == nullptr) return nullptr;
    size_t point = insertion_point(base, base_length);
    vostrel::copy_bytes(result, base, point);
    // The insertion goes in without a terminator: the rest of the base,
    // whose terminator ends the result, follows it.
    vostrel::copy_bytes(result + point, insertion, insertion_length);
    vostrel::copy_bytes(result + point + insertion_length, base + point, base_length - point + 1);
    return result;
}

}  // extern "C"
