// Calls.
#include "family_cases.h"

namespace modem_test {
namespace {

// The control channel's reply to a command it carried out.
const std::string kReply = "OK\r\n";

// Builds the one +CLCC line that a call is expected to have, without a line end: callers put
// "\r\n" between lines themselves, since what a single command prints stands in one element of
// Info. The status follows 27.007: 0 is active, 1 held, 3 ringing at the far end, 5 waiting. A
// call counts as outgoing unless incoming is passed as true, so dialled calls can leave it out.
std::string CallLine(int index, int status, bool conference, const std::string &number, bool incoming = false) {
    // The fixed 0 after the status is the mode, voice. The last field follows from the number's
    // first character: 145 for an international number with '+', otherwise 129, which an empty
    // number gets too, as number[0] is then the terminator. CallLine(2, 5, false, "555", true)
    // gives +CLCC: 2,1,5,0,0,"555",129.
    return "+CLCC: " + std::to_string(index) + "," + (incoming ? "1" : "0") + "," + std::to_string(status) + ",0," +
           (conference ? "1" : "0") + ",\"" + number + "\"," + (number[0] == '+' ? "145" : "129");
}

}  // namespace

// Within a family the exchanges build on one another: calls, settings and mute carry over from one
// line to the next, so moving or removing a line changes what later ones must expect. Between
// families they must not: HoldRinging ends with +CMEE=1 set, yet Activity expects the plain
// kError. Lines that begin with '!' go to the control channel instead of the modem and are
// answered with kReply, followed by whatever the modem then reports by itself.
std::vector<FamilyCase> CallCases() {
    // Call numbers stay put when another call ends: in Hold, +CHLD=12 ends call 2 and leaves 1 and
    // 3, and 3 isn't renumbered. A conference that shrinks to one party loses its flag, as
    // +CHLD=21 shows. The two refusals of +CHLD differ: 17 is a well-formed choice without such a
    // call and gives Cme(3), while 18 is no valid value at all and gives Cme(50). With no calls
    // +CLCC prints nothing, so kOk alone proves the list empty.
    std::vector<FamilyCase> cases = {
        {"Calls",
         {{"ATD+15551234;", kOk},
          // The active call goes on hold for the new one.
          {"ATD5550000;", kOk},
          {"AT+CLCC", Info({CallLine(1, 1, false, "+15551234") + "\r\n" + CallLine(2, 0, false, "5550000")})},
          {"ATD5551111;", kError},
          {"ATH", kOk},
          {"AT+CLCC", kOk},
          {"ATD5550000", kNoCarrier},
          {"ATA", kNoCarrier},
          {"AT+CLIP=1;+CLIP?", Info({"+CLIP: 1,1"})},
          {"AT+CLIP=?;+CRC=?", Info({"+CLIP: (0,1)", "+CRC: (0,1)"})},
          {"AT+CRC=1;+CRC?", Info({"+CRC: 1"})},
          {"AT+CCWA=1,2", Info({"+CCWA: 1,1"})},
          {"AT+CCWA?", Info({"+CCWA: 1"})},
          {"AT+CHUP=?", kOk},
          {"ATD5551111;+CHUP;+CLCC", kOk},
          {"AT+CHUP?", kError}}},
        // wvdial's ATDT, pulse and pause modifiers, 27.007's I and G, and
        // the commands behind a voice call's ';'.
        {"DialStrings",
         {{"ATDT5551234;+CLCC", Info({CallLine(1, 0, false, "5551234")})},
          {"ATH", kOk},
          {"ATDP555,1234W5!@>I G;+CLCC", Info({CallLine(1, 0, false, "55512345")})},
          {"ATH", kOk},
          {"ATD555-1234;+CLCC", Info({CallLine(1, 0, false, "5551234")})},
          {"ATH", kOk},
          {"ATD+1 (555) 123-4567;+CLCC", Info({CallLine(1, 0, false, "+15551234567")})},
          {"ATH", kOk},
          // A to D are dial digits too (V.250), as * and #.
          {"ATD1A2D;+CLCC", Info({CallLine(1, 0, false, "1A2D")})},
          {"ATD456;H;+CLCC", kOk},
          {"ATD;", kError},
          {"ATD;+CLCC", kError},
          {"ATDXYZ;", kError},
          {"ATD*#31#;H", kOk},
          {"ATD" + std::string(41, '1') + ";", kError},
          {"AT+CMEE=1;D" + std::string(41, '1') + ";", Cme(26)},
          {"ATD" + std::string(40, '1') + ";H", kOk},
          // Emergency numbers need the radio, not the network.
          {"AT+COPS=2", kOk},
          {"ATD5551234;", kNoCarrier},
          {"ATD112;", kOk},
          {"ATH;+COPS=0;+CFUN=4", kOk},
          {"ATD112;", kNoCarrier},
          {"AT+CFUN=1", kOk}}},
        // +CHLD: hold, swap, conference, a private call, release, transfer.
        {"Hold",
         {{"AT+CHLD=?", Info({"+CHLD: (0,1,1x,2,2x,3,4)"})},
          {"ATD111;D222;", kOk},
          {"AT+CHLD=2;+CLCC", Info({CallLine(1, 0, false, "111") + "\r\n" + CallLine(2, 1, false, "222")})},
          {"AT+CHLD=3;+CLCC", Info({CallLine(1, 0, true, "111") + "\r\n" + CallLine(2, 0, true, "222")})},
          {"ATD333;+CLCC", Info({CallLine(1, 1, true, "111") + "\r\n" + CallLine(2, 1, true, "222") + "\r\n" +
                                 CallLine(3, 0, false, "333")})},
          {"AT+CHLD=3;+CHLD=22;+CLCC", Info({CallLine(1, 1, true, "111") + "\r\n" + CallLine(2, 0, false, "222") +
                                             "\r\n" + CallLine(3, 1, true, "333")})},
          {"AT+CHLD=12;+CLCC", Info({CallLine(1, 1, true, "111") + "\r\n" + CallLine(3, 1, true, "333")})},
          {"AT+CHLD=2;+CLCC", Info({CallLine(1, 0, true, "111") + "\r\n" + CallLine(3, 0, true, "333")})},
          {"AT+CMEE=1;+CHLD=21;+CLCC", Info({CallLine(1, 0, false, "111") + "\r\n" + CallLine(3, 1, false, "333")})},
          {"AT+CHLD=21", Cme(3)},
          {"AT+CHLD=0;+CLCC", Info({CallLine(1, 0, false, "111")})},
          {"AT+CHLD=1;+CLCC", kOk},
          {"AT+CHLD=1", Cme(3)},
          {"AT+CHLD=0", Cme(3)},
          {"AT+CHLD=2", Cme(3)},
          {"AT+CHLD=3", Cme(3)},
          {"AT+CHLD=4", Cme(3)},
          {"AT+CHLD=17", Cme(3)},
          {"AT+CHLD=5", Cme(50)},
          {"AT+CHLD=18", Cme(50)},
          {"AT+CHLD=31", Cme(50)},
          {"AT+CHLD=10", Cme(50)},
          {"AT+CHLD=111", Cme(50)},
          {"AT+CHLD=-1", Cme(50)},
          {"AT+CHLD=", Cme(50)},
          {"AT+CHLD", Cme(50)},
          {"ATD1;D2;+CHLD=4;+CLCC", kOk},
          // A conference needs a held call beside the active one, a
          // transfer an active (or ringing) call beside the held one.
          {"ATD1;+CHLD=3", Cme(3)},
          {"AT+CHLD=2;+CHLD=4", Cme(3)},
          {"AT+CHLD=1;+CLCC", Info({CallLine(1, 0, false, "1")})},
          // A call waits beside a held one; +CHLD=2 is refused while one is
          // active, one held and one waiting.
          {"AT+CHLD=2", kOk},
          {"!gsm call 555", kReply},
          {"AT+CLCC", Info({CallLine(1, 1, false, "1") + "\r\n" + CallLine(2, 5, false, "555", true)})},
          {"ATD3;", kOk},
          {"AT+CHLD=2", Cme(3)},
          {"AT+CLCC", Info({CallLine(1, 1, false, "1") + "\r\n" + CallLine(2, 5, false, "555", true) + "\r\n" +
                            CallLine(3, 0, false, "3")})},
          {"ATH", kOk}}},
        // Calls still ringing at the far end: +CHLD=1 and +CHLD=4 end them
        // too, and the far end cannot hold them.
        {"HoldRinging",
         {{"AT+CMEE=1", kOk},
          {"!gsm answer manual", kReply},
          {"ATD111;", kOk},
          {"!gsm accept 111", kReply},
          {"ATD222;+CLCC", Info({CallLine(1, 1, false, "111") + "\r\n" + CallLine(2, 3, false, "222")})},
          {"!gsm hold 222", "KO: no call with 222 to hold\r\n"},
          {"AT+CHLD=1;+CLCC", Info({CallLine(1, 0, false, "111")})},
          {"ATD222;+CHLD=4;+CLCC", kOk}}},
        {"Activity",
         {{"AT+CPAS;+CPAS=?", Info({"+CPAS: 0", "+CPAS: (0,3,4)"})},
          {"ATD1;+CPAS", Info({"+CPAS: 4"})},
          {"ATH;+CPAS", Info({"+CPAS: 0"})},
          {"AT+CPAS?", kError}}},
        {"DuringACall",
         {{"AT+CLVL=?;+CLVL?", Info({"+CLVL: (0-5)", "+CLVL: 3"})},
          {"AT+CLVL=5;+CLVL?", Info({"+CLVL: 5"})},
          {"AT+CLVL=6", kError},
          {"AT+CMUT=?;+CMUT?", Info({"+CMUT: (0,1)", "+CMUT: 0"})},
          {"AT+CMUT=1;+CMUT?", Info({"+CMUT: 1"})},
          {"AT+CMUT=2", kError},
          {"ATD1;H;+CMUT?", Info({"+CMUT: 0"})},
          {"AT+VTS=?", Info({"+VTS: (),(),(0-255)"})},
          {"AT+VTS=1", kError},
          {"ATD1;+VTS=1;+VTS=\"#*A9\";+VTS=5,100", kOk},
          {"AT+VTS=E", kError},
          {"AT+VTS=1,256", kError},
          {"AT+VTS=1,255", kOk},
          {"AT+VTS=1,100,5", kError},
          {"AT+VTS=", kError},
          {"AT+VTS=\"\"", kError},
          {"ATH;+VTD=?;+VTD?", Info({"+VTD: (0-255)", "+VTD: 0"})},
          {"AT+VTD=10;+VTD?", Info({"+VTD: 10"})},
          {"AT+VTD=256", kError},
          {"AT+PTTY=?;+PTTY=1;+PTTY?", Info({"+PTTY: (0,1)", "+PTTY: 1"})},
          {"AT&F;+VTD?;+PTTY?;+CLVL?", Info({"+VTD: 0", "+PTTY: 0", "+CLVL: 5"})}}},
        // gnokii's +CLCC=1: the list whenever it changes.
        {"ListReports",
         {{"AT+CLCC=?", kOk},
          {"AT+CLCC=1", kOk},
          {"ATD123;", kOk + Code(CallLine(1, 0, false, "123"))},
          {"ATD456;", kOk + Code(CallLine(1, 1, false, "123")) + Code(CallLine(2, 0, false, "456"))},
          {"AT+CLCC", Info({CallLine(1, 1, false, "123") + "\r\n" + CallLine(2, 0, false, "456")})},
          {"ATH", kOk},
          {"AT+CLCC=0;D123;", kOk},
          {"AT+CLCC?", kError},
          {"AT+CLCC=2", kError}}},
        // The caller's name only while +CNAP asks for it.
        {"CallerName",
         {{"!gsm call 5550000 Bob", kReply + Code("RING")},
          {"AT+CNAP=1", kOk},
          {"!gsm call 5550000 Bob", kReply + Code("RING") + Code("+CNAP: \"Bob\",0")},
          {"ATH", kOk}}},
        {"WaitingService",
         {{"AT+CCWA=1,0;+CCWA=1,2", Info({"+CCWA: 0,7"})},
          {"AT+CCWA=,1;+CCWA=,2;+CCWA?", Info({"+CCWA: 1,1", "+CCWA: 1"})},
          {"AT+CCWA=1,0,2;+CCWA=1,2", Info({"+CCWA: 1,1"})},
          {"AT+CCWA=1,3", kError},
          {"AT+CCWA=2,1", kError},
          {"AT+CCWA=1,1,0", kError},
          {"AT+CCWA=?;+CCWA=0,2;+CCWA?", Info({"+CCWA: (0,1)", "+CCWA: 1,1", "+CCWA: 0"})},
          // Classes 1 to 255; voice (1) alone is enough.
          {"AT+CCWA=1,0,1;+CCWA=1,2", Info({"+CCWA: 0,7"})},
          {"AT+CCWA=1,1,255;+CCWA=1,2", Info({"+CCWA: 1,1"})},
          {"AT+CCWA=1,1,256", kError},
          {"AT+CCWA=1,1,1,0", kError},
          {"AT+CMEE=1;+COPS=2;+CCWA=1,2", Cme(30)}}},
    };
    // Five calls in a conference, one active beside them; no more.
    FamilyCase conference{"Conference", {{"AT+CMEE=1", kOk}, {"ATD1;D2;+CHLD=3", kOk}}};
    // Calls 1 and 2 are already joined here. Each new dial puts the conference on hold, and the
    // +CHLD=3 behind it joins the held parties with the new call, so the loop ends with five
    // parties, all active.
    for (int n = 3; n <= 5; n++) conference.exchanges.push_back({"ATD" + std::to_string(n) + ";+CHLD=3", kOk});
    std::string listed;
    // The parties were dialled as "1" to "5" in that order, so n serves as both call number and
    // phone number. Each line ends in "\r\n" because the line of call 6 follows the last one.
    for (int n = 1; n <= 5; n++) listed += CallLine(n, 1, true, std::to_string(n)) + "\r\n";
    // Dialling 6 holds all five parties at once, status 1 with the conference flag kept, while the
    // new call is active outside the conference.
    conference.exchanges.push_back({"ATD6;+CLCC", Info({listed + CallLine(6, 0, false, "6")})});
    // A sixth party is refused, although one active call beside a held conference is just what
    // +CHLD=3 otherwise takes.
    conference.exchanges.push_back({"AT+CHLD=3", Cme(3)});
    // Refused for another reason: with one call active and others on hold, there is no room to
    // hold the active one, as with the third ATD in Calls.
    conference.exchanges.push_back({"ATD7;", Cme(3)});
    std::string active;
    // Here the line end goes in front of each line but the first, since nothing follows the fifth.
    for (int n = 1; n <= 5; n++) active += (n > 1 ? "\r\n" : "") + CallLine(n, 0, true, std::to_string(n));
    // This also checks that both refusals changed nothing: +CHLD=16 succeeds only if call 6 still
    // exists, and +CHLD=2 then brings back all five parties as one conference.
    conference.exchanges.push_back({"AT+CHLD=16;+CHLD=2;+CLCC", Info({active})});
    cases.push_back(conference);
    // However the last call ends, the microphone is on again.
    const std::vector<std::vector<Exchange>> endings = {
        {{"ATD1;+CMUT=1;+CHUP", kOk}},
        {{"ATD1;+CMUT=1;+CHLD=1", kOk}},
        {{"ATD1;+CMUT=1", kOk}, {"!gsm cancel 1", kReply + kNoCarrier}},
        {{"ATD1;+CMUT=1", kOk}, {"!network lost", kReply + kNoCarrier}, {"!network back", kReply}},
        {{"!gsm answer manual", kReply}, {"ATD1;+CMUT=1", kOk}, {"!gsm busy 1", kReply + Code("BUSY")},
         {"!gsm answer auto", kReply}}};
    // The endings run one after another in a single family, so each has to leave no call, a
    // working network and automatic answering for the next. That is why the fourth ends with
    // "!network back" and the fifth with "!gsm answer auto".
    FamilyCase mute{"MuteEndsWithTheCalls", {}};
    for (const std::vector<Exchange> &ending : endings) {
        mute.exchanges.insert(mute.exchanges.end(), ending.begin(), ending.end());
        // Each ending mutes anew with +CMUT=1, so the 0 read here comes from that ending and not
        // from an earlier one. +CLCC stands in front to show that the last call is really gone: a
        // remaining call would add its line to the reply. The five endings have 11 exchanges,
        // which makes 16 with these checks.
        mute.exchanges.push_back({"AT+CLCC;+CMUT?", Info({"+CMUT: 0"})});
    }
    cases.push_back(mute);
    return cases;
}

}  // namespace modem_test
