#include "identification.h"

#include <ctype.h>
#include <stdio.h>
#include <time.h>

#include <iterator>
#include <tuple>

#include "state.h"
#include "library.h"

namespace modem {
namespace {

// Sn? and Sn=<value>.
Result SRegister(State &state, const std::string &text) {
    size_t equals = text.find_first_of("=?");
    const int number = Natural(text.substr(0, equals));
    std::array<int, 13> &s = state.core.v250.s;
    if (number < 0 || number >= static_cast<int>(s.size()) || equals == std::string::npos) return Result::Failed();
    if (text[equals] == '?') {
        char value[8];
        snprintf(value, sizeof value, "%03d", s[static_cast<size_t>(number)]);
        state.core.Say(value);
        return Result::Ok();
    }
    // V.250's ranges, where it gives one, and 0 to 255 elsewhere. The
    // framing characters (S3, S4, S5) take 1 to 127, V.250's range without
    // NUL, which ends every text the library joins.
    struct Range {
        int lowest, highest;
    };
    static constexpr Range kRanges[] = {{0, 255}, {0, 255}, {0, 255}, {1, 127}, {1, 127}, {1, 127}, {2, 10},
                                        {1, 255}, {0, 255}, {0, 255}, {1, 254}, {0, 255}, {0, 255}};
    static_assert(std::size(kRanges) == std::tuple_size_v<decltype(V250Settings::s)>, "a range for every register");
    const Range range = kRanges[static_cast<size_t>(number)];
    const int value = Natural(text.substr(equals + 1));
    if (value < range.lowest || value > range.highest) return Result::Failed();
    s[static_cast<size_t>(number)] = value;
    return Result::Ok();
}

// Digits wherever "yy/MM/dd,hh:mm:ss+zz" has them, which sscanf's %2d does
// not ask: it takes "-1" and " 1" as well.
bool HasClockDigits(const std::string &text) {
    static const char kForm[] = "00/00/00,00:00:00+00";
    if (text.size() != sizeof kForm - 1) return false;
    for (size_t i = 0; i < text.size(); i++) {
        if (kForm[i] == '0' && !isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// +CCLK="yy/MM/dd,hh:mm:ss+zz": the modem's clock, local time and zone in
// quarters of an hour; it runs beside the network's from where it was set.
Result Clock(State &state, const Request &request) {
    ClockSetting &clock = state.network.clock_setting;
    switch (request.form) {
        case Form::kRead: {
            const time_t local = state.network.clock() + clock.offset + clock.zone * 15 * 60;
            tm shown;
            gmtime_r(&local, &shown);
            char text[96];
            snprintf(text, sizeof text, "%02d/%02d/%02d,%02d:%02d:%02d%c%02d", shown.tm_year % 100, shown.tm_mon + 1,
                     shown.tm_mday, shown.tm_hour, shown.tm_min, shown.tm_sec, clock.zone < 0 ? '-' : '+',
                     clock.zone < 0 ? -clock.zone : clock.zone);
            state.core.Say("+CCLK: " + Quoted(text));
            return Result::Ok();
        }
        case Form::kTest: return Result::Ok();
        case Form::kSet: {
            const std::string text = request.fields.size() == 1 ? Unquoted(request.fields[0]) : "";
            tm set = {};
            int zone = 0;
            char sign = 0;
            if (!HasClockDigits(text) ||
                sscanf(text.c_str(), "%2d/%2d/%2d,%2d:%2d:%2d%c%2d", &set.tm_year, &set.tm_mon, &set.tm_mday,
                       &set.tm_hour, &set.tm_min, &set.tm_sec, &sign, &zone) != 8 ||
                (sign != '+' && sign != '-') || set.tm_mon < 1 || set.tm_mon > 12 || set.tm_hour > 23 ||
                set.tm_min > 59 || set.tm_sec > 59 || zone > 48) {
                return Result::Cme(kIncorrectParameters);
            }
            set.tm_year += 100;
            set.tm_mon -= 1;
            // timegm moves a day the month does not have (00, 31/02) into another.
            const int day = set.tm_mday;
            const time_t utc = timegm(&set);
            if (set.tm_mday != day) return Result::Cme(kIncorrectParameters);
            clock.zone = sign == '-' ? -zone : zone;
            clock.offset = utc - clock.zone * 15 * 60 - state.network.clock();
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// The value of a basic command: its digits, 0 when it has none, -1 when
// they are no number.
int BasicValue(const Request &request) { return request.parameters.empty() ? 0 : Natural(request.parameters); }

}  // namespace

int BatteryBars(const State &state) { return (state.identification.power.capacity + 19) / 20; }

void PlugSupply(State &state, bool plugged) {
    using Charging = PowerSupply::Charging;
    PowerSupply &power = state.identification.power;
    power.charging = !plugged ? Charging::kDischarging : power.capacity == 100 ? Charging::kFull : Charging::kCharging;
}

void RegisterIdentification(State &state) {
    const Identity &identity = state.identification.identity;
    for (const char *name : {"+CGMI", "+GMI"}) state.core.Add(name, Information(state.core, identity.manufacturer));
    for (const char *name : {"+CGMM", "+GMM"}) state.core.Add(name, Information(state.core, identity.model));
    for (const char *name : {"+CGMR", "+GMR"}) state.core.Add(name, Information(state.core, identity.revision));
    for (const char *name : {"+CGSN", "+GSN"}) state.core.Add(name, Information(state.core, identity.imei));
    state.core.Add("+GCAP", Information(state.core, "+GCAP: +CGSM,+FCLASS,+DS"));
    state.core.Add("I", [&state](const Request &) {
        const Identity &identity = state.identification.identity;
        state.core.Say(std::string(identity.manufacturer) + " " + identity.model + " " + identity.revision);
        return Result::Ok();
    });

    // +CBC: <bcs>,<bcl>: 0 powered by the battery, 1 a battery connected and
    // the modem powered by the supply instead; the charge in per cent.
    state.core.Add("+CBC", [&state](const Request &request) {
        const PowerSupply &power = state.identification.power;
        const bool on_battery = power.charging == PowerSupply::Charging::kDischarging;
        if (request.form == Form::kExecute) state.core.Say("+CBC: " + Decimal(on_battery ? 0 : 1) + "," + Decimal(power.capacity));
        if (request.form == Form::kTest) state.core.Say("+CBC: (0,1,2,3),(0-100)");
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });

    state.core.Add("+CCLK", [&state](const Request &request) { return Clock(state, request); });
    state.core.Add("+FCLASS", Setting(state.core, "+FCLASS", {0}, &state.core.v250.fax_class));
    state.core.Add("+CMEE", Setting(state.core, "+CMEE", {0, 1, 2}, &state.core.v250.cmee));
    // Flow control is the transport's: taken and kept, without effect here.
    state.core.Add("+IFC", [&state](const Request &request) {
        V250Settings &v250 = state.core.v250;
        return NumbersSetting(state.core, "+IFC", {{&v250.flow_from_dte, 3}, {&v250.flow_to_dte, 2}}, request);
    });
    state.core.Add("+CSCS", [&state](const Request &request) {
        if (request.form == Form::kRead) state.core.Say("+CSCS: " + Quoted(state.core.v250.cscs));
        if (request.form == Form::kTest) state.core.Say("+CSCS: (\"GSM\",\"IRA\",\"UCS2\")");
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
        }
        std::string set = request.fields.size() == 1 ? Unquoted(request.fields[0]) : "";
        if (set != "GSM" && set != "IRA" && set != "UCS2") return Result::Cme(kIncorrectParameters);
        state.core.v250.cscs = set;
        return Result::Ok();
    });

    // E, V and Q: 0 or 1.
    for (auto flag : {std::make_pair("E", &state.core.v250.echo), std::make_pair("V", &state.core.v250.verbose),
                      std::make_pair("Q", &state.core.v250.quiet)}) {
        bool *value = flag.second;
        state.core.Add(flag.first, [value](const Request &request) {
            const int set = BasicValue(request);
            if (set != 0 && set != 1) return Result::Failed();
            *value = set == 1;
            return Result::Ok();
        });
    }
    state.core.Add("S", [&state](const Request &request) { return SRegister(state, request.parameters); });
    state.core.Add("Z", [&state](const Request &) {
        ResetSettings(state);
        state.calls.calls.clear();
        return Result::Ok();
    });
    // &F0 puts the settings back; &C, &D, &K, &W and the like are accepted
    // and without effect here.
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        state.core.Add(std::string("&") + letter, [&state, letter](const Request &request) {
            const int value = BasicValue(request);
            if (letter == 'F' && value == 0) {
                ResetSettings(state);
                return Result::Ok();
            }
            return value >= 0 && value <= 9 ? Result::Ok() : Result::Failed();
        });
    }
    // Speaker, dialling and result-code choices without effect here.
    for (const char *letter : {"L", "M", "X", "T", "P", "B", "N", "W"}) {
        state.core.Add(letter, [](const Request &request) { return BasicValue(request) >= 0 ? Result::Ok() : Result::Failed(); });
    }
}

}  // namespace modem
