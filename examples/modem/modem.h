// A simulated GSM/LTE modem: the V.250 command state, a subset of 3GPP
// TS 27.007 and 27.005, and fixed identities, answering command lines that
// the session frames. Everything that takes a line apart or puts an answer
// together goes through libvostrel.
//
// The commands live in one file per area (see core.h), their state in
// state.h; this class splits a line into its commands, runs each through
// the one table, keeps each port's own state, and is what the session and
// the transports see.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "state.h"

namespace modem {

// What each DTE has of its own where the modem has several ports: its
// settings, what its codes last told (so that each hears of a change as it
// asked), a prompt it was given, and its codes waiting. The network, the
// SIM, the calls and the contexts are the modem's. The DTE in use keeps
// its state in the core and the areas themselves.
struct Terminal {
    V250Settings v250;
    NetworkState::Settings network;
    CallState::Settings calls;
    MessageState::Settings messages;
    PacketState::Settings packet;
    SupplementaryState::Settings supplementary;
    std::optional<NetworkReport> network_reported;
    std::optional<std::vector<Call>> calls_reported;
    PromptHandler prompt;
    UnsolicitedQueue unsolicited;
};

class Modem {
  public:
    Modem();
    Modem(const Modem &) = delete;
    Modem &operator=(const Modem &) = delete;

    // Ports: each DTE (terminal) has its own settings, codes and prompt
    // (Terminal); terminal 0 is there from the start. Everything
    // below is of the terminal in use; Use changes it.
    int AddTerminal();
    int Terminals() const { return static_cast<int>(terminals_.size()); }
    void Use(int terminal);
    // The terminal whose data call is up, or whose link still says goodbye
    // after the network ended it; -1 while none is.
    int DataTerminal() const { return state_.packet.online || state_.packet.data_mode ? data_terminal_ : -1; }

    // The answer to one command line, without its S3: empty for a line that
    // holds no "AT" (V.250 ignores it); otherwise information text and one
    // final result code (or, after AT+CMGS, the prompt for a message).
    std::string Execute(const std::string &line);

    // After a prompt (+CMGS, +CMGW, +CPOS): the text the DTE sent, up to
    // its Ctrl-Z, or none (Escape).
    bool AwaitingMessage() const { return static_cast<bool>(state_.core.prompt); }
    std::string SendMessage(const std::string &message);
    std::string CancelMessage();

    // Data mode, entered with CONNECT (ATD*99#), left with "+++" for the
    // command state while the data call stays up, and taken up again with
    // ATO. The terminal in use is in it when its data call is.
    bool InDataMode() const { return state_.packet.data_mode && active_ == data_terminal_; }
    // Whether the data call's terminal is in data mode, whichever is in use.
    bool DataCallInDataMode() const { return state_.packet.data_mode; }
    std::string LeaveDataMode();
    // What carries data calls (none: their data goes nowhere).
    void CarryData(DataNetwork *network) { state_.packet.network = network; }
    // The shape that the control channel gives data calls' links.
    const LinkShape &Shape() const { return state_.packet.link_shape; }
    // The data call's link ended from its side (the host terminated it,
    // or it failed), or said goodbye after the network ended the call: NO
    // CARRIER, and the command state.
    void DataLinkEnded();

    // A command of the control channel (control.h): its reply; what it
    // makes happen comes as unsolicited result codes, those of the event
    // itself (RING, +CMTI, ...) to terminal 0, the changes it makes to
    // each terminal as its settings ask.
    std::string Control(const std::string &line);

    // Unsolicited result codes that state changes produced, in order; none
    // in data mode, which keeps them for the command state.
    std::string TakeUnsolicited();
    // The same, each code apart, for a write of its own.
    std::vector<QueuedCode> TakeUnsolicitedCodes();

    // The DTE went away: its data call and its prompt end, calls too
    // unless others_remain (other ports have DTEs), settings stay, and the
    // codes that were for it go.
    void Disconnected(bool others_remain = false);
    // The DTE dropped DTR: the same, and in data mode the NO CARRIER that
    // tells it so (nothing otherwise).
    std::string CarrierLost(bool others_remain = false);

    bool Echo() const { return state_.core.v250.echo; }
    bool Verbose() const { return state_.core.v250.verbose; }
    bool Quiet() const { return state_.core.v250.quiet; }
    char LineEnd() const { return static_cast<char>(state_.core.v250.s[3]); }
    char ResponseFormat() const { return static_cast<char>(state_.core.v250.s[4]); }
    char Backspace() const { return static_cast<char>(state_.core.v250.s[5]); }
    std::string ErrorAnswer() const { return state_.core.FinalCode(Result::Failed()); }

    // The network's clock, for the time stamps of messages; a test fixes it.
    void SetClock(std::function<time_t()> clock) { state_.network.clock = std::move(clock); }

  private:
    Result Run(const Command &command);
    // The unsolicited codes of what the last line or event changed, for
    // each terminal (for the one in use); the data call's first, which
    // hears of its end.
    void ReportChanges();
    void ReportTerminalChanges();
    // Runs what with terminal in use, and the one in use before after it.
    void As(int terminal, const std::function<void()> &what);
    // Puts terminal's state in use, and the one that was in use in terminal.
    void Exchange(Terminal &terminal);

    State state_;
    // The terminals' own state; the one in use holds what it had before.
    std::vector<Terminal> terminals_ = std::vector<Terminal>(1);
    int active_ = 0;
    int data_terminal_ = 0;
};

}  // namespace modem
