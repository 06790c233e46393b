// One DTE's session with the modem: the bytes it sends, framed into
// command lines (and messages after a prompt), and the bytes it gets back:
// the echo, the answers and unsolicited result codes.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>

#include "modem.h"

namespace modem {

class Session {
  public:
    // Longest command line taken; a longer one is answered with ERROR.
    static constexpr size_t kLongestLine = 4096;

    explicit Session(Modem &modem) : modem_(modem) {}

    // The bytes received; what goes back for them.
    std::string Receive(const char *bytes, size_t count);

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
};

}  // namespace modem
