/*
 * Works out the modem's registration from what the network offers and what the DTE and the SIM
 * allow, and answers the commands on registration, operators, signal, indicators and time. The
 * current status is not kept: CircuitStatus, PacketStatus and EpsStatus derive it from State on
 * each call. Command handlers therefore just change fields; ReportNetworkChanges, which Modem runs
 * after each command, compares the outcome with the snapshot in network.reported and queues codes
 * for what differs. That snapshot and network.settings belong to the terminal in use, while
 * operators, signal and radio state are shared by all terminals.
 */
#include "network.h"

#include <stdio.h>

#include <algorithm>

#include "state.h"
#include "library.h"

namespace modem {
namespace {

// +WS46 (27.007 5.9): the selections and the technologies each allows.
struct Selection {
    int value;
    std::vector<int> technologies;
};
// Each row serves twice: RegisterNetwork offers its value to +WS46, and TechnologyInUse looks up
// its technologies. A ws46 without a row here would give technology -1, which Status takes as not
// registered.
const Selection kSelections[] = {{12, {kGsm}},          {22, {kUtran}},         {25, {kGsm, kUtran, kEutran}},
                                 {28, {kEutran}},       {29, {kGsm, kUtran}},   {30, {kGsm, kEutran}},
                                 {31, {kUtran, kEutran}}};

// +CIND (27.007 8.9): name and range of each indicator, by position.
struct Indicator {
    const char *name;
    const char *range;
};
// The order must match the values that IndicatorValues returns, since a position is all that ties
// a name to its value in +CIND and +CIEV.
const Indicator kIndicators[] = {{"battchg", "(0-5)"}, {"signal", "(0-5)"},  {"service", "(0,1)"},
                                 {"sounder", "(0,1)"}, {"message", "(0,1)"}, {"call", "(0,1)"},
                                 {"roam", "(0,1)"},    {"smsfull", "(0,1)"}};

// Their positions, from 0.
constexpr size_t kSignalIndicator = 1;
// Counted from 0 here but from 1 in the codes: a change of service goes out as "+CIEV: 3,<value>".
constexpr size_t kServiceIndicator = 2;

// Turns the status that the network offers into the one the modem has. Radio off, a SIM that is
// not ready, deregistration (+COPS=2) or no technology that both sides allow each override the
// offer.
int Status(const State &state, int offered) {
    const NetworkState &network = state.network;
    if (network.functionality != 1 || !SimReady(state) || network.operator_mode == 2 || TechnologyInUse(state) < 0) {
        return kNotRegistered;
    }
    // On another operator's network, home is roaming.
    return offered == kHome && !network.serving.empty() ? kRoaming : offered;
}

// An operator's long, short and numeric names (+COPS <format> 0-2), and
// whether it is forbidden.
struct NamedOperator {
    // Indexed directly by the +COPS format, so the order is fixed and a format must be checked to
    // be 0 to 2 before it is used here.
    std::array<std::string, 3> names;
    bool forbidden;
};

// The home operator, then the others.
std::vector<NamedOperator> Operators(const State &state) {
    const Identity &identity = state.identification.identity;
    // The home operator stays first: Serving falls back on front(), and a search by name meets it
    // before the others.
    std::vector<NamedOperator> operators = {
        {{identity.operator_long, identity.operator_short, identity.operator_numeric}, false}};
    for (const OtherOperator &other : state.network.operators) {
        // Other operators have one name, which stands for both the long and the short form.
        operators.push_back({{other.name, other.name, other.numeric}, other.forbidden});
    }
    return operators;
}

// The operator of a name in a format; nullopt for none.
std::optional<NamedOperator> OperatorNamed(const State &state, int format, const std::string &name) {
    for (const NamedOperator &found : Operators(state)) {
        if (found.names[static_cast<size_t>(format)] == name) return found;
    }
    return std::nullopt;
}

// The one registered on (or to register on): the home one, or the other chosen.
NamedOperator Serving(const State &state) {
    // An empty serving means the home operator. Status relies on this too: a serving that is not
    // empty turns home into roaming.
    const std::string &serving = state.network.serving;
    return OperatorNamed(state, 2, serving.empty() ? state.identification.identity.operator_numeric : serving)
        .value_or(Operators(state).front());
}

// Signal bars of +CIND from +CSQ's scale.
int SignalBars(const State &state) {
    // 99 is +CSQ's "not known" and counts as no bars, like 0. An RSSI of 17 falls below 20 and
    // gives 3 bars; 25 and above gives 5.
    const int rssi = state.network.rssi;
    if (state.network.functionality != 1 || rssi == 99 || rssi == 0) return 0;
    return rssi < 10 ? 1 : rssi < 15 ? 2 : rssi < 20 ? 3 : rssi < 25 ? 4 : 5;
}

// One value for each entry of kIndicators, in its order; the yes or no answers become 1 or 0.
// Service and roaming hold when either the circuit or the packet side has them.
std::vector<int> IndicatorValues(const State &state) {
    const bool service = IsRegistered(CircuitStatus(state)) || IsRegistered(PacketStatus(state));
    const bool roaming = CircuitStatus(state) == kRoaming || PacketStatus(state) == kRoaming;
    return {BatteryBars(state), SignalBars(state), service, Ringing(state), UnreadMessages(state), CallInProgress(state), roaming,
            ReceiveStoreFull(state)};
}

// "+CREG: <n>,<stat>" for a read, "+CREG: <stat>" unsolicited, with the
// location and access technology from mode 2 on while registered.
std::string RegistrationStatus(const State &state, const char *name, int status, int mode, bool unsolicited) {
    // With mode 2 and status 1 a read begins "+CREG: 2,1" and the unsolicited code "+CREG: 1"; the
    // DTE tells the two apart by the mode in front.
    std::string text = std::string(name) + ": " + (unsolicited ? "" : Decimal(mode) + ",") + Decimal(status);
    if (mode >= 2 && IsRegistered(status)) {
        text += "," + Quoted(state.network.lac) + "," + Quoted(state.network.cell) + "," + Decimal(TechnologyInUse(state));
    }
    return text;
}

// The three registration commands: name, highest mode, and status.
struct RegistrationKind {
    const char *name;
    int highest;
    int (*status)(const State &);
    // A pointer to the member, not to a value, so that it is applied to the settings of whichever
    // terminal is in use.
    int NetworkState::Settings::*mode;
};
// ReportNetworkChanges pairs these by position with its circuit, packet and EPS statuses, so the
// order must stay the same in both places.
const RegistrationKind kRegistrations[] = {{"+CREG", 3, CircuitStatus, &NetworkState::Settings::creg},
                                           {"+CGREG", 4, PacketStatus, &NetworkState::Settings::cgreg},
                                           {"+CEREG", 5, EpsStatus, &NetworkState::Settings::cereg}};

Result RegistrationCommand(State &state, const RegistrationKind &kind, const Request &request) {
    int &mode = state.network.settings.*kind.mode;
    switch (request.form) {
        case Form::kRead: state.core.Say(RegistrationStatus(state, kind.name, kind.status(state), mode, false)); return Result::Ok();
        case Form::kTest: {
            std::vector<int> modes;
            for (int m = 0; m <= kind.highest; m++) modes.push_back(m);
            state.core.Say(std::string(kind.name) + ": " + Listed(modes));
            return Result::Ok();
        }
        case Form::kSet: {
            // Anything but exactly one field becomes -1 and fails the range check below, so the
            // mode stays as it was.
            const int set = request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
            if (set < 0 || set > kind.highest) return Result::Cme(kIncorrectParameters);
            mode = set;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Result Operator(State &state, const Request &request) {
    NetworkState &network = state.network;
    const std::vector<std::string> &fields = request.fields;
    const bool registered = IsRegistered(CircuitStatus(state)) || IsRegistered(PacketStatus(state));
    switch (request.form) {
        case Form::kRead: {
            std::string status = "+COPS: " + Decimal(network.operator_mode);
            // Without registration the answer stops at the mode: there is no operator to name,
            // though Serving would still give one.
            if (registered) {
                status += "," + Decimal(network.operator_format) + "," +
                          Quoted(Serving(state).names[static_cast<size_t>(network.operator_format)]) + "," +
                          Decimal(TechnologyInUse(state));
            }
            state.core.Say(status);
            return Result::Ok();
        }
        case Form::kTest: {
            // A search needs the radio.
            if (network.functionality != 1) return Result::Cme(kNoNetworkService);
            // <stat>: 1 available, 2 current, 3 forbidden.
            const std::string serving = Serving(state).names[2];
            std::string found;
            for (const NamedOperator &each : Operators(state)) {
                // Forbidden wins over the rest. An operator counts as current only while
                // registered, since Serving names the home one even when the modem is on no
                // network.
                const int stat = each.forbidden ? 3 : registered && each.names[2] == serving ? 2 : 1;
                found += "(" + Decimal(stat) + "," + Quoted(each.names[0]) + "," + Quoted(each.names[1]) + "," +
                         Quoted(each.names[2]) + "," + Decimal(network.technology) + "),";
            }
            // Each operator in the list ends with a comma, so the one here leaves the empty field
            // that parts the operators from the supported modes: "...),,(0,1,2,3,4),(0,1,2)".
            state.core.Say("+COPS: " + found + ",(0,1,2,3,4),(0,1,2)");
            return Result::Ok();
        }
        case Form::kSet: {
            const int mode = Natural(fields, 0);
            const int format = NaturalOr(fields, 1, network.operator_format);
            if (mode < 0 || mode > 4 || format < 0 || format > 2 || fields.size() > 4) {
                return Result::Cme(kIncorrectParameters);
            }
            // Manual selection finds the operators there are, and registers
            // on one not forbidden; with fallback (4), automatic selection
            // takes the home one instead.
            const std::optional<NamedOperator> found =
                fields.size() >= 3 ? OperatorNamed(state, format, Unquoted(fields[2])) : std::nullopt;
            // All refusals come before the first write below, so a failed selection leaves the
            // mode, the format and the serving operator untouched.
            if (mode == 1 && !found) return Result::Cme(kNoNetworkService);
            if (mode == 1 && found->forbidden) return Result::Cme(kNetworkNotAllowed);
            const bool chosen = found && !found->forbidden && (mode == 1 || mode == 4);
            network.operator_format = format;
            // Mode 3 sets the format alone. Mode 4 is not kept as such: it becomes 1 if the
            // operator asked for was taken, else 0, and a later read shows that outcome.
            if (mode != 3) network.operator_mode = mode == 4 ? (chosen ? 1 : 0) : mode;
            if (mode == 0 || mode == 4) network.serving.clear();
            // Comes after the clearing above, which would otherwise undo a choice made with mode
            // 4. The home operator is stored as an empty string, because its number here would
            // make Status report roaming.
            if (chosen) network.serving = found->names[2] == state.identification.identity.operator_numeric ? "" : found->names[2];
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// +CPOL=[<index>][,<format>[,<oper>[,<GSM_AcT>,<GSM_Compact_AcT>,<UTRAN_AcT>,<E-UTRAN_AcT>]]]:
// an operator written at its index (or the first free one), an index alone
// deleted, a format alone chosen for reading. Only the user's list (CPLS 0)
// can be written; the others are the operator's and empty here.
Result PreferredOperators(State &state, const Request &request) {
    NetworkState &network = state.network;
    std::vector<PreferredOperator> &list = network.preferred;
    // A nonzero lock is the +CME ERROR to answer with. The test form is exempt, as its ranges do
    // not depend on the list.
    const int lock = SimLockError(state);
    if (lock != 0 && request.form != Form::kTest) return Result::Cme(lock);
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            if (network.cpls != 0) return Result::Ok();
            for (const PreferredOperator &entry : list) {
                // An operator known by name is named in the format asked for.
                const std::optional<NamedOperator> known = OperatorNamed(state, 2, entry.numeric);
                // An operator missing from Operators has no name to show, so its entry falls back
                // to format 2 and the stored number, whatever format was chosen.
                const int format = known ? network.settings.cpol_format : 2;
                std::string line = "+CPOL: " + Decimal(entry.index) + "," + Decimal(format) + "," +
                                   Quoted(known ? known->names[static_cast<size_t>(format)] : entry.numeric);
                for (int technology : entry.technologies) line += "," + Decimal(technology);
                state.core.Say(line);
            }
            return Result::Ok();
        case Form::kTest:
            state.core.Say("+CPOL: (1-" + Decimal(static_cast<int>(NetworkState::kMostPreferredOperators)) + "),(0,1,2)");
            return Result::Ok();
        case Form::kSet: {
            const int most = static_cast<int>(NetworkState::kMostPreferredOperators);
            // An empty first field, as in +CPOL=,2,"00101", asks for the first free index. A
            // written 0 is different: it is refused below as an invalid index.
            const bool indexed = !fields.empty() && !fields[0].empty();
            const int index = indexed ? Natural(fields, 0) : 0;
            const int format = NaturalOr(fields, 1, network.settings.cpol_format);
            // Index, format and operator make three fields and the four technology flags seven;
            // four to six fields are refused, so the flags come all together or not at all.
            const bool technologies = fields.size() == 7;
            if (fields.empty() || (fields.size() > 3 && !technologies) || index < 0 || format < 0 || format > 2) {
                return Result::Cme(kIncorrectParameters);
            }
            if (indexed && (index == 0 || index > most)) return Result::Cme(kInvalidIndex);
            if (network.cpls != 0) return Result::Cme(kOperationNotAllowed);
            // Without an index this looks for 0, which no entry has, and so finds nothing.
            auto at = std::find_if(list.begin(), list.end(), [index](const PreferredOperator &entry) {
                return entry.index == index;
            });
            if (fields.size() < 3) {
                // An index alone deletes, and deleting a free index succeeds without effect. With
                // a format behind it, as in +CPOL=3,0, the entry stays and just the format
                // changes.
                if (fields.size() == 1 && at != list.end()) list.erase(at);
                network.settings.cpol_format = format;
                return Result::Ok();
            }
            std::string numeric = Unquoted(fields[2]);
            // Entries are kept by number, so a name must belong to a known operator to be
            // translated. A number need not be known.
            if (format != 2) {
                const std::optional<NamedOperator> named = OperatorNamed(state, format, numeric);
                if (!named) return Result::Cme(kNotFound);
                numeric = named->names[2];
            }
            // A country code of three digits and a network code of two or three. Numbers found
            // through a name pass the same check.
            if (numeric.size() < 5 || numeric.size() > 6 || numeric.find_first_not_of("0123456789") != std::string::npos) {
                return Result::Cme(kIncorrectParameters);
            }
            PreferredOperator entry{index, numeric, {}};
            for (size_t i = 3; technologies && i < 7; i++) {
                const int technology = Natural(fields, i);
                if (technology < 0 || technology > 1) return Result::Cme(kIncorrectParameters);
                entry.technologies.push_back(technology);
            }
            if (!indexed) {
                // The first free index.
                entry.index = 1;
                // Works because the list is sorted by index, with no index twice. With 1, 2 and 4
                // taken, the candidate goes from 1 to 2 to 3, and 4 no longer matches, so 3 is
                // free.
                for (const PreferredOperator &taken : list) entry.index += taken.index == entry.index ? 1 : 0;
                if (entry.index > most) return Result::Cme(kMemoryFull);
            }
            network.settings.cpol_format = format;
            if (at != list.end() && indexed) {
                *at = entry;
            } else {
                // Sorting after each insertion keeps the order that the search for a free index
                // and the read form depend on.
                list.push_back(entry);
                std::sort(list.begin(), list.end(),
                          [](const PreferredOperator &a, const PreferredOperator &b) { return a.index < b.index; });
            }
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Result Indicators(State &state, const Request &request) {
    switch (request.form) {
        case Form::kRead: {
            std::string values;
            for (int value : IndicatorValues(state)) values += (values.empty() ? "" : ",") + Decimal(value);
            state.core.Say("+CIND: " + values);
            return Result::Ok();
        }
        case Form::kTest: {
            std::string list;
            for (const Indicator &indicator : kIndicators) {
                list += (list.empty() ? "(\"" : ",(\"") + std::string(indicator.name) + "\"," + indicator.range + ")";
            }
            state.core.Say("+CIND: " + list);
            return Result::Ok();
        }
        // The indicators are the modem's own: none is the DTE's to set.
        case Form::kSet: return Result::Cme(kOperationNotAllowed);
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// The received signal as +CESQ gives it for the technology in use: RXLEV
// and BER on GSM, RSCP and Ec/No on UTRAN, RSRQ and RSRP on E-UTRAN, each
// scaled from +CSQ's RSSI.
std::string ExtendedSignal(const State &state) {
    // With the radio off the signal counts as not known, which leaves all six values at their 99
    // or 255.
    const int rssi = state.network.functionality == 1 ? state.network.rssi : 99;
    const int technology = TechnologyInUse(state);
    std::vector<int> values = {99, 99, 255, 255, 255, 255};
    // At most one of these three lines applies, so the other technologies' fields keep their "not
    // known" values; technology -1 matches none. An RSSI of 20 gives 40 on GSM, 60 and 30 on
    // UTRAN, and 30 and 60 on E-UTRAN.
    if (rssi != 99 && technology == kGsm) values[0] = std::min(63, rssi * 2), values[1] = state.network.ber;
    if (rssi != 99 && technology == kUtran) values[2] = std::min(96, rssi * 3), values[3] = std::min(49, rssi * 3 / 2);
    // The cap matters here: an RSSI of 31 scales to 46 and is cut to 34, the top of the range that
    // the test form announces.
    if (rssi != 99 && technology == kEutran) values[4] = std::min(34, rssi * 3 / 2), values[5] = std::min(97, rssi * 3);
    std::string text = "+CESQ: ";
    for (size_t i = 0; i < values.size(); i++) text += (i ? "," : "") + Decimal(values[i]);
    return text;
}

// "YYYY/MM/DD,hh:mm:ss" of 27.007's <time> and <utime>.
std::string TimeText(time_t when) {
    tm shown;
    gmtime_r(&when, &shown);
    char text[64];
    snprintf(text, sizeof text, "%04d/%02d/%02d,%02d:%02d:%02d", shown.tm_year + 1900, shown.tm_mon + 1, shown.tm_mday,
             shown.tm_hour, shown.tm_min, shown.tm_sec);
    return Quoted(text);
}

// The code of the network's time that +CTZR asks for. Its <tz> goes without
// quotes, as modems send it and stacks read it ("+CTZV: +04").
void ReportTime(State &state) {
    const NetworkState &network = state.network;
    if (!network.time || network.settings.ctzr == 0) return;
    const NetworkTime &given = *network.time;
    char zone[16];
    // The sign is written apart from the digits, because "%02d" would count it in the width: -4
    // becomes "-04", not "-4".
    snprintf(zone, sizeof zone, "%c%02d", given.zone < 0 ? '-' : '+', given.zone < 0 ? -given.zone : given.zone);
    // The time is worked out from the running clock plus the stored offset, so a report made long
    // after the network gave its time is still current.
    const time_t utc = state.network.clock() + given.offset;
    const std::string dst = "," + Decimal(given.dst) + ",";
    switch (network.settings.ctzr) {
        case 1: state.core.Unsolicited(std::string("+CTZV: ") + zone); break;
        // The zone counts quarters of an hour: +04 adds 4 * 15 * 60 = 3600 seconds. Mode 2 tells
        // local time, mode 3 below universal time.
        case 2: state.core.Unsolicited(std::string("+CTZE: ") + zone + dst + TimeText(utc + given.zone * 15 * 60)); break;
        default: state.core.Unsolicited(std::string("+CTZEU: ") + zone + dst + TimeText(utc)); break;
    }
}

}  // namespace

// Returns an empty string when the operator was added, else the reason it was not, with nothing
// changed.
std::string AddOperator(State &state, const std::string &numeric, const std::string &name, bool forbidden) {
    NetworkState &network = state.network;
    if (numeric == state.identification.identity.operator_numeric) return numeric + " is the home operator";
    if (OperatorNamed(state, 2, numeric)) return "an operator " + numeric + " is there already";
    // Names must be unique in both name formats, as OperatorNamed takes the first match and a
    // second operator of that name could not be selected by it.
    for (int format : {0, 1}) {
        if (OperatorNamed(state, format, name)) return "an operator is named " + name + " already";
    }
    if (network.operators.size() >= NetworkState::kMostOtherOperators) return "eight operators are there already";
    network.operators.push_back({numeric, name, forbidden});
    return "";
}

std::string RemoveOperator(State &state, const std::string &numeric) {
    NetworkState &network = state.network;
    auto found = std::find_if(network.operators.begin(), network.operators.end(),
                              [&numeric](const OtherOperator &other) { return other.numeric == numeric; });
    if (found == network.operators.end()) return "no operator " + numeric + " besides the home one";
    network.operators.erase(found);
    // The modem must not stay on an operator that is gone: it returns to the home one with
    // automatic selection.
    if (network.serving == numeric) {
        network.serving.clear();
        network.operator_mode = 0;
    }
    return "";
}

// Keeps the difference from the modem's clock, not the time itself, so the time runs on. If the
// modem is not registered nothing is told now; ReportNetworkChanges tells it at the next
// registration.
void NetworkGivesTime(State &state, time_t utc, int zone, int dst) {
    const long offset = static_cast<long>(utc - state.network.clock());
    state.network.time = NetworkTime{offset, zone, dst};
    state.network.clock_setting.offset = offset;
    state.network.clock_setting.zone = zone;
    if (Registered(state)) ReportTime(state);
}

int CircuitStatus(const State &state) { return Status(state, state.network.circuit); }

// A detached modem has no packet service, whatever the network offers.
int PacketStatus(const State &state) { return state.packet.attached ? Status(state, state.network.packet) : kNotRegistered; }

// The packet status seen through E-UTRAN: falling back to another technology ends it even while
// PacketStatus stays registered.
int EpsStatus(const State &state) { return TechnologyInUse(state) == kEutran ? PacketStatus(state) : kNotRegistered; }

// The best technology that +WS46 allows and the network reaches, or -1 for none. The comparison
// needs the constants to rise from kGsm over kUtran to kEutran: with selection 30 and a network up
// to kUtran, kEutran is too high and kGsm remains.
int TechnologyInUse(const State &state) {
    int best = -1;
    for (const Selection &selection : kSelections) {
        if (selection.value != state.network.ws46) continue;
        for (int technology : selection.technologies) {
            if (technology <= state.network.technology) best = std::max(best, technology);
        }
    }
    return best;
}

bool Registered(const State &state) { return IsRegistered(CircuitStatus(state)); }

// Compares the state with what the terminal in use was last told. Its first call has no snapshot,
// so it takes the present state as already known and queues no change.
void ReportNetworkChanges(State &state) {
    NetworkState &network = state.network;
    const int circuit = CircuitStatus(state), packet = PacketStatus(state);
    // Lost registration ends calls and packet service before the new snapshot is taken, so that
    // its indicators show the state after the loss.
    if (network.reported && IsRegistered(network.reported->circuit) && !IsRegistered(circuit)) EndAllCalls(state);
    if (network.reported && IsRegistered(network.reported->packet) && !IsRegistered(packet)) PacketServiceLost(state);
    const NetworkReport now{circuit,      packet, EpsStatus(state), network.lac, network.cell, TechnologyInUse(state),
                            IndicatorValues(state)};
    const NetworkReport before = network.reported.value_or(now);
    // Stored before the codes are queued and whether or not they are asked for, so a change that
    // happens while reports are off is not told later when they are switched on.
    network.reported = now;
    const bool moved = before.lac != now.lac || before.cell != now.cell || before.technology != now.technology;
    const int statuses[][2] = {{before.circuit, now.circuit}, {before.packet, now.packet}, {before.eps, now.eps}};
    for (size_t i = 0; i < 3; i++) {
        const RegistrationKind &kind = kRegistrations[i];
        const int mode = network.settings.*kind.mode;
        // A new cell, area or technology matters from mode 2 on, whose codes carry the location,
        // and only while registered, when that part is written.
        const bool changed = statuses[i][0] != statuses[i][1] || (mode >= 2 && moved && IsRegistered(statuses[i][1]));
        if (mode > 0 && changed) state.core.Unsolicited(RegistrationStatus(state, kind.name, statuses[i][1], mode, true));
    }
    // The network gives its time at registration.
    if (!IsRegistered(before.circuit) && IsRegistered(now.circuit)) ReportTime(state);
    // Indicator events, once +CMER asks for them.
    if (network.settings.cmer_mode == 0 || network.settings.cmer_indicators == 0) return;
    // Service back: the signal too, which a stack that set its own at the
    // loss would otherwise never hear of again.
    const bool service_back = before.indicators[kServiceIndicator] == 0 && now.indicators[kServiceIndicator] == 1;
    // If the signal stayed at 4 bars while service went and came back, both "+CIEV: 2,4" and
    // "+CIEV: 3,1" go out.
    for (size_t i = 0; i < now.indicators.size(); i++) {
        if (now.indicators[i] == before.indicators[i] && !(i == kSignalIndicator && service_back)) continue;
        state.core.Unsolicited("+CIEV: " + Decimal(static_cast<int>(i + 1)) + "," + Decimal(now.indicators[i]));
    }
}

void RegisterNetwork(State &state) {
    // The handlers keep references and pointers into state, so it must outlive them and stay in
    // place. They still reach the right settings after a change of terminal, because Modem swaps
    // the contents of network.settings and not the object.
    NetworkState &network = state.network;
    state.core.Add("+CFUN", [&state](const Request &request) {
        if (request.form == Form::kRead) state.core.Say("+CFUN: " + Decimal(state.network.functionality));
        if (request.form == Form::kTest) state.core.Say("+CFUN: (0,1,4),(0,1)");
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
        }
        const std::vector<std::string> &fields = request.fields;
        const int level = Natural(fields, 0);
        const int reset = NaturalOr(fields, 1, 0);
        if ((level != 0 && level != 1 && level != 4) || reset < 0 || reset > 1 || fields.size() > 2) {
            return Result::Cme(kIncorrectParameters);
        }
        if (reset == 1) {
            // A restart: settings as at the start, calls gone, and the SIM
            // asks for its PIN again when that is on.
            ResetSettings(state);
            // A restart drops the calls at once. With a plain level of 0 or 4 they end later, when
            // ReportNetworkChanges sees the registration lost.
            state.calls.calls.clear();
            EndDataCall(state);
            PowerUpSim(state);
        }
        // Set after the restart, so the level asked for stands whatever the restart puts back.
        // Levels 0 and 4 act alike on registration and signal here, where only 1 counts as radio
        // on.
        state.network.functionality = level;
        return Result::Ok();
    });
    state.core.Add("+CSQ", [&state](const Request &request) {
        const NetworkState &network = state.network;
        if (request.form == Form::kExecute) {
            const bool on = network.functionality == 1;
            state.core.Say("+CSQ: " + Decimal(on ? network.rssi : 99) + "," + Decimal(on ? network.ber : 99));
        }
        if (request.form == Form::kTest) state.core.Say("+CSQ: (0-31,99),(0-7,99)");
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    state.core.Add("+CESQ", [&state](const Request &request) {
        if (request.form == Form::kExecute) state.core.Say(ExtendedSignal(state));
        if (request.form == Form::kTest) {
            state.core.Say("+CESQ: (0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)");
        }
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    for (const RegistrationKind &kind : kRegistrations) {
        // The captured kind refers to an element of kRegistrations, which lives as long as the
        // program, not to a loop copy.
        state.core.Add(kind.name, [&state, &kind](const Request &request) { return RegistrationCommand(state, kind, request); });
    }
    state.core.Add("+COPS", [&state](const Request &request) { return Operator(state, request); });
    state.core.Add("+CPOL", [&state](const Request &request) { return PreferredOperators(state, request); });
    state.core.Add("+CPLS", [&state, &network](const Request &request) {
        const int lock = SimLockError(state);
        if (lock != 0 && request.form != Form::kTest) return Result::Cme(lock);
        return NumberSetting(state.core, "+CPLS", {0, 1, 2}, &network.cpls, request);
    });
    state.core.Add("+WS46", [&state, &network](const Request &request) {
        // Built from kSelections, so a row added there is accepted here too. The handler only
        // stores the value; the registration that follows from it is derived and reported after
        // the command.
        std::vector<int> values;
        for (const Selection &selection : kSelections) values.push_back(selection.value);
        return NumberSetting(state.core, "+WS46", values, &network.ws46, request);
    });
    state.core.Add("+CIND", [&state](const Request &request) { return Indicators(state, request); });
    // +CMER=[<mode>[,<keyp>[,<disp>[,<ind>[,<bfr>]]]]]: indicator events; there
    // are no keypad or display ones.
    state.core.Add("+CMER", [&state, &network](const Request &request) {
        NetworkState::Settings &settings = network.settings;
        return NumbersSetting(state.core, "+CMER",
                              {{&settings.cmer_mode, 3}, {&settings.cmer_keypad, 0}, {&settings.cmer_display, 0},
                               {&settings.cmer_indicators, 2}, {&settings.cmer_buffer, 1}},
                              request);
    });
    // The modem's clock follows the network's time whatever it says; the
    // setting is kept.
    state.core.Add("+CTZU", Setting(state.core, "+CTZU", {0, 1}, &network.settings.ctzu));
    state.core.Add("+CTZR", Setting(state.core, "+CTZR", {0, 1, 2, 3}, &network.settings.ctzr));
}

}  // namespace modem
