#include "sim.h"

#include <stdint.h>

#include <algorithm>

#include "state.h"
#include "library.h"
#include "text.h"

namespace modem {
namespace {


// Status words of the SIM (TS 51.011 9.4, TS 102.221 10.2).
constexpr const char *kSecurityNotSatisfied = "6982";
constexpr const char *kFileNotFound = "6A82";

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
    bool behind_pin = false;  // read with CHV1 only; the others always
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
    // EF ECC: three bytes a number.
    std::vector<uint8_t> ecc;
    for (const std::string &emergency : EmergencyNumbers()) {
        std::vector<uint8_t> code = SwappedDigits(emergency);
        code.resize(3, 0xFF);
        ecc.insert(ecc.end(), code.begin(), code.end());
    }
    return {
        {0x2FE2, 0, iccid},
        {0x6F07, 0, imsi, true},
        {0x6FAD, 0, {0x00, 0x00, 0x00, 0x02}},  // EF AD: normal operation, two MNC digits
        {0x6F46, 0, spn},
        {0x6FAE, 0, {0x03}},                    // EF Phase: 2+
        {0x2F05, 0, {'e', 'n', 0xFF, 0xFF}},    // EF PL: English
        {0x6F05, 0, {'e', 'n', 0xFF, 0xFF}},    // EF LP
        {0x6FB7, 0, ecc},
        {0x6F40, static_cast<int>(msisdn.size()), msisdn, true},
    };
}

// TS 51.011 9.2.1: the answer to GET RESPONSE of an EF: size, file id, EF,
// access always, not invalidated, structure and record length.
std::vector<uint8_t> FileResponse(const SimFile &file) {
    const size_t size = file.data.size();
    return {0x00, 0x00, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF),
            static_cast<uint8_t>(file.id >> 8), static_cast<uint8_t>(file.id & 0xFF), 0x04, 0x00, 0x00,
            0x00, 0x00, 0x01, 0x02, static_cast<uint8_t>(file.record_length == 0 ? 0x00 : 0x01),
            static_cast<uint8_t>(file.record_length)};
}

// READ BINARY from offset, or READ RECORD of record (the files have one,
// record 1): the bytes, at most length of them (0: to the end); nullopt
// when there is no such record or offset.
std::optional<std::vector<uint8_t>> FileData(const SimFile &file, bool record, size_t offset_or_record, size_t length) {
    const size_t offset = record ? 0 : offset_or_record;
    if ((record && offset_or_record != 1) || offset > file.data.size()) return std::nullopt;
    size_t taken = length != 0 ? length : file.data.size() - offset;
    taken = std::min(taken, file.data.size() - offset);
    return std::vector<uint8_t>(file.data.begin() + static_cast<ptrdiff_t>(offset),
                                file.data.begin() + static_cast<ptrdiff_t>(offset + taken));
}

const SimFile *FindFile(const std::vector<SimFile> &files, int id) {
    for (const SimFile &file : files) {
        if (file.id == id) return &file;
    }
    return nullptr;
}

// Whether a file can be read now: those behind the PIN only once it is given.
bool Readable(const State &state, const SimFile &file) { return !file.behind_pin || SimReady(state); }

