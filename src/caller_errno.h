// The caller's errno: every function of the library returns with errno as
// its caller left it, whatever the C library, the logs or the UART did to it
// inside. A failed allocation alone leaves ENOMEM, as malloc does.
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

}  // namespace vostrel
