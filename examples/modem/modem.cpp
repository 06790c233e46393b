#include "modem.h"

#include <stdio.h>
#include <string.h>

#include "library.h"

namespace modem {
namespace {

constexpr int kStoredMessages = 20;
constexpr int kHighestContext = 11;

// 3GPP TS 27.007 9.2 and TS 27.005 3.2.5: the errors this modem gives.
enum CmeError { kOperationNotAllowed = 3, kOperationNotSupported = 4, kInvalidIndex = 21, kNoNetworkService = 30,
                kIncorrectParameters = 50 };
enum CmsError { kCmsOperationNotAllowed = 302, kInvalidPduParameter = 304, kInvalidTextParameter = 305,
                kInvalidMemoryIndex = 321 };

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

std::string Decimal(int value) { return std::to_string(value); }

// A text as a number of at least 0; -1 when it is empty, negative or no
// number. Every number this modem takes is of that kind.
int Natural(const std::string &text) {
    std::optional<int32_t> number = Number(text);
    return number.value_or(-1) >= 0 ? number.value_or(-1) : -1;
}

// The field at a position as such a number; -1 when there is none.
int Natural(const std::vector<std::string> &fields, size_t at) { return at < fields.size() ? Natural(fields[at]) : -1; }

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// Where the command line's body begins: behind its first "AT", in either
// case, which CheckCommandValidate has found to be there.
size_t BodyStart(const std::string &line) {
    for (size_t i = 0; i + 1 < line.size(); i++) {
        if ((line[i] | 0x20) == 'a' && (line[i + 1] | 0x20) == 't') return i + 2;
    }
    return line.size();
}

std::string Hex(const std::vector<uint8_t> &bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Digits two to a byte, the first in the low half, padded with F: how the
// SIM keeps numbers (TS 31.102).
std::vector<uint8_t> SwappedDigits(const std::string &digits) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        uint8_t low = static_cast<uint8_t>(digits[i] - '0');
        uint8_t high = i + 1 < digits.size() ? static_cast<uint8_t>(digits[i + 1] - '0') : 0xF;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

// An elementary file of the SIM (TS 51.011 10, TS 31.102 4).
struct SimFile {
    int id;
    int record_length;  // 0: transparent
    std::vector<uint8_t> data;
};

std::vector<SimFile> SimFiles(const Identity &identity) {
    std::vector<uint8_t> iccid = SwappedDigits(identity.iccid);
    // EF IMSI: the length, then the digits behind a parity nibble of 9.
    std::vector<uint8_t> imsi = SwappedDigits(std::string("9") + identity.imsi);
    imsi.insert(imsi.begin(), static_cast<uint8_t>(imsi.size()));
    // EF SPN: display condition, then the name padded with FF.
    std::vector<uint8_t> spn = {0x00};
    for (const char *c = identity.operator_short; *c != '\0'; c++) spn.push_back(static_cast<uint8_t>(*c));
    spn.resize(17, 0xFF);
    // EF MSISDN: no name, then the number as TS 31.102 4.2.26 keeps it.
    std::vector<uint8_t> msisdn(14, 0xFF);
    std::vector<uint8_t> number = SwappedDigits(identity.own_number + 1);
    msisdn.push_back(static_cast<uint8_t>(number.size() + 1));
    msisdn.push_back(0x91);  // international
    number.resize(10, 0xFF);
    msisdn.insert(msisdn.end(), number.begin(), number.end());
    msisdn.push_back(0xFF);
    msisdn.push_back(0xFF);
    return {
        {0x2FE2, 0, iccid},
        {0x6F07, 0, imsi},
        {0x6FAD, 0, {0x00, 0x00, 0x00, 0x02}},  // EF AD: normal operation, two MNC digits
        {0x6F46, 0, spn},
        {0x6FAE, 0, {0x03}},                    // EF Phase: 2+
        {0x2F05, 0, {'e', 'n', 0xFF, 0xFF}},    // EF PL: English
        {0x6F05, 0, {'e', 'n', 0xFF, 0xFF}},    // EF LP
        {0x6FB7, 0, {0x11, 0xF2, 0xFF, 0x11, 0xF9, 0xFF}},  // EF ECC: 112, 911
        {0x6F40, static_cast<int>(msisdn.size()), msisdn},
    };
}

// A received message stored on the SIM, from +15550001111: "Hello".
constexpr const char kStoredPdu[] = "07915155000000F0040B915155001011F1000062212221000000" "05C8329BFD06";
constexpr size_t kStoredPduLength = 24;

}  // namespace

Modem::Modem() {
    Reset();
    RegisterCommands();
    messages_.push_back({1, 0, kStoredPdu, kStoredPduLength});
}

void Modem::Reset() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    s_ = {0, 0, '+', '\r', '\n', '\b', 2, 50, 2, 6, 14, 95, 50};
    cmee_ = creg_ = cgreg_ = cereg_ = clip_ = crc_ = ccwa_ = cmgf_ = csms_ = 0;
    cscs_ = "IRA";
    cnmi_ = {0, 0, 0, 0, 0};
}

// ---- Lines and answers ---------------------------------------------------

std::string Modem::Execute(const std::string &line) {
    if (!CheckCommandValidate(line.c_str())) return "";
    information_.clear();
    std::optional<std::vector<Command>> commands = SplitCommands(Normalized(line.substr(BodyStart(line))));
    Result result = commands ? Result::Ok() : Result::Failed();
    // The first command that fails ends the line: the rest is not run.
    for (size_t i = 0; commands && i < commands->size() && result.final == Final::kOk; i++) {
        result = Run((*commands)[i]);
    }
    return Answer(result);
}

std::string Modem::Framed(const std::string &information) const {
    const std::string line_end = {LineEnd(), ResponseFormat()};
    return verbose_ ? Joined(line_end, information, line_end) : Joined("", information, line_end);
}

std::string Modem::FinalCode(const Result &result) const {
    const std::string line_end = {LineEnd(), ResponseFormat()};
    std::string verbose, numeric;
    switch (result.final) {
        case Final::kNone: return line_end + "> ";  // the prompt for a message
        case Final::kOk: verbose = "OK", numeric = "0"; break;
        case Final::kConnect: verbose = "CONNECT", numeric = "1"; break;
        case Final::kNoCarrier: verbose = "NO CARRIER", numeric = "3"; break;
        case Final::kError: verbose = "ERROR", numeric = "4"; break;
        case Final::kCmeError:
            verbose = "+CME ERROR: " + (cmee_ == 2 ? std::string(CmeText(result.error)) : Decimal(result.error));
            numeric = verbose;
            break;
        case Final::kCmsError:
            verbose = "+CMS ERROR: " + (cmee_ == 2 ? std::string(CmsText(result.error)) : Decimal(result.error));
            numeric = verbose;
            break;
    }
    if (quiet_) return "";
    return verbose_ ? Joined(line_end, verbose, line_end) : Joined("", numeric, std::string(1, LineEnd()));
}

std::string Modem::Answer(const Result &result) {
    // Without +CMEE, a 27.007 error is the plain ERROR of V.250; +CMS ERROR
    // of 27.005 stays.
    Result given = result;
    if (cmee_ == 0 && result.final == Final::kCmeError) given = Result::Failed();
    std::string answer;
    for (const std::string &information : information_) answer += Framed(information);
    information_.clear();
    return answer + FinalCode(given);
}

std::string Modem::ErrorAnswer() const { return FinalCode(Result::Failed()); }

void Modem::Unsolicited(const std::string &text) { unsolicited_ += Framed(text); }

std::string Modem::TakeUnsolicited() {
    std::string codes;
    codes.swap(unsolicited_);
    return codes;
}

void Modem::Disconnected() {
    calls_.clear();
    data_mode_ = false;
    awaiting_message_ = false;
}

std::string Modem::CarrierLost() {
    const bool online = data_mode_;
    Disconnected();
    return online ? FinalCode(Result{Final::kNoCarrier, 0}) : "";
}

std::string Modem::LeaveDataMode() {
    data_mode_ = false;
    return FinalCode(Result::Ok());
}

// ---- Basic commands (V.250) ------------------------------------------------

Modem::Result Modem::Run(const Command &command) {
    return command.extended ? RunExtended(command.text) : RunBasic(command.text);
}

Modem::Result Modem::RunBasic(const std::string &command) {
    const char letter = command[0];
    if (letter == 'D') return Dial(command.substr(1));
    if (letter == 'S') {
        size_t equals = command.find_first_of("=?");
        const int number = Natural(command.substr(1, equals - 1));
        if (number < 0 || number >= static_cast<int>(s_.size()) || equals == std::string::npos) return Result::Failed();
        if (command[equals] == '?') {
            char value[8];
            snprintf(value, sizeof value, "%03d", s_[static_cast<size_t>(number)]);
            Say(value);
            return Result::Ok();
        }
        const int value = Natural(command.substr(equals + 1));
        // The framing characters (S3, S4, S5) take 1 to 127, V.250's range
        // without NUL, which ends every text the library joins.
        const bool framing = number >= 3 && number <= 5;
        if (value < (framing ? 1 : 0) || value > (framing ? 127 : 255)) return Result::Failed();
        s_[static_cast<size_t>(number)] = value;
        return Result::Ok();
    }
    const bool ampersand = letter == '&';
    const std::string digits = command.substr(ampersand ? 2 : 1);
    const int value = digits.empty() ? 0 : Natural(digits);
    if (ampersand) {
        if (command[1] == 'F' && value == 0) {
            Reset();
            return Result::Ok();
        }
        // &C, &D, &K, &W and the like: accepted and without effect here.
        return value >= 0 && value <= 9 ? Result::Ok() : Result::Failed();
    }
    bool *flag = letter == 'E' ? &echo_ : letter == 'V' ? &verbose_ : letter == 'Q' ? &quiet_ : nullptr;
    if (flag != nullptr) {
        if (value != 0 && value != 1) return Result::Failed();
        *flag = value == 1;
        return Result::Ok();
    }
    switch (letter) {
        case 'Z':
            Reset();
            calls_.clear();
            return Result::Ok();
        case 'H':
            calls_.clear();
            data_mode_ = false;
            return Result::Ok();
        case 'A': return calls_.empty() ? Result{Final::kNoCarrier, 0} : Result::Ok();  // nothing rings
        case 'O': return Result{Final::kNoCarrier, 0};  // no data call to return to
        case 'I':
            Say(std::string(identity_.manufacturer) + " " + identity_.model + " " + identity_.revision);
            return Result::Ok();
        case 'L': case 'M': case 'X': case 'T': case 'P': case 'B': case 'N': case 'W':
            return value >= 0 ? Result::Ok() : Result::Failed();
        default: return Result::Failed();
    }
}

Modem::Result Modem::Dial(const std::string &number) {
    if (!Registered()) return Result{Final::kNoCarrier, 0};
    const bool voice = !number.empty() && number.back() == ';';
    const std::string digits = voice ? number.substr(0, number.size() - 1) : number;
    if (digits.empty() || digits.find_first_not_of("0123456789+*#ABCDPTW,") != std::string::npos) {
        return Result::Failed();
    }
    if (!voice) {
        // Packet data (*99#, *99***1#) goes online; other data calls fail.
        if (digits.compare(0, 3, "*99") != 0 || digits.back() != '#') return Result{Final::kNoCarrier, 0};
        data_mode_ = true;
        return Result{Final::kConnect, 0};
    }
    calls_.push_back({calls_.empty() ? 1 : calls_.back().index + 1, digits});
    return Result::Ok();
}

// ---- Extended commands -----------------------------------------------------

Modem::Result Modem::RunExtended(const std::string &command) {
    const std::string name = CommandName(command);
    auto handler = commands_.find(name);
    if (handler == commands_.end()) return Result::Cme(kOperationNotSupported);
    const std::string form = command.substr(name.size());
    if (form.empty()) return handler->second(Form::kExecute, {}, "");
    if (form == "?") return handler->second(Form::kRead, {}, "");
    if (form == "=?") return handler->second(Form::kTest, {}, "");
    std::optional<std::string> parameters = ParameterText(command);
    if (form[0] != '=' || !parameters) return Result::Cme(kIncorrectParameters);
    return handler->second(Form::kSet, Fields(*parameters), *parameters);
}

void Modem::Register(const char *name, Handler handler) { commands_[name] = std::move(handler); }

Modem::Result Modem::NumberSetting(const char *name, const char *range, const std::vector<int> &allowed,
                                   int *value, Form form, const std::vector<std::string> &fields) {
    switch (form) {
        case Form::kRead: Say(std::string(name) + ": " + Decimal(*value)); return Result::Ok();
        case Form::kTest: Say(std::string(name) + ": " + range); return Result::Ok();
        case Form::kSet: {
            const int number = fields.size() == 1 ? Natural(fields, 0) : -1;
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

void Modem::RegisterCommands() {
    // Identification: one line of information, and a test form without one.
    auto information = [this](const char *text) {
        return [this, text](Form form, const std::vector<std::string> &, const std::string &) {
            if (form == Form::kTest) return Result::Ok();
            if (form != Form::kExecute) return Result::Cme(kOperationNotSupported);
            Say(text);
            return Result::Ok();
        };
    };
    for (const char *name : {"+CGMI", "+GMI"}) Register(name, information(identity_.manufacturer));
    for (const char *name : {"+CGMM", "+GMM"}) Register(name, information(identity_.model));
    for (const char *name : {"+CGMR", "+GMR"}) Register(name, information(identity_.revision));
    for (const char *name : {"+CGSN", "+GSN"}) Register(name, information(identity_.imei));
    Register("+CIMI", information(identity_.imsi));
    Register("+GCAP", information("+GCAP: +CGSM,+FCLASS,+DS"));
    Register("+CNUM", information("+CNUM: ,\"+15551230000\",145"));

    auto setting = [this](const char *name, const char *range, std::vector<int> allowed, int *value) {
        return [=](Form form, const std::vector<std::string> &fields, const std::string &) {
            return NumberSetting(name, range, allowed, value, form, fields);
        };
    };
    Register("+FCLASS", setting("+FCLASS", "(0)", {0}, &fax_class_));
    Register("+CMEE", setting("+CMEE", "(0-2)", {0, 1, 2}, &cmee_));
    Register("+CRC", setting("+CRC", "(0,1)", {0, 1}, &crc_));
    Register("+CMGF", setting("+CMGF", "(0,1)", {0, 1}, &cmgf_));
    Register("+CGATT", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        Result result = NumberSetting("+CGATT", "(0,1)", {0, 1}, &attached_, form, fields);
        if (attached_ == 0) active_.clear();
        return result;
    });
    Register("+CFUN", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        if (form == Form::kRead) Say("+CFUN: " + Decimal(functionality_));
        if (form == Form::kTest) Say("+CFUN: (0,1,4),(0,1)");
        if (form != Form::kSet) return form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
        const int level = Natural(fields, 0);
        const int reset = fields.size() > 1 ? Natural(fields, 1) : 0;
        if ((level != 0 && level != 1 && level != 4) || reset < 0 || reset > 1 || fields.size() > 2) {
            return Result::Cme(kIncorrectParameters);
        }
        functionality_ = level;
        RegistrationChanged();
        return Result::Ok();
    });
    Register("+CPIN", [this](Form form, const std::vector<std::string> &, const std::string &) {
        if (form == Form::kRead) Say("+CPIN: READY");
        // No PIN is asked for, so none can be given (TS 27.007 8.3).
        if (form == Form::kSet) return Result::Cme(kOperationNotAllowed);
        return form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
    });
    Register("+CSQ", [this](Form form, const std::vector<std::string> &, const std::string &) {
        if (form == Form::kExecute) Say(functionality_ == 1 ? "+CSQ: 20,99" : "+CSQ: 99,99");
        if (form == Form::kTest) Say("+CSQ: (0-31,99),(0-7,99)");
        return form == Form::kExecute || form == Form::kTest ? Result::Ok() : Result::Cme(kOperationNotSupported);
    });
    Register("+CESQ", [this](Form form, const std::vector<std::string> &, const std::string &) {
        if (form == Form::kExecute) Say(functionality_ == 1 ? "+CESQ: 99,99,255,255,30,60" : "+CESQ: 99,99,255,255,255,255");
        if (form == Form::kTest) Say("+CESQ: (0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)");
        return form == Form::kExecute || form == Form::kTest ? Result::Ok() : Result::Cme(kOperationNotSupported);
    });

    Register("+CREG", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return RegistrationCommand("+CREG", 3, &creg_, form, fields);
    });
    Register("+CGREG", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return RegistrationCommand("+CGREG", 4, &cgreg_, form, fields);
    });
    Register("+CEREG", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return RegistrationCommand("+CEREG", 5, &cereg_, form, fields);
    });
    Register("+COPS", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return Operator(form, fields);
    });
    Register("+CSCS", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        if (form == Form::kRead) Say("+CSCS: " + Quoted(cscs_));
        if (form == Form::kTest) Say("+CSCS: (\"GSM\",\"IRA\",\"UCS2\")");
        if (form != Form::kSet) return form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
        std::string set = fields.size() == 1 ? Unquoted(fields[0]) : "";
        if (set != "GSM" && set != "IRA" && set != "UCS2") return Result::Cme(kIncorrectParameters);
        cscs_ = set;
        return Result::Ok();
    });

    // Calls.
    Register("+CLIP", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        if (form == Form::kRead) {
            Say("+CLIP: " + Decimal(clip_) + ",1");  // provisioned
            return Result::Ok();
        }
        return NumberSetting("+CLIP", "(0,1)", {0, 1}, &clip_, form, fields);
    });
    Register("+CCWA", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        if (form != Form::kSet || fields.size() <= 1) {
            return NumberSetting("+CCWA", "(0,1)", {0, 1}, &ccwa_, form, fields);
        }
        const int n = Natural(fields, 0), mode = Natural(fields, 1);
        if (n < 0 || n > 1 || mode < 0 || mode > 2) return Result::Cme(kIncorrectParameters);
        ccwa_ = n;
        if (mode == 2) Say("+CCWA: 1,1");  // waiting calls allowed for voice
        return Result::Ok();
    });
    Register("+CLCC", [this](Form form, const std::vector<std::string> &, const std::string &) {
        return ListCalls(form);
    });
    Register("+CHUP", [this](Form form, const std::vector<std::string> &, const std::string &) {
        if (form == Form::kExecute) calls_.clear();
        return form == Form::kExecute || form == Form::kTest ? Result::Ok() : Result::Cme(kOperationNotSupported);
    });

    // The SIM.
    Register("+CRSM", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return RestrictedSim(form, fields);
    });
    Register("+SIMSTATE", [this](Form form, const std::vector<std::string> &, const std::string &) {
        if (form == Form::kRead) Say("+SIMSTATE: 1");  // inserted
        return form == Form::kRead || form == Form::kTest ? Result::Ok() : Result::Cme(kOperationNotSupported);
    });

    // Short messages (TS 27.005).
    Register("+CSMS", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        if (form == Form::kRead) Say("+CSMS: " + Decimal(csms_) + ",1,1,1");
        if (form == Form::kTest) Say("+CSMS: (0,1)");
        if (form != Form::kSet) return form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
        const int service = fields.size() == 1 ? Natural(fields, 0) : -1;
        if (service < 0 || service > 1) return Result::Cms(kCmsOperationNotAllowed);
        csms_ = service;
        Say("+CSMS: 1,1,1");
        return Result::Ok();
    });
    Register("+CPMS", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return MessageStorage(form, fields);
    });
    Register("+CNMI", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        if (form == Form::kRead) {
            std::string values;
            for (int value : cnmi_) values += (values.empty() ? "" : ",") + Decimal(value);
            Say("+CNMI: " + values);
        }
        if (form == Form::kTest) Say("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)");
        if (form != Form::kSet) return form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
        static const int kHighest[] = {2, 3, 2, 2, 1};
        if (fields.empty() || fields.size() > cnmi_.size()) return Result::Cms(kCmsOperationNotAllowed);
        std::array<int, 5> set = cnmi_;
        for (size_t i = 0; i < fields.size(); i++) {
            if (fields[i].empty()) continue;  // left as it was
            const int value = Natural(fields, i);
            if (value < 0 || value > kHighest[i]) return Result::Cms(kCmsOperationNotAllowed);
            set[i] = value;
        }
        cnmi_ = set;
        return Result::Ok();
    });
    Register("+CSCA", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        if (form == Form::kRead) Say("+CSCA: " + Quoted(identity_.service_centre) + ",145");
        if (form != Form::kSet) return form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
        // The service centre is the network's; setting it to another is refused.
        bool same = !fields.empty() && Unquoted(fields[0]) == identity_.service_centre;
        return same ? Result::Ok() : Result::Cms(kCmsOperationNotAllowed);
    });
    Register("+CMGS", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return StartMessage(form, fields);
    });
    Register("+CMGL", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return ListMessages(form, fields);
    });
    Register("+CMGR", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return ReadMessage(form, fields);
    });
    Register("+CMGD", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return DeleteMessage(form, fields);
    });

    // Packet data.
    Register("+CGDCONT", [this](Form form, const std::vector<std::string> &fields, const std::string &parameters) {
        return PacketContext(form, fields, parameters);
    });
    Register("+CGACT", [this](Form form, const std::vector<std::string> &fields, const std::string &) {
        return ActivateContext(form, fields);
    });
    Register("+CGPADDR", [this](Form form, const std::vector<std::string> &, const std::string &) {
        if (form == Form::kTest) return Result::Ok();
        for (const auto &context : active_) {
            if (context.second == 1) Say("+CGPADDR: " + Decimal(context.first) + ",\"10.0.0." + Decimal(context.first + 1) + "\"");
        }
        return Result::Ok();
    });
}

