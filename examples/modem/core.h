// What every area of the modem shares: the one table of commands that the
// modem dispatches from, the forms a command comes in and the result it
// leaves, the errors, and the answer under way with the V.250 settings
// that frame it and the unsolicited codes waiting behind it.
//
// Each area (identification.cpp, network.cpp, sim.cpp, calls.cpp,
// messages.cpp, packet.cpp, supplementary.cpp) adds its commands to the
// table with Core::Add; its header shows its state and what the other
// areas use of it. The core knows none of them: state.h holds the core
// and every area's state together.
#pragma once

#include <stddef.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace modem {

// The forms of an extended command (V.250 5.4.3): "+X", "+X?", "+X=?",
// "+X=...". Basic commands come as kExecute with the text behind their name.
enum class Form { kExecute, kRead, kTest, kSet };

// The final result codes, and the prompt that asks for a text instead.
enum class Final { kOk, kConnect, kNoCarrier, kError, kCmeError, kCmsError, kPrompt };

// What one command leaves for the line's answer.
struct Result {
    Final final = Final::kOk;
    int error = 0;  // of +CME ERROR and +CMS ERROR
    static Result Ok() { return {}; }
    static Result Failed() { return {Final::kError, 0}; }
    static Result Connect() { return {Final::kConnect, 0}; }
    static Result NoCarrier() { return {Final::kNoCarrier, 0}; }
    static Result Prompt() { return {Final::kPrompt, 0}; }
    static Result Cme(int error) { return {Final::kCmeError, error}; }
    static Result Cms(int error) { return {Final::kCmsError, error}; }
};

// 3GPP TS 27.007 9.2 and TS 27.005 3.2.5: the errors this modem gives.
enum CmeError {
    kPhoneFailure = 0,
    kOperationNotAllowed = 3,
    kOperationNotSupported = 4,
    kSimNotInserted = 10,
    kSimPinRequired = 11,
    kSimPukRequired = 12,
    kSimFailure = 13,
    kIncorrectPassword = 16,
    kSimPin2Required = 17,
    kSimPuk2Required = 18,
    kMemoryFull = 20,
    kInvalidIndex = 21,
    kNotFound = 22,
    kTextTooLong = 24,
    kDialStringTooLong = 26,
    kNoNetworkService = 30,
    kNetworkNotAllowed = 32,
    kIncorrectParameters = 50,
};
enum CmsError {
    kCmsOperationNotAllowed = 302,
    kCmsOperationNotSupported = 303,
    kInvalidPduParameter = 304,
    kInvalidTextParameter = 305,
    kCmsSimNotInserted = 310,
    kCmsSimPinRequired = 311,
    kCmsSimFailure = 313,
    kCmsSimPukRequired = 316,
    kInvalidMemoryIndex = 321,
    kCmsMemoryFull = 322,
    kCmsNoNetworkService = 331,
};

// The name of a cause that a network refuses a message sent with, which
// +CMS ERROR gives as its error: an RP cause of TS 24.011 (8.2.5.4), or
// 27.005's network timeout (332); nullptr for a number that is none.
const char *MessageCause(int cause);

// A cause that a network gives (why a call or a message failed), by its
// number, and its name.
struct Cause {
    int value;
    const char *name;
};

// The name of a cause of a table; nullptr for a number that is none of it.
template <size_t N>
const char *CauseName(const Cause (&causes)[N], int value) {
    for (const Cause &cause : causes) {
        if (cause.value == value) return cause.name;
    }
    return nullptr;
}

// The settings of V.250 and of 27.007's general commands, as Z and &F put
// them back. They frame every answer, so the core keeps them.
struct V250Settings {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    // S3 (line end), S4 (response format) and S5 (backspace) are in use.
    std::array<int, 13> s = {0, 0, '+', '\r', '\n', '\b', 2, 50, 2, 6, 14, 95, 50};
    int cmee = 0;
    int fax_class = 0;
    std::string cscs = "IRA";
    int flow_from_dte = 2;  // +IFC: circuit 133 (RTS), as V.250 begins
    int flow_to_dte = 2;    // circuit 106 (CTS)
};

// One command as its handler gets it.
struct Request {
    Form form;
    std::vector<std::string> fields;  // of the set form, by position
    std::string parameters;           // the set form's text behind '='; a basic command's text behind its name
};
using Handler = std::function<Result(const Request &)>;

// An unsolicited result code as it was framed, and whether it is one of
// V.250's (RING, NO CARRIER, BUSY), which stacks look for at the end of what
// a read gave them.
struct QueuedCode {
    std::string text;
    bool v250;
};

// What takes the text that the DTE sends after a prompt, up to its Ctrl-Z;
// it gives the answer for it.
using PromptHandler = std::function<std::string(const std::string &text)>;

