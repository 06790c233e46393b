// CheckCommandValidate and GetCommand against plain re-derivations.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.h"
#include "vostrel.h"

namespace {

bool holds_at(const std::string &text) {
    // Written as i + 1 < size because size - 1 would wrap around for an empty text.
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if ((text[i] == 'A' || text[i] == 'a') && (text[i + 1] == 'T' || text[i + 1] == 't')) return true;
    }
    return false;
}

std::string command_name(const std::string &line) {
    size_t plus = line.find('+');
    std::string span;
    if (plus == std::string::npos) {
        span = line;
    } else {
        size_t end = line.find('=', plus);
        // A '?' ends the name only when no '=' follows the plus: "AT+A?B=1" gives "+A?B", while
        // "AT+A?" gives "+A".
        if (end == std::string::npos) end = line.find('?', plus);
        span = line.substr(plus, end == std::string::npos ? std::string::npos : end - plus);
    }
    // Applied last, so a '=' on a later line does no harm: "AT+X\r\nY=1" first gives "+X\r\nY" and
    // then "+X".
    return span.substr(0, span.find_first_of("\r\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = fuzz::text_of(data, size);
    char *line = strdup(text.c_str());
    fuzz::capture_reports();

    int32_t valid = CheckCommandValidate(line);
    std::vector<std::string> reports = fuzz::reports();
    if (holds_at(text)) {
        FUZZ_CHECK(valid == 1);
        FUZZ_CHECK(reports.empty());
    } else {
        FUZZ_CHECK(valid == 0);
        // One heading and one report per byte: "xy" makes three, an empty text one.
        FUZZ_CHECK(reports.size() == text.size() + 1);
        FUZZ_CHECK(reports[0] == "received invalid data");
        for (size_t i = 0; i < text.size(); i++) {
            char expected[40];
            // The cast through unsigned char keeps a byte such as 0xFF at "FF" instead of a
            // sign-extended "FFFFFFFF".
            snprintf(expected, sizeof expected, "receivedCmd[%zu] = %02X", i,
                     static_cast<unsigned>(static_cast<unsigned char>(text[i])));
            FUZZ_CHECK(reports[i + 1] == expected);
        }
    }

    // Drops the validation's reports, so that the emptiness check below concerns GetCommand alone.
    fuzz::capture_reports();
    char *name = GetCommand(line);
    FUZZ_CHECK(name != nullptr);
    FUZZ_CHECK(name == command_name(text));
    FUZZ_CHECK(fuzz::reports().empty());
    // Both calls were given this copy, so a write to their input shows here.
    FUZZ_CHECK(text == line);
    free(name);
    free(line);
    return 0;
}
