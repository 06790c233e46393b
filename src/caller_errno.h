// The caller's errno: every function of the library returns with errno as
// its caller left it, whatever the C library, the logs or the UART did to it
// inside. A failed allocation alone leaves ENOMEM, as malloc does. Hence
// also the library's allocations, which all go through here.
#pragma once

#include <errno.h>
#include <stdlib.h>

namespace vostrel {

// Puts errno back as it was when the scope began.
class ErrnoKept {
  public:
    ErrnoKept() : saved_(errno) {}
    ~ErrnoKept() { errno = saved_; }
    ErrnoKept(const ErrnoKept &) = delete;
    ErrnoKept &operator=(const ErrnoKept &) = delete;

  private:
    int saved_;
};

// malloc that changes errno only when it fails. A C library may leave errno
// set by a step it recovered from (a failed sbrk before an mmap).
inline void *allocate(size_t size) {
    int saved = errno;
    void *memory = malloc(size);
    // clang takes malloc to touch no memory of the program's, errno
    // included, and would drop the store below as a no-op.
    __asm__ volatile("" ::: "memory");
    if (memory != nullptr) errno = saved;
    return memory;
}

// A length as the compiler may not bound it. Compilers take no object to
// be larger than PTRDIFF_MAX, and so strlen() never to return more; on 32
// bits a mapped text of 2 GiB breaks that, and tests of such lengths (an
// overflowing sum, a length past INT32_MAX) would be folded away.
inline size_t unbounded(size_t length) {
    __asm__("" : "+r"(length));
    return length;
}

// allocate() of the sum of the sizes. A sum past SIZE_MAX is no size that
// malloc could give (on 32 bits, three texts of 1.4 GiB reach it): it fails
// as malloc does, with ENOMEM, and nothing smaller is allocated instead.
template <typename... Sizes>
void *allocate_sum(size_t first, Sizes... rest) {
    size_t total = unbounded(first);
    bool wrapped = (__builtin_add_overflow(total, unbounded(rest), &total) || ...);
    if (wrapped) {
        errno = ENOMEM;
        return nullptr;
    }
    return allocate(total);
}

}  // namespace vostrel
