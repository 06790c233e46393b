#include "modem.h"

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
}

std::string Modem::Execute(const std::string &line) {
    if (!CheckCommandValidate(line.c_str())) return "";
    core_.information.clear();
    std::optional<std::vector<Command>> commands = SplitCommands(Normalized(line.substr(BodyStart(line))));
    Result result = commands ? Result::Ok() : Result::Failed();
    // The first command that fails ends the line: the rest is not run.
    for (size_t i = 0; commands && i < commands->size() && result.final == Final::kOk; i++) {
        result = Run((*commands)[i]);
    }
    return core_.Answer(result);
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
    const std::string name = CommandName(command.text);
    const Handler *handler = core_.Find(name);
    if (handler == nullptr) return Result::Cme(kOperationNotSupported);
    const std::string form = command.text.substr(name.size());
    if (form.empty()) return (*handler)({Form::kExecute, {}, ""});
    if (form == "?") return (*handler)({Form::kRead, {}, ""});
    if (form == "=?") return (*handler)({Form::kTest, {}, ""});
    std::optional<std::string> parameters = ParameterText(command.text);
    if (form[0] != '=' || !parameters) return Result::Cme(kIncorrectParameters);
    return (*handler)({Form::kSet, Fields(*parameters), *parameters});
}

std::string Modem::TakeUnsolicited() {
    std::string codes;
    codes.swap(core_.unsolicited);
    return codes;
}

void Modem::Disconnected() {
    core_.calls.calls.clear();
    core_.packet.data_mode = false;
    core_.messages.awaiting_message = false;
}

std::string Modem::CarrierLost() {
    const bool online = core_.packet.data_mode;
    Disconnected();
    return online ? core_.FinalCode(Result::NoCarrier()) : "";
}

std::string Modem::LeaveDataMode() {
    core_.packet.data_mode = false;
    return core_.FinalCode(Result::Ok());
}

}  // namespace modem
