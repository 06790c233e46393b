// libvostrel as the modem uses it: its heap strings owned by unique_ptr,
// and its fields as std::string.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vostrel.h"

namespace modem {

struct FreeHeapString {
    void operator()(char *text) const { free(text); }
};
// A heap string that the library returned: the caller's, freed with free().
using HeapString = std::unique_ptr<char, FreeHeapString>;

// The text of a heap string; empty for NULL (a failed allocation).
inline std::string Text(const HeapString &text) { return text ? std::string(text.get()) : std::string(); }

// MakeResponse(prefix, body, suffix) as a std::string.
inline std::string Joined(const std::string &prefix, const std::string &body, const std::string &suffix) {
    return Text(HeapString(MakeResponse(prefix.c_str(), body.c_str(), suffix.c_str())));
}

// The command name of an extended command ("+CREG" of "+CREG=2").
inline std::string CommandName(const std::string &command) { return Text(HeapString(GetCommand(command.c_str()))); }

// The parameter text behind the first '=', if there is one.
inline std::optional<std::string> ParameterText(const std::string &command) {
    HeapString parameters(GetParameter(command.c_str()));
    if (!parameters) return std::nullopt;
    return std::string(parameters.get());
}

// The fields of a parameter text, by position: "1,,3" has three, the second
// empty, and a comma inside quotes separates nothing. Texts without empty
// fields and quotes are split by the library (GetParam), others here: the
// library's fields skip empty pieces, which AT parameters give a place.
std::vector<std::string> Fields(const std::string &parameters);

// Everything behind the first comma (GetRawParam), for texts of at most
// 3583 characters there.
std::string RawTail(const std::string &parameters);

// A field's decimal value, when the field is a run of decimal digits
// (GetAttr's: at most INT32_MAX); nullopt for any other field, an empty
// one and one with a sign included.
std::optional<int32_t> Number(const std::string &field);

// A field without the quotation marks around it.
std::string Unquoted(const std::string &field);

}  // namespace modem
