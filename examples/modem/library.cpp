/*
 * Turns the parameter text of AT commands into fields and values by position. Fields lets the
 * library split plain texts and scans the rest itself; both ways leave quotes in place, so callers
 * pass single fields on to Unquoted or Number.
 */
#include "library.h"

namespace modem {
namespace {

// Whether the library's fields are the text's fields by position.
bool LibrarySplits(const std::string &parameters) {
    // The size test leaves room for a terminator even when one field is the whole text. front()
    // and back() need a character, so Fields returns for an empty text first.
    return parameters.size() < VOSTREL_FIELD_BUFFER_SIZE && parameters.find('"') == std::string::npos &&
           parameters.front() != ',' && parameters.back() != ',' && parameters.find(",,") == std::string::npos;
}

}  // namespace

std::vector<std::string> Fields(const std::string &parameters) {
    std::vector<std::string> fields;
    if (parameters.empty()) return fields;
    if (LibrarySplits(parameters)) {
        for (int32_t index = 0;; index++) {
            std::string field(VOSTREL_FIELD_BUFFER_SIZE, '\0');  // GetParam writes no terminator
            if (GetParam(index, parameters.c_str(), &field[0]) == 0) break;
            fields.emplace_back(field.c_str());
        }
        return fields;
    }
    std::string field;
    bool quoted = false;
    for (char c : parameters) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma behind it: "1," gives "1" and an empty one.
    fields.push_back(field);
    return fields;
}

std::string RawTail(const std::string &parameters) {
    std::string tail(VOSTREL_RAW_TAIL_BUFFER_SIZE, '\0');
    GetRawParam(parameters.c_str(), &tail[0]);
    return tail.c_str();
}

std::optional<int32_t> Number(const std::string &field) {
    // Refuses signs and blanks before GetAttr sees them.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return GetAttr(field.c_str());
}

std::string Unquoted(const std::string &field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') return field.substr(1, field.size() - 2);
    return field;
}

}  // namespace modem
