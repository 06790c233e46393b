#include "supplementary.h"

#include <algorithm>
#include <vector>

#include "state.h"
#include "library.h"
#include "text.h"

namespace modem {
namespace {

constexpr int kGsmUssd = 15;   // the GSM alphabet, language unspecified
constexpr int kUcs2Ussd = 72;  // UCS2

// The barring facilities of calls made and of calls had (27.007 7.4).
const std::vector<std::string> kBarredOutgoing = {"AO", "OI", "OX"};
const std::vector<std::string> kBarredIncoming = {"AI", "IR"};

// A plus sign may stand only in first place: the second search starts at index 1, so "+491" passes
// and "49+1" does not. An empty number is refused here, so callers for whom the number is optional
// test for that first.
bool ValidNumber(const std::string &number) {
    return !number.empty() && number.find_first_not_of("+0123456789*#") == std::string::npos &&
           number.find('+', 1) == std::string::npos;
}

// +CUSD=[<n>[,<str>[,<dcs>]]]: result codes on (1) or off (0), or the
// session cancelled (2); a string goes to the network, whose answer comes
// back as +CUSD while they are on.
Result Ussd(State &state, const Request &request) {
    SupplementaryState &supplementary = state.supplementary;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead: state.core.Say("+CUSD: " + Decimal(supplementary.settings.cusd)); return Result::Ok();
        case Form::kTest: state.core.Say("+CUSD: (0,1,2)"); return Result::Ok();
        case Form::kExecute: supplementary.settings.cusd = 0; return Result::Ok();
        case Form::kSet: break;
    }
    const int n = NaturalOr(fields, 0, supplementary.settings.cusd);
    const int dcs = NaturalOr(fields, 2, kGsmUssd);
    if (fields.size() > 3 || n < 0 || n > 2 || (dcs != kGsmUssd && dcs != kUcs2Ussd)) {
        return Result::Cme(kIncorrectParameters);
    }
    if (n == 2) return Result::Ok();
    supplementary.settings.cusd = n;
    if (fields.size() < 2) return Result::Ok();
    const std::string typed = Unquoted(fields[1]);
    const std::optional<std::string> text = dcs == kUcs2Ussd ? FromUcs2Hex(typed) : state.core.FromTerminal(typed);
    if (!text || text->empty()) return Result::Cme(kIncorrectParameters);
    if (CodePoints(*text).size() > SupplementaryState::kLongestUssd) return Result::Cme(kTextTooLong);
    if (!Registered(state)) return Result::Cme(kNoNetworkService);
    NetworkUssd(state, supplementary.ussd_reply_asks ? 1 : 0, supplementary.ussd_reply);
    return Result::Ok();
}

// +CCFC=<reason>,<mode>[,<number>[,<type>[,<class>[,<subaddr>[,<satype>[,<time>]]]]]]:
// reasons 0 unconditional, 1 busy, 2 no reply, 3 not reachable, 4 all, 5
// all conditional; modes 0 off, 1 on, 2 asked, 3 registered, 4 erased.
// Only voice (class 1) is forwarded here.
Result CallForwarding(State &state, const Request &request) {
    if (request.form == Form::kTest) {
        state.core.Say("+CCFC: (0,1,2,3,4,5)");
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.size() < 2 || fields.size() > 8) return Result::Cme(kIncorrectParameters);
    const int reason = Natural(fields, 0), mode = Natural(fields, 1);
    const std::string number = fields.size() > 2 ? Unquoted(fields[2]) : "";
    const int classes = NaturalOr(fields, 4, 7), time = NaturalOr(fields, 7, 20);
    if (reason < 0 || reason > 5 || mode < 0 || mode > 4 || classes < 1 || classes > 255 || time < 1 || time > 30 ||
        (!number.empty() && !ValidNumber(number)) || (mode == 3 && number.empty())) {
        return Result::Cme(kIncorrectParameters);
    }
    if (number.size() > SupplementaryState::kLongestNumber) return Result::Cme(kDialStringTooLong);
    if (!Registered(state)) return Result::Cme(kNoNetworkService);
    std::array<Forwarding, 4> &forwarding = state.supplementary.forwarding;
    if (mode == 2) {
        if (reason > 3) return Result::Cme(kOperationNotAllowed);
        const Forwarding &asked = forwarding[static_cast<size_t>(reason)];
        if (!asked.active) {
            state.core.Say("+CCFC: 0,7");
            return Result::Ok();
        }
        state.core.Say("+CCFC: 1,1," + Quoted(asked.number) + "," + Decimal(NumberType(asked.number)) +
                 (reason == 2 ? ",,," + Decimal(asked.time) : ""));
        return Result::Ok();
    }
    if ((classes & 1) == 0) return Result::Ok();
    const size_t first = reason == 5 ? 1 : reason == 4 ? 0 : static_cast<size_t>(reason);
    const size_t last = reason >= 4 ? 3 : static_cast<size_t>(reason);
    for (size_t r = first; r <= last; r++) {
        if (mode == 1 && number.empty() && forwarding[r].number.empty()) return Result::Cme(kOperationNotAllowed);
    }
    for (size_t r = first; r <= last; r++) {
        Forwarding &entry = forwarding[r];
        if (!number.empty()) entry.number = number;
        if (r == 2 && fields.size() > 7 && !fields[7].empty()) entry.time = time;
        entry.active = mode == 1 || mode == 3;
        if (mode == 4) entry.number.clear();
    }
    return Result::Ok();
}

// A setting of an identity service, whose read form adds the network's
// provisioning: "+COLP: <n>,1".
Handler Provisioned(State &state, const char *name, std::vector<int> allowed, int *value, int provisioned) {
    return [&state, name, allowed, value, provisioned](const Request &request) {
        if (request.form == Form::kRead) {
            if (!Registered(state)) return Result::Cme(kNoNetworkService);
            state.core.Say(std::string(name) + ": " + Decimal(*value) + "," + Decimal(provisioned));
            return Result::Ok();
        }
        return NumberSetting(state.core, name, allowed, value, request);
    };
}

// The PIN2 of a change to the call meters, in fields[at], if given.
Result CheckMeterPin2(State &state, const std::vector<std::string> &fields, size_t at) {
    return CheckPin2(state, at < fields.size() ? Unquoted(fields[at]) : "");
}

// +CACM, +CAMM and +CPUC: the call meters of the SIM, behind PIN2. The
// network charges nothing, so the meter stays at zero.
Result CallMeter(State &state, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    const int lock = SimLockError(state);
    if (lock != 0) return Result::Cme(lock);
    if (request.form == Form::kRead) {
        state.core.Say("+CACM: \"000000\"");
        return Result::Ok();
    }
    if (request.fields.size() > 1) return Result::Cme(kIncorrectParameters);
    return CheckMeterPin2(state, request.fields, 0);
}

Result MeterMaximum(State &state, const Request &request) {
    SupplementaryState &supplementary = state.supplementary;
    if (request.form == Form::kTest) return Result::Ok();
    const int lock = SimLockError(state);
    if (lock != 0) return Result::Cme(lock);
    if (request.form == Form::kRead) {
        state.core.Say("+CAMM: " + Quoted(supplementary.acm_max));
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    const std::string maximum = fields.empty() ? "000000" : Unquoted(fields[0]);
    if (fields.size() > 2 || maximum.empty() || maximum.size() > 6 || !FromHex(std::string(maximum.size() % 2, '0') + maximum)) {
        return Result::Cme(kIncorrectParameters);
    }
    const Result checked = CheckMeterPin2(state, fields, 1);
    if (checked.final == Final::kOk) supplementary.acm_max = std::string(6 - maximum.size(), '0') + maximum;
    return checked;
}

Result PricePerUnit(State &state, const Request &request) {
    SupplementaryState &supplementary = state.supplementary;
    if (request.form == Form::kTest) return Result::Ok();
    const int lock = SimLockError(state);
    if (lock != 0) return Result::Cme(lock);
    if (request.form == Form::kRead) {
        state.core.Say("+CPUC: " + Quoted(state.core.ToTerminal(supplementary.currency)) + "," + Quoted(supplementary.price_per_unit));
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    const std::optional<std::string> currency = fields.empty() ? std::nullopt : state.core.FromTerminal(Unquoted(fields[0]));
    const std::string price = fields.size() > 1 ? Unquoted(fields[1]) : "";
    if (fields.size() < 2 || fields.size() > 3 || !currency || CodePoints(*currency).size() > 3 || price.empty() ||
        price.size() > 20 || price.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(price.begin(), price.end(), '.') > 1) {
        return Result::Cme(kIncorrectParameters);
    }
    const Result checked = CheckMeterPin2(state, fields, 2);
    if (checked.final == Final::kOk) {
        supplementary.currency = *currency;
        supplementary.price_per_unit = price;
    }
    return checked;
}

}  // namespace

void NetworkUssd(State &state, int m, const std::string &text) {
    if (state.supplementary.settings.cusd == 1) {
        state.core.Unsolicited("+CUSD: " + Decimal(m) + (text.empty() ? "" : "," + Quoted(state.core.ToTerminal(text)) + "," +
                                                                            Decimal(kGsmUssd)));
    }
}

// The comparison is exact, so lower case does not match. CallBarring does not repeat this test and
// would create a map entry for an unknown name, so ask here first.
bool IsBarringFacility(const std::string &facility) {
    for (const char *name : {"AO", "OI", "OX", "AI", "IR", "AB", "AG", "AC"}) {
        if (facility == name) return true;
    }
    return false;
}

namespace {

// A try of the barring password. The network blocks it after three wrong
// ones in a row, which only the operator lifts (TS 22.030 6.5.4): 27.007
// has no code of its own for a blocked password, so every operation that
// needs it is refused as not allowed.
Result TryBarringPassword(SupplementaryState &supplementary, const std::string &password) {
    int &tries = supplementary.barring_password_tries;
    if (tries == 0) return Result::Cme(kOperationNotAllowed);
    const bool right = CountTry(&tries, SupplementaryState::kBarringPasswordTries, password == supplementary.barring_password);
    return right ? Result::Ok() : Result::Cme(kIncorrectPassword);
}

}  // namespace

// +CLCK for barring: a lock (1) bars the classes of one facility, and the
// other outgoing or incoming facility no more; an unlock (0) lifts them,
// of one facility or a group (AB all, AG outgoing, AC incoming); a query
// (2) lists the classes barred, of a group by any of its facilities.
Result CallBarring(State &state, const std::string &facility, int mode, const std::string &password, int classes) {
    SupplementaryState &supplementary = state.supplementary;
    const bool group = facility == "AB" || facility == "AG" || facility == "AC";
    if (classes < 1 || classes > 255) return Result::Cme(kIncorrectParameters);
    if (!Registered(state)) return Result::Cme(kNoNetworkService);
    // The facilities a group stands for; a query of a group is of them all.
    std::vector<std::string> members;
    if (facility == "AB" || facility == "AG") members.insert(members.end(), kBarredOutgoing.begin(), kBarredOutgoing.end());
    if (facility == "AB" || facility == "AC") members.insert(members.end(), kBarredIncoming.begin(), kBarredIncoming.end());
    if (!group) members.push_back(facility);
    if (mode == 2) {
        int barred = 0;
        for (const std::string &member : members) barred |= supplementary.barring[member] & classes;
        if (barred == 0) state.core.Say("+CLCK: 0");
        for (int bit = 1; bit <= 128; bit <<= 1) {
            if ((barred & bit) != 0) state.core.Say("+CLCK: 1," + Decimal(bit));
        }
        return Result::Ok();
    }
    const Result tried = TryBarringPassword(supplementary, password);
    if (tried.final != Final::kOk) return tried;
    const bool outgoing = facility == "AG" || facility[0] == 'O';
    if (mode == 1) {
        if (group) return Result::Cme(kOperationNotAllowed);
        // One facility of calls made, and one of calls had, at a time.
        for (const std::string &other : outgoing ? kBarredOutgoing : kBarredIncoming) supplementary.barring[other] &= ~classes;
        supplementary.barring[facility] |= classes;
        return Result::Ok();
    }
    for (const std::string &member : members) supplementary.barring[member] &= ~classes;
    return Result::Ok();
}

Result ChangeBarringPassword(State &state, const std::string &old_password, const std::string &new_password) {
    SupplementaryState &supplementary = state.supplementary;
    if (!Registered(state)) return Result::Cme(kNoNetworkService);
    const Result tried = TryBarringPassword(supplementary, old_password);
    if (tried.final != Final::kOk) return tried;
    if (new_password.size() != 4 || new_password.find_first_not_of("0123456789") != std::string::npos) {
        return Result::Cme(kIncorrectParameters);
    }
    supplementary.barring_password = new_password;
    return Result::Ok();
}

bool OutgoingBarred(const State &state) {
    const auto barred = state.supplementary.barring.find("AO");
    return barred != state.supplementary.barring.end() && (barred->second & 1) != 0;
}

bool IncomingBarred(const State &state) {
    const std::map<std::string, int> &barring = state.supplementary.barring;
    const auto all = barring.find("AI"), roaming = barring.find("IR");
    return (all != barring.end() && (all->second & 1) != 0) ||
           (roaming != barring.end() && (roaming->second & 1) != 0 && CircuitStatus(state) == kRoaming);
}

const Forwarding *UnconditionalForwarding(const State &state) {
    const Forwarding &unconditional = state.supplementary.forwarding[0];
    return unconditional.active ? &unconditional : nullptr;
}

void RegisterSupplementary(State &state) {
    SupplementaryState &supplementary = state.supplementary;
    SupplementaryState::Settings &settings = supplementary.settings;
    state.core.Add("+CUSD", [&state](const Request &request) { return Ussd(state, request); });
    state.core.Add("+CCFC", [&state](const Request &request) { return CallForwarding(state, request); });
    // The network presents the caller's number unless asked not to (4:
    // temporary mode, presentation allowed), the called party's number,
    // the caller's name, and the number a call came to.
    state.core.Add("+CLIR", Provisioned(state, "+CLIR", {0, 1, 2}, &settings.clir, 4));
    state.core.Add("+COLP", Provisioned(state, "+COLP", {0, 1}, &settings.colp, 1));
    state.core.Add("+CNAP", Provisioned(state, "+CNAP", {0, 1}, &settings.cnap, 1));
    state.core.Add("+CDIP", Provisioned(state, "+CDIP", {0, 1}, &settings.cdip, 1));
    // No one's identity is kept from the caller here: not provisioned.
    state.core.Add("+COLR", [&state](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form != Form::kExecute) return Result::Cme(kOperationNotSupported);
        if (!Registered(state)) return Result::Cme(kNoNetworkService);
        state.core.Say("+COLR: 0");
        return Result::Ok();
    });
    state.core.Add("+CSSN", [&state, &settings](const Request &request) {
        return NumbersSetting(state.core, "+CSSN", {{&settings.cssi, 1}, {&settings.cssu, 1}}, request);
    });
    // +CAOC[=<mode>]: 0 the current call meter, 1 and 2 its unsolicited
    // reports off and on.
    state.core.Add("+CAOC", [&state, &settings](const Request &request) {
        if (request.form == Form::kRead) state.core.Say("+CAOC: " + Decimal(settings.caoc));
        if (request.form == Form::kTest) state.core.Say("+CAOC: (0,1,2)");
        if (request.form == Form::kRead || request.form == Form::kTest) return Result::Ok();
        const int mode = request.form == Form::kExecute ? 0 : request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
        if (mode < 0 || mode > 2) return Result::Cme(kIncorrectParameters);
        if (mode == 0) state.core.Say("+CAOC: \"000000\"");
        else settings.caoc = mode;
        return Result::Ok();
    });
    state.core.Add("+CACM", [&state](const Request &request) { return CallMeter(state, request); });
    state.core.Add("+CAMM", [&state](const Request &request) { return MeterMaximum(state, request); });
    state.core.Add("+CPUC", [&state](const Request &request) { return PricePerUnit(state, request); });
    state.core.Add("+CCWE", Setting(state.core, "+CCWE", {0, 1}, &settings.ccwe));
    // Positioning: the DTE's XML taken after a prompt; the network asks
    // for nothing.
    state.core.Add("+CPOSR", Setting(state.core, "+CPOSR", {0, 1}, &settings.cposr));
    state.core.Add("+CPOS", [&state](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form != Form::kExecute) return Result::Cme(kOperationNotSupported);
        state.core.prompt = [&state](const std::string &) { return state.core.Answer(Result::Ok()); };
        return Result::Prompt();
    });
}

}  // namespace modem
