// Calls: dialling (D), answering (A), hanging up (H, +CHUP), holding and
// joining (+CHLD), the list of calls (+CLCC), how calls are shown (+CLIP,
// +CRC, +CCWA), the activity (+CPAS), and what goes on during one: tones
// (+VTS, +VTD), volume (+CLVL), mute (+CMUT) and text telephony (+PTTY).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace modem {

struct State;

// 27.007's states of a call (+CLCC <stat>).
enum CallStatus { kActive = 0, kHeld = 1, kDialling = 2, kAlerting = 3, kIncoming = 4, kWaiting = 5 };

// 27.007's CLI validity (+CLIP, +CCWA): the caller's number is given, the
// caller withheld it, or the network could not give it.
enum CliValidity { kCliValid = 0, kCliWithheld = 1, kCliUnavailable = 2 };

struct Call {
    int index;
    bool incoming;  // mobile terminated
    int status;
    bool multiparty;
    std::string number;
    std::string name;  // of the caller, when the network gives it
    bool held_by_far_end = false;
    int validity = kCliValid;  // of an incoming call's number, empty unless valid

    bool operator==(const Call &other) const {
        return index == other.index && status == other.status && multiparty == other.multiparty;
    }
};

struct CallState {
    // GSM's limits (TS 22.084, 22.083): five in a conference, which one
    // held call, one active and one waiting call can stand beside; no call
    // index is higher than 7.
    static constexpr size_t kMostCalls = 7;
    static constexpr size_t kMostInConference = 5;
    static constexpr size_t kLongestNumber = 40;

    // What Z and &F put back.
    struct Settings {
        int clip = 0;
        int crc = 0;
        int ccwa = 0;
        int clcc = 0;  // a list of calls when they change (a vendor's +CLCC=1)
        int vtd = 0;
        int ptty = 0;
    } settings;
    std::vector<Call> calls;
    bool waiting_service = true;  // the network's call waiting, for voice
    bool answered_at_once = true; // the far end answers outgoing calls at once
    int volume = 3;
    bool muted = false;
    int refusal = 0;     // the cause the network ends the next call made with; 0 none
    int last_cause = 0;  // of the last call that ended, for +CEER; 0 none

    std::optional<std::vector<Call>> reported;
};

void RegisterCalls(State &state);

// Whether a call rings (incoming or waiting), and whether one is up.
bool Ringing(const State &state);
bool CallInProgress(const State &state);

// Circuit service lost: every call ends, NO CARRIER said.
void EndAllCalls(State &state);

// After a command line or an event: the list of calls, once +CLCC=1 asks
// for it when they change.
void ReportCallChanges(State &state);

// The name of a cause of TS 24.008 (10.5.4.11) that a network ends a call
// with; nullptr for a number that is none.
const char *CallCause(int cause);

// The network ends the next call made with cause, which +CEER then tells:
// BUSY for "user busy" (17), NO CARRIER for any other.
void RefuseNextCall(State &state, int cause);

// How the control channel names a call: by its number, or "withheld" and
// "unknown" for an incoming one without.
std::string CallName(const Call &call);

// What the far end of a call does, from the control channel: empty, or
// why it cannot. Each names its call as CallName does; a call that comes
// in from "withheld" or "unknown" has no number. A call comes in (RING or +CRING, +CLIP, +CNAP, +CDIP as
// asked; +CCWA beside another call), or rings again; a call made is
// answered, or the far end is busy; the far end holds a call or takes it
// back (+CSSU); it hangs up (NO CARRIER).
std::string IncomingCall(State &state, const std::string &number, const std::string &name);
std::string FarEndAnswers(State &state, const std::string &number);
std::string FarEndBusy(State &state, const std::string &number);
std::string FarEndHolds(State &state, const std::string &number);
std::string FarEndHangsUp(State &state, const std::string &number);

}  // namespace modem
