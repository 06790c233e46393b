// Whether the scans may use AVX2: as the C library found the processor
// when it started, GLIBC_TUNABLES included. Written in C, as glibc's
// header for it is.
#include "avx2.h"

#if VOSTREL_AVX2_STRIDES
#include <sys/platform/x86.h>

int vostrel_avx2_usable(void) { return CPU_FEATURE_ACTIVE(AVX2); }
#endif