// +CRSM=<command>,<file>[,<P1>,<P2>,<P3>]: READ BINARY (176), READ RECORD
// (178), GET RESPONSE (192), STATUS (242); updates (214, 220) are taken and
// not kept. EF IMSI and EF MSISDN are read only once the PIN is given.
Result RestrictedSim(State &state, const Request &request) {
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
        state.core.Say("+CRSM: 144,0");
        return Result::Ok();
    }
    if (numbers.size() < 2) return Result::Cme(kIncorrectParameters);
    const std::vector<SimFile> files = SimFiles(state.identification.identity);
    const SimFile *file = FindFile(files, numbers[1]);
    if (file == nullptr) {
        state.core.Say("+CRSM: 148,4");  // file not found
        return Result::Ok();
    }
    if (command != 192 && command != 176 && command != 178) return Result::Cme(kOperationNotSupported);
    if (!Readable(state, *file)) {
        state.core.Say("+CRSM: 105,130");  // security status not satisfied
        return Result::Ok();
    }
    std::optional<std::vector<uint8_t>> data = FileResponse(*file);
    if (command != 192) {
        const size_t p1 = numbers.size() > 2 ? static_cast<size_t>(numbers[2]) : 0;
        const size_t p2 = numbers.size() > 3 ? static_cast<size_t>(numbers[3]) : 0;
        const size_t length = numbers.size() > 4 ? static_cast<size_t>(numbers[4]) : 0;
        // READ RECORD needs its record number and mode (P2 = 4, absolute).
        if (command == 178 && numbers.size() < 4) data.reset();
        else data = FileData(*file, command == 178, command == 178 ? p1 : p1 << 8 | p2, length);
    }
    state.core.Say(data ? "+CRSM: 144,0," + Quoted(Hex(*data)) : "+CRSM: 106,131");  // record not found
    return Result::Ok();
}

// The tries left of the PIN or PUK as VERIFY and UNBLOCK without data
// answer them: 63Cx.
std::string Tries(int tries) { return "63C" + std::string(1, "0123456789ABCDEF"[std::min(tries, 15)]); }

// A PIN as an APDU carries it: eight bytes, padded with FF.
std::string PaddedPin(const std::vector<uint8_t> &data, size_t at) {
    std::string pin;
    for (size_t i = at; i < at + 8 && i < data.size() && data[i] != 0xFF; i++) pin += static_cast<char>(data[i]);
    return pin;
}

// Whether a new PIN has the form 27.007 and the SIM take: 4 to 8 digits.
bool IsPin(const std::string &pin) {
    return pin.size() >= 4 && pin.size() <= 8 && pin.find_first_not_of("0123456789") == std::string::npos;
}

// A try of the PIN: READY from PIN state when right, one try less when
// wrong, down to PUK. The error, or 0.
int TryPin(SimState &sim, const std::string &pin) {
    if (sim.lock == SimState::Lock::kPuk) return kSimPukRequired;
    if (sim.lock == SimState::Lock::kBlocked) return kSimFailure;
    if (CountTry(&sim.pin_tries, SimState::kPinTries, pin == sim.pin)) {
        sim.lock = SimState::Lock::kReady;
        return 0;
    }
    if (sim.pin_tries == 0) sim.lock = SimState::Lock::kPuk;
    return kIncorrectPassword;
}

// A try of the PUK with a new PIN: READY when right, blocked for good
// when the last try is wrong.
int TryPuk(SimState &sim, const std::string &puk, const std::string &new_pin) {
    if (sim.lock == SimState::Lock::kBlocked) return kSimFailure;
    if (!IsPin(new_pin)) return kIncorrectParameters;
    if (CountTry(&sim.puk_tries, SimState::kPukTries, puk == sim.puk)) {
        sim.pin = new_pin;
        sim.pin_tries = SimState::kPinTries;
        sim.lock = SimState::Lock::kReady;
        return 0;
    }
    if (sim.puk_tries == 0) sim.lock = SimState::Lock::kBlocked;
    return kIncorrectPassword;
}

// A try of PUK2 with a new PIN2, once PIN2 is blocked.
int TryPuk2(SimState &sim, const std::string &puk2, const std::string &new_pin2) {
    if (sim.puk2_tries == 0) return kSimFailure;
    if (!IsPin(new_pin2)) return kIncorrectParameters;
    if (!CountTry(&sim.puk2_tries, SimState::kPukTries, puk2 == sim.puk2)) return kIncorrectPassword;
    sim.pin2 = new_pin2;
    sim.pin2_tries = SimState::kPinTries;
    return 0;
}

