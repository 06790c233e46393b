// Heap strings: exactly a text's length plus one byte, owned by the caller.
#pragma once

#include <stddef.h>

#include "../caller_errno.h"
#include "../short_copy.h"

namespace vostrel {

// A heap string holding the n bytes at text, or NULL when malloc fails.
inline char *heap_string(const char *text, size_t n) {
    char *copy = static_cast<char *>(allocate_sum(n, 1));
    if (copy == nullptr) return nullptr;
    copy_bytes(copy, text, n);
    copy[n] = '\0';
    return copy;
}

}  // namespace vostrel
