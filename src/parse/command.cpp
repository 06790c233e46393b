// Recognising an AT command line and cutting out its command name.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "../diagnostics/report.h"
#include "heap_string.h"
#include "vostrel.h"

namespace {

// ASCII-only and independent of the locale: only A, a, T and t match.
bool is_letter_t(char c) { return (c | 0x20) == 't'; }

bool contains_at(const char *text) {
    for (const char *a = strpbrk(text, "Aa"); a != nullptr; a = strpbrk(a + 1, "Aa")) {
        if (is_letter_t(a[1])) return true;
    }
    return false;
}

void report_rejected(const char *text) {
    VOSTREL_ERROR_REPORT("received invalid data");
    // The byte index is reported as a signed 32-bit number.
    size_t length = strnlen(text, INT32_MAX);
    for (size_t i = 0; i < length; i++) {
        VOSTREL_ERROR_REPORT("receivedCmd[%d] = %02X", static_cast<int>(i),
                             static_cast<unsigned>(static_cast<unsigned char>(text[i])));
    }
}

}  // namespace

extern "C" {

int32_t CheckCommandValidate(const char *text) {
    if (text == nullptr) {
        VOSTREL_ERROR_REPORT("received null data");
        return 0;
    }
    if (contains_at(text)) return 1;
    report_rejected(text);
    return 0;
}

char *GetCommand(const char *line) {
    const char *name = strchr(line, '+');
    const char *span_end = nullptr;
    if (name != nullptr) {
        span_end = strchr(name, '=');
        if (span_end == nullptr) span_end = strchr(name, '?');
    } else {
        name = line;
    }
    // A CR or LF ends the name only inside the name span.
    size_t length = strcspn(name, "\r\n");
    if (span_end != nullptr && length > static_cast<size_t>(span_end - name)) {
        length = static_cast<size_t>(span_end - name);
    }
    return vostrel::heap_string(name, length);
}

}  // extern "C"
