/*
 * Takes the text lines of a control channel or a scenario, changes the modem's state by them and
 * answers with "OK" or "KO: reason". A line is cut into words, the first picks a topic's handler,
 * and the handler checks its arguments before it writes to State or calls a function that does.
 * ControlSession gathers bytes into lines and deals with quitting, the token and waits itself;
 * what is left goes to Modem::Control. Scenario reads its lines from a stream and ends at the
 * first "KO". Nothing here sleeps: a wait is only noted in wait_ms_, and a session takes no more
 * bytes until WaitOver has cleared it.
 */
#include "control.h"

#include <ctype.h>

#include <vector>

#include "state.h"
#include "modem.h"
#include "sms_pdu.h"
#include "text.h"

namespace modem {
namespace {

// Each line ends in "\r\n", where RunControl cuts a reply before it makes the pieces printable.
// The ranges are written out by hand, so a changed check in a handler, or another
// kLongestWaitSeconds, needs its line here changed too.
const char kHelp[] =
    "gsm call NUMBER [NAME]        a call comes in from NUMBER (again: it rings again)\r\n"
    "gsm call withheld|unknown [NAME]  a call comes in without a number, withheld or not available\r\n"
    "gsm accept NUMBER             the far end answers the call to NUMBER, or takes it off hold\r\n"
    "gsm busy NUMBER               the far end is busy: the call to NUMBER ends with BUSY\r\n"
    "gsm hold NUMBER               the far end holds the call with NUMBER\r\n"
    "gsm cancel NUMBER             the far end hangs up the call with NUMBER\r\n"
    "gsm answer auto|manual        calls made are answered at once, or ring until gsm accept\r\n"
    "gsm list                      the calls: index, from or to, number, state\r\n"
    "gsm voice STATE               circuit registration: home, roaming, searching, denied,\r\n"
    "gsm data STATE                packet registration     unknown or unregistered\r\n"
    "gsm data activate CID         the network activates context CID (+CGEV: NW PDN ACT)\r\n"
    "gsm data deactivate CID       the network ends context CID alone, and a data call on it\r\n"
    "gsm signal RSSI [BER]         the signal, 0-31 or 99, and the bit error rate, 0-7 or 99\r\n"
    "gsm status                    registration, technology, cell, signal and the SIM\r\n"
    "gsm refuse CAUSE              the network ends the next call made with CAUSE of 24.008:\r\n"
    "                              BUSY for 17, else NO CARRIER; +CEER tells it\r\n"
    "sms send NUMBER TEXT          a message from NUMBER comes in\r\n"
    "sms pdu HEX                   a message comes in as an SMS-DELIVER behind its SMSC address\r\n"
    "sms refuse CAUSE              the next message sent gets +CMS ERROR: CAUSE (an RP cause, or 332)\r\n"
    "sms status-report STATUS      the next status report asked for gives STATUS (TP-ST, 0-127:\r\n"
    "                              0 received, the default; 32-63 still trying; 64 and up failed)\r\n"
    "cbs send [--id N] [--dcs N] TEXT   a cell broadcast message of one page (id 0-65535,\r\n"
    "                              default 50; scheme 0-255, default 15): +CBM as +CNMI asks\r\n"
    "network lost                  both registrations lost (searching)\r\n"
    "network back                  both registered at home again\r\n"
    "network technology gsm|umts|lte   the best technology the network offers\r\n"
    "network cell LAC CELL         the location: 4 and up to 8 hexadecimal digits\r\n"
    "network operator add MCCMNC NAME [available|forbidden]   another operator (NAME one\r\n"
    "                              word, or quoted): +COPS=? lists it, +COPS=1 roams on it\r\n"
    "network operator remove MCCMNC   the operator gone (one chosen: home again)\r\n"
    "network time [YYYY-MM-DDThh:mm:ss] [+hh:mm|-hh:mm] [DST]\r\n"
    "                              the network's local time, zone and DST hours (0-2), or the\r\n"
    "                              machine's: +CTZV, +CTZE or +CTZEU as +CTZR asks, and +CCLK\r\n"
    "power capacity N              the battery's charge, 0-100 per cent (+CBC, +CIEV battchg)\r\n"
    "power ac on|off               the supply is plugged in (charging, or full) or out (discharging)\r\n"
    "power status charging|discharging|not-charging|full   the battery's state\r\n"
    "power status                  the battery's charge and state, and the supply\r\n"
    "network speed PROFILE|UP:DOWN  data calls' rates, in kbit/s (PROFILE: gsm, hscsd, gprs, edge, umts,\r\n"
    "                              hsdpa, lte, evdo or full, as the Android console has them)\r\n"
    "network delay PROFILE|MIN:MAX their latency each way, in ms (PROFILE: those but full, or none)\r\n"
    "data status                   the links' shape, addresses and traffic each way\r\n"
    "ussd reply [--more] TEXT      the network's answer to the next request (--more: it asks back)\r\n"
    "ussd notify TEXT              the network tells TEXT\r\n"
    "ussd request TEXT             the network asks TEXT\r\n"
    "ussd end                      the network ends the session\r\n"
    "sim lock PIN                  the SIM asks for PIN, now and at every start\r\n"
    "sim block [PUK]               the PIN blocked: the SIM asks for its PUK (8 digits)\r\n"
    "sim remove                    the SIM taken out: +CME ERROR: 10 where one is needed\r\n"
    "sim insert                    the SIM put back in, and started again (its PIN asked for)\r\n"
    "sim status                    the SIM's state and tries left, and the barring password's\r\n"
    "wait SECONDS                  the lines behind it wait, 0-3600 seconds to the millisecond\r\n"
    "                              (0.25); a scenario's too\r\n"
    "help                          this list\r\n"
    "quit                          the end of this client\r\n";

// The last line of a reply that succeeded; handlers with something to tell put their own lines in
// front of it.
std::string Ok() { return "OK\r\n"; }
// Scenario::Next knows a failure by the leading "KO: " and cuts off these 4 characters and the 2
// of the line end, so neither may change alone.
std::string Ko(const std::string &why) { return "KO: " + why + "\r\n"; }

// The cast keeps tolower defined for bytes above 0x7F, which are negative where char is signed.
std::string Lower(std::string word) {
    for (char &c : word) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return word;
}

// A command line as words, and the text behind each word's end: the last
// argument of a command that takes a text is the rest of the line.
struct Words {
    // words and ends run in step: ends[i] is the offset in line just behind words[i]. For "gsm
    // call 123" the ends are 3, 9 and 13.
    std::vector<std::string> words;
    std::vector<size_t> ends;
    // A copy, so that Rest can still cut from it when the caller's text is gone.
    std::string line;

