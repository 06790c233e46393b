// One DTE's session with the modem: the bytes it sends, framed into
// command lines (and messages after a prompt), and the bytes it gets back:
// the echo, the answers and unsolicited result codes.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>

#include "modem.h"

namespace modem {

class DataPath;

class Session {
  public:
    // Longest command line taken; a longer one is answered with ERROR.
    static constexpr size_t kLongestLine = 4096;

    explicit Session(Modem &modem) : modem_(modem) {}

    // The bytes received; what goes back for them.
    std::string Receive(const char *bytes, size_t count);
    // The same, taking bytes only until what goes back (appended to out)
    // reaches limit: how many were taken. The answer to one line can go past
    // the limit, never the answers to two.
    size_t Receive(const char *bytes, size_t count, std::string &out, size_t limit);

    // The unsolicited result codes that are due, traced. Data mode and a
    // message prompt keep them for later, as the DTE is not reading codes.
    std::string Unsolicited();

    // A LF that no S3 came before ends a line too, as text from a pipe or
    // a file has it; a DTE's CR LF stays one line.
    bool lf_ends_lines = false;

    // The modem's terminal that this DTE is (one for each port).
    int terminal = 0;

    // Where data mode's bytes go; none: nowhere, but for "+++".
    DataPath *data = nullptr;

    // Called with each line or message taken ('<'), each answer given ('>')
    // and the unsolicited result codes behind it ('*').
    std::function<void(char direction, const std::string &text)> trace;

  private:
    void Take(char byte, std::string &out);
    void Answer(const std::string &line, std::string &out);

    Modem &modem_;
    std::string line_;
    bool overlong_ = false;
    std::string last_line_;  // for A/
    std::string message_;    // after a prompt, up to Ctrl-Z
    int escape_pluses_ = 0;  // of "+++" in data mode
    bool after_line_end_ = false;
};

}  // namespace modem
