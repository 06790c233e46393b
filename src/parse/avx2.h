// AVX2 for the long stretches of the scans, on x86-64 with glibc.
#pragma once

#include <stdint.h>  // and with it the C library's __GLIBC__

#if defined(__x86_64__) && defined(__GLIBC__)
#define VOSTREL_AVX2_STRIDES 1

#ifdef __cplusplus
extern "C" {
#endif

// Not 0 when AVX2 may be used. A call into the C library, some 4 ns.
int vostrel_avx2_usable(void);

#ifdef __cplusplus
}
#endif
#endif