    explicit Words(const std::string &text) : line(text) {
        for (size_t at = 0; at < line.size();) {
            const size_t start = line.find_first_not_of(" \t", at);
            if (start == std::string::npos) break;
            // Without a blank behind the word find_first_of gives npos, the largest size_t, and
            // min turns it into the line's end.
            const size_t end = std::min(line.find_first_of(" \t", start), line.size());
            words.push_back(line.substr(start, end - start));
            ends.push_back(end);
            at = end;
        }
    }
    // The text behind the first count words, blanks in front of it left out.
    std::string Rest(size_t count) const {
        // Count 0 gives the line as it came, leading blanks included; a count beyond the words
        // there are gives an empty text, which callers take as a missing argument.
        if (count == 0 || count > ends.size()) return count == 0 ? line : "";
        // Blanks inside the text and at its end stay: Rest(3) of "sms send 123 a  b" is "a  b".
        const size_t start = line.find_first_not_of(" \t", ends[count - 1]);
        return start == std::string::npos ? "" : line.substr(start);
    }
};

// A '+' counts only in front and is left out of the length, so "+" alone has 0 digits and is
// refused. '*' and '#' pass as digits do.
bool IsPhoneNumber(const std::string &number) {
    // The size less this count is 0 or 1, which is where the search for a wrong character starts.
    const size_t digits = number.size() - (!number.empty() && number[0] == '+' ? 1 : 0);
    return digits > 0 && digits <= CallState::kLongestNumber &&
           number.find_first_not_of("0123456789*#", number.size() - digits) == std::string::npos;
}

// A PUK as SIMs have them: 8 digits.
bool IsPuk(const std::string &text) { return text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos; }

// Both lengths are inclusive, and letters of either case pass; a caller that needs one case
// converts them itself.
bool IsHex(const std::string &text, size_t shortest, size_t longest) {
    return text.size() >= shortest && text.size() <= longest && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// A number of a word, from 0 to highest; -1 when it is none.
int Small(const std::string &word, int highest) {
    // Only the upper bound is tested here: a negative result passes through unchanged, so callers
    // test for less than 0.
    const int value = Natural(word);
    return value <= highest ? value : -1;
}

// The index is the number kept in NetworkState and follows the registration states of +CREG in
// 27.007, from 0, not registered, to 5, roaming. A changed order would change what "gsm voice"
// sets and what "gsm status" tells.
const char *const kRegistrations[] = {"unregistered", "home", "searching", "denied", "unknown", "roaming"};

// Gives the name's index in kRegistrations, -1 for a name not in it. The names are lower case, so
// callers lower theirs first; the bound 6 has to follow the table's length.
int RegistrationNamed(const std::string &name) {
    for (int registration = 0; registration < 6; registration++) {
        if (name == kRegistrations[registration]) return registration;
    }
    return -1;
}

// Indexed by Call::status with no check of the range, in the order +CLCC numbers the states: 0
// active to 5 waiting.
const char *const kCallStates[] = {"active", "held", "dialling", "alerting", "incoming", "waiting"};

// By SimState::Lock.
const char *const kSimStates[] = {"ready", "SIM PIN", "SIM PUK", "blocked"};

// The lock is looked at only with a card in, so a locked SIM that was taken out reads "absent".
std::string SimStateName(const SimState &sim) { return sim.inserted ? kSimStates[static_cast<int>(sim.lock)] : "absent"; }

// The topic and verb are taken in either case, while the argument stays as typed. The functions
// called for the work return why they could not do it, and an empty string means done.
std::string Gsm(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    const std::string argument = words.size() > 2 ? words[2] : "";
    NetworkState &network = state.network;
    if (verb == "call" || verb == "accept" || verb == "busy" || verb == "hold" || verb == "cancel") {
        // A caller without a number goes by why it has none.
        if (!IsPhoneNumber(argument) && argument != "withheld" && argument != "unknown") {
            return Ko("not a phone number: " + argument);
        }
        // Only "call" may have words behind the number, as they are the caller's name.
        if (verb != "call" && words.size() > 3) return Ko("gsm " + verb + " takes one number");
        std::string why;
        // The name is the rest of the line, blanks included: "gsm call 123 Ann Lee" passes "Ann
        // Lee". At most one of these five lines runs, so why holds the result of that one.
        if (verb == "call") why = IncomingCall(state, argument, command.Rest(3));
        if (verb == "accept") why = FarEndAnswers(state, argument);
        if (verb == "busy") why = FarEndBusy(state, argument);
        if (verb == "hold") why = FarEndHolds(state, argument);
        if (verb == "cancel") why = FarEndHangsUp(state, argument);
        return why.empty() ? Ok() : Ko(why);
    }
    if (verb == "answer") {
        const std::string mode = Lower(argument);
        if (words.size() != 3 || (mode != "auto" && mode != "manual")) return Ko("gsm answer takes auto or manual");
        // Takes the place of the earlier mode; "gsm accept" is the way on for calls made under
        // "manual".
        state.calls.answered_at_once = mode == "auto";
        return Ok();
    }
    if (verb == "list") {
        std::string list;
        for (const Call &call : state.calls.calls) {
            // An incoming call with index 1 and status 4 reads "1 from", its name and "incoming";
            // the conference and far end marks follow only where they hold.
            list += Decimal(call.index) + (call.incoming ? " from " : " to ") + CallName(call) + " " + kCallStates[call.status] +
                    (call.multiparty ? " conference" : "") + (call.held_by_far_end ? " held-by-far-end" : "") + "\r\n";
        }
        return list + Ok();
    }
    if (verb == "refuse") {
        // A wrong count of words becomes -1 and goes through the same lookup as a number, so
        // CallCause must have no entry for -1.
        const int cause = words.size() == 3 ? Small(argument, 127) : -1;
        if (CallCause(cause) == nullptr) return Ko("not a cause of 24.008 that ends a call: " + Ascii(command.Rest(2)));
        RefuseNextCall(state, cause);
        return Ok();
    }
    // Stands before the registration branch below, which also takes "data" and would refuse these
    // two words as no registration.
    if (verb == "data" && (Lower(argument) == "activate" || Lower(argument) == "deactivate")) {
        const int cid = words.size() == 4 ? Small(words[3], PacketState::kHighestContext) : -1;
        // Contexts count from 1, so 0 is refused along with -1 for a bad number or a wrong count
        // of words.
        if (cid < 1) return Ko("gsm data " + Lower(argument) + " takes a context, 1-" + Decimal(PacketState::kHighestContext));
        const std::string why = Lower(argument) == "activate" ? NetworkActivates(state, cid) : NetworkDeactivates(state, cid);
        return why.empty() ? Ok() : Ko(why);
    }
    if (verb == "voice" || verb == "data") {
        // One check serves both domains; the verb then picks the field, so "gsm data roaming" sets
        // the packet registration to 5 and leaves the circuit one as it was.
        const int registration = RegistrationNamed(Lower(argument));
        if (words.size() != 3 || registration < 0) return Ko("gsm " + verb + " takes home, roaming, searching, denied, unknown or unregistered");
        (verb == "voice" ? network.circuit : network.packet) = registration;
        return Ok();
    }
    if (verb == "signal") {
        // The bound 99 lets the value for "not known" through, and the test below takes out what
        // lies between: 32 to 98 for RSSI, 8 to 98 for BER. Without a second number BER is 99, not
        // what it was before.
        const int rssi = Small(argument, 99), ber = words.size() > 3 ? Small(words[3], 99) : 99;
        if (words.size() < 3 || words.size() > 4 || rssi < 0 || (rssi > 31 && rssi != 99) || ber < 0 ||
            (ber > 7 && ber != 99)) {
            return Ko("gsm signal takes RSSI 0-31 or 99, and BER 0-7 or 99");
        }
        // Written only after both numbers have passed, so a refused command leaves the old pair
        // whole.
        network.rssi = rssi;
        network.ber = ber;
        return Ok();
    }
    if (verb == "status") {
        // Indexed by the access technology numbers of 27.007: 0, 2 and 7 have names here, and the
        // gaps keep "lte" at 7. A negative technology is caught before the lookup and reads
        // "none".
        static const char *const kTechnologies[] = {"gsm", "", "umts", "", "", "", "", "lte"};
        const int technology = TechnologyInUse(state);
        // Registration is asked of CircuitStatus and PacketStatus, not read from the fields that
        // "gsm voice" and "gsm data" set.
        return "voice " + std::string(kRegistrations[CircuitStatus(state)]) + "\r\ndata " +
               kRegistrations[PacketStatus(state)] + "\r\ntechnology " + (technology < 0 ? "none" : kTechnologies[technology]) +
               "\r\ncell " + network.lac + " " + network.cell + "\r\nsignal " + Decimal(network.rssi) + " " +
               Decimal(network.ber) + "\r\nsim " + SimStateName(state.sim) + "\r\n" + Ok();
    }
    return Ko(verb.empty() ? "gsm needs a command (help lists them)" : "unknown command: gsm " + verb);
}

std::string Sms(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    // Stays empty for "refuse" and "status-report", which only note something for the next message
    // and so end in OK.
    std::string why;
    if (verb == "send") {
        const std::string number = words.size() > 2 ? words[2] : "";
        const std::string text = command.Rest(3);
        if (number.empty() || text.empty()) return Ko("sms send takes a number and a text");
        // The text is first encoded as an SMS-DELIVER from the SIM's service centre, stamped with
        // the network's clock, so that typed messages and raw ones both come in through
        // DeliverMessage.
        const std::optional<Pdu> pdu =
            EncodeDeliver(state.identification.identity.service_centre, number, text, state.network.clock());
        if (!pdu) return Ko("not a number or name of 11 GSM characters, or a text longer than one message: " + number);
        why = DeliverMessage(state, pdu->hex, pdu->tpdu_length);
    } else if (verb == "refuse") {
        const int cause = words.size() == 3 ? Small(words[2], 999) : -1;
        if (MessageCause(cause) == nullptr) return Ko("not a cause that refuses a message: " + Ascii(command.Rest(2)));
        RefuseNextMessage(state, cause);
    } else if (verb == "status-report") {
        const int status = words.size() == 3 ? Small(words[2], 127) : -1;
        if (status < 0) return Ko("a report's status is 0-127: " + Ascii(command.Rest(2)));
        ReportNextStatus(state, status);
    } else if (verb == "pdu") {
        const std::string hex = words.size() == 3 ? words[2] : "";
        const std::optional<std::vector<uint8_t>> bytes = FromHex(hex);
        // The first byte tells how many bytes of SMSC address follow. The emptiness test must come
        // before it is read, and the length test keeps the unsigned subtraction below from
        // wrapping round.
        if (!bytes || bytes->empty() || bytes->size() < 1u + (*bytes)[0]) return Ko("sms pdu takes an SMS-DELIVER in hexadecimal");
        // The TPDU is what follows the length byte and the address: of 28 bytes with a first byte
        // of 7, it is 28 - 1 - 7 = 20.
        why = DeliverMessage(state, hex, bytes->size() - 1 - (*bytes)[0]);
    } else {
        return Ko(verb.empty() ? "sms needs a command (help lists them)" : "unknown command: sms " + verb);
    }
    return why.empty() ? Ok() : Ko(why);
}

// A text of the digits and separators of form, '0' standing for a digit.
bool OfForm(const std::string &text, const char *form) {
    // The form "00:00" takes "05:30" but not "5:30", whose ':' stands where a digit belongs. Only
    // the shape is tested: "99:99" fits as well, so ranges are the caller's to check.
    size_t i = 0;
    for (; form[i] != '\0' && i < text.size(); i++) {
        const bool digit = isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (form[i] == '0' ? !digit : text[i] != form[i]) return false;
    }
    // Both must end together, or a text that is too short or too long would pass on the part that
    // matched.
    return form[i] == '\0' && i == text.size();
}

// "network time [YYYY-MM-DDThh:mm:ss] [+hh:mm|-hh:mm] [DST]": the network's
// local time and its zone (daylight saving time included), of which DST
// hours are daylight saving time. Without a time, the machine's; without a
// zone, the machine's (and its daylight saving time).
std::string NetworkTimeCommand(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string usage = "network time takes [YYYY-MM-DDThh:mm:ss] [+hh:mm|-hh:mm] [DST 0-2]";
    size_t at = 2;
    // The three arguments are told apart by shape and taken in this order: a word with a 'T' is
    // the time, one with a sign the zone, and the next the DST hours. Each moves at on by one.
    const bool timed = at < words.size() && words[at].find('T') != std::string::npos;
    const std::string local = timed ? words[at++] : "";
    const bool zoned = at < words.size() && (words[at][0] == '+' || words[at][0] == '-');
    const std::string zone_text = zoned ? words[at++] : "";
    // -2 stands for no DST given and -1 for a bad one, so that only the second is an error.
    const int given_dst = at < words.size() ? Small(words[at++], 2) : -2;
    // A word still left over here came out of order or is one too many.
    if (at < words.size() || given_dst == -1 || (timed && !OfForm(local, "0000-00-00T00:00:00")) ||
        (zoned && !OfForm(zone_text.substr(1), "00:00"))) {
        return Ko(usage);
    }
    const time_t now = state.network.clock();
    tm machine;
    localtime_r(&now, &machine);
    // tm_gmtoff is in seconds east of UTC with daylight saving time already in it, so dst only
    // tells which part of the zone that is and is not added again.
    int zone_minutes = static_cast<int>(machine.tm_gmtoff / 60), dst = machine.tm_isdst > 0 ? 1 : 0;
    if (zoned) {
        // The sign applies to hours and minutes together: "-03:30" is -(3 * 60 + 30) = -210.
        // OfForm has made sure that both substrings are two digits.
        zone_minutes = (zone_text[0] == '-' ? -1 : 1) * (Natural(zone_text.substr(1, 2)) * 60 + Natural(zone_text.substr(4, 2)));
        // The machine's daylight saving time says nothing about another zone, so it is dropped
        // unless DST hours are given too.
        dst = 0;
    }
    if (given_dst >= 0) dst = given_dst;
    // NetworkGivesTime gets the zone in quarters of an hour, so a remainder would be lost in the
    // division: +05:45 is 345 minutes, or 23 quarters. The machine's own zone passes through this
    // test as well.
    if (zone_minutes % 15 != 0 || zone_minutes < -12 * 60 || zone_minutes > 14 * 60) {
        return Ko("a zone is of whole quarters of an hour, from -12:00 to +14:00: " + zone_text);
    }
    time_t utc = now;
    if (timed) {
        tm set = {};
        set.tm_year = Natural(local.substr(0, 4)) - 1900;
        set.tm_mon = Natural(local.substr(5, 2)) - 1;
        set.tm_mday = Natural(local.substr(8, 2));
        set.tm_hour = Natural(local.substr(11, 2));
        set.tm_min = Natural(local.substr(14, 2));
        set.tm_sec = Natural(local.substr(17, 2));
        // timegm rewrites the tm it is given, so it works on a copy and set keeps what was typed
        // for the comparison below. The zone is then taken off to get UTC: 12:00 at +02:00 is
        // 10:00 UTC.
        tm normal = set;
        // timegm moves a time the calendar does not have into another.
        utc = timegm(&normal) - zone_minutes * 60;
        // A field that moved shows a date or time that does not exist: 2023-02-30 comes back as 2
        // March and is refused.
        if (normal.tm_year != set.tm_year || normal.tm_mon != set.tm_mon || normal.tm_mday != set.tm_mday ||
            normal.tm_hour != set.tm_hour || normal.tm_min != set.tm_min || normal.tm_sec != set.tm_sec) {
            return Ko("no such time: " + local);
        }
        // tm_year counts from 1900, so 100 to 199 are the years 2000 to 2099.
        if (set.tm_year < 100 || set.tm_year > 199) return Ko("the network's time is of the years 2000 to 2099");
    }
    NetworkGivesTime(state, utc, zone_minutes / 15, dst);
    return Ok();
}

// "network operator add MCCMNC NAME [available|forbidden]", NAME one word
// or in quotes, and "network operator remove MCCMNC".
std::string NetworkOperator(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 2 ? Lower(words[2]) : "";
    const std::string numeric = words.size() > 3 ? words[3] : "";
    // An MNC has 2 or 3 digits behind the MCC's 3, hence 5 or 6 in all.
    const bool is_numeric = (numeric.size() == 5 || numeric.size() == 6) &&
                            numeric.find_first_not_of("0123456789") == std::string::npos;
    if (verb == "remove") {
        if (words.size() != 4 || !is_numeric) return Ko("network operator remove takes an MCC and MNC of 5 or 6 digits");
        const std::string why = RemoveOperator(state, numeric);
        return why.empty() ? Ok() : Ko(why);
    }
    if (verb != "add") return Ko("network operator takes add or remove");
    const std::string usage = "network operator add takes an MCC and MNC of 5 or 6 digits, a NAME (one word, or "
                              "quoted, of up to 24 characters) and available or forbidden";
    // What stands behind the MCC and MNC. A quoted name may hold blanks, so it is cut out here by
    // its quotes and not taken from words: "Blue Net" forbidden, with the quotes as shown, gives
    // the name Blue Net and leaves the word forbidden.
    std::string rest = command.Rest(4), name;
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string::npos) return Ko(usage);
        name = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
    } else {
        name = words.size() > 4 ? words[4] : "";
        rest = command.Rest(5);
    }
    const std::vector<std::string> after = Words(rest).words;
    // No word means available; more than one gives an empty string, which the check below refuses.
    const std::string availability = after.empty() ? "available" : after.size() == 1 ? Lower(after[0]) : "";
    bool printable = true;
    // Works whether char is signed or not: a byte above 0x7F is either negative, and so below
    // 0x20, or not below 0x7F. Names are thus plain ASCII without quotes or control characters.
    for (char c : name) printable = printable && c >= 0x20 && c < 0x7F && c != '"';
    if (!is_numeric || name.empty() || name.size() > NetworkState::kLongestOperatorName || !printable ||
        (availability != "available" && availability != "forbidden")) {
        return Ko(usage);
    }
    const std::string why = AddOperator(state, numeric, name, availability == "forbidden");
    return why.empty() ? Ok() : Ko(why);
}

std::string Network(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    NetworkState &network = state.network;
    // With words behind them "lost" and "back" pass this by and reach the last lines, which have a
    // message of their own for that.
    if ((verb == "lost" || verb == "back") && words.size() == 2) {
        network.circuit = network.packet = verb == "lost" ? kSearching : kHome;
        return Ok();
    }
    if (verb == "technology") {
        const std::string name = words.size() == 3 ? Lower(words[2]) : "";
        if (name != "gsm" && name != "umts" && name != "lte") return Ko("network technology takes gsm, umts or lte");
        network.technology = name == "gsm" ? kGsm : name == "umts" ? kUtran : kEutran;
        return Ok();
    }
    if (verb == "cell") {
        if (words.size() != 4 || !IsHex(words[2], 4, 4) || !IsHex(words[3], 1, 8)) {
            return Ko("network cell takes a LAC of 4 and a cell of up to 8 hexadecimal digits");
        }
        network.lac = words[2];
        // The cell is kept at 8 digits with zeros in front: "1a2b" becomes "00001A2B" once the
        // loop below has raised the letters. IsHex has limited it to 8, so the count of zeros
        // cannot wrap round.
        network.cell = std::string(8 - words[3].size(), '0') + words[3];
        for (char &c : network.lac) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        for (char &c : network.cell) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return Ok();
    }
    if (verb == "time") return NetworkTimeCommand(state, command);
    if (verb == "operator") return NetworkOperator(state, command);
    if (verb == "speed" || verb == "delay") {
        const std::string value = words.size() == 3 ? Lower(words[2]) : "";
        // Speed and delay are parts of one LinkShape, the one "data status" reads back. The
        // parsers get it to write to, and return why they could not.
        LinkShape *shape = &state.packet.link_shape;
        const std::string why = verb == "speed" ? ParseSpeed(value, shape) : ParseDelay(value, shape);
        return why.empty() ? Ok() : Ko(why);
    }
    if (verb == "lost" || verb == "back") return Ko("network " + verb + " takes nothing more");
    return Ko(verb.empty() ? "network needs a command (help lists them)" : "unknown command: network " + verb);
}

// By PowerSupply::Charging.
const char *const kChargingStates[] = {"charging", "discharging", "not-charging", "full"};

std::string Power(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    // Set only when there are exactly three words; otherwise it is empty and fails the checks
    // below, so "power ac on now" is refused.
    const std::string argument = words.size() == 3 ? Lower(words[2]) : "";
    PowerSupply &power = state.identification.power;
    using Charging = PowerSupply::Charging;
    if (verb == "capacity") {
        const int capacity = Small(argument, 100);
        if (capacity < 0) return Ko("power capacity takes 0-100");
        power.capacity = capacity;
        return Ok();
    }
    if (verb == "ac") {
        if (argument != "on" && argument != "off") return Ko("power ac takes on or off");
        // Which charging state follows is left to PlugSupply, as the supply has no field of its
        // own here.
        PlugSupply(state, argument == "on");
        return Ok();
    }
    // Two words ask for the status and three set it, so the question has to be tested first.
    if (verb == "status" && words.size() == 2) {
        // Whether the supply is plugged in is read from the charging state: after "power status
        // not-charging" this tells "ac on", as only discharging counts as off.
        return "capacity " + Decimal(power.capacity) + "\r\nac " +
               (power.charging == Charging::kDischarging ? "off" : "on") + "\r\nstatus " +
               kChargingStates[static_cast<int>(power.charging)] + "\r\n" + Ok();
    }
    if (verb == "status") {
        for (int named = 0; named < 4; named++) {
            if (argument != kChargingStates[named]) continue;
            // The index in kChargingStates is the enumerator's value, so table and enum must keep
            // the same order.
            power.charging = static_cast<Charging>(named);
            return Ok();
        }
        return Ko("power status takes charging, discharging, not-charging or full");
    }
    return Ko(verb.empty() ? "power needs a command (help lists them)" : "unknown command: power " + verb);
}

// "cbs send [--id N] [--dcs N] TEXT": the options in any order, the text
// the rest of the line.
std::string Cbs(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    if (verb != "send") return Ko(verb.empty() ? "cbs needs a command (help lists them)" : "unknown command: cbs " + verb);
    int id = 50, dcs = 15;  // area information, the GSM alphabet in no language named
    size_t at = 2;
    // An option is taken only with a word behind it, two words at a time. In "cbs send --id 7
    // --dcs 15 hello" at goes 2, 4, 6 and Rest(6) is "hello"; of an option given twice the later
    // one holds.
    for (; at + 1 < words.size() && (words[at] == "--id" || words[at] == "--dcs"); at += 2) {
        const bool is_id = words[at] == "--id";
        const int value = Small(words[at + 1], is_id ? 65535 : 255);
        if (value < 0) return Ko(is_id ? "cbs send --id takes 0-65535" : "cbs send --dcs takes 0-255");
        (is_id ? id : dcs) = value;
    }
    const std::string text = command.Rest(at);
    // The emptiness test comes first because words[at] exists only when there is text left. An
    // option name still standing here had no value behind it, and is not sent as text.
    if (text.empty() || words[at] == "--id" || words[at] == "--dcs") return Ko("cbs send takes [--id N] [--dcs N] and a text");
    const std::string why = DeliverBroadcast(state, id, dcs, text);
    return why.empty() ? Ok() : Ko(why);
}

// A rate in bit/s as "data status" gives it.
std::string Rate(uint64_t bits_per_second) {
    // 0 stands for an unlimited rate, not for a link that carries nothing.
    return bits_per_second == 0 ? "no limit" : std::to_string(bits_per_second) + " bit/s";
}

// The reply grows with what there is: the link's shape at once, then the call, then the addresses
// and traffic, with an early end where there is no call or no network behind it.
std::string Data(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    if (verb != "status" || words.size() != 2) {
        return Ko(verb.empty() ? "data needs a command (help lists them)" : "unknown command: data " + Ascii(command.Rest(1)));
    }
    const LinkShape &shape = state.packet.link_shape;
    std::string reply = "speed up " + Rate(shape.up_bits_per_second) + ", down " + Rate(shape.down_bits_per_second) +
                        "\r\ndelay " + Decimal(shape.min_delay_ms) + " to " + Decimal(shape.max_delay_ms) + " ms\r\n";
    const PacketState &packet = state.packet;
    if (!packet.online) return reply + "no data call\r\n" + Ok();
    reply += "call on cid " + Decimal(packet.data_call);
    // A call can be online without a network behind it, so the pointer is tested before Addresses
    // and Traffic are asked of it.
    if (packet.network == nullptr) return reply + ", carrying nothing\r\n" + Ok();
    const LinkAddresses link = packet.network->Addresses();
    if (!link.address.empty()) reply += ": address " + link.address + ", gateway " + link.gateway + ", dns " + link.dns;
    // An IPv4 and an IPv6 address may each be missing, and the first one shown brings the ':' that
    // opens the list.
    if (!link.ipv6.empty()) reply += (link.address.empty() ? ": ipv6 " : ", ipv6 ") + link.ipv6;
    // Traffic stands directly before "OK", so its text has to bring its own line ends.
    return reply + "\r\n" + packet.network->Traffic() + Ok();
}

std::string Ussd(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    SupplementaryState &supplementary = state.supplementary;
    if (verb == "reply") {
        const bool more = words.size() > 2 && words[2] == "--more";
        // The text starts one word later behind "--more", which is an option only as the first
        // word after "reply".
        const std::string text = command.Rest(more ? 3 : 2);
        if (text.empty()) return Ko("ussd reply takes a text");
        // Only stored: the text waits in the state for a request, and a second "ussd reply" before
        // that takes its place.
        supplementary.ussd_reply = text;
        supplementary.ussd_reply_asks = more;
        return Ok();
    }
    if (verb == "notify" || verb == "request") {
        const std::string text = command.Rest(2);
        if (text.empty()) return Ko("ussd " + verb + " takes a text");
        // Counted in characters, not bytes, so a letter of two bytes in UTF-8 counts once. The 182
        // in the message is written by hand beside kLongestUssd.
        if (CodePoints(text).size() > SupplementaryState::kLongestUssd) return Ko("a USSD text holds 182 characters");
        if (!Registered(state)) return Ko("the modem is not registered");
        // The numbers are those +CUSD reports in 27.007: 0 when nothing more is expected, 1 when
        // the network wants an answer, and 2, used for "end" below, when it closed the session.
        NetworkUssd(state, verb == "notify" ? 0 : 1, text);
        return Ok();
    }
    if (verb == "end" && words.size() == 2) {
        NetworkUssd(state, 2, "");
        return Ok();
    }
    return Ko(verb.empty() ? "ussd needs a command (help lists them)" : "unknown command: ussd " + Ascii(command.Rest(1)));
}

std::string Sim(State &state, const Words &command) {
    const std::vector<std::string> &words = command.words;
    const std::string verb = words.size() > 1 ? Lower(words[1]) : "";
    if (verb == "lock") {
        const std::string pin = words.size() == 3 ? words[2] : "";
        if (pin.size() < 4 || pin.size() > 8 || pin.find_first_not_of("0123456789") != std::string::npos) {
            return Ko("sim lock takes a PIN of 4 to 8 digits");
        }
        LockSim(state, pin);
        return Ok();
    }
    if (verb == "block") {
        const std::string puk = words.size() == 3 ? words[2] : "";
        // The PUK may be left out, and BlockSim then gets an empty string; one that is given must
        // be whole.
        if (words.size() > 3 || (words.size() == 3 && !IsPuk(puk))) return Ko("sim block takes a PUK of 8 digits, or none");
        BlockSim(state, puk);
        return Ok();
    }
    if ((verb == "remove" || verb == "insert") && words.size() == 2) {
        const std::string why = verb == "remove" ? RemoveSim(state) : InsertSim(state);
        return why.empty() ? Ok() : Ko(why);
    }
    if (verb == "status" && words.size() == 2) {
        const SimState &sim = state.sim;
        // The barring password's tries belong to the supplementary services and not to the SIM, so
        // they come from another part of the state.
        return SimStateName(sim) + "\r\npin tries " + Decimal(sim.pin_tries) + "\r\npuk tries " + Decimal(sim.puk_tries) +
               "\r\nbarring password tries " + Decimal(state.supplementary.barring_password_tries) + "\r\n" + Ok();
    }
    return Ko(verb.empty() ? "sim needs a command (help lists them)" : "unknown command: sim " + verb);
}

// The milliseconds of "SECONDS", as a wait takes them; -1 for none.
long long WaitMilliseconds(const std::string &seconds) {
    // Without a point this is the text's size, so whole takes it all and the fraction becomes "0".
    // A point needs digits on both sides: "5." and ".5" are refused.
    const size_t point = std::min(seconds.find('.'), seconds.size());
    const std::string whole = seconds.substr(0, point);
    const std::string fraction = point < seconds.size() ? seconds.substr(point + 1) : "0";
    if (whole.empty() || whole.size() > 4 || fraction.empty() || fraction.size() > 3 ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        fraction.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    // Zeros behind the fraction make it milliseconds: "0.25" has the fraction "25", padded to
    // "250", which gives 250. Four digits at most in front keep the product far from overflow.
    const long long ms = Natural(whole) * 1000LL + Natural(fraction + std::string(3 - fraction.size(), '0'));
    // The limit holds for the sum, so a millisecond beyond the longest wait is refused too.
    return ms <= kLongestWaitSeconds * 1000LL ? ms : -1;
}

// Answers without waiting. ControlSession::Take and Scenario::Next try WaitOf first and keep the
// good waits for themselves, so from them only a malformed one gets here, for its error message.
std::string Wait(const Words &command) {
    if (command.words.size() != 2 || WaitMilliseconds(command.words[1]) < 0) {
        return Ko("wait takes SECONDS, 0 to " + Decimal(kLongestWaitSeconds) + " to the millisecond: " +
                  Ascii(command.Rest(1)));
    }
    return Ok();
}

}  // namespace

// -1 means either another command or a wait with a bad time. Callers run the line as a command in
// both cases, and Wait then gives the reason for a bad one.
long long WaitOf(const std::string &line) {
    const Words command(line);
    if (command.words.size() != 2 || Lower(command.words[0]) != "wait") return -1;
    return WaitMilliseconds(command.words[1]);
}

namespace {

// Declared ahead because RunControl calls it from above its definition; both unnamed namespaces
// are the same one within a source file.
std::string Reply(State &state, const std::string &line);

}  // namespace

// What a client sent, as replies repeat it, never reaches its terminal as
// control bytes: every line is shown printable.
std::string RunControl(State &state, const std::string &line) {
    const std::string reply = Reply(state, line);
    std::string shown;
    // Cuts the reply at its line ends and puts them back afterwards, so that Printable sees only
    // what stands between them and the line breaks survive.
    for (size_t at = 0; at < reply.size();) {
        size_t end = reply.find("\r\n", at);
        if (end == std::string::npos) end = reply.size();
        shown += Printable(reply.substr(at, end - at));
        if (end < reply.size()) shown += "\r\n";
        // Behind a last piece without a line end this goes past the reply's size, which ends the
        // loop just the same.
        at = end + 2;
    }
    return shown;
}

namespace {

std::string Reply(State &state, const std::string &line) {
    const Words command(line);
    // An empty or blank line is no error and gets a plain OK.
    if (command.words.empty()) return Ok();
    const std::string topic = Lower(command.words[0]);
    if (topic == "gsm") return Gsm(state, command);
    if (topic == "sms") return Sms(state, command);
    if (topic == "network") return Network(state, command);
    if (topic == "ussd") return Ussd(state, command);
    if (topic == "power") return Power(state, command);
    if (topic == "cbs") return Cbs(state, command);
    if (topic == "sim") return Sim(state, command);
    if (topic == "wait") return Wait(command);
    if (topic == "data") return Data(state, command);
    // "help" with more words behind it falls through to the unknown command.
    if (topic == "help" && command.words.size() == 1) return std::string(kHelp) + Ok();
    return Ko("unknown command: " + Ascii(command.words[0]) + " (help lists them)");
}

}  // namespace

// Without a token the session starts open; with one, token_ stays set until the client has given
// it.
ControlSession::ControlSession(Modem &modem, std::optional<std::string> token)
    : modem_(modem), token_(std::move(token)) {}

// Ends in an OK line as replies do, so a client can read it the same way. It asks for the token
// only while one is still due.
std::string ControlSession::Greeting() const {
    return std::string("vostrel-modem control channel: help lists the commands") +
           (token_ ? "\r\nauthentication required: auth TOKEN" : "") + "\r\nOK\r\n";
}

// For callers that do not pause: a wait is ended at once with its OK. The other Receive may stop
// before the bytes are used up, so it is called until they are, or until the session has finished
// and the rest is dropped.
std::string ControlSession::Receive(const char *bytes, size_t count) {
    std::string out;
    for (size_t taken = 0; taken < count && !finished_;) {
        taken += Receive(bytes + taken, count - taken, out, std::string::npos);
        if (wait_ms_ >= 0) out += WaitOver();
    }
    return out;
}

// Returns how many bytes it took, and the caller has to offer the rest again. It stops behind a
// line that ended the session, gave a wrong token or began a wait, and once out has reached limit.
// The limit is looked at between bytes, so the last reply may go beyond it.
size_t ControlSession::Receive(const char *bytes, size_t count, std::string &out, size_t limit) {
    // The count on entry: a rise during the loop shows that the line just taken held a wrong
    // token.
    const int wrong_tokens = wrong_tokens_;
    size_t taken = 0;
    while (taken < count && !finished_ && out.size() < limit && wrong_tokens_ == wrong_tokens && wait_ms_ < 0) {
        const char byte = bytes[taken++];
        if (byte != '\n') {
            // Bytes beyond the limit are dropped, but the line is followed to its '\n', so its
            // tail is not run as a command and it gets a single KO.
            if (line_.size() < kLongestLine) line_ += byte;
            else overlong_ = true;
            continue;
        }
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        out += overlong_ ? Ko("a line holds " + Decimal(static_cast<int>(kLongestLine)) + " characters") : Take(line_);
        // Cleared only now because Take works on a reference to line_. A line without its '\n' is
        // not cleared and goes on with the next call's bytes.
        line_.clear();
        overlong_ = false;
    }
    return taken;
}

// To be called when the time of wait_ms_ is over: it gives the OK that Take held back and lets
// Receive go on.
std::string ControlSession::WaitOver() {
    wait_ms_ = -1;
    return Ok();
}

// The order matters: quitting works before authentication, "auth" has to come before the test that
// refuses the rest, and waits and modem commands come behind it.
std::string ControlSession::Take(const std::string &line) {
    const Words command(line);
    const std::string first = command.words.empty() ? "" : Lower(command.words[0]);
    if (first == "quit" || first == "exit") {
        finished_ = true;
        return Ok();
    }
    if (first == "auth") {
        // A wrong count of words counts as an empty token, and so as a failed try.
        const std::string given = command.words.size() == 2 ? command.words[1] : "";
        // Every byte compared, so that the time tells nothing of the token.
        bool same = token_ && given.size() == token_->size();
        // Collects the bits in which the two differ, and stays 0 only if the bytes are equal: 'a'
        // against 'b' is 0x61 ^ 0x62 = 0x03. The loop needs equal lengths, which same has settled.
        unsigned char differ = 0;
        for (size_t i = 0; same && i < given.size(); i++) differ |= static_cast<unsigned char>(given[i] ^ (*token_)[i]);
        // A session without a token, or with the right one given before, answers OK to whatever
        // "auth" brings.
        if (!token_ || (same && differ == 0)) {
            // An empty token_ is the mark of an authenticated session; there is no other flag for
            // it.
            token_.reset();
            return Ok();
        }
        // Counted before the comparison: were the limit 3, two wrong tokens would get this answer
        // and the third would end the session.
        if (++wrong_tokens_ < kMostWrongTokens) return Ko("authentication failed");
        finished_ = true;
        return Ko("authentication failed " + Decimal(kMostWrongTokens) + " times; goodbye");
    }
    if (token_) return Ko("authentication required: auth TOKEN");
    wait_ms_ = WaitOf(line);
    // A wait answers nothing yet, since its OK comes from WaitOver.
    return wait_ms_ >= 0 ? "" : modem_.Control(line);
}

namespace {

// The next line of a scenario, no longer than one more than a line may be;
// false at its end.
bool NextLine(std::istream &lines, std::string *line) {
    line->clear();
    char c;
    // Tells an empty line, which has read its '\n', from the end of the stream. A last line
    // without '\n' still counts as a line.
    bool any = false;
    while (lines.get(c)) {
        any = true;
        if (c == '\n') break;
        // The one byte above the limit leaves room for a '\r' that is dropped later, and otherwise
        // shows that the line is too long; the rest is read and forgotten.
        if (line->size() <= ControlSession::kLongestLine) *line += c;
    }
    return any;
}

}  // namespace

// Runs one line for each call and tells the caller what came of it. Once the end or a failure has
// been reached ended_ stays set, and further calls give kEnd without reading.
Scenario::Step Scenario::Next(Modem &modem) {
    std::string line;
    if (ended_ || !NextLine(lines_, &line)) {
        ended_ = true;
        return Step::kEnd;
    }
    // Blank lines and comments count as well, so the number matches the line in the scenario's
    // text.
    line_++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    std::string reply;
    if (line.size() > ControlSession::kLongestLine) {
        reply = Ko("the line is too long");
    } else if (start == std::string::npos || line[start] == '#') {
        // Blank lines and those whose first character behind blanks is '#' are passed over as if
        // they had run.
        return Step::kRan;
    } else if ((wait_ms_ = WaitOf(line)) >= 0) {
        // The caller has to let wait_ms_ pass before it calls again; on lines that are run as
        // commands WaitOf has left it at -1.
        return Step::kWait;
    } else {
        reply = modem.Control(line);
    }
    // A failure has "KO: " at the very start of the reply, so a listing that holds such text
    // further on still counts as run.
    if (reply.compare(0, 4, "KO: ") != 0) return Step::kRan;
    // Leaves out "KO: " and the closing "\r\n", 4 + 2 = 6 characters: "KO: no\r\n" has 8, and the
    // 2 from offset 4 are "no".
    why_ = reply.substr(4, reply.size() - 6);
    ended_ = true;
    return Step::kFailed;
}

}  // namespace modem
