// Wide vectors for the long stretches of the scans, on x86-64 with glibc:
// AVX-512 or AVX2, as the C library found the processor when it started
// (GLIBC_TUNABLES included).
#pragma once

#include <stdint.h>  // and with it the C library's __GLIBC__

#if defined(__x86_64__) && defined(__GLIBC__)
#define VOSTREL_WIDE_STRIDES 1

#ifdef __cplusplus
extern "C" {
#endif

// The widest vectors the scans may use: 2 for AVX-512 (with its byte
// operations), 1 for AVX2, 0 for neither. A call into the C library, some
// 4 ns.
int vostrel_wide_vectors(void);

#ifdef __cplusplus
}
#endif
#endif