// +CSIM=<length>,<command>: the APDUs that host stacks send. VERIFY (20)
// and UNBLOCK (2C) of PIN1 and PIN2, without data their tries left; SELECT (A4),
// GET RESPONSE (C0), READ BINARY (B0), READ RECORD (B2) of the files of
// +CRSM; STATUS (F2).
Result GenericSim(State &state, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.size() != 2) return Result::Cme(kIncorrectParameters);
    const std::string hex = Unquoted(fields[1]);
    std::optional<std::vector<uint8_t>> apdu = FromHex(hex);
    if (Natural(fields, 0) != static_cast<int>(hex.size()) || !apdu || apdu->size() < 4) {
        return Result::Cme(kIncorrectParameters);
    }
    SimState &sim = state.sim;
    const uint8_t instruction = (*apdu)[1], p1 = (*apdu)[2], p2 = (*apdu)[3];
    const size_t p3 = apdu->size() > 4 ? (*apdu)[4] : 0;
    const std::vector<uint8_t> data(apdu->begin() + std::min<ptrdiff_t>(5, static_cast<ptrdiff_t>(apdu->size())), apdu->end());
    const std::vector<SimFile> files = SimFiles(state.identification.identity);
    const SimFile *selected = FindFile(files, sim.selected_file);
    std::string answer;
    switch (instruction) {
        case 0x20:  // VERIFY of PIN1 (P2 01) or PIN2 (P2 81)
            if (p2 == 0x81) {
                if (sim.pin2_tries == 0) answer = "6983";
                else if (data.empty()) answer = Tries(sim.pin2_tries);
                else answer = CheckPin2(state, PaddedPin(data, 0)).final == Final::kOk ? "9000" : Tries(sim.pin2_tries);
            } else if (p2 != 0x01) {
                answer = "6A86";  // incorrect P1 or P2
            } else if (sim.lock == SimState::Lock::kPuk || sim.lock == SimState::Lock::kBlocked) {
                answer = "6983";  // blocked
            } else {
                answer = data.empty() || TryPin(sim, PaddedPin(data, 0)) != 0 ? Tries(sim.pin_tries) : "9000";
            }
            break;
        case 0x2C: {  // UNBLOCK of PIN1 or PIN2
            const bool second = p2 == 0x81;
            const int tries = second ? sim.puk2_tries : sim.puk_tries;
            if (p2 != 0x01 && !second) answer = "6A86";
            else if (tries == 0 || (!second && sim.lock == SimState::Lock::kBlocked)) answer = "6983";
            else if (data.empty()) answer = Tries(tries);
            else if ((second ? TryPuk2(sim, PaddedPin(data, 0), PaddedPin(data, 8))
                             : TryPuk(sim, PaddedPin(data, 0), PaddedPin(data, 8))) == 0) answer = "9000";
            else answer = Tries(second ? sim.puk2_tries : sim.puk_tries);
            break;
        }
        case 0xA4: {  // SELECT by file id
            const int id = data.size() == 2 ? data[0] << 8 | data[1] : -1;
            const bool folder = id == 0x3F00 || id == 0x7F10 || id == 0x7F20 || id == 0x7FFF;
            if (!folder && FindFile(files, id) == nullptr) {
                answer = kFileNotFound;
            } else {
                sim.selected_file = id;
                answer = "9F0F";
            }
            break;
        }
        case 0xC0:  // GET RESPONSE of the EF selected
            answer = selected != nullptr ? Hex(FileResponse(*selected)) + "9000" : "6F00";
            break;
        case 0xB0:
        case 0xB2: {
            const bool record = instruction == 0xB2;
            std::optional<std::vector<uint8_t>> read;
            if (selected != nullptr && Readable(state, *selected)) {
                read = FileData(*selected, record, record ? p1 : static_cast<size_t>(p1 << 8 | p2), p3);
            }
            if (selected == nullptr) answer = "6986";  // no EF selected
            else if (!Readable(state, *selected)) answer = kSecurityNotSatisfied;
            else answer = read ? Hex(*read) + "9000" : "6A83";  // record not found
            break;
        }
        case 0xF2: answer = "9000"; break;
        default: answer = "6D00";  // instruction not supported
    }
    state.core.Say("+CSIM: " + Decimal(static_cast<int>(answer.size())) + "," + Quoted(answer));
    return Result::Ok();
}

