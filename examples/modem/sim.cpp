#include "sim.h"

#include <stdint.h>

#include <algorithm>

#include "core.h"

namespace modem {
namespace {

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

// +CRSM=<command>,<file>[,<P1>,<P2>,<P3>]: READ BINARY (176), READ RECORD
// (178), GET RESPONSE (192), STATUS (242); updates are taken and not kept.
Result RestrictedSim(Core &core, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty()) return Result::Cme(kOperationNotSupported);
    std::vector<int> numbers;
    for (size_t i = 0; i < fields.size() && i < 5; i++) {
        const int number = Natural(fields, i);
        if (number < 0 || number > 0xFFFF) return Result::Cme(kIncorrectParameters);
        numbers.push_back(number);
    }
    const int command = numbers[0];
    if (command == 242 || command == 214 || command == 220) {
        core.Say("+CRSM: 144,0");
        return Result::Ok();
    }
    if (numbers.size() < 2) return Result::Cme(kIncorrectParameters);
    for (const SimFile &file : SimFiles(core.identity)) {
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
                core.Say("+CRSM: 106,131");  // record not found
                return Result::Ok();
            }
            size_t length = numbers.size() > 4 && numbers[4] != 0 ? static_cast<size_t>(numbers[4]) : file.data.size() - offset;
            length = std::min(length, file.data.size() - offset);
            data.assign(file.data.begin() + static_cast<ptrdiff_t>(offset),
                        file.data.begin() + static_cast<ptrdiff_t>(offset + length));
        } else {
            return Result::Cme(kOperationNotSupported);
        }
        core.Say("+CRSM: 144,0," + Quoted(Hex(data)));
        return Result::Ok();
    }
    core.Say("+CRSM: 148,4");  // file not found
    return Result::Ok();
}

}  // namespace

void RegisterSim(Core &core) {
    core.Add("+CIMI", Information(core, core.identity.imsi));
    core.Add("+CNUM", Information(core, "+CNUM: ,\"+15551230000\",145"));
    core.Add("+CPIN", [&core](const Request &request) {
        if (request.form == Form::kRead) core.Say("+CPIN: READY");
        // No PIN is asked for, so none can be given (TS 27.007 8.3).
        if (request.form == Form::kSet) return Result::Cme(kOperationNotAllowed);
        return request.form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
    });
    core.Add("+CRSM", [&core](const Request &request) { return RestrictedSim(core, request); });
    core.Add("+SIMSTATE", [&core](const Request &request) {
        if (request.form == Form::kRead) core.Say("+SIMSTATE: 1");  // inserted
        return request.form == Form::kRead || request.form == Form::kTest ? Result::Ok()
                                                                          : Result::Cme(kOperationNotSupported);
    });
}

}  // namespace modem
