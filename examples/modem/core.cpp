#include "core.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "library.h"
#include "text.h"

namespace modem {
namespace {

// 27.007 9.2 and 27.005 3.2.5: the verbose texts of +CMEE=2.
const char *CmeText(int error) {
    switch (error) {
        case kPhoneFailure: return "phone failure";
        case kOperationNotAllowed: return "operation not allowed";
        case kOperationNotSupported: return "operation not supported";
        case kSimNotInserted: return "SIM not inserted";
        case kSimPinRequired: return "SIM PIN required";
        case kSimPukRequired: return "SIM PUK required";
        case kSimFailure: return "SIM failure";
        case kIncorrectPassword: return "incorrect password";
        case kSimPin2Required: return "SIM PIN2 required";
        case kSimPuk2Required: return "SIM PUK2 required";
        case kMemoryFull: return "memory full";
        case kInvalidIndex: return "invalid index";
        case kNotFound: return "not found";
        case kTextTooLong: return "text string too long";
        case kDialStringTooLong: return "dial string too long";
        case kNoNetworkService: return "no network service";
        case kNetworkNotAllowed: return "network not allowed - emergency calls only";
        case kIncorrectParameters: return "incorrect parameters";
        default: return "unknown";
    }
}

const char *CmsText(int error) {
    switch (error) {
        case kCmsOperationNotAllowed: return "operation not allowed";
        case kCmsOperationNotSupported: return "operation not supported";
        case kInvalidPduParameter: return "invalid PDU mode parameter";
        case kInvalidTextParameter: return "invalid text mode parameter";
        case kCmsSimNotInserted: return "SIM not inserted";
        case kCmsSimPinRequired: return "SIM PIN required";
        case kCmsSimFailure: return "SIM failure";
        case kCmsSimPukRequired: return "SIM PUK required";
        case kInvalidMemoryIndex: return "invalid memory index";
        case kCmsMemoryFull: return "memory full";
        case kCmsNoNetworkService: return "no network service";
        default: return MessageCause(error) != nullptr ? MessageCause(error) : "unknown error";
    }
}

// 24.011's RP causes of a message sent (8.2.5.4) and 27.005's network
// timeout.
const Cause kMessageCauses[] = {
    {1, "Unassigned (unallocated) number"},
    {8, "Operator determined barring"},
    {10, "Call barred"},
    {21, "Short message transfer rejected"},
    {27, "Destination out of order"},
    {28, "Unidentified subscriber"},
    {29, "Facility rejected"},
    {30, "Unknown subscriber"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Congestion"},
    {47, "Resources unavailable, unspecified"},
    {50, "Requested facility not subscribed"},
    {69, "Requested facility not implemented"},
    {81, "Invalid short message transfer reference value"},
    {95, "Semantically incorrect message"},
    {96, "Invalid mandatory information"},
    {97, "Message type non-existent or not implemented"},
    {98, "Message not compatible with short message protocol state"},
    {99, "Information element non-existent or not implemented"},
    {111, "Protocol error, unspecified"},
    {127, "Interworking, unspecified"},
    {332, "network timeout"},
};

}  // namespace

const char *MessageCause(int cause) { return CauseName(kMessageCauses, cause); }

// The pointer leads into commands_ itself, so it holds only as long as the entry does; nullptr
// means no such command.
const Handler *Core::Find(const std::string &name) const {
    auto handler = commands_.find(name);
    return handler == commands_.end() ? nullptr : &handler->second;
}

void Core::Unsolicited(const std::string &text) { Queue({Framed(text), false}); }

void Core::Queue(QueuedCode code) {
    std::deque<QueuedCode> &codes = unsolicited_.codes;
    codes.push_back(std::move(code));
    unsolicited_.bytes += codes.back().text.size();
    while (unsolicited_.bytes > kMostUnsolicited) {
        unsolicited_.bytes -= codes.front().text.size();
        codes.pop_front();
    }
}

// Two lines within one frame, so that the second follows the first with a single line end between
// them.
void Core::Unsolicited(const std::string &first, const std::string &second) {
    Unsolicited(first + LineEnd() + second);
}

void Core::UnsolicitedCode(const char *verbose, const char *numeric) {
    if (v250.quiet) return;
    Queue({Coded(verbose, numeric), true});
}

void Core::UnsolicitedCodeFirst(const char *verbose, const char *numeric) {
    if (v250.quiet) return;
    Queue({Coded(verbose, numeric), true});
    std::deque<QueuedCode> &codes = unsolicited_.codes;
    std::rotate(codes.begin(), codes.end() - 1, codes.end());
}

std::string Core::Coded(const std::string &verbose, const std::string &numeric) const {
    // A verbose code has a line end on both sides. A numeric one has only the first character of
    // it, S3, behind it: OK is then "0" and a CR when S3 is 13.
    return v250.verbose ? Joined(LineEnd(), verbose, LineEnd()) : Joined("", numeric, LineEnd().substr(0, 1));
}

std::vector<QueuedCode> Core::TakeUnsolicitedCodes() {
    std::vector<QueuedCode> codes(std::make_move_iterator(unsolicited_.codes.begin()),
                                  std::make_move_iterator(unsolicited_.codes.end()));
    unsolicited_ = UnsolicitedQueue();
    return codes;
}

std::string Core::TakeUnsolicited() {
    std::string codes;
    for (const QueuedCode &code : TakeUnsolicitedCodes()) codes += code.text;
    return codes;
}

// The braces make a string of these two characters; parentheses would read them as a count and a
// character. With S3 at 13 and S4 at 10 it is CR LF.
std::string Core::LineEnd() const { return {static_cast<char>(v250.s[3]), static_cast<char>(v250.s[4])}; }

// Unlike the numeric form in Coded, text without verbose keeps the whole line end behind it and
// loses only the one in front.
std::string Core::Framed(const std::string &text) const {
    return v250.verbose ? Joined(LineEnd(), text, LineEnd()) : Joined("", text, LineEnd());
}

std::string Core::FinalCode(const Result &result) const {
    std::string verbose, numeric;
    switch (result.final) {
        // Returned before quiet is looked at, so the prompt for a text is sent in quiet mode too.
        case Final::kPrompt: return LineEnd() + "> ";
        case Final::kOk: verbose = "OK", numeric = "0"; break;
        case Final::kConnect: verbose = "CONNECT", numeric = "1"; break;
        case Final::kNoCarrier: verbose = "NO CARRIER", numeric = "3"; break;
        case Final::kError: verbose = "ERROR", numeric = "4"; break;
        case Final::kCmeError:
            verbose = "+CME ERROR: " + (v250.cmee == 2 ? std::string(CmeText(result.error)) : Decimal(result.error));
            // These errors have no short numeric code, so both forms carry the same text; without
            // verbose only the framing differs.
            numeric = verbose;
            break;
        case Final::kCmsError:
            verbose = "+CMS ERROR: " + (v250.cmee == 2 ? std::string(CmsText(result.error)) : Decimal(result.error));
            numeric = verbose;
            break;
    }
    return v250.quiet ? "" : Coded(verbose, numeric);
}

std::string Core::Answer(const Result &result) {
    // Without +CMEE, a 27.007 error is the plain ERROR of V.250; +CMS ERROR
    // of 27.005 stays.
    Result given = result;
    if (v250.cmee == 0 && result.final == Final::kCmeError) given = Result::Failed();
    std::string answer;
    // Each inner vector is one block: its lines share a frame, with a line end between them. A
    // block of "a" and "b" gives line end, a, line end, b, line end. Quiet mode holds back the
    // final code, not these.
    for (const std::vector<std::string> &lines : information) {
        if (lines.empty()) continue;
        std::string text = lines[0];
        for (size_t i = 1; i < lines.size(); i++) text += LineEnd() + lines[i];
        answer += Framed(text);
    }
    // Left with one empty block, which the loop above skips, so that nothing of this answer shows
    // up in the next.
    information = {{}};
    return answer + FinalCode(given);
}

std::string Core::ToTerminal(const std::string &text) const {
    return v250.cscs == "UCS2" ? Ucs2Hex(text) : Ascii(text);
}

// The way back from ToTerminal. Outside UCS2 a byte of 0x80 or more is refused rather than
// replaced, so the caller can report an error.
std::optional<std::string> Core::FromTerminal(const std::string &text) const {
    if (v250.cscs == "UCS2") return FromUcs2Hex(text);
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    return text;
}

std::string Decimal(int value) { return std::to_string(value); }

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// -1 stands for "no number" in this and the two functions below, so their callers test for a value
// below 0.
int Natural(const std::string &text) { return Number(text).value_or(-1); }

int Natural(const std::vector<std::string> &fields, size_t at) { return at < fields.size() ? Natural(fields[at]) : -1; }

// A field left out or empty keeps the given value, but one that is there and no number gives -1,
// so a wrong field is not taken for an omitted one.
int NaturalOr(const std::vector<std::string> &fields, size_t at, int value) {
    return at < fields.size() && !fields[at].empty() ? Natural(fields[at]) : value;
}

bool CountTry(int *tries, int all, bool right) {
    *tries = right ? all : *tries - 1;
    return right;
}

// The type of address of 27.007: 145 for an international number with +, 129 for an unknown kind,
// which an empty number gets as well.
int NumberType(const std::string &number) { return !number.empty() && number[0] == '+' ? 145 : 129; }

std::string Listed(const std::vector<int> &values) {
    std::string list;
    for (int value : values) list += (list.empty() ? "" : ",") + Decimal(value);
    return "(" + list + ")";
}

Result NumberSetting(Core &core, const char *name, const std::vector<int> &allowed, int *value, const Request &request) {
    switch (request.form) {
        case Form::kRead: core.Say(std::string(name) + ": " + Decimal(*value)); return Result::Ok();
        case Form::kTest: core.Say(std::string(name) + ": " + Listed(allowed)); return Result::Ok();
        case Form::kSet: {
            // A request with no field, several, or one that is no number becomes -1 and matches
            // nothing, provided that allowed never lists -1.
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

// The handler copies allowed but keeps core, name and value by reference or pointer, so these
// three must outlive it.
Handler Setting(Core &core, const char *name, std::vector<int> allowed, int *value) {
    return [&core, name, allowed, value](const Request &request) {
        return NumberSetting(core, name, allowed, value, request);
    };
}

Result NumbersSetting(Core &core, const char *name, const std::vector<NumberField> &numbers, const Request &request) {
    std::string values, lists;
    for (const NumberField &number : numbers) {
        std::vector<int> range;
        for (int value = 0; value <= number.highest; value++) range.push_back(value);
        values += (values.empty() ? "" : ",") + Decimal(*number.value);
        // The test form shows a field as a range or as a list: with highest at 2, (0-2) or
        // (0,1,2).
        lists += (lists.empty() ? "" : ",") + (number.range ? "(0-" + Decimal(number.highest) + ")" : Listed(range));
    }
    switch (request.form) {
        case Form::kRead: core.Say(std::string(name) + ": " + values); return Result::Ok();
        case Form::kTest: core.Say(std::string(name) + ": " + lists); return Result::Ok();
        case Form::kSet: {
            if (request.fields.size() > numbers.size()) return Result::Cme(kIncorrectParameters);
            std::vector<int> set;
            // Checked in full before anything is stored, so that a bad last field leaves the
            // earlier numbers as they were. Fields left out keep their value: with 1,0 set, "=,1"
            // gives 1,1 and "=0" gives 0,0.
            for (size_t i = 0; i < numbers.size(); i++) {
                set.push_back(NaturalOr(request.fields, i, *numbers[i].value));
                if (set[i] < 0 || set[i] > numbers[i].highest) return Result::Cme(kIncorrectParameters);
            }
            for (size_t i = 0; i < numbers.size(); i++) *numbers[i].value = set[i];
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Handler Information(Core &core, std::string text) {
    return [&core, text](const Request &request) {
        // The test form gets OK with no text, which tells the terminal that the command exists;
        // reading and setting are refused.
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form != Form::kExecute) return Result::Cme(kOperationNotSupported);
        core.Say(text);
        return Result::Ok();
    };
}

}  // namespace modem
