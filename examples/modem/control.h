// The control channel: line commands that make the network and the SIM
// act, in the way of the Android emulator's console, so that a test can
// ring the modem, send it a message, take the network away or lock the
// SIM. The same commands, one a line, make a scenario run at start-up.
//
// Each command gets "OK" (behind the lines it lists, if any) or "KO: " and
// why not; the modem goes on either way. What a command makes happen
// reaches the host stack as its unsolicited result codes (Modem::
// TakeUnsolicited). The commands are listed by "help" and in README.md.
#pragma once

#include <stddef.h>

#include <istream>
#include <optional>
#include <string>

namespace modem {

class Core;
class Modem;

// One command line: its reply, each line of it ending in CR LF.
std::string RunControl(Core &core, const std::string &line);

// A client of the control channel: bytes in, replies out. Lines end at LF
// (a CR before it is dropped). A client that must give a token ("auth
// TOKEN", over TCP) gets nothing else done before it; "quit" ends the
// client.
class ControlSession {
  public:
    static constexpr size_t kLongestLine = 4096;
    // Wrong tokens that end the client, at the last of them.
    static constexpr int kMostWrongTokens = 5;

    ControlSession(Modem &modem, std::optional<std::string> token);

    // What the client is told when it comes.
    std::string Greeting() const;
    // The replies to all of bytes.
    std::string Receive(const char *bytes, size_t count);
    // The same, taking bytes only until the replies (appended to out)
    // reach limit, or until a wrong token, after which the caller may let
    // the client wait: how many were taken. The reply to one line can go
    // past the limit, never the replies to two.
    size_t Receive(const char *bytes, size_t count, std::string &out, size_t limit);
    bool Finished() const { return finished_; }
    bool Authenticated() const { return !token_; }
    int WrongTokens() const { return wrong_tokens_; }

  private:
    std::string Take(const std::string &line);

    Modem &modem_;
    std::optional<std::string> token_;  // none needed when empty
    std::string line_;
    bool overlong_ = false;
    bool finished_ = false;
    int wrong_tokens_ = 0;
};

// The lines of a scenario run in order, as the control channel takes
// them; empty lines and those that begin with '#' are skipped. Empty, or
// why the first one that fails did, which ends it, with its number in
// *failed.
std::string RunScenario(Modem &modem, std::istream &lines, int *failed);

}  // namespace modem
