#include "calls.h"

#include "core.h"

namespace modem {
namespace {

// D<dial string>: a voice call with ';' at its end, else packet data.
Result Dial(Core &core, const std::string &number) {
    if (!core.network.Registered()) return Result::NoCarrier();
    const bool voice = !number.empty() && number.back() == ';';
    const std::string digits = voice ? number.substr(0, number.size() - 1) : number;
    if (digits.empty() || digits.find_first_not_of("0123456789+*#ABCDPTW,") != std::string::npos) {
        return Result::Failed();
    }
    if (!voice) return DialPacketData(core, digits);
    std::vector<Call> &calls = core.calls.calls;
    calls.push_back({calls.empty() ? 1 : calls.back().index + 1, digits});
    return Result::Ok();
}

Result ListCalls(Core &core, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    if (request.form != Form::kExecute) return Result::Cme(kOperationNotSupported);
    for (const Call &call : core.calls.calls) {
        const int type = call.number[0] == '+' ? 145 : 129;
        core.Say("+CLCC: " + Decimal(call.index) + ",0,0,0,0," + Quoted(call.number) + "," + Decimal(type));
    }
    return Result::Ok();
}

}  // namespace

void RegisterCalls(Core &core) {
    CallState &calls = core.calls;
    core.Add("D", [&core](const Request &request) { return Dial(core, request.parameters); });
    // Nothing rings: A finds a call only when one is up already.
    core.Add("A", [&calls](const Request &) { return calls.calls.empty() ? Result::NoCarrier() : Result::Ok(); });
    core.Add("H", [&core](const Request &) {
        core.calls.calls.clear();
        core.packet.data_mode = false;
        return Result::Ok();
    });
    core.Add("+CHUP", [&calls](const Request &request) {
        if (request.form == Form::kExecute) calls.calls.clear();
        return request.form == Form::kExecute || request.form == Form::kTest ? Result::Ok()
                                                                             : Result::Cme(kOperationNotSupported);
    });
    core.Add("+CLCC", [&core](const Request &request) { return ListCalls(core, request); });
    core.Add("+CLIP", [&core, &calls](const Request &request) {
        if (request.form == Form::kRead) {
            core.Say("+CLIP: " + Decimal(calls.settings.clip) + ",1");  // provisioned
            return Result::Ok();
        }
        return NumberSetting(core, "+CLIP", "(0,1)", {0, 1}, &calls.settings.clip, request);
    });
    core.Add("+CRC", Setting(core, "+CRC", "(0,1)", {0, 1}, &calls.settings.crc));
    core.Add("+CCWA", [&core, &calls](const Request &request) {
        const std::vector<std::string> &fields = request.fields;
        if (request.form != Form::kSet || fields.size() <= 1) {
            return NumberSetting(core, "+CCWA", "(0,1)", {0, 1}, &calls.settings.ccwa, request);
        }
        const int n = Natural(fields, 0), mode = Natural(fields, 1);
        if (n < 0 || n > 1 || mode < 0 || mode > 2) return Result::Cme(kIncorrectParameters);
        calls.settings.ccwa = n;
        if (mode == 2) core.Say("+CCWA: 1,1");  // waiting calls allowed for voice
        return Result::Ok();
    });
}

}  // namespace modem