Result EnterPin(State &state, const Request &request) {
    SimState &sim = state.sim;
    switch (request.form) {
        case Form::kRead: {
            const int lock = SimLockError(state);
            if (lock == kSimFailure) return Result::Cme(kSimFailure);
            const char *code = lock == kSimPinRequired ? "SIM PIN"
                               : lock == kSimPukRequired ? "SIM PUK"
                               : sim.pin2_tries == 0 ? "SIM PUK2"
                                                     : "READY";
            state.core.Say(std::string("+CPIN: ") + code);
            return Result::Ok();
        }
        case Form::kTest: return Result::Ok();
        case Form::kSet: {
            const std::vector<std::string> &fields = request.fields;
            if (fields.empty() || fields.size() > 2) return Result::Cme(kIncorrectParameters);
            const std::string given = Unquoted(fields[0]);
            const std::string new_pin = fields.size() > 1 ? Unquoted(fields[1]) : "";
            int error = 0;
            const bool unlocking = sim.lock == SimState::Lock::kPin || sim.lock == SimState::Lock::kPuk;
            if (sim.lock == SimState::Lock::kPin) {
                error = fields.size() == 1 ? TryPin(sim, given) : kIncorrectParameters;
            } else if (sim.lock == SimState::Lock::kPuk || sim.lock == SimState::Lock::kBlocked) {
                error = fields.size() == 2 ? TryPuk(sim, given, new_pin) : kSimPukRequired;
            } else if (sim.pin2_tries == 0 && fields.size() == 2) {
                error = TryPuk2(sim, given, new_pin);
            } else {
                // No PIN is asked for, so none can be given (27.007 8.3).
                error = kOperationNotAllowed;
            }
            // Unlocked, the SIM is read afresh: as oFono's phonesim plugin
            // reads it, taken out and put back (+USIMSTATE, phonesim's own).
            if (error == 0 && unlocking) {
                state.core.Unsolicited("+USIMSTATE: 0");
                state.core.Unsolicited("+USIMSTATE: 1");
            }
            return error == 0 ? Result::Ok() : Result::Cme(error);
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// +CPINR[=<sel_code>]: "+CPINR: <code>,<retries>,<default_retries>" of
// each code the selection names ('*' at its end stands for any rest).
Result PinRetries(State &state, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    if (request.form == Form::kRead || request.fields.size() > 1) return Result::Cme(kIncorrectParameters);
    const SimState &sim = state.sim;
    const std::string selection = request.fields.empty() ? "*" : Unquoted(request.fields[0]);
    const bool wildcard = !selection.empty() && selection.back() == '*';
    const std::string stem = wildcard ? selection.substr(0, selection.size() - 1) : selection;
    const std::pair<const char *, std::pair<int, int>> codes[] = {{"SIM PIN", {sim.pin_tries, SimState::kPinTries}},
                                                                {"SIM PUK", {sim.puk_tries, SimState::kPukTries}},
                                                                {"SIM PIN2", {sim.pin2_tries, SimState::kPinTries}},
                                                                {"SIM PUK2", {sim.puk2_tries, SimState::kPukTries}}};
    for (const auto &code : codes) {
        const std::string name = code.first;
        if (wildcard ? name.compare(0, stem.size(), stem) != 0 : name != stem) continue;
        state.core.Say("+CPINR: " + name + "," + Decimal(code.second.first) + "," + Decimal(code.second.second));
    }
    return Result::Ok();
}

// +CLCK=<fac>,<mode>[,<passwd>[,<class>]]: the SIM's PIN lock ("SC"), fixed
// dialling ("FD", behind PIN2), network personalisation ("PN", never set
// here) and, through the supplementary services, call barring.
Result FacilityLock(State &state, const Request &request) {
    SimState &sim = state.sim;
    if (request.form == Form::kTest) {
        state.core.Say("+CLCK: (\"SC\",\"FD\",\"PN\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\",\"AG\",\"AC\")");
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet) return Result::Cme(kOperationNotSupported);
    const std::string facility = fields.empty() ? "" : Unquoted(fields[0]);
    const int mode = Natural(fields, 1);
    const std::string password = fields.size() > 2 ? Unquoted(fields[2]) : "";
    if (fields.size() < 2 || fields.size() > 4 || mode < 0 || mode > 2) return Result::Cme(kIncorrectParameters);
    if (IsBarringFacility(facility)) return CallBarring(state, facility, mode, password, NaturalOr(fields, 3, 7));
    const bool query = mode == 2;
    if (facility == "SC") {
        if (query) {
            state.core.Say("+CLCK: " + Decimal(sim.pin_enabled));
            return Result::Ok();
        }
        if (!SimReady(state)) return Result::Cme(SimLockError(state));
        const int error = TryPin(sim, password);
        if (error != 0) return Result::Cme(error);
        sim.pin_enabled = mode == 1;
        return Result::Ok();
    }
    if (!SimReady(state)) return Result::Cme(SimLockError(state));
    if (facility == "FD") {
        if (query) {
            state.core.Say("+CLCK: " + Decimal(sim.fixed_dialling));
            return Result::Ok();
        }
        const Result checked = CheckPin2(state, password);
        if (checked.final == Final::kOk) sim.fixed_dialling = mode == 1;
        return checked;
    }
    if (facility == "PN") {
        if (query) {
            state.core.Say("+CLCK: 0");
            return Result::Ok();
        }
        // Personalisation is the maker's, behind a key that no DTE has.
        return Result::Cme(kOperationNotAllowed);
    }
    return Result::Cme(kIncorrectParameters);
}

// +CPWD=<fac>,<oldpwd>,<newpwd>: the PIN ("SC", while it is asked for),
// PIN2 ("P2") and the call barring password.
Result ChangePassword(State &state, const Request &request) {
    SimState &sim = state.sim;
    if (request.form == Form::kTest) {
        state.core.Say("+CPWD: (\"SC\",8),(\"P2\",8),(\"AO\",4),(\"OI\",4),(\"OX\",4),(\"AI\",4),(\"IR\",4),(\"AB\",4),"
                 "(\"AG\",4),(\"AC\",4)");
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.size() != 3) return Result::Cme(kIncorrectParameters);
    const std::string facility = Unquoted(fields[0]), old_password = Unquoted(fields[1]);
    const std::string new_password = Unquoted(fields[2]);
    if (IsBarringFacility(facility)) return ChangeBarringPassword(state, old_password, new_password);
    if (!SimReady(state)) return Result::Cme(SimLockError(state));
    if (facility != "SC" && facility != "P2") return Result::Cme(kIncorrectParameters);
    if (!IsPin(new_password)) return Result::Cme(kIncorrectParameters);
    if (facility == "SC") {
        // The SIM changes a PIN only while it asks for one.
        if (!sim.pin_enabled) return Result::Cme(kOperationNotAllowed);
        const int error = TryPin(sim, old_password);
        if (error != 0) return Result::Cme(error);
        sim.pin = new_password;
        return Result::Ok();
    }
    const Result checked = CheckPin2(state, old_password);
    if (checked.final == Final::kOk) sim.pin2 = new_password;
    return checked;
}

// The phonebooks: "SM" (the SIM's own, 50 entries), "FD" (fixed dialling,
// 10), "ME" (the modem's, 100), and those read only: "ON" (own numbers,
// from EF MSISDN), "EN" (emergency numbers, from EF ECC), and the calls
// dialled, received and missed ("DC", "RC", "MC", 10 each).
const char *const kBooks[] = {"SM", "FD", "ON", "EN", "ME", "DC", "RC", "MC"};

struct Phonebook {
    std::vector<PhonebookEntry> *entries;  // nullptr for those read only
    std::vector<PhonebookEntry> fixed;
    int size;
};

Phonebook CurrentPhonebook(State &state) {
    SimState &sim = state.sim;
    const std::string &name = sim.phonebook;
    if (name == "ON") return {nullptr, {{1, state.identification.identity.own_number, 145, ""}}, 1};
    if (name == "EN") {
        Phonebook book{nullptr, {}, 0};
        for (const std::string &number : EmergencyNumbers()) book.fixed.push_back({++book.size, number, 129, ""});
        return book;
    }
    if (name == "DC" || name == "RC" || name == "MC") return {nullptr, sim.phonebooks[name], SimState::kMostLoggedCalls};
    const int size = name == "FD"   ? SimState::kMostFixedDiallingEntries
                     : name == "ME" ? SimState::kMostModemEntries
                                    : SimState::kMostPhonebookEntries;
    return {&sim.phonebooks[name], {}, size};
}

Result SelectPhonebook(State &state, const Request &request) {
    if (request.form == Form::kTest) {
        std::string list;
        for (const char *book : kBooks) list += (list.empty() ? "" : ",") + Quoted(book);
        state.core.Say("+CPBS: (" + list + ")");
        return Result::Ok();
    }
    if (!SimReady(state)) return Result::Cme(SimLockError(state));
    if (request.form == Form::kRead) {
        const Phonebook book = CurrentPhonebook(state);
        const size_t used = book.entries != nullptr ? book.entries->size() : book.fixed.size();
        state.core.Say("+CPBS: " + Quoted(state.sim.phonebook) + "," + Decimal(static_cast<int>(used)) + "," + Decimal(book.size));
        return Result::Ok();
    }
    if (request.form != Form::kSet || request.fields.empty() || request.fields.size() > 2) {
        return Result::Cme(kIncorrectParameters);
    }
    const std::string name = Unquoted(request.fields[0]);
    if (std::none_of(std::begin(kBooks), std::end(kBooks), [&name](const char *book) { return name == book; })) {
        return Result::Cme(kIncorrectParameters);
    }
    state.sim.phonebook = name;
    return Result::Ok();
}

std::string EntryLine(const State &state, const char *name, const PhonebookEntry &entry) {
    return std::string(name) + ": " + Decimal(entry.index) + "," + Quoted(entry.number) + "," + Decimal(entry.type) +
           "," + Quoted(state.core.ToTerminal(entry.text));
}

Result ReadPhonebook(State &state, const Request &request) {
    const Phonebook book = CurrentPhonebook(state);
    if (request.form == Form::kTest) {
        state.core.Say("+CPBR: (1-" + Decimal(book.size) + ")," + Decimal(SimState::kLongestPhonebookNumber) + "," +
                 Decimal(SimState::kLongestPhonebookText));
        return Result::Ok();
    }
    if (!SimReady(state)) return Result::Cme(SimLockError(state));
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 2) return Result::Cme(kIncorrectParameters);
    const int first = Natural(fields, 0), last = NaturalOr(fields, 1, first);
    if (first < 0 || last < 0) return Result::Cme(kIncorrectParameters);
    if (first < 1 || last > book.size || first > last) return Result::Cme(kInvalidIndex);
    for (const PhonebookEntry &entry : book.entries != nullptr ? *book.entries : book.fixed) {
        if (entry.index >= first && entry.index <= last) state.core.Say(EntryLine(state, "+CPBR", entry));
    }
    return Result::Ok();
}

// +CPBW=[<index>][,<number>[,<type>[,<text>]]]: an entry written at its
// index (or the first free one), an index alone deleted.
Result WritePhonebook(State &state, const Request &request) {
    Phonebook book = CurrentPhonebook(state);
    if (request.form == Form::kTest) {
        state.core.Say("+CPBW: (1-" + Decimal(book.size) + ")," + Decimal(SimState::kLongestPhonebookNumber) +
                 ",(129,145)," + Decimal(SimState::kLongestPhonebookText));
        return Result::Ok();
    }
    if (!SimReady(state)) return Result::Cme(SimLockError(state));
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 4) return Result::Cme(kIncorrectParameters);
    if (book.entries == nullptr) return Result::Cme(kOperationNotAllowed);
    std::vector<PhonebookEntry> &entries = *book.entries;
    const bool indexed = !fields[0].empty();
    int index = indexed ? Natural(fields, 0) : 0;
    if (index < 0) return Result::Cme(kIncorrectParameters);
    if (indexed && (index < 1 || index > book.size)) return Result::Cme(kInvalidIndex);
    auto at = std::find_if(entries.begin(), entries.end(), [index](const PhonebookEntry &e) { return e.index == index; });
    if (fields.size() == 1) {
        if (at != entries.end()) entries.erase(at);
        return Result::Ok();
    }
    const std::string number = Unquoted(fields[1]);
    const size_t digits = number.size() - (!number.empty() && number[0] == '+' ? 1 : 0);
    const int type = NaturalOr(fields, 2, NumberType(number));
    std::optional<std::string> text = fields.size() > 3 ? state.core.FromTerminal(Unquoted(fields[3])) : std::string();
    if (number.empty() || number.find_first_not_of("+0123456789*#", 0) != std::string::npos ||
        number.find('+', 1) != std::string::npos || (type != 129 && type != 145) || !text) {
        return Result::Cme(kIncorrectParameters);
    }
    if (digits > SimState::kLongestPhonebookNumber) return Result::Cme(kDialStringTooLong);
    if (CodePoints(*text).size() > SimState::kLongestPhonebookText) return Result::Cme(kTextTooLong);
    if (!indexed) {
        index = 1;
        for (const PhonebookEntry &taken : entries) index += taken.index == index ? 1 : 0;
        if (index > book.size) return Result::Cme(kMemoryFull);
    }
    const PhonebookEntry entry{index, number, type, *text};
    if (indexed && at != entries.end()) {
        *at = entry;
    } else {
        entries.push_back(entry);
        std::sort(entries.begin(), entries.end(), [](const PhonebookEntry &a, const PhonebookEntry &b) {
            return a.index < b.index;
        });
    }
    return Result::Ok();
}

}  // namespace

