#include "core.h"

#include "library.h"

namespace modem {
namespace {

const char *CmeText(int error) {
    switch (error) {
        case kOperationNotAllowed: return "operation not allowed";
        case kOperationNotSupported: return "operation not supported";
        case kInvalidIndex: return "invalid index";
        case kNoNetworkService: return "no network service";
        case kIncorrectParameters: return "incorrect parameters";
        default: return "unknown";
    }
}

const char *CmsText(int error) {
    switch (error) {
        case kCmsOperationNotAllowed: return "operation not allowed";
        case kInvalidPduParameter: return "invalid PDU mode parameter";
        case kInvalidTextParameter: return "invalid text mode parameter";
        case kInvalidMemoryIndex: return "invalid memory index";
        default: return "unknown error";
    }
}

}  // namespace

const Handler *Core::Find(const std::string &name) const {
    auto handler = commands_.find(name);
    return handler == commands_.end() ? nullptr : &handler->second;
}

std::string Core::Framed(const std::string &text) const {
    const std::string line_end = {static_cast<char>(v250.s[3]), static_cast<char>(v250.s[4])};
    return v250.verbose ? Joined(line_end, text, line_end) : Joined("", text, line_end);
}

std::string Core::FinalCode(const Result &result) const {
    const std::string line_end = {static_cast<char>(v250.s[3]), static_cast<char>(v250.s[4])};
    std::string verbose, numeric;
    switch (result.final) {
        case Final::kPrompt: return line_end + "> ";
        case Final::kOk: verbose = "OK", numeric = "0"; break;
        case Final::kConnect: verbose = "CONNECT", numeric = "1"; break;
        case Final::kNoCarrier: verbose = "NO CARRIER", numeric = "3"; break;
        case Final::kError: verbose = "ERROR", numeric = "4"; break;
        case Final::kCmeError:
            verbose = "+CME ERROR: " + (v250.cmee == 2 ? std::string(CmeText(result.error)) : Decimal(result.error));
            numeric = verbose;
            break;
        case Final::kCmsError:
            verbose = "+CMS ERROR: " + (v250.cmee == 2 ? std::string(CmsText(result.error)) : Decimal(result.error));
            numeric = verbose;
            break;
    }
    if (v250.quiet) return "";
    return v250.verbose ? Joined(line_end, verbose, line_end) : Joined("", numeric, line_end.substr(0, 1));
}

std::string Core::Answer(const Result &result) {
    // Without +CMEE, a 27.007 error is the plain ERROR of V.250; +CMS ERROR
    // of 27.005 stays.
    Result given = result;
    if (v250.cmee == 0 && result.final == Final::kCmeError) given = Result::Failed();
    std::string answer;
    for (const std::string &text : information) answer += Framed(text);
    information.clear();
    return answer + FinalCode(given);
}

void Core::ResetSettings() {
    v250 = V250Settings();
    network.settings = NetworkState::Settings();
    calls.settings = CallState::Settings();
    messages.settings = MessageState::Settings();
}

std::string Decimal(int value) { return std::to_string(value); }

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

int Natural(const std::string &text) {
    std::optional<int32_t> number = Number(text);
    return number.value_or(-1) >= 0 ? number.value_or(-1) : -1;
}

int Natural(const std::vector<std::string> &fields, size_t at) { return at < fields.size() ? Natural(fields[at]) : -1; }

Result NumberSetting(Core &core, const char *name, const char *range, const std::vector<int> &allowed, int *value,
                     const Request &request) {
    switch (request.form) {
        case Form::kRead: core.Say(std::string(name) + ": " + Decimal(*value)); return Result::Ok();
        case Form::kTest: core.Say(std::string(name) + ": " + range); return Result::Ok();
        case Form::kSet: {
            const int number = request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
            for (int candidate : allowed) {
                if (number == candidate) {
                    *value = candidate;
                    return Result::Ok();
                }
            }
            return Result::Cme(kIncorrectParameters);
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Handler Setting(Core &core, const char *name, const char *range, std::vector<int> allowed, int *value) {
    return [&core, name, range, allowed, value](const Request &request) {
        return NumberSetting(core, name, range, allowed, value, request);
    };
}

Handler Information(Core &core, std::string text) {
    return [&core, text](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form != Form::kExecute) return Result::Cme(kOperationNotSupported);
        core.Say(text);
        return Result::Ok();
    };
}

}  // namespace modem