// The unsolicited result codes waiting for a DTE, and their bytes.
struct UnsolicitedQueue {
    std::deque<QueuedCode> codes;
    size_t bytes = 0;
};

class Core {
  public:
    // The most bytes of unsolicited result codes kept for a DTE that does
    // not take them; the oldest go first, as 27.005 lets a full buffer do.
    static constexpr size_t kMostUnsolicited = 65536;

    // Adds a command to the table: an extended one by its name with its
    // prefix ("+CREG"), a basic one by its letter ("D") or '&' and letter
    // ("&F").
    void Add(const std::string &name, Handler handler) { commands_[name] = std::move(handler); }
    const Handler *Find(const std::string &name) const;

    // A line of information text of the command under way. Its lines are
    // one information text, a line end between them (27.007's form of
    // lists: "+CMGL: ...<CR><LF><pdu><CR><LF>+CMGL: ...").
    void Say(const std::string &text) { information.back().push_back(text); }
    // Starts the information text of the next command of the line.
    void NextCommand() { information.emplace_back(); }
    // An unsolicited result code, of one or more lines, sent behind the
    // answer under way.
    void Unsolicited(const std::string &text);
    void Unsolicited(const std::string &first, const std::string &second);
    // An unsolicited result code of V.250 (RING, NO CARRIER, BUSY), verbose
    // or numeric as V says, none while Q says so.
    void UnsolicitedCode(const char *verbose, const char *numeric);
    // The same, in front of the codes waiting: the NO CARRIER of a data call
    // that ended in data mode, behind which come the codes held there, as
    // V.250 holds them until the command state.
    void UnsolicitedCodeFirst(const char *verbose, const char *numeric);
    // The codes waiting, in order; none are kept.
    std::vector<QueuedCode> TakeUnsolicitedCodes();
    // The same as one text.
    std::string TakeUnsolicited();

    // S3 and S4, which end each line of text.
    std::string LineEnd() const;
    // Information text and result codes as the settings frame them.
    std::string Framed(const std::string &text) const;
    std::string FinalCode(const Result &result) const;
    // The answer under way, with its final result code; it starts afresh.
    std::string Answer(const Result &result);

    // Puts the codes of another DTE in the queue, and the ones that were
    // there in codes: a modem of several ports keeps one queue for each.
    void ExchangeUnsolicited(UnsolicitedQueue &codes) { std::swap(unsolicited_, codes); }

    // Texts of the DTE's character set (+CSCS) from and to the modem's own
    // (UTF-8 limited to the characters the set can carry); nullopt for a
    // text that is not of the set.
    std::string ToTerminal(const std::string &text) const;
    std::optional<std::string> FromTerminal(const std::string &text) const;

    V250Settings v250;

    // The answer under way: the information text of each command of the line.
    std::vector<std::vector<std::string>> information = {{}};
    // The text expected after the prompt, when one was given.
    PromptHandler prompt;

  private:
    void Queue(QueuedCode code);
    // A result code as V frames it: <S3><S4>verbose<S3><S4>, or numeric<S3>.
    std::string Coded(const std::string &verbose, const std::string &numeric) const;

    std::map<std::string, Handler> commands_;
    UnsolicitedQueue unsolicited_;
};

std::string Decimal(int value);
std::string Quoted(const std::string &text);

// A text of decimal digits as its number; -1 when it is empty or holds
// anything else. Every number this modem takes is of that kind.
int Natural(const std::string &text);
// The field at a position as such a number; -1 when there is none.
int Natural(const std::vector<std::string> &fields, size_t at);
// A field that is empty or absent as the default, else as Natural.
int NaturalOr(const std::vector<std::string> &fields, size_t at, int value);

// One try of a password whose tries are counted (the SIM's PINs and PUKs,
// the network's barring password): a right one gives them all back, a
// wrong one takes one. Whether it was right.
bool CountTry(int *tries, int all, bool right);

// The type of a number as 27.007 gives it: 145 international ("+..."), 129 other.
int NumberType(const std::string &number);

// A list of values for a test form: "(0,1,2)".
std::string Listed(const std::vector<int> &values);

// A setting that is one number of a list: "+X: <value>" read, "+X: (list)"
// test, and a set form of one of the values.
Result NumberSetting(Core &core, const char *name, const std::vector<int> &allowed, int *value, const Request &request);
Handler Setting(Core &core, const char *name, std::vector<int> allowed, int *value);

// A setting of a few numbers, each from 0 to its highest: "+X: <a>,<b>"
// read, "+X: (0,1,..),(0,..)" test (a range of levels as "(0-255)"), a set
// form whose empty or missing fields leave theirs as they are.
struct NumberField {
    int *value;
    int highest;
    bool range = false;
};
Result NumbersSetting(Core &core, const char *name, const std::vector<NumberField> &numbers, const Request &request);

// A command that answers one line of information, with a test form
// without one.
Handler Information(Core &core, std::string text);

}  // namespace modem
