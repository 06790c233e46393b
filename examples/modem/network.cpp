#include "network.h"

#include "core.h"
#include "library.h"

namespace modem {
namespace {

// "+CREG: <n>,<stat>" for a read, "+CREG: <stat>" unsolicited, with the
// location and access technology (E-UTRAN) from mode 2 on.
std::string RegistrationStatus(const Core &core, const char *name, int mode, bool unsolicited) {
    const bool registered = core.network.Registered();
    std::string status = std::string(name) + ": " + (unsolicited ? "" : Decimal(mode) + ",") + (registered ? "1" : "0");
    if (mode >= 2 && registered) {
        status += "," + Quoted(core.identity.lac) + "," + Quoted(core.identity.cell) + ",7";
    }
    return status;
}

Result RegistrationCommand(Core &core, const char *name, int highest, int *mode, const Request &request) {
    switch (request.form) {
        case Form::kRead: core.Say(RegistrationStatus(core, name, *mode, false)); return Result::Ok();
        case Form::kTest: core.Say(std::string(name) + ": (0-" + Decimal(highest) + ")"); return Result::Ok();
        case Form::kSet: {
            const int set = request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
            if (set < 0 || set > highest) return Result::Cme(kIncorrectParameters);
            *mode = set;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// Registration lost or back: the unsolicited codes of the modes that ask
// for them; packet contexts end with it.
void RegistrationChanged(Core &core) {
    NetworkState &network = core.network;
    if (network.Registered() == network.registered) return;
    network.registered = network.Registered();
    if (!network.registered) core.packet.active.clear();
    if (network.settings.creg > 0) core.Unsolicited(RegistrationStatus(core, "+CREG", network.settings.creg, true));
    if (network.settings.cgreg > 0) core.Unsolicited(RegistrationStatus(core, "+CGREG", network.settings.cgreg, true));
    if (network.settings.cereg > 0) core.Unsolicited(RegistrationStatus(core, "+CEREG", network.settings.cereg, true));
}

Result Operator(Core &core, const Request &request) {
    NetworkState &network = core.network;
    const std::string names[] = {core.identity.operator_long, core.identity.operator_short,
                                 core.identity.operator_numeric};
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead: {
            std::string status = "+COPS: " + Decimal(network.operator_mode);
            if (network.Registered()) {
                status += "," + Decimal(network.operator_format) + "," +
                          Quoted(names[static_cast<size_t>(network.operator_format)]) + ",7";
            }
            core.Say(status);
            return Result::Ok();
        }
        case Form::kTest:
            core.Say("+COPS: (2," + Quoted(names[0]) + "," + Quoted(names[1]) + "," + Quoted(names[2]) +
                     ",7),,(0-4),(0-2)");
            return Result::Ok();
        case Form::kSet: {
            const int mode = Natural(fields, 0);
            const int format = fields.size() > 1 ? Natural(fields, 1) : network.operator_format;
            if (mode < 0 || mode > 4 || format < 0 || format > 2 || fields.size() > 4) {
                return Result::Cme(kIncorrectParameters);
            }
            // Manual selection finds only this network; with fallback (4),
            // automatic selection does.
            const bool found = fields.size() >= 3 && Unquoted(fields[2]) == names[static_cast<size_t>(format)];
            if (mode == 1 && !found) return Result::Cme(kNoNetworkService);
            network.operator_format = format;
            if (mode != 3) network.operator_mode = mode == 4 ? (found ? 1 : 0) : mode;
            RegistrationChanged(core);
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

}  // namespace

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
        const int reset = fields.size() > 1 ? Natural(fields, 1) : 0;
        if ((level != 0 && level != 1 && level != 4) || reset < 0 || reset > 1 || fields.size() > 2) {
            return Result::Cme(kIncorrectParameters);
        }
        core.network.functionality = level;
        RegistrationChanged(core);
        return Result::Ok();
    });
    core.Add("+CSQ", [&core](const Request &request) {
        if (request.form == Form::kExecute) core.Say(core.network.functionality == 1 ? "+CSQ: 20,99" : "+CSQ: 99,99");
        if (request.form == Form::kTest) core.Say("+CSQ: (0-31,99),(0-7,99)");
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    core.Add("+CESQ", [&core](const Request &request) {
        if (request.form == Form::kExecute) {
            core.Say(core.network.functionality == 1 ? "+CESQ: 99,99,255,255,30,60" : "+CESQ: 99,99,255,255,255,255");
        }
        if (request.form == Form::kTest) {
            core.Say("+CESQ: (0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)");
        }
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    core.Add("+CREG", [&core, &network](const Request &request) {
        return RegistrationCommand(core, "+CREG", 3, &network.settings.creg, request);
    });
    core.Add("+CGREG", [&core, &network](const Request &request) {
        return RegistrationCommand(core, "+CGREG", 4, &network.settings.cgreg, request);
    });
    core.Add("+CEREG", [&core, &network](const Request &request) {
        return RegistrationCommand(core, "+CEREG", 5, &network.settings.cereg, request);
    });
    core.Add("+COPS", [&core](const Request &request) { return Operator(core, request); });
}

}  // namespace modem
