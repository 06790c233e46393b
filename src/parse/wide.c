// Which wide vectors the scans may use. Written in C, as glibc's header
// for it is.
#include "wide.h"

#if VOSTREL_WIDE_STRIDES
#include <sys/platform/x86.h>

int vostrel_wide_vectors(void) {
    if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW)) return 2;
    return CPU_FEATURE_ACTIVE(AVX2) ? 1 : 0;
}
#endif
