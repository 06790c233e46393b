// vostrel-modem's framing and dispatch on any bytes, received in chunks of
// the size the first byte gives: the modem never crashes, answers every
// complete command line once, and ends every answer with a final result
// code (or the prompt for a message).
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "modem.h"
#include "session.h"

namespace {

void DropRecord(const __android_logger_data *, const char *) {}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool HoldsAt(const std::string &line) {
    for (size_t i = 0; i + 1 < line.size(); i++) {
        if ((line[i] | 0x20) == 'a' && (line[i + 1] | 0x20) == 't') return true;
    }
    return false;
}

bool IsFinalCode(const std::string &code) {
    static const char *const kCodes[] = {"OK", "CONNECT", "NO CARRIER", "ERROR", "0", "1", "3", "4"};
    for (const char *known : kCodes) {
        if (code == known) return true;
    }
    return code.rfind("+CME ERROR: ", 0) == 0 || code.rfind("+CMS ERROR: ", 0) == 0;
}

// Whether the answer ends in a final result code as the modem now frames
// them: <S3><S4>code<S3><S4> verbose, code<S3> numeric, nothing when quiet.
bool EndsInFinalCode(const std::string &answer, const modem::Modem &modem) {
    const char line_end = modem.LineEnd(), format = modem.ResponseFormat();
    // Framing bytes that can stand inside a code make the framing ambiguous.
    if (modem.Quiet() || static_cast<unsigned char>(line_end) >= 0x20 ||
        static_cast<unsigned char>(format) >= 0x20 || line_end == format) {
        return true;
    }
    const std::string framing = {line_end, format};
    if (EndsWith(answer, framing + "> ")) return true;
    const std::string closing = modem.Verbose() ? framing : std::string(1, line_end);
    if (!EndsWith(answer, closing)) return false;
    const std::string body = answer.substr(0, answer.size() - closing.size());
    size_t start = body.rfind(framing);
    return IsFinalCode(start == std::string::npos ? body : body.substr(start + framing.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    __android_log_set_logger(DropRecord);
    modem::Modem modem;
    modem::Session session(modem);
    // Whether the line last taken must be answered, and how often it was. A
    // line of the longest length may have been cut (ERROR) or not (without
    // "AT", nothing). A quiet modem (which the line itself may have made
    // so) may have nothing to say.
    bool must_answer = false;
    int answers = 0;
    auto check_answered = [&] {
        if (must_answer && answers == 0 && !modem.Quiet()) abort();
    };
    session.trace = [&](char direction, const std::string &text) {
        if (direction == '<') {
            check_answered();
            must_answer = (modem.AwaitingMessage() || HoldsAt(text)) && text.size() < modem::Session::kLongestLine;
            answers = 0;
        } else if (direction == '>') {
            if (++answers > 1 || !EndsInFinalCode(text, modem)) abort();
        }
    };
    const size_t chunk = data[0] % 16 + 1;
    for (size_t at = 1; at < size; at += chunk) {
        session.Receive(reinterpret_cast<const char *>(data) + at, std::min(chunk, size - at));
        // A line is answered while it is taken.
        check_answered();
    }
    return 0;
}
