/*
 * Keeps a modem's list of voice calls and changes it from two sides: the terminal's commands,
 * which RegisterCalls hooks into the core, and the network's events, which come in through
 * functions such as IncomingCall and FarEndHangsUp. Both sides work on the one vector in
 * state.calls.calls, where a call's status decides what may be done with it. The event functions
 * return an empty string when they succeed and a reason when they don't. Code that removes calls
 * runs Ended afterwards, and ReportCallChanges compares the list with the copy it took last time
 * to report what changed.
 */
#include "calls.h"

#include <algorithm>

#include "state.h"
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
    // Gaps are filled first: with calls 1 and 3 up, the next one gets 2. Counting starts at 1,
    // which leaves 0 free for Hold to mean that no call was named.
    int index = 1;
    while (std::any_of(calls.begin(), calls.end(), [index](const Call &call) { return call.index == index; })) index++;
    return index;
}

// Muting lasts no longer than the last call. Run this after the calls have been removed, since it
// looks at whether the list is empty.
void Ended(State &state) {
    if (state.calls.calls.empty()) state.calls.muted = false;
}

// The digits of a dial string (V.250 6.3.1, 27.007 6.2): the modifiers
// T, P, W, ',', '!', '@', '>', I and G are dropped, and so is anything
// else that is no digit, as V.250 ignores what it does not know.
std::string DialDigits(const std::string &dial_string) {
    std::string digits;
    // Only capitals A to D count as digits, so "T0123-45,6" gives "0123456". The semicolon of a
    // voice call would be dropped here too, which is why Dial looks for it beforehand.
    for (char c : dial_string) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#' || c == '+') digits += c;
    }
    return digits;
}

