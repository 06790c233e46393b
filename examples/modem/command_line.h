// A command line taken apart: what stands behind "AT", as V.250 reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace modem {

// One command of a line: a basic one ("E0", "S0=0", "S7?", "&C1", "D123;",
// "H"), or an extended one with its prefix (+, or a vendor's % * $ _ ^ !)
// up to the ';' that ends it ("+CREG=2", "+COPS?", "^SYSINFO").
struct Command {
    std::string text;
    bool extended;
};

// The body of a command line with spaces and letter case taken out, except
// inside quotes: "q0 v1 +cmee=1" reads as "Q0V1+CMEE=1".
std::string Normalized(const std::string &body);

// The commands of a normalized body, in order: chains split at ';' outside
// quotes, clusters of basic commands where the next begins, a dial string
// up to the line's end or its ';'. nullopt when it holds something that is
// no command (a digit where a letter belongs, an open quote).
std::optional<std::vector<Command>> SplitCommands(const std::string &body);

}  // namespace modem
