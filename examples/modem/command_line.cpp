#include "command_line.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

namespace modem {
namespace {

bool IsExtendedPrefix(char c) { return c != '\0' && strchr("+%*$_^!", c) != nullptr; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A body's bytes are read up to its terminator, which is no digit, letter,
// quote or ';': the scans below need no other bound.
size_t SkipDigits(const std::string &body, size_t at) {
    while (IsDigit(body[at])) at++;
    return at;
}

// Where the ';' outside quotes is, from at on; the body's size when there
// is none, and *open when a quote is left open.
size_t ChainEnd(const std::string &body, size_t at, bool *open) {
    bool quoted = false;
    for (size_t end = body.find_first_of(";\"", at); end != std::string::npos; end = body.find_first_of(";\"", end + 1)) {
        if (body[end] == '"') quoted = !quoted;
        else if (!quoted) return end;
    }
    *open = quoted;
    return body.size();
}

}  // namespace

std::string Normalized(const std::string &body) {
    std::string normalized;
    bool quoted = false;
    for (char c : body) {
        if (c == '"') quoted = !quoted;
        if (quoted) {
            normalized += c;
        } else if (c != ' ') {
            normalized += static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
    }
    return normalized;
}

std::optional<std::vector<Command>> SplitCommands(const std::string &body) {
    std::vector<Command> commands;
    size_t at = 0;
    while (at < body.size()) {
        char c = body[at];
        size_t end;
        bool extended = false;
        if (c == ';') {
            at++;
            continue;
        }
        if (IsExtendedPrefix(c)) {
            // Up to the ';' outside quotes that ends it.
            bool open = false;
            end = ChainEnd(body, at, &open);
            if (open) return std::nullopt;
            extended = true;
        } else if (c == 'D') {
            // A dial string runs to the line's end, or to the ';' outside
            // quotes that makes it a voice call, behind which the line goes
            // on (V.250 6.3.1).
            bool open = false;
            end = std::min(ChainEnd(body, at, &open) + 1, body.size());
        } else if (c == '&' && isupper(static_cast<unsigned char>(body[at + 1]))) {
            end = SkipDigits(body, at + 2);
        } else if (c == 'S' && IsDigit(body[at + 1])) {
            end = SkipDigits(body, at + 1);
            if (body[end] == '?') {
                end++;
            } else if (body[end] == '=') {
                end = SkipDigits(body, end + 1);
            }
        } else if (isupper(static_cast<unsigned char>(c))) {
            end = SkipDigits(body, at + 1);
        } else {
            return std::nullopt;
        }
        commands.push_back({body.substr(at, end - at), extended});
        at = end;
    }
    return commands;
}

}  // namespace modem
