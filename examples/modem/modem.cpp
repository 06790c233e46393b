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
    core_.on_data_terminal = [this](const std::function<void()> &what) { As(data_terminal_, what); };
    RegisterIdentification(core_);
    RegisterNetwork(core_);
    RegisterSim(core_);
    RegisterCalls(core_);
    RegisterMessages(core_);
    RegisterPacket(core_);
    RegisterSupplementary(core_);
    ReportChanges();
}

int Modem::AddTerminal() {
    terminals_.emplace_back();
    const int terminal = Terminals() - 1;
    // What it is told of starts from now.
    As(terminal, [this] { ReportTerminalChanges(); });
    return terminal;
}

void Modem::Use(int terminal) {
    if (terminal == active_) return;
    core_.Exchange(terminals_[static_cast<size_t>(active_)]);
    core_.Exchange(terminals_[static_cast<size_t>(terminal)]);
    active_ = terminal;
}

void Modem::As(int terminal, const std::function<void()> &what) {
    const int before = active_;
    Use(terminal);
    what();
    Use(before);
}

void Modem::ReportTerminalChanges() {
    ReportNetworkChanges(core_);
    ReportCallChanges(core_);
}

void Modem::ReportChanges() {
    // The first to hear a change takes what it ends (calls, the data call)
    // and the NO CARRIER of it.
    const int first = DataTerminal() >= 0 ? data_terminal_ : active_;
    As(first, [this] { ReportTerminalChanges(); });
    for (int terminal = 0; terminal < Terminals(); terminal++) {
        if (terminal != first) As(terminal, [this] { ReportTerminalChanges(); });
    }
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
        const bool online = core_.packet.online, data_mode = core_.packet.data_mode;
        // Another terminal's data call stays its own: this one cannot take
        // it online, and that one is told when this one ends it.
        const bool others_call = online && data_terminal_ != active_;
        result = Run((*commands)[i]);
        if (others_call && core_.packet.online && result.final == Final::kConnect) {
            core_.packet.data_mode = data_mode;
            result = Result::NoCarrier();
        }
        if (others_call && data_mode && !core_.packet.online) {
            As(data_terminal_, [this] { core_.UnsolicitedCode("NO CARRIER", "3"); });
        }
        if (!online && core_.packet.online) data_terminal_ = active_;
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
    std::string reply;
    As(0, [this, &line, &reply] {
        reply = RunControl(core_, line);
        ReportChanges();
    });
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

void Modem::Disconnected(bool others_remain) {
    if (!others_remain) core_.calls.calls.clear();
    // The DTE is gone or dropped DTR: its link is told nothing, also while
    // it says goodbye to a network that ended the call.
    if (DataTerminal() == active_ || InDataMode()) {
        core_.packet.data_mode = false;
        EndDataCall(core_);
    }
    core_.prompt = nullptr;
    ReportChanges();
    core_.TakeUnsolicited();
}

std::string Modem::CarrierLost(bool others_remain) {
    const bool online = InDataMode();
    Disconnected(others_remain);
    return online ? core_.FinalCode(Result::NoCarrier()) : "";
}

void Modem::DataLinkEnded() {
    As(data_terminal_, [this] {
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
    });
}

std::string Modem::LeaveDataMode() {
    core_.packet.data_mode = false;
    return core_.FinalCode(Result::Ok());
}

}  // namespace modem