void LogCall(State &state, const char *list, const std::string &number) {
    std::vector<PhonebookEntry> &log = state.sim.phonebooks[list];
    log.insert(log.begin(), {0, number, NumberType(number), ""});
    if (log.size() > static_cast<size_t>(SimState::kMostLoggedCalls)) log.pop_back();
    for (size_t i = 0; i < log.size(); i++) log[i].index = static_cast<int>(i + 1);
}

const std::vector<std::string> &EmergencyNumbers() {
    static const std::vector<std::string> kNumbers = {"112", "911"};
    return kNumbers;
}

bool SimReady(const State &state) { return state.sim.inserted && state.sim.lock == SimState::Lock::kReady; }

int SimLockError(const State &state) {
    if (!state.sim.inserted) return kSimNotInserted;
    switch (state.sim.lock) {
        case SimState::Lock::kReady: return 0;
        case SimState::Lock::kPin: return kSimPinRequired;
        case SimState::Lock::kPuk: return kSimPukRequired;
        case SimState::Lock::kBlocked: break;
    }
    return kSimFailure;
}

int SimLockCmsError(const State &state) {
    if (!state.sim.inserted) return kCmsSimNotInserted;
    switch (state.sim.lock) {
        case SimState::Lock::kReady: return 0;
        case SimState::Lock::kPin: return kCmsSimPinRequired;
        case SimState::Lock::kPuk: return kCmsSimPukRequired;
        case SimState::Lock::kBlocked: break;
    }
    return kCmsSimFailure;
}

