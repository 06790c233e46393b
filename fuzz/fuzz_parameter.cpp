// GetParameter, GetParam, GetRawParam and GetAttr against plain
// re-derivations, with guard bytes behind every caller buffer.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.h"
#include "vostrel.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

std::string parameter_text(const std::string &line) {
    // The caller must have found a '=' first: without one, npos + 1 wraps to 0 and the whole line
    // up to its end would be returned.
    size_t equals = line.find('=');
    std::string rest = line.substr(equals + 1);
    return rest.substr(0, rest.find_first_of("\r\n"));
}

// Empty pieces take no number: ",a,,b" gives "a" and "b", so field 1 is "b".
std::vector<std::string> fields(const std::string &text) {
    std::vector<std::string> found;
    size_t start = 0;
    // start may equal the size, as behind the comma of "a,"; the piece found there is empty, and
    // the next start ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) found.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return found;
}

// Expected result of GetAttr, computed in 64 bits so that the range limits can be applied at the
// end.
int32_t decimal_value(const std::string &text) {
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0;
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') i++;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        // Held at 2147483648, one above INT32_MAX, so that INT32_MIN can still be formed with a
        // minus sign. The next step reaches at most ten times that plus 9, so no number of digits
        // overflows value.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A caller buffer: zero-filled over the first zeroed bytes, guard bytes
// behind them.
std::vector<char> caller_buffer(size_t zeroed) {
    std::vector<char> buffer(zeroed + kGuardBytes, static_cast<char>(kGuard));
    memset(buffer.data(), 0, zeroed);
    return buffer;
}

bool guarded_from(const std::vector<char> &buffer, size_t from) {
    for (size_t i = from; i < buffer.size(); i++) {
        if (static_cast<unsigned char>(buffer[i]) != kGuard) return false;
    }
    return true;
}

// GetParam splits the first 8191 characters, as strtok() a copy of them;
// of a longer text, a field that the cut shortens, or that may lie behind
// it, is refused.
void check_field(int32_t idx, const std::string &text) {
    constexpr size_t kLongestText = 8191;
    std::vector<std::string> all = fields(text.substr(0, kLongestText));
    // Every negative index selects the first field.
    size_t wanted = idx < 0 ? 0 : static_cast<size_t>(idx);
    // The size test comes first and guards the indexing; the whole text has at least as many
    // fields as its cut front. A field that differs between the two was shortened: 8192 letters
    // without a comma give 8191 in the cut, so field 0 is refused.
    bool too_long = text.size() > kLongestText && (wanted >= all.size() || fields(text)[wanted] != all[wanted]);
    bool found = !too_long && wanted < all.size();
    size_t field_length = found ? all[wanted].size() : 0;
    // Just the field and one zero byte, with guards directly behind: a single byte written too far
    // is caught. Without a field, only the first byte is no guard.
    std::vector<char> buffer = caller_buffer(field_length + 1);

    fuzz::capture_reports();
    FUZZ_CHECK(GetParam(idx, text.c_str(), buffer.data()) == (found ? 1 : 0));
    std::vector<std::string> reports = fuzz::reports();
    FUZZ_CHECK(reports.size() == 1);
    if (found) {
        FUZZ_CHECK(std::string(buffer.data(), field_length) == all[wanted]);
        // liblog cuts long messages; what it keeps must match.
        const std::string expected = "GetParam(" + std::to_string(field_length) + ") : " + all[wanted];
        // Compares only as much as the report holds, so a cut report passes as a prefix; the next
        // check accepts a shorter one only from 1000 characters on.
        FUZZ_CHECK(expected.compare(0, reports[0].size(), reports[0]) == 0);
        FUZZ_CHECK(reports[0].size() == expected.size() || reports[0].size() >= 1000);
    } else {
        FUZZ_CHECK(std::string(buffer.data(), 1) == std::string(1, '\0'));
        FUZZ_CHECK(reports[0] == (too_long ? std::string("GetParam text too long")
                                           : "GetParam cannot find idx " + std::to_string(idx)));
    }
    FUZZ_CHECK(buffer[field_length] == '\0');
    FUZZ_CHECK(guarded_from(buffer, field_length + 1));
}

void check_raw_tail(const std::string &text) {
    size_t comma = text.find(',');
    std::string tail = comma == std::string::npos ? "" : text.substr(comma + 1);
    // 3583 characters and a terminator fill the 3584 bytes exactly.
    bool copied = comma != std::string::npos && tail.size() <= 3583;
    // Guard bytes everywhere: the buffer may be written only where allowed.
    std::vector<char> buffer = caller_buffer(0);
    // The buffer starts as 64 guard bytes, and the growth adds more of the same, to 3648 in all.
    buffer.resize(3584 + kGuardBytes, static_cast<char>(kGuard));

    fuzz::capture_reports();
    GetRawParam(text.c_str(), buffer.data());
    std::vector<std::string> reports = fuzz::reports();
    FUZZ_CHECK(reports.size() == 1);
    if (comma == std::string::npos) {
        FUZZ_CHECK(reports[0] == "GetRawParam: no comma");
    } else {
        // The length is reported before the size is judged, so a refused tail also shows its full
        // length.
        FUZZ_CHECK(reports[0] == "GetRawParam: len - " + std::to_string(tail.size()));
    }
    if (copied) {
        FUZZ_CHECK(std::string(buffer.data(), tail.size()) == tail);
        // The guards must start right behind the tail, as no terminator is written; for an empty
        // tail that means an untouched buffer.
        FUZZ_CHECK(guarded_from(buffer, tail.size()));
    } else {
        // Without a comma, or with a tail too long, the first byte is cleared and nothing else may
        // change.
        FUZZ_CHECK(buffer[0] == '\0');
        FUZZ_CHECK(guarded_from(buffer, 1));
    }
}

}  // namespace

// The first byte picks the field index; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Read as signed, so the index runs from -128 to 127 and also covers negative ones: 0xFF gives
    // -1.
    const int32_t idx = static_cast<int8_t>(data[0]);
    const std::string text = fuzz::text_of(data + 1, size - 1);
    const std::string original = text;

    fuzz::capture_reports();
    char *parameter = GetParameter(text.c_str());
    if (text.find('=') == std::string::npos) {
        FUZZ_CHECK(parameter == nullptr);
    } else {
        FUZZ_CHECK(parameter != nullptr && parameter == parameter_text(text));
    }
    // Without a '=' this is free(NULL), which does nothing.
    free(parameter);
    FUZZ_CHECK(GetAttr(text.c_str()) == decimal_value(text));
    // Covers GetParameter and GetAttr together, as nothing has cleared the records between them.
    FUZZ_CHECK(fuzz::reports().empty());

    check_field(idx, text);
    // Tries the opposite sign too: -3 selects the first field above and field 3 here.
    check_field(idx == INT32_MIN ? 0 : -idx, text);
    check_raw_tail(text);
    // All calls read this text in place, so a change by one of them would show.
    FUZZ_CHECK(text == original);
    return 0;
}
