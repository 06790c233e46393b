// Recognising an AT command line and cutting out its command name.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "../diagnostics/report.h"
#include "../null_text.h"
#include "blocks.h"
#include "heap_string.h"
#include "vostrel.h"

namespace {

// ASCII-only and independent of the locale: only A, a, T and t match.
bool is_pair_at(const char *p) {
    return (p[0] | vostrel::kCaseBit) == 'a' && (p[1] | vostrel::kCaseBit) == 't';
}

// Per byte of the block at p, whether it starts "AT" in any case. Reads
// p[0] to p[16].
vostrel::Lanes at_pairs(const char *p) {
    using namespace vostrel;
    return (fold_case(load_block(p)) == 'a') & (fold_case(load_block(p + 1)) == 't');
}

bool contains_at(const char *text) {
    if (text[0] == '\0') return false;
    // Lines begin with "AT" as a rule; the length is needed only for the rest.
    if (is_pair_at(text)) return true;
    size_t length = strlen(text);
    size_t i = 0;
    for (; i + vostrel::kBlockSize <= length; i += vostrel::kBlockSize) {
        if (vostrel::any_lane(at_pairs(text + i))) return true;
    }
    for (; i + 1 < length; i++) {
        if (is_pair_at(text + i)) return true;
    }
    return false;
}

void report_rejected(const char *text) {
    vostrel::UartLines uart;
    VOSTREL_ERROR_REPORT_ON(uart, "received invalid data");
    // The byte index is reported as a signed 32-bit number.
    size_t length = strnlen(text, INT32_MAX);
    for (size_t i = 0; i < length; i++) {
        VOSTREL_ERROR_REPORT_ON(uart, "receivedCmd[%d] = %02X", static_cast<int>(i),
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
    line = vostrel::or_empty(line);
    const char *plus = strchr(line, '+');
    const char *name = plus != nullptr ? plus : line;
    const char *span_end;
    if (plus == nullptr) {
        span_end = line + strlen(line);  // without '+' the span is the whole line
    } else {
        // The first '=' behind the '+' ends the span, else the first '?';
        // strchrnul finds the end of the line on the way.
        span_end = strchrnul(plus, '=');
        if (*span_end == '\0') {
            const void *question = memchr(plus, '?', static_cast<size_t>(span_end - plus));
            if (question != nullptr) span_end = static_cast<const char *>(question);
        }
    }
    // Only a CR or LF inside the name span ends the name.
    size_t length = vostrel::length_before_line_end(name, static_cast<size_t>(span_end - name));
    return vostrel::heap_string(name, length);
}

}  // extern "C"
