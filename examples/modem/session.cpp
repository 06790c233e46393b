/*
 * Frames a terminal's bytes into command lines or prompted messages, hands them to the modem, and
 * groups what goes back into separate writes. Receive selects the session's terminal first, then
 * passes data-mode bytes to the data path, if one is set, and the rest one by one to Take. Take
 * completes a line and calls Answer, which runs it and adds the unsolicited codes behind its
 * result. Partial lines, messages and the plus count live in the session, so input may be split
 * anywhere between calls.
 */
#include "session.h"

#include "loop.h"

namespace modem {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;
constexpr char kDelete = 0x7F;

}  // namespace

void Writes::Add(const std::string &bytes) {
    if (bytes.empty()) return;
    // Echo "AT", then End("OK") share one write; whatever is added after that starts a second.
    if (!open_) writes_.push_back({"", false});
    writes_.back().bytes += bytes;
    open_ = true;
    size_ += bytes.size();
}

void Writes::End(const std::string &bytes) {
    // With empty bytes Add returns early, yet the write under way is still closed.
    Add(bytes);
    open_ = false;
}

void Writes::Unsolicited(const QueuedCode &code) {
    if (code.text.empty()) return;
    writes_.push_back({code.text, code.v250});
    open_ = false;
    size_ += code.text.size();
}

std::vector<Write> Writes::Take() {
    std::vector<Write> taken = std::move(writes_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    writes_.clear();
    open_ = false;
    size_ = 0;
    return taken;
}

std::string Writes::Joined() const {
    std::string joined;
    for (const Write &write : writes_) joined += write.bytes;
    return joined;
}

std::string Session::Receive(const char *bytes, size_t count) {
    Writes out;
    Receive(bytes, count, out, std::string::npos);
    return out.Joined();
}

size_t Session::Receive(const char *bytes, size_t count, Writes &out, size_t limit) {
    modem_.Use(terminal);
    size_t taken = 0;
    while (taken < count && out.size() < limit) {
        // Checked again on each pass, as a line just answered may switch the mode with bytes of
        // the same buffer still to come.
        if (data != nullptr && modem_.InDataMode()) {
            bool escaped = false;
            taken += data->Receive(bytes + taken, count - taken, &escaped);
            if (escaped) out.End(modem_.LeaveDataMode());
            // The link ended: its NO CARRIER goes ahead of the answers to
            // what follows.
            if (!escaped && !modem_.InDataMode()) {
                for (const QueuedCode &code : Unsolicited()) out.Unsolicited(code);
            }
            continue;
        }
        Take(bytes[taken++], out);
    }
    return taken;
}

std::vector<QueuedCode> Session::Unsolicited() {
    modem_.Use(terminal);
    // Returning before the codes are taken leaves them queued in the modem.
    if (modem_.InDataMode() || modem_.AwaitingMessage()) return {};
    std::vector<QueuedCode> codes = modem_.TakeUnsolicitedCodes();
    if (trace && !codes.empty()) {
        std::string traced;
        for (const QueuedCode &code : codes) traced += code.text;
        trace('*', traced);
    }
    return codes;
}

void Session::Take(char byte, Writes &out) {
    // Saved before it is overwritten: the LF test below asks about the previous byte. In CR LF the
    // CR ends the line and the LF is dropped as a control byte.
    const bool after_line_end = after_line_end_;
    after_line_end_ = byte == modem_.LineEnd();
    if (modem_.InDataMode()) {
        // Data goes nowhere; "+++" comes back to the command state.
        escape_pluses_ = byte == '+' ? escape_pluses_ + 1 : 0;
        // Only consecutive pluses count: "++a+++" runs 1, 2, 0, 1, 2, 3 and leaves at the last.
        if (escape_pluses_ == 3) {
            escape_pluses_ = 0;
            out.End(modem_.LeaveDataMode());
        }
        return;
    }
    if (modem_.AwaitingMessage()) {
        if (modem_.Echo()) out.Add(byte);
        if (byte == kCtrlZ || byte == kEscape) {
            if (trace) trace('<', message_);
            std::string answer = byte == kCtrlZ ? modem_.SendMessage(message_) : modem_.CancelMessage();
            if (trace) trace('>', answer);
            out.End(answer);
            message_.clear();
        } else if (message_.size() < kLongestLine) {
            message_ += byte;
        }
        return;
    }
    if (byte == modem_.LineEnd() || (lf_ends_lines && byte == '\n' && !after_line_end)) {
        if (modem_.Echo()) out.Add(byte);
        Answer(line_, out);
        line_.clear();
        overlong_ = false;
        return;
    }
    // Terminals send DEL for their erase key.
    if (byte == modem_.Backspace() || byte == kDelete) {
        if (modem_.Echo()) out.Add(modem_.Backspace());
        if (!line_.empty()) line_.pop_back();
        return;
    }
    // NUL, LF, ESC and the other control bytes are no part of a line.
    if (static_cast<unsigned char>(byte) < 0x20) return;
    if (modem_.Echo()) out.Add(byte);
    // A/ repeats the last command line at once, without a line end.
    if (byte == '/' && (line_ == "A" || line_ == "a")) {
        line_.clear();
        Answer(last_line_, out);
        return;
    }
    if (line_.size() < kLongestLine) {
        line_ += byte;
    } else {
        overlong_ = true;
    }
}

void Session::Answer(const std::string &line, Writes &out) {
    if (trace) trace('<', line);
    std::string answer = overlong_ ? modem_.ErrorAnswer() : modem_.Execute(line);
    // An empty answer leaves the line that A/ repeats unchanged.
    if (!overlong_ && !answer.empty()) last_line_ = line;
    if (trace && !answer.empty()) trace('>', answer);
    out.End(answer);
    for (const QueuedCode &code : Unsolicited()) out.Unsolicited(code);
}

}  // namespace modem
