// Taking the parameters of a command line apart: parameter text, fields,
// raw tail and decimal values.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../diagnostics/report.h"
#include "heap_string.h"
#include "vostrel.h"

namespace {

constexpr size_t kWorkSize = 8192;       // GetParam's private copy, terminator included
constexpr size_t kMaxRawTailLength = 3583;

// Lengths are reported as signed 32-bit numbers.
int report_length(size_t length) {
    return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

}  // namespace

extern "C" {

char *GetParameter(const char *line) {
    const char *equals = strchr(line, '=');
    if (equals == nullptr) return nullptr;
    const char *parameter = equals + 1;
    return vostrel::heap_string(parameter, strcspn(parameter, "\r\n"));
}

int32_t GetAttr(const char *text) {
    long value = strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t GetParam(int32_t idx, const char *text, char *buf) {
    size_t length = strnlen(text, kWorkSize);
    if (length == kWorkSize) {
        VOSTREL_DEBUG_REPORT("GetParam text too long");
        return 0;
    }
    // strtok_r writes into a private copy and keeps its place in a local,
    // so neither the caller's text nor a caller's strtok() is disturbed.
    char work[kWorkSize];
    memcpy(work, text, length + 1);
    char *rest = nullptr;
    char *field = strtok_r(work, ",", &rest);
    for (int32_t skip = idx; field != nullptr && skip > 0; skip--) {
        field = strtok_r(nullptr, ",", &rest);
    }
    if (field == nullptr) {
        VOSTREL_DEBUG_REPORT("GetParam cannot find idx %d", idx);
        return 0;
    }
    memcpy(buf, field, strlen(field));
    // Reports what the buffer now reads as, bytes behind the field included.
    VOSTREL_DEBUG_REPORT("GetParam(%d) : %s", report_length(strlen(buf)), buf);
    return 1;
}

void GetRawParam(const char *text, char *buf) {
    const char *comma = strchr(text, ',');
    if (comma == nullptr) {
        VOSTREL_DEBUG_REPORT("GetRawParam: no comma");
        buf[0] = '\0';
        return;
    }
    const char *tail = comma + 1;
    size_t length = strlen(tail);
    VOSTREL_DEBUG_REPORT("GetRawParam: len - %d", report_length(length));
    if (length > kMaxRawTailLength) {
        buf[0] = '\0';
        return;
    }
    memcpy(buf, tail, length);
}

}  // extern "C"