// The whole number must match an entry; a longer number that merely begins with one is no
// emergency call.
bool IsEmergency(const std::string &number) {
    const std::vector<std::string> &numbers = EmergencyNumbers();
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// While fixed dialling is on, only numbers that begin with one of its
// entries can be dialled.
bool Allowed(State &state, const std::string &number) {
    if (!state.sim.fixed_dialling || IsEmergency(number)) return true;
    const std::vector<PhonebookEntry> &fixed = state.sim.phonebooks["FD"];
    // A prefix match: the entry "0123" allows "012345" but not "012", because compare then has
    // only three characters to hold against four. With no entries at all, only emergency numbers
    // pass.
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
void EndedWith(State &state, int cause) {
    state.calls.last_cause = cause;
    if (cause == kUserBusy) state.core.UnsolicitedCode("BUSY", "7");
    else state.core.UnsolicitedCode("NO CARRIER", "3");
}

// D<dial string>: a voice call with ';' at its end (the line goes on
// behind it), else packet data. An active call goes on hold for the new
// one; beside a held one, no other can be made.
Result Dial(State &state, const std::string &dial_string) {
    const bool voice = !dial_string.empty() && dial_string.back() == ';';
    const std::string digits = DialDigits(voice ? dial_string.substr(0, dial_string.size() - 1) : dial_string);
    if (digits.empty()) return Result::Failed();
    if (!voice) {
        // Since '*' and '#' survive DialDigits, a string such as "*99***1#" arrives here whole and
        // goes to packet data. The comparison looks at the first three characters only, so
        // whatever stands between them and the '#' is left to DialPacketData.
        if (digits.compare(0, 3, "*99") == 0 && digits.back() == '#') return DialPacketData(state, digits);
        return Result::NoCarrier();  // circuit data and fax are not offered
    }
    if (digits.size() > CallState::kLongestNumber) return Result::Cme(kDialStringTooLong);
    // An emergency call skips the checks of registration, fixed dialling and barring below, but
    // only at functionality 1. In another state it is treated like an ordinary number.
    const bool emergency = IsEmergency(digits) && state.network.functionality == 1;
    if (!emergency && (!Registered(state) || !Allowed(state, digits))) return Result::NoCarrier();
    if (!emergency && OutgoingBarred(state)) {
        if (state.supplementary.settings.cssi == 1) state.core.Say("+CSSI: 5");  // outgoing calls are barred
        return Result::NoCarrier();
    }
    std::vector<Call> &calls = state.calls.calls;
    // Both refusals stand ahead of the loop that puts calls on hold, so a dial that is not allowed
    // changes no call.
    if (Any(calls, kHeld) && Any(calls, kActive)) return Result::Cme(kOperationNotAllowed);
    if (Any(calls, kDialling) || Any(calls, kAlerting)) return Result::Cme(kOperationNotAllowed);
    // Every active call is held, so a whole conference goes on hold together. This comes before
    // the refusal below, and calls held here stay held when the network turns the new one down.
    for (Call &call : calls) {
        if (call.status == kActive) call.status = kHeld;
    }
    // Logged before the refusal is looked at, so that a call the network refuses is also among the
    // dialled ones.
    LogCall(state, "DC", digits);
    // Refused: the call is set up, then the network ends it.
    if (state.calls.refusal != 0) {
        EndedWith(state, state.calls.refusal);
        // A refusal counts for one call only; the next dial goes through the normal path again.
        state.calls.refusal = 0;
        return Result::Ok();
    }
    // Either the far end has answered already and the call starts active, or it starts alerting
    // and waits for FarEndAnswers or FarEndBusy.
    const bool answered = state.calls.answered_at_once;
    calls.push_back({FreeIndex(calls), false, answered ? kActive : kAlerting, false, digits, ""});
    if (state.supplementary.settings.cssi == 1 && UnconditionalForwarding(state)) state.core.Say("+CSSI: 0");
    if (answered && state.supplementary.settings.colp == 1) state.core.Say("+COLP: " + Quoted(digits) + "," + Decimal(NumberType(digits)));
    return Result::Ok();
}

// A call's number and its type: 128, unknown, for one without.
std::string NumberAndType(const Call &call) {
    return Quoted(call.number) + "," + Decimal(call.validity == kCliValid ? NumberType(call.number) : 128);
}

// The status goes out as its plain number, so the values of the status constants are part of what
// the terminal sees. The fixed 0 behind it is the mode field, which stands for voice.
std::string CallLine(const Call &call) {
    return "+CLCC: " + Decimal(call.index) + "," + Decimal(call.incoming) + "," + Decimal(call.status) + ",0," +
           Decimal(call.multiparty) + "," + NumberAndType(call);
}

Result ListCalls(State &state, const Request &request) {
    switch (request.form) {
        case Form::kTest: return Result::Ok();
        case Form::kExecute:
            for (const Call &call : state.calls.calls) state.core.Say(CallLine(call));
            return Result::Ok();
        case Form::kSet:
            return NumberSetting(state.core, "+CLCC", {0, 1}, &state.calls.settings.clcc, request);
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
Result Hold(State &state, const Request &request) {
    std::vector<Call> &calls = state.calls.calls;
    if (request.form == Form::kTest) {
        state.core.Say("+CHLD: (0,1,1x,2,2x,3,4)");
        return Result::Ok();
    }
    // Anything but exactly one field leaves the text empty, and the check below then refuses it.
    const std::string text = request.fields.size() == 1 ? request.fields[0] : "";
    // The first digit picks the action and the second, if there is one, the call. "13" passes and
    // means action 1 on call 3; "31" fails, as actions 3 and 4 take no call, and "18" fails
    // because the index ends at 7.
    if (request.form != Form::kSet || text.empty() || text.size() > 2 || text[0] < '0' || text[0] > '4' ||
        (text.size() == 2 && (text[0] > '2' || text[1] < '1' || text[1] > '7'))) {
        return Result::Cme(kIncorrectParameters);
    }
    const int index = text.size() == 2 ? text[1] - '0' : 0;
    // Erasing moves the elements behind it and makes the iterator found invalid, so found must not
    // be used after a call of this.
    auto remove = [&calls](int status) {
        calls.erase(std::remove_if(calls.begin(), calls.end(), [status](const Call &c) { return c.status == status; }),
                    calls.end());
    };
    // The waiting call, or else the held ones, become active.
    auto take_other = [&state, &calls] {
        // Chosen once, before the loop changes any status. While a call is waiting, the held ones
        // are not touched.
        const int other = Any(calls, kWaiting) ? kWaiting : kHeld;
        for (Call &call : calls) {
            if (call.status != other) continue;
            call.status = kActive;
            if (other == kWaiting) LogCall(state, "RC", call.number);
        }
    };
    // An index of 0 finds nothing, because FreeIndex never hands it out. The cases that use found
    // test it against end first.
    auto found = std::find_if(calls.begin(), calls.end(), [index](const Call &call) { return call.index == index; });
    switch (text[0]) {
        case '0':
            if (!Any(calls, kWaiting) && !Any(calls, kHeld)) return Result::Cme(kOperationNotAllowed);
            // The waiting call goes first: with one waiting and one held, the first "0" rejects
            // the waiting call and a second one releases the held call.
            remove(Any(calls, kWaiting) ? kWaiting : kHeld);
            break;
        case '1':
            if (index != 0) {
                if (found == calls.end()) return Result::Cme(kOperationNotAllowed);
                calls.erase(found);
                break;
            }
            if (calls.empty()) return Result::Cme(kOperationNotAllowed);
            // The old calls must be gone before take_other runs, or the call it makes active would
            // be removed along with them.
            remove(kActive);
            remove(kAlerting);
            take_other();
            break;
        case '2':
            if (index != 0) {
                // Only an active member of a conference can be split off. The checks come before
                // any change, so a refused command leaves the conference as it was.
                if (found == calls.end() || !found->multiparty || found->status != kActive) {
                    return Result::Cme(kOperationNotAllowed);
                }
                for (Call &call : calls) {
                    if (call.status == kActive && call.index != index) call.status = kHeld;
                }
                found->multiparty = false;
                // One held call alone is no conference. With calls 1 and 2 joined, "21" keeps 1
                // active and holds 2, and both lose the flag; with three joined, the two now on
                // hold keep it.
                if (Count(calls, kHeld) == 1) {
                    for (Call &call : calls) call.multiparty = false;
                }
                break;
            }
            // With a call in each of the three states there is no room: taking the waiting call
            // would put the active one on hold beside another that is held already.
            if (Any(calls, kWaiting) && Any(calls, kActive) && Any(calls, kHeld)) return Result::Cme(kOperationNotAllowed);
            if (!Any(calls, kActive) && !Any(calls, kHeld) && !Any(calls, kWaiting)) return Result::Cme(kOperationNotAllowed);
            {
                // The active calls go on hold once the other is taken.
                std::vector<int> active;
                // The indexes are noted beforehand, because after take_other the old and the new
                // active calls have the same status. With 1 active and 2 held, the list is {1},
                // both become active, and then 1 is held. With no other call to take, the active
                // one simply goes on hold.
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
            // The limit counts the calls that would be in the conference afterwards, those already
            // joined included. A waiting call is not counted and not joined.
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
    // Reached only when something was done; each refusal above returns before it changes a call.
    // It runs for all actions, though only those that remove calls can empty the list.
    Ended(state);
    return Result::Ok();
}

// +VTS=<DTMF>[,<duration>]: tones of 0-9, *, #, A-D, one or a string of
// them, during a call.
Result Tones(State &state, const Request &request) {
    if (request.form == Form::kTest) {
        state.core.Say("+VTS: (),(),(0-255)");
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 2) return Result::Cme(kIncorrectParameters);
    const std::string tones = Unquoted(fields[0]);
    // A missing duration counts as 0, which lies within the range. The value is only checked, not
    // kept.
    const int duration = NaturalOr(fields, 1, 0);
    if (tones.empty() || tones.find_first_not_of("0123456789*#ABCD") != std::string::npos || duration < 0 ||
        duration > 255) {
        return Result::Cme(kIncorrectParameters);
    }
    // The parameters are checked first, so bad tones give a parameter error even without a call. A
    // held or alerting call is not enough to send tones.
    return Any(state.calls.calls, kActive) ? Result::Ok() : Result::Cme(kOperationNotAllowed);
}

}  // namespace

bool Ringing(const State &state) { return Any(state.calls.calls, kIncoming) || Any(state.calls.calls, kWaiting); }

// A call that is still alerting, incoming or waiting does not count as in progress.
bool CallInProgress(const State &state) { return Any(state.calls.calls, kActive) || Any(state.calls.calls, kHeld); }

// However many calls there were, the terminal gets one NO CARRIER, and none if the list was empty.
// The cause kept for +CEER stays as it was, since EndedWith is not used here.
void EndAllCalls(State &state) {
    if (state.calls.calls.empty()) return;
    state.calls.calls.clear();
    Ended(state);
    state.core.UnsolicitedCode("NO CARRIER", "3");
}

void ReportCallChanges(State &state) {
    CallState &calls = state.calls;
    const bool changed = !calls.reported || *calls.reported != calls.calls;
    // The copy is renewed even while reports are off, so switching them on does not bring up
    // changes from before. The comparison must be made first, or it would find no difference. When
    // the last call ends, the list is empty and no line is sent.
    calls.reported = calls.calls;
    if (!changed || calls.settings.clcc == 0) return;
    for (const Call &call : calls.calls) state.core.Unsolicited(CallLine(call));
}

namespace {

// CallName uses the validity as the index, so the order must follow its values. IncomingCall
// matches the same words the other way round, which lets a hidden caller be named in later events.
const char *const kHiddenCallers[] = {"", "withheld", "unknown"};  // by CliValidity

// Gives the first match, or end when there is none. The iterator is good only until the vector
// grows or shrinks.
std::vector<Call>::iterator CallWith(std::vector<Call> &calls, const std::string &name) {
    return std::find_if(calls.begin(), calls.end(), [&name](const Call &call) { return CallName(call) == name; });
}

// The CLI validity behind the number of +CLIP and +CCWA, with the fields
// in front of it left empty; none for a number given.
std::string Validity(const Call &call, const char *empty_fields) {
    // The commas keep the validity in its right place in the line: with ",,,," a validity of 1 is
    // added as ",,,,1".
    return call.validity == kCliValid ? "" : empty_fields + Decimal(call.validity);
}

// RING, or +CRING: VOICE as +CRC asks, and the caller's identities as
// +CLIP, +CNAP and +CDIP ask.
void Ring(State &state, const Call &call) {
    if (state.calls.settings.crc == 1) state.core.Unsolicited("+CRING: VOICE");
    else state.core.UnsolicitedCode("RING", "2");
    if (state.calls.settings.clip == 1) state.core.Unsolicited("+CLIP: " + NumberAndType(call) + Validity(call, ",,,,"));
    if (state.supplementary.settings.cnap == 1 && !call.name.empty()) {
        state.core.Unsolicited("+CNAP: " + Quoted(state.core.ToTerminal(call.name)) + ",0");
    }
    if (state.supplementary.settings.cdip == 1) {
        state.core.Unsolicited("+CDIP: " + Quoted(state.identification.identity.own_number) + ",145");
    }
}

}  // namespace

std::string CallName(const Call &call) { return call.validity == kCliValid ? call.number : kHiddenCallers[call.validity]; }

// Takes a call from the network or says why it can't come in. The checks run from the network's
// side to the modem's: registration, barring and forwarding first, then whether there is room
// beside the calls that are up.
std::string IncomingCall(State &state, const std::string &number, const std::string &name) {
    std::vector<Call> &calls = state.calls.calls;
    auto known = CallWith(calls, number);
    // The same number again while its call still rings means another ring, not a second call. This
    // must come before the checks below, where Ringing would report busy.
    if (known != calls.end() && known->status == kIncoming) {
        Ring(state, *known);
        return "";
    }
    if (known != calls.end()) return "a call with " + number + " is up already";
    if (!Registered(state)) return "the modem is not registered";
    if (IncomingBarred(state)) return "incoming calls are barred";
    if (const Forwarding *forwarding = UnconditionalForwarding(state)) return "calls are forwarded to " + forwarding->number;
    // At most one call can ring or wait at a time, so commands that answer or reject one need not
    // ask which.
    if (Ringing(state)) return "busy: another call is waiting";
    // Any call that is up makes the new one wait, even one that is still alerting.
    const bool waiting = !calls.empty();
    if (waiting && !state.calls.waiting_service) return "busy: call waiting is off";
    if (waiting && Count(calls, kHeld) > 0 && Count(calls, kActive) > 0) return "busy: a call is active and one held";
    Call call{FreeIndex(calls), true, waiting ? kWaiting : kIncoming, false, number, name};
    for (int validity : {kCliWithheld, kCliUnavailable}) {
        // A number of "withheld" or "unknown" is no number but a reason for its absence: the
        // number is emptied and the validity set. CallName then gives the same word back, so
        // CallWith still finds the call.
        if (number == kHiddenCallers[validity]) call.number.clear(), call.validity = validity;
    }
    calls.push_back(call);
    if (!waiting) {
        Ring(state, call);
    } else if (state.calls.settings.ccwa == 1) {
        state.core.Unsolicited("+CCWA: " + NumberAndType(call) + ",1" + Validity(call, ",,"));
    }
    return "";
}

// Serves two events: the far end takes a call that is alerting or dialling, or it comes back to
// one that it had put on hold.
std::string FarEndAnswers(State &state, const std::string &number) {
    std::vector<Call> &calls = state.calls.calls;
    auto call = CallWith(calls, number);
    if (call != calls.end() && (call->status == kAlerting || call->status == kDialling)) {
        call->status = kActive;
        return "";
    }
    if (call != calls.end() && call->held_by_far_end) {
        call->held_by_far_end = false;
        if (state.supplementary.settings.cssu == 1) state.core.Unsolicited("+CSSU: 3");  // retrieved
        return "";
    }
    return "no call to " + number + " waits for the far end";
}

std::string FarEndBusy(State &state, const std::string &number) {
    std::vector<Call> &calls = state.calls.calls;
    auto call = CallWith(calls, number);
    if (call == calls.end() || (call->status != kAlerting && call->status != kDialling)) {
        return "no call to " + number + " is ringing";
    }
    // The order matters: Ended has to see the list without this call, and the result code goes out
    // once the state is settled.
    calls.erase(call);
    Ended(state);
    EndedWith(state, kUserBusy);
    return "";
}

std::string FarEndHolds(State &state, const std::string &number) {
    std::vector<Call> &calls = state.calls.calls;
    auto call = CallWith(calls, number);
    // The far end's hold is a flag beside the status, so a call held on this side can be held on
    // the other as well. A second hold without a return in between is refused.
    if (call == calls.end() || (call->status != kActive && call->status != kHeld) || call->held_by_far_end) {
        return "no call with " + number + " to hold";
    }
    call->held_by_far_end = true;
    if (state.supplementary.settings.cssu == 1) state.core.Unsolicited("+CSSU: 2");  // put on hold
    return "";
}

std::string FarEndHangsUp(State &state, const std::string &number) {
    std::vector<Call> &calls = state.calls.calls;
    auto call = CallWith(calls, number);
    if (call == calls.end()) return "no call with " + number;
    // A call that ends before it was answered is logged as missed. This must be done before erase,
    // which makes the iterator invalid.
    if (call->status == kIncoming || call->status == kWaiting) LogCall(state, "MC", call->number);
    calls.erase(call);
    Ended(state);
    EndedWith(state, kNormalClearing);
    return "";
}

const char *CallCause(int cause) { return CauseName(kCallCauses, cause); }

// Only the next dial that gets as far as the network uses this up. A cause of 0 takes the refusal
// back.
void RefuseNextCall(State &state, int cause) { state.calls.refusal = cause; }

// The handlers keep references to the state after this function returns, so the state must live as
// long as the core can call them. The name calls is itself a reference into the state, so it can
// be captured in the same way.
void RegisterCalls(State &state) {
    CallState &calls = state.calls;
    state.core.Add("D", [&state](const Request &request) { return Dial(state, request.parameters); });
    state.core.Add("A", [&state, &calls](const Request &) {
        // Answers only a call that rings by itself. A waiting call is taken with +CHLD instead.
        auto incoming = std::find_if(calls.calls.begin(), calls.calls.end(),
                                     [](const Call &call) { return call.status == kIncoming; });
        if (incoming == calls.calls.end()) return Result::NoCarrier();
        incoming->status = kActive;
        LogCall(state, "RC", incoming->number);
        return Result::Ok();
    });
    // Hangs up the data call too, which +CHUP leaves alone. Neither touches the cause kept for
    // +CEER, as that belongs to calls the network ended.
    state.core.Add("H", [&state, &calls](const Request &) {
        calls.calls.clear();
        Ended(state);
        EndDataCall(state);
        return Result::Ok();
    });
    state.core.Add("+CHUP", [&state, &calls](const Request &request) {
        if (request.form == Form::kExecute) {
            calls.calls.clear();
            Ended(state);
        }
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    state.core.Add("+CHLD", [&state](const Request &request) { return Hold(state, request); });
    // +CEER: why the last call that the network ended did end.
    state.core.Add("+CEER", [&state, &calls](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form != Form::kExecute) return Result::Cme(kOperationNotSupported);
        const char *cause = CallCause(calls.last_cause);
        state.core.Say(std::string("+CEER: ") + (cause != nullptr ? cause : "No cause information available"));
        return Result::Ok();
    });
    state.core.Add("+CLCC", [&state](const Request &request) { return ListCalls(state, request); });
    state.core.Add("+CPAS", [&state](const Request &request) {
        // Ringing is tested first, so a call waiting beside an active one gives 3, not 4. An
        // alerting call counts as 4.
        if (request.form == Form::kExecute) state.core.Say(Ringing(state) ? "+CPAS: 3" : state.calls.calls.empty() ? "+CPAS: 0" : "+CPAS: 4");
        if (request.form == Form::kTest) state.core.Say("+CPAS: (0,3,4)");
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    state.core.Add("+CLIP", [&state, &calls](const Request &request) {
        if (request.form == Form::kRead) {
            state.core.Say("+CLIP: " + Decimal(calls.settings.clip) + ",1");  // provisioned
            return Result::Ok();
        }
        return NumberSetting(state.core, "+CLIP", {0, 1}, &calls.settings.clip, request);
    });
    state.core.Add("+CRC", Setting(state.core, "+CRC", {0, 1}, &calls.settings.crc));
    // +CCWA=<n>[,<mode>[,<class>]]: the codes of waiting calls, and the
    // network's call waiting: 0 off, 1 on, 2 asked.
    state.core.Add("+CCWA", [&state, &calls](const Request &request) {
        const std::vector<std::string> &fields = request.fields;
        // With <n> alone, or in the read and test forms, this is a plain setting, and the network
        // need not be reachable.
        if (request.form != Form::kSet || fields.size() <= 1) {
            return NumberSetting(state.core, "+CCWA", {0, 1}, &calls.settings.ccwa, request);
        }
        const int n = NaturalOr(fields, 0, calls.settings.ccwa), mode = Natural(fields, 1);
        // Without a class, 7 is used, the sum of classes 1, 2 and 4.
        const int classes = NaturalOr(fields, 2, 7);
        if (n < 0 || n > 1 || mode < 0 || mode > 2 || fields.size() > 3 || classes < 1 || classes > 255) {
            return Result::Cme(kIncorrectParameters);
        }
        if (!Registered(state)) return Result::Cme(kNoNetworkService);
        // Stored only after every check has passed, so a refused command changes neither this nor
        // the network's service. A query with mode 2 stores <n> as well.
        calls.settings.ccwa = n;
        if (mode == 2) state.core.Say(calls.waiting_service ? "+CCWA: 1,1" : "+CCWA: 0,7");
        // Only class 1, voice, is kept, so a command without that bit is accepted but changes
        // nothing: 7 contains it, 2 does not.
        if (mode != 2 && (classes & 1) != 0) calls.waiting_service = mode == 1;
        return Result::Ok();
    });
    state.core.Add("+VTS", [&state](const Request &request) { return Tones(state, request); });
    state.core.Add("+VTD", [&state, &calls](const Request &request) {
        return NumbersSetting(state.core, "+VTD", {{&calls.settings.vtd, 255, true}}, request);
    });
    state.core.Add("+CLVL", [&state, &calls](const Request &request) {
        return NumbersSetting(state.core, "+CLVL", {{&calls.volume, 5, true}}, request);
    });
    state.core.Add("+CMUT", [&state, &calls](const Request &request) {
        // The setting works on an int while the state holds a truth value, hence the copy and the
        // way back. Ended clears the value again with the last call.
        int muted = calls.muted;
        const Result result = NumberSetting(state.core, "+CMUT", {0, 1}, &muted, request);
        calls.muted = muted == 1;
        return result;
    });
    // Text telephony is offered and kept; no call carries text here.
    state.core.Add("+PTTY", Setting(state.core, "+PTTY", {0, 1}, &calls.settings.ptty));
}

}  // namespace modem
