// What every area of the modem shares: the one table of commands that the
// modem dispatches from, the forms a command comes in and the result it
// leaves, the state of each area, and the answer under way.
//
// Each area (identification.cpp, network.cpp, sim.cpp, calls.cpp,
// messages.cpp, packet.cpp) adds its commands to the table with
// Core::Add; its header shows its state and what the other areas use of it.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calls.h"
#include "identification.h"
#include "messages.h"
#include "network.h"
#include "packet.h"
#include "sim.h"

namespace modem {

// The forms of an extended command (V.250 5.4.3): "+X", "+X?", "+X=?",
// "+X=...". Basic commands come as kExecute with the text behind their name.
enum class Form { kExecute, kRead, kTest, kSet };

// The final result codes, and the prompt that asks for a message instead.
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
    kOperationNotAllowed = 3,
    kOperationNotSupported = 4,
    kInvalidIndex = 21,
    kNoNetworkService = 30,
    kIncorrectParameters = 50,
};
enum CmsError {
    kCmsOperationNotAllowed = 302,
    kInvalidPduParameter = 304,
    kInvalidTextParameter = 305,
    kInvalidMemoryIndex = 321,
};

// One command as its handler gets it.
struct Request {
    Form form;
    std::vector<std::string> fields;  // of the set form, by position
    std::string parameters;           // the set form's text behind '='; a basic command's text behind its name
};
using Handler = std::function<Result(const Request &)>;

class Core {
  public:
    // Adds a command to the table: an extended one by its name with its
    // prefix ("+CREG"), a basic one by its letter ("D") or '&' and letter
    // ("&F").
    void Add(const std::string &name, Handler handler) { commands_[name] = std::move(handler); }
    const Handler *Find(const std::string &name) const;

    // A line of information text for the answer under way.
    void Say(const std::string &text) { information.push_back(text); }
    // An unsolicited result code, sent behind the answer.
    void Unsolicited(const std::string &text) { unsolicited += Framed(text); }

    // Information text and result codes as the settings frame them.
    std::string Framed(const std::string &text) const;
    std::string FinalCode(const Result &result) const;
    // The answer under way, with its final result code; it starts afresh.
    std::string Answer(const Result &result);

    // Z and &F: every area's settings as they were at the start.
    void ResetSettings();

    const Identity identity{};
    V250Settings v250;
    NetworkState network;
    CallState calls;
    MessageState messages;
    PacketState packet;

    std::vector<std::string> information;  // of the answer under way
    std::string unsolicited;               // for later

  private:
    std::map<std::string, Handler> commands_;
};

std::string Decimal(int value);
std::string Quoted(const std::string &text);

// A text as a number of at least 0; -1 when it is empty, negative or no
// number. Every number this modem takes is of that kind.
int Natural(const std::string &text);
// The field at a position as such a number; -1 when there is none.
int Natural(const std::vector<std::string> &fields, size_t at);

// A setting that is one number of a list: "+X: <value>" read, "+X: <range>"
// test, and a set form of one of the allowed values.
Result NumberSetting(Core &core, const char *name, const char *range, const std::vector<int> &allowed, int *value,
                     const Request &request);
Handler Setting(Core &core, const char *name, const char *range, std::vector<int> allowed, int *value);

// A command that answers one line of information, with a test form
// without one.
Handler Information(Core &core, std::string text);

}  // namespace modem
