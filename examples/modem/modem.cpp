#include "modem.h"

#include "control.h"
#include "library.h"

namespace modem {
namespace {

// Where the command line's body begins: behind its first "AT", in either
// case, which CheckCommandValidate has found to be there.
size_t BodyStart(const std::string &line) {
    for (size_t i = 0; i + 1 < line.size(); i++) {
        if ((line[i] | 0x20) == 'a' && (line[i + 1] | 0x20) == 't') return i + 2;
    }
    return line.size();
}

}  // namespace

Modem::Modem() {
    RegisterIdentification(core_);
    RegisterNetwork(core_);
    RegisterSim(core_);
    RegisterCalls(core_);
    RegisterMessages(core_);
    RegisterPacket(core_);
    RegisterSupplementary(core_);
    ReportChanges();
}

void Modem::ReportChanges() {
    ReportNetworkChanges(core_);
    ReportCallChanges(core_);
}

std::string Modem::Execute(const std::string &line) {
    if (!CheckCommandValidate(line.c_str())) return "";
    core_.information.clear();
    std::optional<std::vector<Command>> commands = SplitCommands(Normalized(line.substr(BodyStart(line))));
    Result result = commands ? Result::Ok() : Result::Failed();
    // The first command that fails ends the line: the rest is not run.
    // The codes of what each command changed, as a modem says them.
    for (size_t i = 0; commands && i < commands->size() && result.final == Final::kOk; i++) {
        core_.NextCommand();
        result = Run((*commands)[i]);
        ReportChanges();
    }
    return core_.Answer(result);
}

std::string Modem::SendMessage(const std::string &message) {
    PromptHandler taking = std::move(core_.prompt);
    core_.prompt = nullptr;
    core_.NextCommand();
    const std::string answer = taking(message);
    ReportChanges();
    return answer;
}

std::string Modem::Control(const std::string &line) {
    const std::string reply = RunControl(core_, line);
    ReportChanges();
    return reply;
}

std::string Modem::CancelMessage() {
    core_.prompt = nullptr;
    return core_.FinalCode(Result::Ok());
}

// A basic command by its letter (or '&' and letter), the text behind it its
// parameters; an extended one by its name, in the form that follows it.
Result Modem::Run(const Command &command) {
    if (!command.extended) {
        const std::string name = command.text.substr(0, command.text[0] == '&' ? 2 : 1);
        const Handler *handler = core_.Find(name);
        if (handler == nullptr) return Result::Failed();
        return (*handler)({Form::kExecute, {}, command.text.substr(name.size())});
    }
    // The library names a command from the first '+' of its text: in a
    // command of another prefix that one stands in the parameters.
    const std::string name = CommandName(command.text);
    const Handler *handler = command.text.compare(0, name.size(), name) == 0 ? core_.Find(name) : nullptr;
    if (handler == nullptr) return Result::Cme(kOperationNotSupported);
    const std::string form = command.text.substr(name.size());
    if (form.empty()) return (*handler)({Form::kExecute, {}, ""});
    if (form == "?") return (*handler)({Form::kRead, {}, ""});
    if (form == "=?") return (*handler)({Form::kTest, {}, ""});
    std::optional<std::string> parameters = ParameterText(command.text);
    if (form[0] != '=' || !parameters) return Result::Cme(kIncorrectParameters);
    return (*handler)({Form::kSet, Fields(*parameters), *parameters});
}

std::string Modem::TakeUnsolicited() { return InDataMode() ? "" : core_.TakeUnsolicited(); }

std::vector<QueuedCode> Modem::TakeUnsolicitedCodes() {
    return InDataMode() ? std::vector<QueuedCode>() : core_.TakeUnsolicitedCodes();
}

void Modem::Disconnected() {
    core_.calls.calls.clear();
    // The DTE is gone or dropped DTR: its link is told nothing.
    core_.packet.data_mode = false;
    EndDataCall(core_);
    core_.prompt = nullptr;
    ReportChanges();
    core_.TakeUnsolicited();
}

std::string Modem::CarrierLost() {
    const bool online = core_.packet.data_mode;
    Disconnected();
    return online ? core_.FinalCode(Result::NoCarrier()) : "";
}

void Modem::DataLinkEnded() {
    PacketState &packet = core_.packet;
    if (packet.online) {
        const bool told = packet.data_mode;
        EndDataCall(core_);
        if (told) core_.UnsolicitedCode("NO CARRIER", "3");
    } else {
        // The network ended the call and the link has said goodbye: the
        // NO CARRIER waiting first among the held codes goes now.
        packet.data_mode = false;
    }
    ReportChanges();
}

std::string Modem::LeaveDataMode() {
    core_.packet.data_mode = false;
    return core_.FinalCode(Result::Ok());
}

}  // namespace modem
