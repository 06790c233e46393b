// Heap strings (exactly a text's length plus one byte, owned by the
// caller) and the cut in front of a line end that precedes most of them.
#pragma once

#include <string.h>

#include "../caller_errno.h"

namespace vostrel {

// A heap string holding the n bytes at text, or NULL when malloc fails.
inline char *heap_string(const char *text, size_t n) {
    char *copy = static_cast<char *>(allocate_sum(n, 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// The first CR or LF of text, or its terminator: the CR or the terminator
// bounds the search for an LF.
inline const char *line_end(const char *text) {
    const char *cr = strchrnul(text, '\r');
    const void *lf = memchr(text, '\n', static_cast<size_t>(cr - text));
    return lf != nullptr ? static_cast<const char *>(lf) : cr;
}

// The length of the first length bytes of text in front of a CR or LF.
inline size_t length_before_line_end(const char *text, size_t length) {
    const void *cr = memchr(text, '\r', length);
    if (cr != nullptr) length = static_cast<size_t>(static_cast<const char *>(cr) - text);
    const void *lf = memchr(text, '\n', length);
    if (lf != nullptr) length = static_cast<size_t>(static_cast<const char *>(lf) - text);
    return length;
}

}  // namespace vostrel
