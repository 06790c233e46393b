// MakeResponse and AddIndex: the concatenation, and the insertion placed
// into an otherwise unchanged copy at the point the scan rule gives.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.h"
#include "vostrel.h"

namespace {

// Splits the input at its first two 0xFF bytes into up to three texts.
std::vector<std::string> pieces(const std::string &input) {
    std::vector<std::string> parts;
    size_t start = 0;
    // At most two cuts, so a third 0xFF stays in the last text; texts that are missing are filled
    // up as empty ones, and callers can index 0 to 2.
    for (int i = 0; i < 2; i++) {
        size_t end = input.find('\xff', start);
        if (end == std::string::npos) break;
        parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(input.substr(start));
    while (parts.size() < 3) parts.emplace_back();
    return parts;
}

size_t insertion_point(const std::string &base) {
    // Also keeps the subtraction below from wrapping around.
    if (base.size() < 8) return 0;
    // For "\r\n+ADD: 42\r\n\r\nOK\r\n", 18 characters, j starts at 11, steps back over the CR at
    // index 10 and stops at 10, right behind "42".
    size_t j = base.size() - 8 + 1;  // one behind the scan position
    while (j > 0 && (base[j - 1] == '\r' || base[j - 1] == '\n')) j--;
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Selects the NULL body for MakeResponse only; the second text still serves as AddIndex's
    // base.
    const bool null_body = data[0] & 1;
    std::vector<std::string> texts = pieces(fuzz::text_of(data + 1, size - 1));
    const std::vector<std::string> originals = texts;

    fuzz::capture_reports();
    char *joined = MakeResponse(texts[0].c_str(), null_body ? nullptr : texts[1].c_str(), texts[2].c_str());
    FUZZ_CHECK(joined != nullptr);
    FUZZ_CHECK(joined == texts[0] + (null_body ? "" : texts[1]) + texts[2]);
    free(joined);

    const std::string &insertion = texts[0];
    const std::string &base = texts[1];
    char *inserted = AddIndex(insertion.c_str(), base.c_str());
    FUZZ_CHECK(inserted != nullptr);
    const std::string result = inserted;
    free(inserted);
    size_t point = insertion_point(base);
    FUZZ_CHECK(result.size() == insertion.size() + base.size());
    // Together with the size check, these three comparisons account for every byte: base up to the
    // point, the insertion, then the rest of base.
    FUZZ_CHECK(result.compare(0, point, base, 0, point) == 0);
    FUZZ_CHECK(result.compare(point, insertion.size(), insertion) == 0);
    FUZZ_CHECK(result.compare(point + insertion.size(), std::string::npos, base, point) == 0);
    // The scan starts at size - 8 + 1 and only moves down, so at least seven characters of base
    // remain behind it.
    if (base.size() >= 8) FUZZ_CHECK(result.size() - point - insertion.size() >= 7);

    FUZZ_CHECK(fuzz::reports().empty());
    FUZZ_CHECK(texts == originals);
    return 0;
}
