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

#include <optional>
#include <sstream>
#include <string>

namespace modem {

struct State;
class Modem;

// One command line: its reply, each line of it ending in CR LF. A wait
// that is right is OK here; its time passes where lines are taken (a
// ControlSession, a Scenario).
std::string RunControl(State &state, const std::string &line);

// The longest wait, in seconds.
constexpr int kLongestWaitSeconds = 3600;

// The milliseconds of a line "wait SECONDS" (0 to kLongestWaitSeconds, to
// the millisecond: "0.25"); -1 for any other line, a wait that is wrong
// too, whose reply tells why.
long long WaitOf(const std::string &line);

// A client of the control channel: bytes in, replies out. Lines end at LF
// (a CR before it is dropped). A client that must give a token ("auth
// TOKEN", over TCP) gets nothing else done before it; "quit" ends the
// client. Behind a "wait SECONDS", no more of its lines are taken until
// the caller tells that the time has passed (WaitOver), which gives the
// wait's OK.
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
    // the client wait, or a wait: how many were taken. The reply to one
    // line can go past the limit, never the replies to two. A wait takes
    // no time in the form above.
    size_t Receive(const char *bytes, size_t count, std::string &out, size_t limit);
    // The milliseconds of the wait that its next lines are behind; -1 for
    // none.
    long long Waiting() const { return wait_ms_; }
    // Its time has passed: the wait's reply; the next lines are taken again.
    std::string WaitOver();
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
    long long wait_ms_ = -1;
};

// A scenario: control commands one a line, run in order as the control
// channel takes them, line by line, so that its caller can stop between
// two; empty lines and those that begin with '#' are skipped. A "wait
// SECONDS" holds back the lines behind it for as long as its caller makes
// the time pass.
class Scenario {
  public:
    enum class Step { kRan, kWait, kEnd, kFailed };

    explicit Scenario(const std::string &text) : lines_(text) {}

    // Runs the next line: kRan (a skipped one too), kWait for a wait
    // (wait_ms()), kEnd behind the last line, kFailed for a line that
    // fails (why()), which ends it.
    Step Next(Modem &modem);
    long long wait_ms() const { return wait_ms_; }
    const std::string &why() const { return why_; }
    // The number of the line run last, from 1.
    int line() const { return line_; }

  private:
    std::istringstream lines_;
    int line_ = 0;
    long long wait_ms_ = 0;
    std::string why_;
    bool ended_ = false;
};

}  // namespace modem
