#include "network.h"

#include <stdio.h>

#include <algorithm>

#include "core.h"
#include "library.h"

namespace modem {
namespace {

// +WS46 (27.007 5.9): the selections and the technologies each allows.
struct Selection {
    int value;
    std::vector<int> technologies;
};
const Selection kSelections[] = {{12, {kGsm}},          {22, {kUtran}},         {25, {kGsm, kUtran, kEutran}},
                                 {28, {kEutran}},       {29, {kGsm, kUtran}},   {30, {kGsm, kEutran}},
                                 {31, {kUtran, kEutran}}};

// +CIND (27.007 8.9): name and range of each indicator, by position.
struct Indicator {
    const char *name;
    const char *range;
};
const Indicator kIndicators[] = {{"battchg", "(0-5)"}, {"signal", "(0-5)"},  {"service", "(0,1)"},
                                 {"sounder", "(0,1)"}, {"message", "(0,1)"}, {"call", "(0,1)"},
                                 {"roam", "(0,1)"},    {"smsfull", "(0,1)"}};

// Their positions, from 0.
constexpr size_t kSignalIndicator = 1;
constexpr size_t kServiceIndicator = 2;

int Status(const Core &core, int offered) {
    const NetworkState &network = core.network;
    if (network.functionality != 1 || !SimReady(core) || network.operator_mode == 2 || TechnologyInUse(core) < 0) {
        return kNotRegistered;
    }
    // On another operator's network, home is roaming.
    return offered == kHome && !network.serving.empty() ? kRoaming : offered;
}

// An operator's long, short and numeric names (+COPS <format> 0-2), and
// whether it is forbidden.
struct NamedOperator {
    std::array<std::string, 3> names;
    bool forbidden;
};

// The home operator, then the others.
std::vector<NamedOperator> Operators(const Core &core) {
    const Identity &identity = core.identity;
    std::vector<NamedOperator> operators = {
        {{identity.operator_long, identity.operator_short, identity.operator_numeric}, false}};
    for (const OtherOperator &other : core.network.operators) {
        operators.push_back({{other.name, other.name, other.numeric}, other.forbidden});
    }
    return operators;
}

// The operator of a name in a format; nullopt for none.
std::optional<NamedOperator> OperatorNamed(const Core &core, int format, const std::string &name) {
    for (const NamedOperator &found : Operators(core)) {
        if (found.names[static_cast<size_t>(format)] == name) return found;
    }
    return std::nullopt;
}

// The one registered on (or to register on): the home one, or the other chosen.
NamedOperator Serving(const Core &core) {
    return OperatorNamed(core, 2, core.network.serving.empty() ? core.identity.operator_numeric : core.network.serving)
        .value_or(Operators(core).front());
}

// Signal bars of +CIND from +CSQ's scale.
int SignalBars(const Core &core) {
    const int rssi = core.network.rssi;
    if (core.network.functionality != 1 || rssi == 99 || rssi == 0) return 0;
    return rssi < 10 ? 1 : rssi < 15 ? 2 : rssi < 20 ? 3 : rssi < 25 ? 4 : 5;
}

std::vector<int> IndicatorValues(const Core &core) {
    const bool service = IsRegistered(CircuitStatus(core)) || IsRegistered(PacketStatus(core));
    const bool roaming = CircuitStatus(core) == kRoaming || PacketStatus(core) == kRoaming;
    return {BatteryBars(core), SignalBars(core), service, Ringing(core), UnreadMessages(core), CallInProgress(core), roaming,
            ReceiveStoreFull(core)};
}

// "+CREG: <n>,<stat>" for a read, "+CREG: <stat>" unsolicited, with the
// location and access technology from mode 2 on while registered.
std::string RegistrationStatus(const Core &core, const char *name, int status, int mode, bool unsolicited) {
    std::string text = std::string(name) + ": " + (unsolicited ? "" : Decimal(mode) + ",") + Decimal(status);
    if (mode >= 2 && IsRegistered(status)) {
        text += "," + Quoted(core.network.lac) + "," + Quoted(core.network.cell) + "," + Decimal(TechnologyInUse(core));
    }
    return text;
}

// The three registration commands: name, highest mode, and status.
struct RegistrationKind {
    const char *name;
    int highest;
    int (*status)(const Core &);
    int NetworkState::Settings::*mode;
};
const RegistrationKind kRegistrations[] = {{"+CREG", 3, CircuitStatus, &NetworkState::Settings::creg},
                                           {"+CGREG", 4, PacketStatus, &NetworkState::Settings::cgreg},
                                           {"+CEREG", 5, EpsStatus, &NetworkState::Settings::cereg}};

Result RegistrationCommand(Core &core, const RegistrationKind &kind, const Request &request) {
    int &mode = core.network.settings.*kind.mode;
    switch (request.form) {
        case Form::kRead: core.Say(RegistrationStatus(core, kind.name, kind.status(core), mode, false)); return Result::Ok();
        case Form::kTest: {
            std::vector<int> modes;
            for (int m = 0; m <= kind.highest; m++) modes.push_back(m);
            core.Say(std::string(kind.name) + ": " + Listed(modes));
            return Result::Ok();
        }
        case Form::kSet: {
            const int set = request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
            if (set < 0 || set > kind.highest) return Result::Cme(kIncorrectParameters);
            mode = set;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Result Operator(Core &core, const Request &request) {
    NetworkState &network = core.network;
    const std::vector<std::string> &fields = request.fields;
    const bool registered = IsRegistered(CircuitStatus(core)) || IsRegistered(PacketStatus(core));
    switch (request.form) {
        case Form::kRead: {
            std::string status = "+COPS: " + Decimal(network.operator_mode);
            if (registered) {
                status += "," + Decimal(network.operator_format) + "," +
                          Quoted(Serving(core).names[static_cast<size_t>(network.operator_format)]) + "," +
                          Decimal(TechnologyInUse(core));
            }
            core.Say(status);
            return Result::Ok();
        }
        case Form::kTest: {
            // A search needs the radio.
            if (network.functionality != 1) return Result::Cme(kNoNetworkService);
            // <stat>: 1 available, 2 current, 3 forbidden.
            const std::string serving = Serving(core).names[2];
            std::string found;
            for (const NamedOperator &each : Operators(core)) {
                const int stat = each.forbidden ? 3 : registered && each.names[2] == serving ? 2 : 1;
                found += "(" + Decimal(stat) + "," + Quoted(each.names[0]) + "," + Quoted(each.names[1]) + "," +
                         Quoted(each.names[2]) + "," + Decimal(network.technology) + "),";
            }
            core.Say("+COPS: " + found + ",(0,1,2,3,4),(0,1,2)");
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
                fields.size() >= 3 ? OperatorNamed(core, format, Unquoted(fields[2])) : std::nullopt;
            if (mode == 1 && !found) return Result::Cme(kNoNetworkService);
            if (mode == 1 && found->forbidden) return Result::Cme(kNetworkNotAllowed);
            const bool chosen = found && !found->forbidden && (mode == 1 || mode == 4);
            network.operator_format = format;
            if (mode != 3) network.operator_mode = mode == 4 ? (chosen ? 1 : 0) : mode;
            if (mode == 0 || mode == 4) network.serving.clear();
            if (chosen) network.serving = found->names[2] == core.identity.operator_numeric ? "" : found->names[2];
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
Result PreferredOperators(Core &core, const Request &request) {
    NetworkState &network = core.network;
    std::vector<PreferredOperator> &list = network.preferred;
    const int lock = SimLockError(core);
    if (lock != 0 && request.form != Form::kTest) return Result::Cme(lock);
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            if (network.cpls != 0) return Result::Ok();
            for (const PreferredOperator &entry : list) {
                // An operator known by name is named in the format asked for.
                const std::optional<NamedOperator> known = OperatorNamed(core, 2, entry.numeric);
                const int format = known ? network.settings.cpol_format : 2;
                std::string line = "+CPOL: " + Decimal(entry.index) + "," + Decimal(format) + "," +
                                   Quoted(known ? known->names[static_cast<size_t>(format)] : entry.numeric);
                for (int technology : entry.technologies) line += "," + Decimal(technology);
                core.Say(line);
            }
            return Result::Ok();
        case Form::kTest:
            core.Say("+CPOL: (1-" + Decimal(static_cast<int>(NetworkState::kMostPreferredOperators)) + "),(0,1,2)");
            return Result::Ok();
        case Form::kSet: {
            const int most = static_cast<int>(NetworkState::kMostPreferredOperators);
            const bool indexed = !fields.empty() && !fields[0].empty();
            const int index = indexed ? Natural(fields, 0) : 0;
            const int format = NaturalOr(fields, 1, network.settings.cpol_format);
            const bool technologies = fields.size() == 7;
            if (fields.empty() || (fields.size() > 3 && !technologies) || index < 0 || format < 0 || format > 2) {
                return Result::Cme(kIncorrectParameters);
            }
            if (indexed && (index == 0 || index > most)) return Result::Cme(kInvalidIndex);
            if (network.cpls != 0) return Result::Cme(kOperationNotAllowed);
            auto at = std::find_if(list.begin(), list.end(), [index](const PreferredOperator &entry) {
                return entry.index == index;
            });
            if (fields.size() < 3) {
                if (fields.size() == 1 && at != list.end()) list.erase(at);
                network.settings.cpol_format = format;
                return Result::Ok();
            }
            std::string numeric = Unquoted(fields[2]);
            if (format != 2) {
                const std::optional<NamedOperator> named = OperatorNamed(core, format, numeric);
                if (!named) return Result::Cme(kNotFound);
                numeric = named->names[2];
            }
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
                for (const PreferredOperator &taken : list) entry.index += taken.index == entry.index ? 1 : 0;
                if (entry.index > most) return Result::Cme(kMemoryFull);
            }
            network.settings.cpol_format = format;
            if (at != list.end() && indexed) {
                *at = entry;
            } else {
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

Result Indicators(Core &core, const Request &request) {
    switch (request.form) {
        case Form::kRead: {
            std::string values;
            for (int value : IndicatorValues(core)) values += (values.empty() ? "" : ",") + Decimal(value);
            core.Say("+CIND: " + values);
            return Result::Ok();
        }
        case Form::kTest: {
            std::string list;
            for (const Indicator &indicator : kIndicators) {
                list += (list.empty() ? "(\"" : ",(\"") + std::string(indicator.name) + "\"," + indicator.range + ")";
            }
            core.Say("+CIND: " + list);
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
std::string ExtendedSignal(const Core &core) {
    const int rssi = core.network.functionality == 1 ? core.network.rssi : 99;
    const int technology = TechnologyInUse(core);
    std::vector<int> values = {99, 99, 255, 255, 255, 255};
    if (rssi != 99 && technology == kGsm) values[0] = std::min(63, rssi * 2), values[1] = core.network.ber;
    if (rssi != 99 && technology == kUtran) values[2] = std::min(96, rssi * 3), values[3] = std::min(49, rssi * 3 / 2);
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
void ReportTime(Core &core) {
    const NetworkState &network = core.network;
    if (!network.time || network.settings.ctzr == 0) return;
    const NetworkTime &given = *network.time;
    char zone[16];
    snprintf(zone, sizeof zone, "%c%02d", given.zone < 0 ? '-' : '+', given.zone < 0 ? -given.zone : given.zone);
    const time_t utc = core.clock() + given.offset;
    const std::string dst = "," + Decimal(given.dst) + ",";
    switch (network.settings.ctzr) {
        case 1: core.Unsolicited(std::string("+CTZV: ") + zone); break;
        case 2: core.Unsolicited(std::string("+CTZE: ") + zone + dst + TimeText(utc + given.zone * 15 * 60)); break;
        default: core.Unsolicited(std::string("+CTZEU: ") + zone + dst + TimeText(utc)); break;
    }
}

}  // namespace

std::string AddOperator(Core &core, const std::string &numeric, const std::string &name, bool forbidden) {
    NetworkState &network = core.network;
    if (numeric == core.identity.operator_numeric) return numeric + " is the home operator";
    if (OperatorNamed(core, 2, numeric)) return "an operator " + numeric + " is there already";
    for (int format : {0, 1}) {
        if (OperatorNamed(core, format, name)) return "an operator is named " + name + " already";
    }
    if (network.operators.size() >= NetworkState::kMostOtherOperators) return "eight operators are there already";
    network.operators.push_back({numeric, name, forbidden});
    return "";
}

std::string RemoveOperator(Core &core, const std::string &numeric) {
    NetworkState &network = core.network;
    auto found = std::find_if(network.operators.begin(), network.operators.end(),
                              [&numeric](const OtherOperator &other) { return other.numeric == numeric; });
    if (found == network.operators.end()) return "no operator " + numeric + " besides the home one";
    network.operators.erase(found);
    if (network.serving == numeric) {
        network.serving.clear();
        network.operator_mode = 0;
    }
    return "";
}

void NetworkGivesTime(Core &core, time_t utc, int zone, int dst) {
    const long offset = static_cast<long>(utc - core.clock());
    core.network.time = NetworkTime{offset, zone, dst};
    core.clock_setting.offset = offset;
    core.clock_setting.zone = zone;
    if (Registered(core)) ReportTime(core);
}

int CircuitStatus(const Core &core) { return Status(core, core.network.circuit); }

int PacketStatus(const Core &core) { return core.packet.attached ? Status(core, core.network.packet) : kNotRegistered; }

int EpsStatus(const Core &core) { return TechnologyInUse(core) == kEutran ? PacketStatus(core) : kNotRegistered; }

int TechnologyInUse(const Core &core) {
    int best = -1;
    for (const Selection &selection : kSelections) {
        if (selection.value != core.network.ws46) continue;
        for (int technology : selection.technologies) {
            if (technology <= core.network.technology) best = std::max(best, technology);
        }
    }
    return best;
}

bool Registered(const Core &core) { return IsRegistered(CircuitStatus(core)); }

void ReportNetworkChanges(Core &core) {
    NetworkState &network = core.network;
    const int circuit = CircuitStatus(core), packet = PacketStatus(core);
    if (network.reported && IsRegistered(network.reported->circuit) && !IsRegistered(circuit)) EndAllCalls(core);
    if (network.reported && IsRegistered(network.reported->packet) && !IsRegistered(packet)) PacketServiceLost(core);
    const NetworkReport now{circuit,      packet, EpsStatus(core), network.lac, network.cell, TechnologyInUse(core),
                            IndicatorValues(core)};
    const NetworkReport before = network.reported.value_or(now);
    network.reported = now;
    const bool moved = before.lac != now.lac || before.cell != now.cell || before.technology != now.technology;
    const int statuses[][2] = {{before.circuit, now.circuit}, {before.packet, now.packet}, {before.eps, now.eps}};
    for (size_t i = 0; i < 3; i++) {
        const RegistrationKind &kind = kRegistrations[i];
        const int mode = network.settings.*kind.mode;
        const bool changed = statuses[i][0] != statuses[i][1] || (mode >= 2 && moved && IsRegistered(statuses[i][1]));
        if (mode > 0 && changed) core.Unsolicited(RegistrationStatus(core, kind.name, statuses[i][1], mode, true));
    }
    // The network gives its time at registration.
    if (!IsRegistered(before.circuit) && IsRegistered(now.circuit)) ReportTime(core);
    // Indicator events, once +CMER asks for them.
    if (network.settings.cmer_mode == 0 || network.settings.cmer_indicators == 0) return;
    // Service back: the signal too, which a stack that set its own at the
    // loss would otherwise never hear of again.
    const bool service_back = before.indicators[kServiceIndicator] == 0 && now.indicators[kServiceIndicator] == 1;
    for (size_t i = 0; i < now.indicators.size(); i++) {
        if (now.indicators[i] == before.indicators[i] && !(i == kSignalIndicator && service_back)) continue;
        core.Unsolicited("+CIEV: " + Decimal(static_cast<int>(i + 1)) + "," + Decimal(now.indicators[i]));
    }
}

void RegisterNetwork(Core &core) {
    NetworkState &network = core.network;
    core.Add("+CFUN", [&core](const Request &request) {
        if (request.form == Form::kRead) core.Say("+CFUN: " + Decimal(core.network.functionality));
        if (request.form == Form::kTest) core.Say("+CFUN: (0,1,4),(0,1)");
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
            core.ResetSettings();
            core.calls.calls.clear();
            EndDataCall(core);
            PowerUpSim(core);
        }
        core.network.functionality = level;
        return Result::Ok();
    });
    core.Add("+CSQ", [&core](const Request &request) {
        const NetworkState &network = core.network;
        if (request.form == Form::kExecute) {
            const bool on = network.functionality == 1;
            core.Say("+CSQ: " + Decimal(on ? network.rssi : 99) + "," + Decimal(on ? network.ber : 99));
        }
        if (request.form == Form::kTest) core.Say("+CSQ: (0-31,99),(0-7,99)");
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    core.Add("+CESQ", [&core](const Request &request) {
        if (request.form == Form::kExecute) core.Say(ExtendedSignal(core));
        if (request.form == Form::kTest) {
            core.Say("+CESQ: (0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)");
        }
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    for (const RegistrationKind &kind : kRegistrations) {
        core.Add(kind.name, [&core, &kind](const Request &request) { return RegistrationCommand(core, kind, request); });
    }
    core.Add("+COPS", [&core](const Request &request) { return Operator(core, request); });
    core.Add("+CPOL", [&core](const Request &request) { return PreferredOperators(core, request); });
    core.Add("+CPLS", [&core, &network](const Request &request) {
        const int lock = SimLockError(core);
        if (lock != 0 && request.form != Form::kTest) return Result::Cme(lock);
        return NumberSetting(core, "+CPLS", {0, 1, 2}, &network.cpls, request);
    });
    core.Add("+WS46", [&core, &network](const Request &request) {
        std::vector<int> values;
        for (const Selection &selection : kSelections) values.push_back(selection.value);
        return NumberSetting(core, "+WS46", values, &network.ws46, request);
    });
    core.Add("+CIND", [&core](const Request &request) { return Indicators(core, request); });
    // +CMER=[<mode>[,<keyp>[,<disp>[,<ind>[,<bfr>]]]]]: indicator events; there
    // are no keypad or display ones.
    core.Add("+CMER", [&core, &network](const Request &request) {
        NetworkState::Settings &settings = network.settings;
        return NumbersSetting(core, "+CMER",
                              {{&settings.cmer_mode, 3}, {&settings.cmer_keypad, 0}, {&settings.cmer_display, 0},
                               {&settings.cmer_indicators, 2}, {&settings.cmer_buffer, 1}},
                              request);
    });
    // The modem's clock follows the network's time whatever it says; the
    // setting is kept.
    core.Add("+CTZU", Setting(core, "+CTZU", {0, 1}, &network.settings.ctzu));
    core.Add("+CTZR", Setting(core, "+CTZR", {0, 1, 2, 3}, &network.settings.ctzr));
}

}  // namespace modem