// ---- Registration ------------------------------------------------------------

// "+CREG: <n>,<stat>" for a read, "+CREG: <stat>" unsolicited, with the
// location and access technology (E-UTRAN) from mode 2 on.
std::string Modem::RegistrationStatus(const char *name, int mode, bool unsolicited) const {
    std::string status = std::string(name) + ": " + (unsolicited ? "" : Decimal(mode) + ",") + (Registered() ? "1" : "0");
    if (mode >= 2 && Registered()) {
        status += "," + Quoted(identity_.lac) + "," + Quoted(identity_.cell) + ",7";
    }
    return status;
}

Modem::Result Modem::RegistrationCommand(const char *name, int highest, int *mode, Form form,
                                         const std::vector<std::string> &fields) {
    switch (form) {
        case Form::kRead: Say(RegistrationStatus(name, *mode, false)); return Result::Ok();
        case Form::kTest: Say(std::string(name) + ": (0-" + Decimal(highest) + ")"); return Result::Ok();
        case Form::kSet: {
            const int set = fields.size() == 1 ? Natural(fields, 0) : -1;
            if (set < 0 || set > highest) return Result::Cme(kIncorrectParameters);
            *mode = set;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

void Modem::RegistrationChanged() {
    if (Registered() == registered_) return;
    registered_ = Registered();
    if (!registered_) active_.clear();
    if (creg_ > 0) Unsolicited(RegistrationStatus("+CREG", creg_, true));
    if (cgreg_ > 0) Unsolicited(RegistrationStatus("+CGREG", cgreg_, true));
    if (cereg_ > 0) Unsolicited(RegistrationStatus("+CEREG", cereg_, true));
}

Modem::Result Modem::Operator(Form form, const std::vector<std::string> &fields) {
    const std::string names[] = {identity_.operator_long, identity_.operator_short, identity_.operator_numeric};
    switch (form) {
        case Form::kRead: {
            std::string status = "+COPS: " + Decimal(operator_mode_);
            if (Registered()) {
                status += "," + Decimal(operator_format_) + "," +
                          Quoted(names[static_cast<size_t>(operator_format_)]) + ",7";
            }
            Say(status);
            return Result::Ok();
        }
        case Form::kTest:
            Say("+COPS: (2," + Quoted(names[0]) + "," + Quoted(names[1]) + "," + Quoted(names[2]) +
                ",7),,(0-4),(0-2)");
            return Result::Ok();
        case Form::kSet: {
            const int mode = Natural(fields, 0);
            const int format = fields.size() > 1 ? Natural(fields, 1) : operator_format_;
            if (mode < 0 || mode > 4 || format < 0 || format > 2 || fields.size() > 4) {
                return Result::Cme(kIncorrectParameters);
            }
            // Manual selection finds only this network; with fallback (4),
            // automatic selection does.
            const bool found = fields.size() >= 3 && Unquoted(fields[2]) == names[static_cast<size_t>(format)];
            if (mode == 1 && !found) return Result::Cme(kNoNetworkService);
            operator_format_ = format;
            if (mode != 3) operator_mode_ = mode == 4 ? (found ? 1 : 0) : mode;
            RegistrationChanged();
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// ---- Calls ---------------------------------------------------------------------

Modem::Result Modem::ListCalls(Form form) {
    if (form == Form::kTest) return Result::Ok();
    if (form != Form::kExecute) return Result::Cme(kOperationNotSupported);
    for (const Call &call : calls_) {
        const int type = call.number[0] == '+' ? 145 : 129;
        Say("+CLCC: " + Decimal(call.index) + ",0,0,0,0," + Quoted(call.number) + "," + Decimal(type));
    }
    return Result::Ok();
}

// ---- The SIM -------------------------------------------------------------------

// +CRSM=<command>,<file>[,<P1>,<P2>,<P3>]: READ BINARY (176), READ RECORD
// (178), GET RESPONSE (192), STATUS (242); updates are taken and not kept.
Modem::Result Modem::RestrictedSim(Form form, const std::vector<std::string> &fields) {
    if (form == Form::kTest) return Result::Ok();
    if (form != Form::kSet || fields.empty()) return Result::Cme(kOperationNotSupported);
    std::vector<int> numbers;
    for (size_t i = 0; i < fields.size() && i < 5; i++) {
        const int number = Natural(fields, i);
        if (number < 0 || number > 0xFFFF) return Result::Cme(kIncorrectParameters);
        numbers.push_back(number);
    }
    const int command = numbers[0];
    if (command == 242 || command == 214 || command == 220) {
        Say("+CRSM: 144,0");
        return Result::Ok();
    }
    if (numbers.size() < 2) return Result::Cme(kIncorrectParameters);
    for (const SimFile &file : SimFiles(identity_)) {
        if (file.id != numbers[1]) continue;
        std::vector<uint8_t> data;
        if (command == 192) {
            const size_t size = file.data.size();
            // TS 51.011 9.2.1: size, file id, EF, access always, not invalidated.
            data = {0x00, 0x00, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF),
                    static_cast<uint8_t>(file.id >> 8), static_cast<uint8_t>(file.id & 0xFF), 0x04, 0x00, 0x00,
                    0x00, 0x00, 0x01, 0x02, static_cast<uint8_t>(file.record_length == 0 ? 0x00 : 0x01),
                    static_cast<uint8_t>(file.record_length)};
        } else if (command == 176 || command == 178) {
            // READ RECORD has one record: record 1, absolute (P2 = 4).
            const size_t offset = command == 176 ? static_cast<size_t>(numbers.size() > 3 ? numbers[2] << 8 | numbers[3] : 0) : 0;
            if ((command == 178 && (numbers.size() < 4 || numbers[2] != 1)) || offset > file.data.size()) {
                Say("+CRSM: 106,131");  // record not found
                return Result::Ok();
            }
            size_t length = numbers.size() > 4 && numbers[4] != 0 ? static_cast<size_t>(numbers[4]) : file.data.size() - offset;
            length = std::min(length, file.data.size() - offset);
            data.assign(file.data.begin() + static_cast<ptrdiff_t>(offset),
                        file.data.begin() + static_cast<ptrdiff_t>(offset + length));
        } else {
            return Result::Cme(kOperationNotSupported);
        }
        Say("+CRSM: 144,0," + Quoted(Hex(data)));
        return Result::Ok();
    }
    Say("+CRSM: 148,4");  // file not found
    return Result::Ok();
}

// ---- Short messages --------------------------------------------------------------

Modem::Result Modem::MessageStorage(Form form, const std::vector<std::string> &fields) {
    const std::string used = Decimal(static_cast<int>(messages_.size())) + "," + Decimal(kStoredMessages);
    switch (form) {
        case Form::kRead: {
            std::string status = "+CPMS: ";
            for (size_t i = 0; i < 3; i++) status += (i ? "," : "") + Quoted(storages_[i]) + "," + used;
            Say(status);
            return Result::Ok();
        }
        case Form::kTest: Say("+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")"); return Result::Ok();
        case Form::kSet: {
            if (fields.empty() || fields.size() > 3) return Result::Cms(kCmsOperationNotAllowed);
            for (const std::string &field : fields) {
                if (Unquoted(field) != "SM" && Unquoted(field) != "ME") return Result::Cms(kCmsOperationNotAllowed);
            }
            std::string status = "+CPMS: ";
            for (size_t i = 0; i < 3; i++) {
                if (i < fields.size()) storages_[i] = Unquoted(fields[i]);
                status += (i ? "," : "") + used;
            }
            Say(status);
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cms(kCmsOperationNotAllowed);
}

// +CMGS=<length> in PDU mode, +CMGS=<address>[,<type>] in text mode: the
// prompt, then the message up to Ctrl-Z (SendMessage).
Modem::Result Modem::StartMessage(Form form, const std::vector<std::string> &fields) {
    if (form == Form::kTest) return Result::Ok();
    if (form != Form::kSet || fields.empty()) return Result::Cms(kCmsOperationNotAllowed);
    if (!Registered()) return Result::Cms(kCmsOperationNotAllowed);
    if (cmgf_ == 0) {
        const int length = Natural(fields, 0);
        if (length < 1 || length > 176) return Result::Cms(kInvalidPduParameter);
        pending_destination_ = fields[0];
    } else {
        pending_destination_ = Unquoted(fields[0]);
        if (pending_destination_.empty()) return Result::Cms(kInvalidTextParameter);
    }
    awaiting_message_ = true;
    return Result{Final::kNone, 0};
}

std::string Modem::SendMessage(const std::string &message) {
    awaiting_message_ = false;
    if (cmgf_ == 0) {
        // The PDU in hexadecimal: its SMSC part (first octet: its length)
        // and a TPDU of the length that AT+CMGS gave.
        std::string pdu;
        for (char c : message) {
            if (c != '\r' && c != '\n' && c != ' ') pdu += c;
        }
        bool hex = !pdu.empty() && pdu.size() % 2 == 0 && pdu.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
        size_t smsc = hex ? std::stoul(pdu.substr(0, 2), nullptr, 16) : 0;
        if (!hex || pdu.size() / 2 != 1 + smsc + std::stoul(pending_destination_)) {
            return Answer(Result::Cms(kInvalidPduParameter));
        }
    }
    const std::string reference = Decimal(next_message_reference_);
    next_message_reference_ = (next_message_reference_ + 1) % 256;
    // The message reference goes into the answer in front of its final OK.
    if (verbose_ && !quiet_) {
        std::string template_answer = Framed("+CMGS: ") + FinalCode(Result::Ok());
        return Text(HeapString(AddIndex(reference.c_str(), template_answer.c_str())));
    }
    return Framed("+CMGS: " + reference) + FinalCode(Result::Ok());
}

std::string Modem::CancelMessage() {
    awaiting_message_ = false;
    return FinalCode(Result::Ok());
}

Modem::Result Modem::ListMessages(Form form, const std::vector<std::string> &fields) {
    static const char *const kStatus[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};
    if (form == Form::kTest) {
        Say(cmgf_ == 0 ? "+CMGL: (0-4)"
                       : "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")");
        return Result::Ok();
    }
    if (form == Form::kRead || fields.size() > 1) return Result::Cms(kCmsOperationNotAllowed);
    int wanted = -1;
    if (fields.empty()) {
        wanted = 0;
    } else if (cmgf_ == 0) {
        wanted = Natural(fields, 0);
    } else {
        for (int i = 0; i < 5; i++) {
            if (Unquoted(fields[0]) == kStatus[i]) wanted = i;
        }
    }
    if (wanted < 0 || wanted > 4) return Result::Cms(cmgf_ == 0 ? kInvalidPduParameter : kInvalidTextParameter);
    for (Message &message : messages_) {
        if (wanted != 4 && message.status != wanted) continue;
        if (cmgf_ == 0) {
            Say("+CMGL: " + Decimal(message.index) + "," + Decimal(message.status) + ",," + Decimal(static_cast<int>(message.length)));
            Say(message.body);
        } else {
            Say("+CMGL: " + Decimal(message.index) + "," + Quoted(kStatus[message.status]) + ",\"+15550001111\",,");
            Say("Hello");
        }
        if (message.status == 0) message.status = 1;
    }
    return Result::Ok();
}

Modem::Result Modem::ReadMessage(Form form, const std::vector<std::string> &fields) {
    if (form == Form::kTest) return Result::Ok();
    const int index = form == Form::kSet && fields.size() == 1 ? Natural(fields, 0) : -1;
    if (index < 0) return Result::Cms(kCmsOperationNotAllowed);
    for (Message &message : messages_) {
        if (message.index != index) continue;
        if (cmgf_ == 0) {
            Say("+CMGR: " + Decimal(message.status) + ",," + Decimal(static_cast<int>(message.length)));
            Say(message.body);
        } else {
            Say("+CMGR: \"REC READ\",\"+15550001111\",,");
            Say("Hello");
        }
        if (message.status == 0) message.status = 1;
        return Result::Ok();
    }
    return Result::Cms(kInvalidMemoryIndex);
}

Modem::Result Modem::DeleteMessage(Form form, const std::vector<std::string> &fields) {
    if (form == Form::kTest) {
        Say("+CMGD: (1-" + Decimal(kStoredMessages) + "),(0-4)");
        return Result::Ok();
    }
    const int index = form == Form::kSet ? Natural(fields, 0) : -1;
    const int flag = fields.size() > 1 ? Natural(fields, 1) : 0;
    if (index < 0 || flag < 0 || flag > 4) return Result::Cms(kCmsOperationNotAllowed);
    if (flag == 4) {
        messages_.clear();
        return Result::Ok();
    }
    for (auto message = messages_.begin(); message != messages_.end(); ++message) {
        if (message->index == index) {
            messages_.erase(message);
            return Result::Ok();
        }
    }
    return index >= 1 && index <= kStoredMessages ? Result::Ok() : Result::Cms(kInvalidMemoryIndex);
}

// ---- Packet data ----------------------------------------------------------------

// +CGDCONT=<cid>[,<definition>]: the definition, everything behind the
// first comma, is kept as given and read back so.
Modem::Result Modem::PacketContext(Form form, const std::vector<std::string> &fields, const std::string &parameters) {
    switch (form) {
        case Form::kRead:
            for (const auto &context : contexts_) Say("+CGDCONT: " + Decimal(context.first) + "," + context.second);
            return Result::Ok();
        case Form::kTest:
            for (const char *type : {"IP", "IPV6", "IPV4V6"}) {
                Say("+CGDCONT: (1-" + Decimal(kHighestContext) + ")," + Quoted(type) + ",,,(0-2),(0-4)");
            }
            return Result::Ok();
        case Form::kSet: {
            const int cid = Natural(fields, 0);
            if (cid < 1 || cid > kHighestContext) return Result::Cme(kIncorrectParameters);
            if (fields.size() == 1) {
                contexts_.erase(cid);
                active_.erase(cid);
                return Result::Ok();
            }
            const std::string type = Unquoted(fields[1]);
            // A definition longer than the library's raw tail is refused.
            const std::string definition = RawTail(parameters);
            if ((type != "IP" && type != "IPV6" && type != "IPV4V6") || definition.empty()) {
                return Result::Cme(kIncorrectParameters);
            }
            contexts_[cid] = definition;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Modem::Result Modem::ActivateContext(Form form, const std::vector<std::string> &fields) {
    switch (form) {
        case Form::kRead:
            for (const auto &context : contexts_) {
                auto active = active_.find(context.first);
                Say("+CGACT: " + Decimal(context.first) + "," + Decimal(active != active_.end() ? active->second : 0));
            }
            return Result::Ok();
        case Form::kTest: Say("+CGACT: (0,1)"); return Result::Ok();
        case Form::kSet: {
            const int state = Natural(fields, 0);
            if (state < 0 || state > 1) return Result::Cme(kIncorrectParameters);
            std::vector<int> cids;
            for (size_t i = 1; i < fields.size(); i++) {
                const int cid = Natural(fields, i);
                if (contexts_.count(cid) == 0) return Result::Cme(kIncorrectParameters);
                cids.push_back(cid);
            }
            if (cids.empty()) {
                for (const auto &context : contexts_) cids.push_back(context.first);
            }
            if (state == 1 && (!Registered() || attached_ == 0)) return Result::Cme(kNoNetworkService);
            for (int cid : cids) active_[cid] = state;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

}  // namespace modem
