// One DTE's session with the modem: the bytes it sends, framed into
// command lines (and messages after a prompt), and the bytes it gets back:
// the echo, the answers and unsolicited result codes.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "modem.h"

namespace modem {

class DataPath;

// What goes back to a DTE, in the writes that a modem's firmware makes:
// the echo and information text of a line go in front of its final result
// code, which ends their write, and each unsolicited result code goes in a
// write of its own. Stacks look for a result code at the end of what a
// read gave them, so none may have anything behind it in its write.
struct Write {
    std::string bytes;
    bool spaced;  // a V.250 unsolicited code, which the next write keeps a gap behind
    bool data = false;  // PPP's frames, which may share a write
};

class Writes {
  public:
    // Bytes of the write under way: echo, information text.
    void Add(const std::string &bytes);
    void Add(char byte) { Add(std::string(1, byte)); }
    // Bytes that end the write under way: a final result code.
    void End(const std::string &bytes);
    // An unsolicited result code, in a write of its own.
    void Unsolicited(const QueuedCode &code);

    size_t size() const { return size_; }
    // The writes, in order; none are kept.
    std::vector<Write> Take();
    // All of them as one text.
    std::string Joined() const;

  private:
    std::vector<Write> writes_;
    bool open_ = false;  // the last write takes more
    size_t size_ = 0;
};

class Session {
  public:
    // Longest command line taken; a longer one is answered with ERROR.
    static constexpr size_t kLongestLine = 4096;

    explicit Session(Modem &modem) : modem_(modem) {}

    // The bytes received; what goes back for them.
    std::string Receive(const char *bytes, size_t count);
    // The same, taking bytes only until what goes back (added to out)
    // reaches limit: how many were taken. The answer to one line can go past
    // the limit, never the answers to two.
    size_t Receive(const char *bytes, size_t count, Writes &out, size_t limit);

    // The unsolicited result codes that are due, traced, one a write. Data
    // mode and a message prompt keep them for later, as the DTE is not
    // reading codes.
    std::vector<QueuedCode> Unsolicited();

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
    void Take(char byte, Writes &out);
    void Answer(const std::string &line, Writes &out);

    Modem &modem_;
    std::string line_;
    bool overlong_ = false;
    std::string last_line_;  // for A/
    std::string message_;    // after a prompt, up to Ctrl-Z
    int escape_pluses_ = 0;  // of "+++" in data mode
    bool after_line_end_ = false;
};

}  // namespace modem
