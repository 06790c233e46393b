#include "library.h"

namespace modem {
namespace {

constexpr size_t kFieldBufferSize = 8192;  // every field of GetParam fits
constexpr size_t kRawBufferSize = 3584;    // every tail of GetRawParam fits

// Whether the library's fields are the text's fields by position.
bool LibrarySplits(const std::string &parameters) {
    return parameters.size() < kFieldBufferSize && parameters.find('"') == std::string::npos &&
           parameters.front() != ',' && parameters.back() != ',' && parameters.find(",,") == std::string::npos;
}

}  // namespace

std::vector<std::string> Fields(const std::string &parameters) {
    std::vector<std::string> fields;
    if (parameters.empty()) return fields;
    if (LibrarySplits(parameters)) {
        for (int32_t index = 0;; index++) {
            std::string field(kFieldBufferSize, '\0');  // GetParam writes no terminator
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
    fields.push_back(field);
    return fields;
}

std::string RawTail(const std::string &parameters) {
    std::string tail(kRawBufferSize, '\0');
    GetRawParam(parameters.c_str(), &tail[0]);
    return tail.c_str();
}

std::optional<int32_t> Number(const std::string &field) {
    size_t digits = field.size();
    size_t first = !field.empty() && (field[0] == '+' || field[0] == '-') ? 1 : 0;
    if (digits == first || digits - first > 10) return std::nullopt;
    for (size_t i = first; i < digits; i++) {
        if (field[i] < '0' || field[i] > '9') return std::nullopt;
    }
    return GetAttr(field.c_str());
}

std::string Unquoted(const std::string &field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') return field.substr(1, field.size() - 2);
    return field;
}

}  // namespace modem