void LockSim(State &state, const std::string &pin) {
    SimState &sim = state.sim;
    sim.pin = pin;
    sim.pin_enabled = true;
    sim.pin_tries = SimState::kPinTries;
    sim.puk_tries = SimState::kPukTries;
    sim.lock = SimState::Lock::kPin;
}

void PowerUpSim(State &state) {
    SimState &sim = state.sim;
    if (sim.pin_enabled && sim.lock == SimState::Lock::kReady) sim.lock = SimState::Lock::kPin;
}

void BlockSim(State &state, const std::string &puk) {
    SimState &sim = state.sim;
    if (!puk.empty()) sim.puk = puk;
    sim.pin_enabled = true;
    sim.pin_tries = 0;
    sim.puk_tries = SimState::kPukTries;
    sim.lock = SimState::Lock::kPuk;
}

std::string RemoveSim(State &state) {
    SimState &sim = state.sim;
    if (!sim.inserted) return "no SIM is inserted";
    sim.inserted = false;
    state.core.Unsolicited("+USIMSTATE: 0");
    return "";
}

std::string InsertSim(State &state) {
    SimState &sim = state.sim;
    if (sim.inserted) return "a SIM is inserted already";
    sim.inserted = true;
    sim.selected_file = 0x3F00;
    PowerUpSim(state);
    state.core.Unsolicited("+USIMSTATE: 1");
    return "";
}

