// Copies of a few bytes, made inline: most texts a service passes are
// command lines and answers of a few dozen bytes, and for them a call of
// memcpy costs more than the copy itself.
#pragma once

#include <stddef.h>
#include <string.h>

namespace vostrel {

// Copies the n bytes at from to to, n from kWord to twice kWord: a word
// from the start and a word to the end, which overlap where they meet.
template <size_t kWord>
__attribute__((always_inline)) inline void copy_ends(char *to, const char *from, size_t n) {
    char first[kWord];
    char last[kWord];
    __builtin_memcpy(first, from, kWord);
    __builtin_memcpy(last, from + n - kWord, kWord);
    __builtin_memcpy(to, first, kWord);
    __builtin_memcpy(to + n - kWord, last, kWord);
}

// Copies the n bytes at from to to, n below twice kWord. Inline however
// deep it goes, or the copy would be a call again.
template <size_t kWord>
__attribute__((always_inline)) inline void copy_below_twice(char *to, const char *from, size_t n) {
    if (n >= kWord) {
        copy_ends<kWord>(to, from, n);
    } else if constexpr (kWord > 1) {
        copy_below_twice<kWord / 2>(to, from, n);
    }
}

// The longest copy made inline.
constexpr size_t kLongestInlineCopy = 64;

// memcpy(to, from, n).
inline void copy_bytes(char *to, const char *from, size_t n) {
    if (n > kLongestInlineCopy) {
        memcpy(to, from, n);
    } else {
        copy_below_twice<kLongestInlineCopy / 2>(to, from, n);
    }
}

}  // namespace vostrel
