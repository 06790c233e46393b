#include "calls.h"

#include <algorithm>

#include "core.h"
#include "library.h"

namespace modem {
namespace {

bool Any(const std::vector<Call> &calls, int status) {
    return std::any_of(calls.begin(), calls.end(), [status](const Call &call) { return call.status == status; });
}

size_t Count(const std::vector<Call> &calls, int status) {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [status](const Call &call) { return call.status == status; }));
}

// The lowest call index that is free (1 to 7).
int FreeIndex(const std::vector<Call> &calls) {
    int index = 1;
    while (std::any_of(calls.begin(), calls.end(), [index](const Call &call) { return call.index == index; })) index++;
    return index;
}

void Ended(Core &core) {
    if (core.calls.calls.empty()) core.calls.muted = false;
}

// The digits of a dial string (V.250 6.3.1, 27.007 6.2): the modifiers
// T, P, W, ',', '!', '@', '>', I and G are dropped, and so is anything
// else that is no digit, as V.250 ignores what it does not know.
std::string DialDigits(const std::string &dial_string) {
    std::string digits;
    for (char c : dial_string) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#' || c == '+') digits += c;
    }
    return digits;
}

bool IsEmergency(const std::string &number) {
    const std::vector<std::string> &numbers = EmergencyNumbers();
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// While fixed dialling is on, only numbers that begin with one of its
// entries can be dialled.
bool Allowed(Core &core, const std::string &number) {
    if (!core.sim.fixed_dialling || IsEmergency(number)) return true;
    const std::vector<PhonebookEntry> &fixed = core.sim.phonebooks["FD"];
    return std::any_of(fixed.begin(), fixed.end(),
                       [&number](const PhonebookEntry &entry) { return number.compare(0, entry.number.size(), entry.number) == 0; });
}

// 24.008's causes (10.5.4.11), those a network ends a call with.
const Cause kCallCauses[] = {
    {1, "Unassigned (unallocated) number"},
    {3, "No route to destination"},
    {8, "Operator determined barring"},
    {16, "Normal call clearing"},
    {17, "User busy"},
    {18, "No user responding"},
    {19, "User alerting, no answer"},
    {21, "Call rejected"},
    {22, "Number changed"},
    {27, "Destination out of order"},
    {28, "Invalid number format (incomplete number)"},
    {29, "Facility rejected"},
    {31, "Normal, unspecified"},
    {34, "No circuit/channel available"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Switching equipment congestion"},
    {44, "Requested circuit/channel not available"},
    {47, "Resources unavailable, unspecified"},
    {50, "Requested facility not subscribed"},
    {57, "Bearer capability not authorized"},
    {58, "Bearer capability not presently available"},
    {63, "Service or option not available, unspecified"},
    {65, "Bearer service not implemented"},
    {69, "Requested facility not implemented"},
    {79, "Service or option not implemented, unspecified"},
    {88, "Incompatible destination"},
    {102, "Recovery on timer expiry"},
    {111, "Protocol error, unspecified"},
    {127, "Interworking, unspecified"},
};
constexpr int kNormalClearing = 16;
constexpr int kUserBusy = 17;

// A call that the network ended with cause: BUSY or NO CARRIER, and the
// cause kept for +CEER.
void EndedWith(Core &core, int cause) {
    core.calls.last_cause = cause;
    if (cause == kUserBusy) core.UnsolicitedCode("BUSY", "7");
    else core.UnsolicitedCode("NO CARRIER", "3");
}

// D<dial string>: a voice call with ';' at its end (the line goes on
// behind it), else packet data. An active call goes on hold for the new
// one; beside a held one, no other can be made.
Result Dial(Core &core, const std::string &dial_string) {
    const bool voice = !dial_string.empty() && dial_string.back() == ';';
    const std::string digits = DialDigits(voice ? dial_string.substr(0, dial_string.size() - 1) : dial_string);
    if (digits.empty()) return Result::Failed();
    if (!voice) {
        if (digits.compare(0, 3, "*99") == 0 && digits.back() == '#') return DialPacketData(core, digits);
        return Result::NoCarrier();  // circuit data and fax are not offered
    }
    if (digits.size() > CallState::kLongestNumber) return Result::Cme(kDialStringTooLong);
    const bool emergency = IsEmergency(digits) && core.network.functionality == 1;
    if (!emergency && (!Registered(core) || !Allowed(core, digits))) return Result::NoCarrier();
    if (!emergency && OutgoingBarred(core)) {
        if (core.supplementary.settings.cssi == 1) core.Say("+CSSI: 5");  // outgoing calls are barred
        return Result::NoCarrier();
    }
    std::vector<Call> &calls = core.calls.calls;
    if (Any(calls, kHeld) && Any(calls, kActive)) return Result::Cme(kOperationNotAllowed);
    if (Any(calls, kDialling) || Any(calls, kAlerting)) return Result::Cme(kOperationNotAllowed);
    for (Call &call : calls) {
        if (call.status == kActive) call.status = kHeld;
    }
    LogCall(core, "DC", digits);
    // Refused: the call is set up, then the network ends it.
    if (core.calls.refusal != 0) {
        EndedWith(core, core.calls.refusal);
        core.calls.refusal = 0;
        return Result::Ok();
    }
    const bool answered = core.calls.answered_at_once;
    calls.push_back({FreeIndex(calls), false, answered ? kActive : kAlerting, false, digits, ""});
    if (core.supplementary.settings.cssi == 1 && UnconditionalForwarding(core)) core.Say("+CSSI: 0");
    if (answered && core.supplementary.settings.colp == 1) core.Say("+COLP: " + Quoted(digits) + "," + Decimal(NumberType(digits)));
    return Result::Ok();
}

// A call's number and its type: 128, unknown, for one without.
std::string NumberAndType(const Call &call) {
    return Quoted(call.number) + "," + Decimal(call.validity == kCliValid ? NumberType(call.number) : 128);
}

std::string CallLine(const Call &call) {
    return "+CLCC: " + Decimal(call.index) + "," + Decimal(call.incoming) + "," + Decimal(call.status) + ",0," +
           Decimal(call.multiparty) + "," + NumberAndType(call);
}

Result ListCalls(Core &core, const Request &request) {
    switch (request.form) {
        case Form::kTest: return Result::Ok();
        case Form::kExecute:
            for (const Call &call : core.calls.calls) core.Say(CallLine(call));
            return Result::Ok();
        case Form::kSet:
            return NumberSetting(core, "+CLCC", {0, 1}, &core.calls.settings.clcc, request);
        case Form::kRead: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// +CHLD=<n> (27.007 7.13, TS 22.030): 0 releases the held calls or rejects
// the waiting one; 1 releases the active calls and takes the waiting (or
// held) one; 1x releases call x; 2 holds the active calls and takes the
// waiting (or held) one; 2x keeps call x of a conference and holds the
// rest; 3 joins the held calls to the conversation; 4 connects the two
// parties and leaves.
Result Hold(Core &core, const Request &request) {
    std::vector<Call> &calls = core.calls.calls;
    if (request.form == Form::kTest) {
        core.Say("+CHLD: (0,1,1x,2,2x,3,4)");
        return Result::Ok();
    }
    const std::string text = request.fields.size() == 1 ? request.fields[0] : "";
    if (request.form != Form::kSet || text.empty() || text.size() > 2 || text[0] < '0' || text[0] > '4' ||
        (text.size() == 2 && (text[0] > '2' || text[1] < '1' || text[1] > '7'))) {
        return Result::Cme(kIncorrectParameters);
    }
    const int index = text.size() == 2 ? text[1] - '0' : 0;
    auto remove = [&calls](int status) {
        calls.erase(std::remove_if(calls.begin(), calls.end(), [status](const Call &c) { return c.status == status; }),
                    calls.end());
    };
    // The waiting call, or else the held ones, become active.
    auto take_other = [&core, &calls] {
        const int other = Any(calls, kWaiting) ? kWaiting : kHeld;
        for (Call &call : calls) {
            if (call.status != other) continue;
            call.status = kActive;
            if (other == kWaiting) LogCall(core, "RC", call.number);
        }
    };
    auto found = std::find_if(calls.begin(), calls.end(), [index](const Call &call) { return call.index == index; });
    switch (text[0]) {
        case '0':
            if (!Any(calls, kWaiting) && !Any(calls, kHeld)) return Result::Cme(kOperationNotAllowed);
            remove(Any(calls, kWaiting) ? kWaiting : kHeld);
            break;
        case '1':
            if (index != 0) {
                if (found == calls.end()) return Result::Cme(kOperationNotAllowed);
                calls.erase(found);
                break;
            }
            if (calls.empty()) return Result::Cme(kOperationNotAllowed);
            remove(kActive);
            remove(kAlerting);
            take_other();
            break;
        case '2':
            if (index != 0) {
                if (found == calls.end() || !found->multiparty || found->status != kActive) {
                    return Result::Cme(kOperationNotAllowed);
                }
                for (Call &call : calls) {
                    if (call.status == kActive && call.index != index) call.status = kHeld;
                }
                found->multiparty = false;
                if (Count(calls, kHeld) == 1) {
                    for (Call &call : calls) call.multiparty = false;
                }
                break;
            }
            if (Any(calls, kWaiting) && Any(calls, kActive) && Any(calls, kHeld)) return Result::Cme(kOperationNotAllowed);
            if (!Any(calls, kActive) && !Any(calls, kHeld) && !Any(calls, kWaiting)) return Result::Cme(kOperationNotAllowed);
            {
                // The active calls go on hold once the other is taken.
                std::vector<int> active;
                for (const Call &call : calls) {
                    if (call.status == kActive) active.push_back(call.index);
                }
                take_other();
                for (Call &call : calls) {
                    if (std::find(active.begin(), active.end(), call.index) != active.end()) call.status = kHeld;
                }
            }
            break;
        case '3': {
            const size_t joined = Count(calls, kActive) + Count(calls, kHeld);
            if (!Any(calls, kActive) || !Any(calls, kHeld) || joined > CallState::kMostInConference) {
                return Result::Cme(kOperationNotAllowed);
            }
            for (Call &call : calls) {
                if (call.status == kActive || call.status == kHeld) call.status = kActive, call.multiparty = true;
            }
            break;
        }
        default:  // '4'
            if (!Any(calls, kHeld) || !(Any(calls, kActive) || Any(calls, kAlerting))) {
                return Result::Cme(kOperationNotAllowed);
            }
            remove(kHeld);
            remove(kActive);
            remove(kAlerting);
            break;
    }
    Ended(core);
    return Result::Ok();
}

// +VTS=<DTMF>[,<duration>]: tones of 0-9, *, #, A-D, one or a string of
// them, during a call.
Result Tones(Core &core, const Request &request) {
    if (request.form == Form::kTest) {
        core.Say("+VTS: (),(),(0-255)");
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 2) return Result::Cme(kIncorrectParameters);
    const std::string tones = Unquoted(fields[0]);
    const int duration = NaturalOr(fields, 1, 0);
    if (tones.empty() || tones.find_first_not_of("0123456789*#ABCD") != std::string::npos || duration < 0 ||
        duration > 255) {
        return Result::Cme(kIncorrectParameters);
    }
    return Any(core.calls.calls, kActive) ? Result::Ok() : Result::Cme(kOperationNotAllowed);
}

}  // namespace

bool Ringing(const Core &core) { return Any(core.calls.calls, kIncoming) || Any(core.calls.calls, kWaiting); }

bool CallInProgress(const Core &core) { return Any(core.calls.calls, kActive) || Any(core.calls.calls, kHeld); }

void EndAllCalls(Core &core) {
    if (core.calls.calls.empty()) return;
    core.calls.calls.clear();
    Ended(core);
    core.UnsolicitedCode("NO CARRIER", "3");
}

void ReportCallChanges(Core &core) {
    CallState &state = core.calls;
    const bool changed = !state.reported || *state.reported != state.calls;
    state.reported = state.calls;
    if (!changed || state.settings.clcc == 0) return;
    for (const Call &call : state.calls) core.Unsolicited(CallLine(call));
}

namespace {

const char *const kHiddenCallers[] = {"", "withheld", "unknown"};  // by CliValidity

std::vector<Call>::iterator CallWith(std::vector<Call> &calls, const std::string &name) {
    return std::find_if(calls.begin(), calls.end(), [&name](const Call &call) { return CallName(call) == name; });
}

// The CLI validity behind the number of +CLIP and +CCWA, with the fields
// in front of it left empty; none for a number given.
std::string Validity(const Call &call, const char *empty_fields) {
    return call.validity == kCliValid ? "" : empty_fields + Decimal(call.validity);
}

// RING, or +CRING: VOICE as +CRC asks, and the caller's identities as
// +CLIP, +CNAP and +CDIP ask.
void Ring(Core &core, const Call &call) {
    if (core.calls.settings.crc == 1) core.Unsolicited("+CRING: VOICE");
    else core.UnsolicitedCode("RING", "2");
    if (core.calls.settings.clip == 1) core.Unsolicited("+CLIP: " + NumberAndType(call) + Validity(call, ",,,,"));
    if (core.supplementary.settings.cnap == 1 && !call.name.empty()) {
        core.Unsolicited("+CNAP: " + Quoted(core.ToTerminal(call.name)) + ",0");
    }
    if (core.supplementary.settings.cdip == 1) core.Unsolicited("+CDIP: " + Quoted(core.identity.own_number) + ",145");
}

}  // namespace

std::string CallName(const Call &call) { return call.validity == kCliValid ? call.number : kHiddenCallers[call.validity]; }

std::string IncomingCall(Core &core, const std::string &number, const std::string &name) {
    std::vector<Call> &calls = core.calls.calls;
    auto known = CallWith(calls, number);
    if (known != calls.end() && known->status == kIncoming) {
        Ring(core, *known);
        return "";
    }
    if (known != calls.end()) return "a call with " + number + " is up already";
    if (!Registered(core)) return "the modem is not registered";
    if (IncomingBarred(core)) return "incoming calls are barred";
    if (const Forwarding *forwarding = UnconditionalForwarding(core)) return "calls are forwarded to " + forwarding->number;
    if (Ringing(core)) return "busy: another call is waiting";
    const bool waiting = !calls.empty();
    if (waiting && !core.calls.waiting_service) return "busy: call waiting is off";
    if (waiting && Count(calls, kHeld) > 0 && Count(calls, kActive) > 0) return "busy: a call is active and one held";
    Call call{FreeIndex(calls), true, waiting ? kWaiting : kIncoming, false, number, name};
    for (int validity : {kCliWithheld, kCliUnavailable}) {
        if (number == kHiddenCallers[validity]) call.number.clear(), call.validity = validity;
    }
    calls.push_back(call);
    if (!waiting) {
        Ring(core, call);
    } else if (core.calls.settings.ccwa == 1) {
        core.Unsolicited("+CCWA: " + NumberAndType(call) + ",1" + Validity(call, ",,"));
    }
    return "";
}

std::string FarEndAnswers(Core &core, const std::string &number) {
    std::vector<Call> &calls = core.calls.calls;
    auto call = CallWith(calls, number);
    if (call != calls.end() && (call->status == kAlerting || call->status == kDialling)) {
        call->status = kActive;
        return "";
    }
    if (call != calls.end() && call->held_by_far_end) {
        call->held_by_far_end = false;
        if (core.supplementary.settings.cssu == 1) core.Unsolicited("+CSSU: 3");  // retrieved
        return "";
    }
    return "no call to " + number + " waits for the far end";
}

std::string FarEndBusy(Core &core, const std::string &number) {
    std::vector<Call> &calls = core.calls.calls;
    auto call = CallWith(calls, number);
    if (call == calls.end() || (call->status != kAlerting && call->status != kDialling)) {
        return "no call to " + number + " is ringing";
    }
    calls.erase(call);
    Ended(core);
    EndedWith(core, kUserBusy);
    return "";
}

std::string FarEndHolds(Core &core, const std::string &number) {
    std::vector<Call> &calls = core.calls.calls;
    auto call = CallWith(calls, number);
    if (call == calls.end() || (call->status != kActive && call->status != kHeld) || call->held_by_far_end) {
        return "no call with " + number + " to hold";
    }
    call->held_by_far_end = true;
    if (core.supplementary.settings.cssu == 1) core.Unsolicited("+CSSU: 2");  // put on hold
    return "";
}

std::string FarEndHangsUp(Core &core, const std::string &number) {
    std::vector<Call> &calls = core.calls.calls;
    auto call = CallWith(calls, number);
    if (call == calls.end()) return "no call with " + number;
    if (call->status == kIncoming || call->status == kWaiting) LogCall(core, "MC", call->number);
    calls.erase(call);
    Ended(core);
    EndedWith(core, kNormalClearing);
    return "";
}

const char *CallCause(int cause) { return CauseName(kCallCauses, cause); }

void RefuseNextCall(Core &core, int cause) { core.calls.refusal = cause; }

void RegisterCalls(Core &core) {
    CallState &state = core.calls;
    core.Add("D", [&core](const Request &request) { return Dial(core, request.parameters); });
    core.Add("A", [&core, &state](const Request &) {
        auto incoming = std::find_if(state.calls.begin(), state.calls.end(),
                                     [](const Call &call) { return call.status == kIncoming; });
        if (incoming == state.calls.end()) return Result::NoCarrier();
        incoming->status = kActive;
        LogCall(core, "RC", incoming->number);
        return Result::Ok();
    });
    core.Add("H", [&core, &state](const Request &) {
        state.calls.clear();
        Ended(core);
        EndDataCall(core);
        return Result::Ok();
    });
    core.Add("+CHUP", [&core, &state](const Request &request) {
        if (request.form == Form::kExecute) {
            state.calls.clear();
            Ended(core);
        }
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    core.Add("+CHLD", [&core](const Request &request) { return Hold(core, request); });
    // +CEER: why the last call that the network ended did end.
    core.Add("+CEER", [&core, &state](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form != Form::kExecute) return Result::Cme(kOperationNotSupported);
        const char *cause = CallCause(state.last_cause);
        core.Say(std::string("+CEER: ") + (cause != nullptr ? cause : "No cause information available"));
        return Result::Ok();
    });
    core.Add("+CLCC", [&core](const Request &request) { return ListCalls(core, request); });
    core.Add("+CPAS", [&core](const Request &request) {
        if (request.form == Form::kExecute) core.Say(Ringing(core) ? "+CPAS: 3" : core.calls.calls.empty() ? "+CPAS: 0" : "+CPAS: 4");
        if (request.form == Form::kTest) core.Say("+CPAS: (0,3,4)");
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    core.Add("+CLIP", [&core, &state](const Request &request) {
        if (request.form == Form::kRead) {
            core.Say("+CLIP: " + Decimal(state.settings.clip) + ",1");  // provisioned
            return Result::Ok();
        }
        return NumberSetting(core, "+CLIP", {0, 1}, &state.settings.clip, request);
    });
    core.Add("+CRC", Setting(core, "+CRC", {0, 1}, &state.settings.crc));
    // +CCWA=<n>[,<mode>[,<class>]]: the codes of waiting calls, and the
    // network's call waiting: 0 off, 1 on, 2 asked.
    core.Add("+CCWA", [&core, &state](const Request &request) {
        const std::vector<std::string> &fields = request.fields;
        if (request.form != Form::kSet || fields.size() <= 1) {
            return NumberSetting(core, "+CCWA", {0, 1}, &state.settings.ccwa, request);
        }
        const int n = NaturalOr(fields, 0, state.settings.ccwa), mode = Natural(fields, 1);
        const int classes = NaturalOr(fields, 2, 7);
        if (n < 0 || n > 1 || mode < 0 || mode > 2 || fields.size() > 3 || classes < 1 || classes > 255) {
            return Result::Cme(kIncorrectParameters);
        }
        if (!Registered(core)) return Result::Cme(kNoNetworkService);
        state.settings.ccwa = n;
        if (mode == 2) core.Say(state.waiting_service ? "+CCWA: 1,1" : "+CCWA: 0,7");
        if (mode != 2 && (classes & 1) != 0) state.waiting_service = mode == 1;
        return Result::Ok();
    });
    core.Add("+VTS", [&core](const Request &request) { return Tones(core, request); });
    core.Add("+VTD", [&core, &state](const Request &request) {
        return NumbersSetting(core, "+VTD", {{&state.settings.vtd, 255, true}}, request);
    });
    core.Add("+CLVL", [&core, &state](const Request &request) {
        return NumbersSetting(core, "+CLVL", {{&state.volume, 5, true}}, request);
    });
    core.Add("+CMUT", [&core, &state](const Request &request) {
        int muted = state.muted;
        const Result result = NumberSetting(core, "+CMUT", {0, 1}, &muted, request);
        state.muted = muted == 1;
        return result;
    });
    // Text telephony is offered and kept; no call carries text here.
    core.Add("+PTTY", Setting(core, "+PTTY", {0, 1}, &state.settings.ptty));
}

}  // namespace modem