Result CheckPin2(State &state, const std::string &password) {
    SimState &sim = state.sim;
    if (sim.pin2_tries == 0) return Result::Cme(kSimPuk2Required);
    if (password.empty()) return Result::Cme(kSimPin2Required);
    return CountTry(&sim.pin2_tries, SimState::kPinTries, password == sim.pin2) ? Result::Ok()
                                                                                 : Result::Cme(kIncorrectPassword);
}

void RegisterSim(State &state) {
    // What needs the SIM unlocked, with its lock's error while it is not.
    auto unlocked = [&state](Handler handler) {
        return [&state, handler](const Request &request) {
            if (request.form != Form::kTest && !SimReady(state)) return Result::Cme(SimLockError(state));
            return handler(request);
        };
    };
    // Every other command of the SIM but phonesim's +SIMSTATE needs one in.
    auto inserted = [&state](Result (*command)(State &, const Request &)) {
        return [&state, command](const Request &request) {
            if (request.form != Form::kTest && !state.sim.inserted) return Result::Cme(kSimNotInserted);
            return command(state, request);
        };
    };
    const Identity &identity = state.identification.identity;
    state.core.Add("+CIMI", unlocked(Information(state.core, identity.imsi)));
    state.core.Add("+CNUM", unlocked(Information(state.core, "+CNUM: ," + Quoted(identity.own_number) + ",145")));
    state.core.Add("+CPIN", inserted(EnterPin));
    state.core.Add("+CPINR", inserted(PinRetries));
    state.core.Add("+CLCK", inserted(FacilityLock));
    state.core.Add("+CPWD", inserted(ChangePassword));
    state.core.Add("+CRSM", inserted(RestrictedSim));
    state.core.Add("+CSIM", inserted(GenericSim));
    state.core.Add("+CPBS", inserted(SelectPhonebook));
    state.core.Add("+CPBR", inserted(ReadPhonebook));
    state.core.Add("+CPBW", inserted(WritePhonebook));
    state.core.Add("+SIMSTATE", [&state](const Request &request) {
        if (request.form == Form::kRead) state.core.Say("+SIMSTATE: " + Decimal(state.sim.inserted));
        return request.form == Form::kRead || request.form == Form::kTest ? Result::Ok()
                                                                          : Result::Cme(kOperationNotSupported);
    });
}

}  // namespace modem
