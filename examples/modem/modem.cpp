#include "modem.h"

#include <utility>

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
    state_.packet.on_data_terminal = [this](const std::function<void()> &what) { As(data_terminal_, what); };
    RegisterIdentification(state_);
    RegisterNetwork(state_);
    RegisterSim(state_);
    RegisterCalls(state_);
    RegisterMessages(state_);
    RegisterPacket(state_);
    RegisterSupplementary(state_);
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
    Exchange(terminals_[static_cast<size_t>(active_)]);
    Exchange(terminals_[static_cast<size_t>(terminal)]);
    active_ = terminal;
}

void Modem::Exchange(Terminal &terminal) {
    std::swap(state_.core.v250, terminal.v250);
    std::swap(state_.network.settings, terminal.network);
    std::swap(state_.calls.settings, terminal.calls);
    std::swap(state_.messages.settings, terminal.messages);
    std::swap(state_.packet.settings, terminal.packet);
    std::swap(state_.supplementary.settings, terminal.supplementary);
    std::swap(state_.network.reported, terminal.network_reported);
    std::swap(state_.calls.reported, terminal.calls_reported);
    std::swap(state_.core.prompt, terminal.prompt);
    state_.core.ExchangeUnsolicited(terminal.unsolicited);
}

void Modem::As(int terminal, const std::function<void()> &what) {
    const int before = active_;
    Use(terminal);
    what();
    Use(before);
}

void Modem::ReportTerminalChanges() {
    ReportNetworkChanges(state_);
    ReportCallChanges(state_);
}

void Modem::ReportChanges() {
    // The first to hear a change takes what it ends (calls, the data call)
    // and the NO CARRIER of it; a data call that the network ended, whose
    // link says goodbye, has nothing left to end.
    const int first = state_.packet.online ? data_terminal_ : active_;
    As(first, [this] { ReportTerminalChanges(); });
    for (int terminal = 0; terminal < Terminals(); terminal++) {
        if (terminal != first) As(terminal, [this] { ReportTerminalChanges(); });
    }
}

std::string Modem::Execute(const std::string &line) {
    if (!CheckCommandValidate(line.c_str())) return "";
    state_.core.information.clear();
    std::optional<std::vector<Command>> commands = SplitCommands(Normalized(line.substr(BodyStart(line))));
    Result result = commands ? Result::Ok() : Result::Failed();
    // The first command that fails ends the line: the rest is not run.
    // The codes of what each command changed, as a modem says them.
    for (size_t i = 0; commands && i < commands->size() && result.final == Final::kOk; i++) {
        state_.core.NextCommand();
        const bool online = state_.packet.online, data_mode = state_.packet.data_mode;
        // Another terminal's data call stays its own: this one cannot take
        // it online, and that one is told when this one ends it.
        const bool others_call = online && data_terminal_ != active_;
        result = Run((*commands)[i]);
        if (others_call && state_.packet.online && result.final == Final::kConnect) {
            state_.packet.data_mode = data_mode;
            result = Result::NoCarrier();
        }
        if (others_call && data_mode && !state_.packet.online) {
            As(data_terminal_, [this] { state_.core.UnsolicitedCode("NO CARRIER", "3"); });
        }
        if (!online && state_.packet.online) data_terminal_ = active_;
        ReportChanges();
    }
    return state_.core.Answer(result);
}

std::string Modem::SendMessage(const std::string &message) {
    PromptHandler taking = std::move(state_.core.prompt);
    state_.core.prompt = nullptr;
    state_.core.NextCommand();
    const std::string answer = taking(message);
    ReportChanges();
    return answer;
}

std::string Modem::Control(const std::string &line) {
    std::string reply;
    As(0, [this, &line, &reply] {
        reply = RunControl(state_, line);
        ReportChanges();
    });
    return reply;
}

std::string Modem::CancelMessage() {
    state_.core.prompt = nullptr;
    return state_.core.FinalCode(Result::Ok());
}

// A basic command by its letter (or '&' and letter), the text behind it its
// parameters; an extended one by its name, in the form that follows it.
Result Modem::Run(const Command &command) {
    if (!command.extended) {
        const std::string name = command.text.substr(0, command.text[0] == '&' ? 2 : 1);
        const Handler *handler = state_.core.Find(name);
        if (handler == nullptr) return Result::Failed();
        return (*handler)({Form::kExecute, {}, command.text.substr(name.size())});
    }
    // The library names a command from the first '+' of its text: in a
    // command of another prefix that one stands in the parameters.
    const std::string name = CommandName(command.text);
    const Handler *handler = command.text.compare(0, name.size(), name) == 0 ? state_.core.Find(name) : nullptr;
    if (handler == nullptr) return Result::Cme(kOperationNotSupported);
    const std::string form = command.text.substr(name.size());
    if (form.empty()) return (*handler)({Form::kExecute, {}, ""});
    if (form == "?") return (*handler)({Form::kRead, {}, ""});
    if (form == "=?") return (*handler)({Form::kTest, {}, ""});
    std::optional<std::string> parameters = ParameterText(command.text);
    if (form[0] != '=' || !parameters) return Result::Cme(kIncorrectParameters);
    return (*handler)({Form::kSet, Fields(*parameters), *parameters});
}

std::string Modem::TakeUnsolicited() { return InDataMode() ? "" : state_.core.TakeUnsolicited(); }

std::vector<QueuedCode> Modem::TakeUnsolicitedCodes() {
    return InDataMode() ? std::vector<QueuedCode>() : state_.core.TakeUnsolicitedCodes();
}

void Modem::Disconnected(bool others_remain) {
    if (!others_remain) state_.calls.calls.clear();
    // The DTE is gone or dropped DTR: its link is told nothing, also while
    // it says goodbye to a network that ended the call.
    if (DataTerminal() == active_) {
        state_.packet.data_mode = false;
        EndDataCall(state_);
    }
    state_.core.prompt = nullptr;
    ReportChanges();
    state_.core.TakeUnsolicited();
}

std::string Modem::CarrierLost(bool others_remain) {
    const bool online = InDataMode();
    Disconnected(others_remain);
    return online ? state_.core.FinalCode(Result::NoCarrier()) : "";
}

void Modem::DataLinkEnded() {
    As(data_terminal_, [this] {
        PacketState &packet = state_.packet;
        if (packet.online) {
            const bool told = packet.data_mode;
            EndDataCall(state_);
            if (told) state_.core.UnsolicitedCode("NO CARRIER", "3");
        } else {
            // The network ended the call and the link has said goodbye: the
            // NO CARRIER waiting first among the held codes goes now.
            packet.data_mode = false;
        }
        ReportChanges();
    });
}

std::string Modem::LeaveDataMode() {
    state_.packet.data_mode = false;
    return state_.core.FinalCode(Result::Ok());
}

}  // namespace modem
