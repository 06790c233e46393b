#include "command_line.h"

#include <ctype.h>
#include <string.h>

namespace modem {
namespace {

bool IsExtendedPrefix(char c) { return c != '\0' && strchr("+%*$_^!", c) != nullptr; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(const std::string &body, size_t at) {
    while (at < body.size() && IsDigit(body[at])) at++;
    return at;
}

}  // namespace

std::string Normalized(const std::string &body) {
    std::string normalized;
    bool quoted = false;
    for (char c : body) {
        if (c == '"') quoted = !quoted;
        if (quoted || c == '"') {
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
            bool quoted = false;
            for (end = at; end < body.size() && (quoted || body[end] != ';'); end++) {
                if (body[end] == '"') quoted = !quoted;
            }
            if (quoted) return std::nullopt;
            extended = true;
        } else if (c == 'D') {
            // A dial string runs to the line's end, or to the ';' outside
            // quotes that makes it a voice call, behind which the line goes
            // on (V.250 6.3.1).
            bool quoted = false;
            for (end = at + 1; end < body.size() && (quoted || body[end] != ';'); end++) {
                if (body[end] == '"') quoted = !quoted;
            }
            if (end < body.size()) end++;
        } else if (c == '&' && at + 1 < body.size() && isupper(static_cast<unsigned char>(body[at + 1]))) {
            end = SkipDigits(body, at + 2);
        } else if (c == 'S' && at + 1 < body.size() && IsDigit(body[at + 1])) {
            end = SkipDigits(body, at + 1);
            if (end < body.size() && body[end] == '?') {
                end++;
            } else if (end < body.size() && body[end] == '=') {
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
