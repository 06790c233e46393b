// The debug level that the ro.boot.debug_level property names.
#include <cutils/properties.h>
#include <string.h>

#include "../caller_errno.h"
#include "vostrel.h"

namespace {

constexpr const char kLevelProperty[] = "ro.boot.debug_level";
constexpr const char kLow[] = "0x4f4c";   // "LO", low byte first
constexpr const char kMid[] = "0x494d";   // "MI"
constexpr const char kHigh[] = "0x4948";  // "HI"

}  // namespace

extern "C" int32_t GetLogLevel(void) {
    vostrel::ErrnoKept errno_kept;  // the property service may fail inside
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kLevelProperty, value, kMid);
    if (strcmp(value, kLow) == 0) return 0;
    if (strcmp(value, kMid) == 0) return 1;
    if (strcmp(value, kHigh) == 0) return 2;
    return 1;
}
