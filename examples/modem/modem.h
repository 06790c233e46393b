// A simulated GSM/LTE modem: the V.250 command state, a subset of 3GPP
// TS 27.007 and 27.005, and fixed identities, answering command lines that
// the session frames. Everything that takes a line apart or puts an answer
// together goes through libvostrel.
//
// The commands live in one file per area (see core.h); this class splits a
// line into its commands, runs each through the one table, and is what the
// session and the transports see.
#pragma once

#include <string>

#include "command_line.h"
#include "core.h"

namespace modem {

class Modem {
  public:
    Modem();
    Modem(const Modem &) = delete;
    Modem &operator=(const Modem &) = delete;

    // The answer to one command line, without its S3: empty for a line that
    // holds no "AT" (V.250 ignores it); otherwise information text and one
    // final result code (or, after AT+CMGS, the prompt for a message).
    std::string Execute(const std::string &line);

    // After a prompt: the message the DTE sent, up to its Ctrl-Z, or none.
    bool AwaitingMessage() const { return core_.messages.awaiting_message; }
    std::string SendMessage(const std::string &message) { return modem::SendMessage(core_, message); }
    std::string CancelMessage() { return modem::CancelMessage(core_); }

    // Data mode, entered with CONNECT (ATD*99#) and left with "+++".
    bool InDataMode() const { return core_.packet.data_mode; }
    std::string LeaveDataMode();

    // Unsolicited result codes that state changes produced, in order.
    std::string TakeUnsolicited();

    // The DTE went away: calls, data mode and a pending message end,
    // settings stay.
    void Disconnected();
    // The DTE dropped DTR: the same, and in data mode the NO CARRIER that
    // tells it so (nothing otherwise).
    std::string CarrierLost();

    bool Echo() const { return core_.v250.echo; }
    bool Verbose() const { return core_.v250.verbose; }
    bool Quiet() const { return core_.v250.quiet; }
    char LineEnd() const { return static_cast<char>(core_.v250.s[3]); }
    char ResponseFormat() const { return static_cast<char>(core_.v250.s[4]); }
    char Backspace() const { return static_cast<char>(core_.v250.s[5]); }
    std::string ErrorAnswer() const { return core_.FinalCode(Result::Failed()); }

  private:
    Result Run(const Command &command);

    Core core_;
};

}  // namespace modem
