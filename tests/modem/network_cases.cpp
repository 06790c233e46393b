// Network and registration.
#include "family_cases.h"

namespace modem_test {

// Builds a table of conversations: a case is a name with pairs of a line to send and the full
// answer expected. The test that runs them gives a case its own modem with echo already off, so
// settings carry from one exchange to the next but not between cases, and moving or dropping an
// exchange can change later answers. In SignalAndRegistration, +CREG? gives "3,0" after +CFUN=4
// because mode 3 was set several lines before. A line that begins with '!' goes to the modem's
// control interface without that mark. Names become test names, so they must be unique and free of
// spaces.
std::vector<FamilyCase> NetworkCases() {
    // The unsolicited +CREG code for coming back to service in mode 2 or 3. It begins with the
    // registration state, where the answer to +CREG? has the mode in front of it: "+CREG: 2,1,..."
    // when read, "+CREG: 1,..." when reported. It fits only while the area is 1A2B, the cell
    // 00C0FFEE and the technology 7, so cases that move the cell or choose another technology
    // spell out their own code.
    const std::string creg_back = Code("+CREG: 1,\"1A2B\",\"00C0FFEE\",7");
    // A control reply has no CR LF in front, unlike a final result code on the command line, so
    // kOk can't stand in for it. The test appends the unsolicited codes taken right after the
    // control call, which is why the expected codes follow this string directly.
    const std::string control_ok = "OK\r\n";
    // Errors read as Cme(n) only after a case has sent +CMEE=1; before that the same refusals are
    // a plain kError, as +CIND=1 shows with both. Codes are due only on a change: the second
    // +CFUN=1 in a row answers OK alone. A restart by +CFUN=1,1 turns echo on again, so the ATE0
    // behind it is expected with its own echo, and without it the later answers would carry echoes
    // too. In a list given to Info, one string stands for one command's answer, and several lines
    // of one command are joined by CR LF inside it.
    std::vector<FamilyCase> cases = {
        {"SignalAndRegistration",
         {{"AT+CSQ", Info({"+CSQ: 20,99"})},
          {"AT+CSQ=?", Info({"+CSQ: (0-31,99),(0-7,99)"})},
          {"AT+CESQ=?", Info({"+CESQ: (0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)"})},
          {"AT+CESQ?", kError},
          {"AT+CESQ", Info({"+CESQ: 99,99,255,255,30,60"})},
          {"AT+CREG?", Info({"+CREG: 0,1"})},
          {"AT+CREG=2;+CREG?", Info({"+CREG: 2,1,\"1A2B\",\"00C0FFEE\",7"})},
          {"AT+CREG=3;+CREG?", Info({"+CREG: 3,1,\"1A2B\",\"00C0FFEE\",7"})},
          {"AT+CREG=4", kError},
          {"AT+CREG=1,2", kError},
          {"AT+CREG", kError},
          // Modes one by one, as gnokii reads them.
          {"AT+CREG=?;+CGREG=?;+CEREG=?", Info({"+CREG: (0,1,2,3)", "+CGREG: (0,1,2,3,4)", "+CEREG: (0,1,2,3,4,5)"})},
          {"AT+CGREG=1;+CEREG=5", kOk},
          {"AT+CGREG?;+CEREG?", Info({"+CGREG: 1,1", "+CEREG: 5,1,\"1A2B\",\"00C0FFEE\",7"})},
          {"AT+CFUN=4", kOk + "\r\n+CREG: 0\r\n\r\n+CGREG: 0\r\n\r\n+CEREG: 0\r\n"},
          {"AT+CREG?;+CSQ;+CESQ", Info({"+CREG: 3,0", "+CSQ: 99,99", "+CESQ: 99,99,255,255,255,255"})},
          {"AT+CFUN=1", kOk + creg_back + "\r\n+CGREG: 1\r\n" + "\r\n+CEREG: 1,\"1A2B\",\"00C0FFEE\",7\r\n"},
          {"AT+CFUN=1", kOk},
          {"AT+CFUN=2", kError},
          {"AT+CFUN=,0", kError},
          {"AT+CFUN=1,2", kError},
          {"AT+CFUN=1,0,0", kError},
          {"AT+CFUN=0;+CFUN?", Info({"+CFUN: 0"}) + Code("+CREG: 0") + Code("+CGREG: 0") + Code("+CEREG: 0")}}},
        // A restart ends the calls, voice and data.
        {"RestartEndsCalls",
         {{"ATD123;", kOk},
          {"AT+CFUN=1,1", kOk},
          {"ATE0", "ATE0\r" + kOk},
          {"AT+CLCC", kOk},
          {"ATD*99#", kConnect},
          {"+++", kOk},
          {"AT+CFUN=1,1", kOk},
          {"ATE0", "ATE0\r" + kOk},
          {"ATO", kNoCarrier}}},
        // A new cell or location area alone is reported from mode 2 on,
        // registered for calls alone too.
        {"Moves",
         {{"AT+CREG=2;+CGATT=0", kOk},
          {"!network cell 1A2B 1234", control_ok + Code("+CREG: 1,\"1A2B\",\"00001234\",7")},
          {"!network cell 4E20 1234", control_ok + Code("+CREG: 1,\"4E20\",\"00001234\",7")}}},
        {"Operators",
         {{"AT+COPS?", Info({"+COPS: 0,0,\"Vostrel Test\",7"})},
          {"AT+COPS=3,2;+COPS?", Info({"+COPS: 0,2,\"00101\",7"})},
          {"AT+COPS=3,1;+COPS?", Info({"+COPS: 0,1,\"Vostrel\",7"})},
          {"AT+COPS=?", Info({"+COPS: (2,\"Vostrel Test\",\"Vostrel\",\"00101\",7),,(0,1,2,3,4),(0,1,2)"})},
          {"AT+COPS=1,2,\"00101\";+COPS?", Info({"+COPS: 1,2,\"00101\",7"})},
          {"AT+COPS=1,2,\"00101\",7", kOk},
          {"AT+CMEE=1;+COPS=1,2,\"99999\"", Cme(30)},
          {"AT+COPS=1,2", Cme(30)},
          {"AT+COPS=2;+COPS?", Info({"+COPS: 2"})},
          {"AT+COPS=?", Info({"+COPS: (1,\"Vostrel Test\",\"Vostrel\",\"00101\",7),,(0,1,2,3,4),(0,1,2)"})},
          {"AT+COPS=4,2,\"99999\";+COPS?", Info({"+COPS: 0,2,\"00101\",7"})},
          {"AT+COPS=4,2,\"00101\";+COPS?", Info({"+COPS: 1,2,\"00101\",7"})},
          {"AT+COPS=0;+COPS?", Info({"+COPS: 0,2,\"00101\",7"})},
          {"AT+COPS=5", Cme(50)},
          {"AT+COPS=0,3", Cme(50)},
          {"AT+COPS=1,2,\"00101\",7,1", Cme(50)},
          {"AT+CFUN=4;+COPS=?", Cme(30)},
          {"AT+CFUN=1;+CSCS?;+CSCS=?", Info({"+CSCS: \"IRA\"", "+CSCS: (\"GSM\",\"IRA\",\"UCS2\")"})},
          {"AT+CSCS=\"GSM\";+CSCS?", Info({"+CSCS: \"GSM\""})}}},
        // +WS46 picks the technologies; the best the network offers of
        // those is the one in use, and the signal is given for it.
        {"Technologies",
         {{"AT+WS46=?;+WS46?", Info({"+WS46: (12,22,25,28,29,30,31)", "+WS46: 25"})},
          {"AT+CREG=2;+CEREG=1;+WS46=12", kOk + Code("+CREG: 1,\"1A2B\",\"00C0FFEE\",0") + Code("+CEREG: 0")},
          {"AT+COPS?;+CESQ;+CEREG?", Info({"+COPS: 0,0,\"Vostrel Test\",0", "+CESQ: 40,99,255,255,255,255", "+CEREG: 1,0"})},
          {"AT+WS46=22", kOk + Code("+CREG: 1,\"1A2B\",\"00C0FFEE\",2")},
          {"AT+CESQ", Info({"+CESQ: 99,99,60,30,255,255"})},
          {"!gsm signal 99", control_ok},
          {"AT+CESQ", Info({"+CESQ: 99,99,255,255,255,255"})},
          {"!gsm signal 20 99", control_ok},
          {"AT+WS46=30", kOk + creg_back + Code("+CEREG: 1")},
          {"AT+WS46=13", kError},
          {"AT+WS46=28;+WS46?", Info({"+WS46: 28"})},
          // None of the technologies chosen offered: no service.
          {"!network technology gsm", control_ok + Code("+CREG: 0") + Code("+CEREG: 0")},
          {"AT+CREG?", Info({"+CREG: 2,0"})}}},
        // Indicator events once +CMER asks, from the radio, the messages
        // and the calls.
        {"Indicators",
         {{"AT+CIND=?", Info({"+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0,1)),(\"sounder\",(0,1)),"
                              "(\"message\",(0,1)),(\"call\",(0,1)),(\"roam\",(0,1)),(\"smsfull\",(0,1))"})},
          {"AT+CIND?", Info({"+CIND: 5,4,1,0,1,0,0,0"})},
          {"AT+CMER?;+CMER=?", Info({"+CMER: 0,0,0,0,0", "+CMER: (0,1,2,3),(0),(0),(0,1,2),(0,1)"})},
          {"AT+CFUN=4", kOk},
          {"AT+CMER=3,0,0,1;+CMER?", Info({"+CMER: 3,0,0,1,0"})},
          {"AT+CFUN=1", kOk + Code("+CIEV: 2,4") + Code("+CIEV: 3,1")},
          {"AT+CFUN=4", kOk + Code("+CIEV: 2,0") + Code("+CIEV: 3,0")},
          {"AT+CFUN=1", kOk + Code("+CIEV: 2,4") + Code("+CIEV: 3,1")},
          {"AT+CMGL", Info({"+CMGL: 1,0,,24\r\n07915155000000F0040B915155001011F100006221222100000005C8329BFD06"}) +
                          Code("+CIEV: 5,0")},
          {"ATD123;", kOk + Code("+CIEV: 6,1")},
          {"ATH", kOk + Code("+CIEV: 6,0")},
          {"AT+CMER=0", kOk},
          {"ATD123;", kOk},
          {"AT+CMER=3,1", kError},
          {"AT+CMER=4", kError},
          {"AT+CMER=3,0,0,3", kError},
          {"AT+CIND=1", kError},
          {"AT+CMEE=1;+CIND=1", Cme(3)}}},
        {"PreferredOperators",
         {{"AT+CMEE=1;+CPOL=?", Info({"+CPOL: (1-8),(0,1,2)"})},
          {"AT+CPOL?", kOk},
          {"AT+CPOL=,2,\"00101\"", kOk},
          {"AT+CPOL=3,2,\"310260\",0,0,0,1", kOk},
          {"AT+CPOL?", Info({"+CPOL: 1,2,\"00101\"\r\n+CPOL: 3,2,\"310260\",0,0,0,1"})},
          // An index and a format alone choose the format and delete nothing.
          {"AT+CPOL=1,2;+CPOL?", Info({"+CPOL: 1,2,\"00101\"\r\n+CPOL: 3,2,\"310260\",0,0,0,1"})},
          {"AT+CPOL=,0;+CPOL?", Info({"+CPOL: 1,0,\"Vostrel Test\"\r\n+CPOL: 3,2,\"310260\",0,0,0,1"})},
          {"AT+CPOL=,1,\"Vostrel\";+CPOL=,2;+CPOL?",
           Info({"+CPOL: 1,2,\"00101\"\r\n+CPOL: 2,2,\"00101\"\r\n+CPOL: 3,2,\"310260\",0,0,0,1"})},
          {"AT+CPOL=2,0,\"Other Net\"", Cme(22)},
          {"AT+CPOL=9,2,\"00101\"", Cme(21)},
          {"AT+CPOL=0,2,\"00101\"", Cme(21)},
          {"AT+CPOL=4,2,\"1234\"", Cme(50)},
          {"AT+CPOL=4,2,\"0010112\"", Cme(50)},
          {"AT+CPOL=a,2,\"00101\"", Cme(50)},
          {"AT+CPOL=4,2,\"0010A\"", Cme(50)},
          {"AT+CPOL=4,2,\"00101\",0,0,2,1", Cme(50)},
          {"AT+CPOL=4,2,\"00101\",0", Cme(50)},
          {"AT+CPOL=4,3", Cme(50)},
          {"AT+CPOL=1;+CPOL=3,2,\"00102\";+CPOL?", Info({"+CPOL: 2,2,\"00101\"\r\n+CPOL: 3,2,\"00102\""})},
          {"AT+CPLS=?;+CPLS?", Info({"+CPLS: (0,1,2)", "+CPLS: 0"})},
          {"AT+CPLS=1;+CPOL?", kOk},
          {"AT+CPOL=,2,\"00101\"", Cme(3)},
          {"AT+CPLS=3", Cme(50)},
          {"AT+CPLS=0;+CTZU=?;+CTZU=1;+CTZU?", Info({"+CTZU: (0,1)", "+CTZU: 1"})},
          // An operator written in a format makes it the format read.
          {"AT+CPOL=5,1,\"Vostrel\";+CPOL?", Info({"+CPOL: 2,1,\"Vostrel\"\r\n+CPOL: 3,2,\"00102\"\r\n+CPOL: 5,1,\"Vostrel\""})}}},
    };
    // The list holds eight.
    FamilyCase full{"PreferredOperatorsFull", {{"AT+CMEE=1", kOk}}};
    // The index is left out, so a write takes the lowest free place: "00101" goes to place 1 and
    // "00108" to place 8. One digit of i behind "0010" makes five digits, a length the list takes;
    // the case above has four and seven digits refused.
    for (int i = 1; i <= 8; i++) full.exchanges.push_back({"AT+CPOL=,2,\"0010" + std::to_string(i) + "\"", kOk});
    // With all eight places taken, a write without an index finds none and is refused. The code is
    // numbered because the case's first exchange set +CMEE=1.
    full.exchanges.push_back({"AT+CPOL=,2,\"00109\"", Cme(20)});
    // An index names its place, so writing to 8 replaces "00108" even though the list is full.
    // Deleting 4 then opens the only gap, and the write without an index lands there. The three
    // commands share a line and so get a single OK.
    full.exchanges.push_back({"AT+CPOL=8,2,\"00109\";+CPOL=4;+CPOL=,2,\"00110\"", kOk});
    // The list is read by place, not by age: "00110", written last, stands at 4, and "00109" at 8.
    // The other six are as the loop left them, which also shows that the refused write changed
    // nothing.
    full.exchanges.push_back({"AT+CPOL?", Info({"+CPOL: 1,2,\"00101\"\r\n+CPOL: 2,2,\"00102\"\r\n+CPOL: 3,2,\"00103\"\r\n"
                                                "+CPOL: 4,2,\"00110\"\r\n+CPOL: 5,2,\"00105\"\r\n+CPOL: 6,2,\"00106\"\r\n"
                                                "+CPOL: 7,2,\"00107\"\r\n+CPOL: 8,2,\"00109\""})});
    // A case of its own starts with an empty list, which the loop's writes rely on. Put behind the
    // exchanges of PreferredOperators, they would meet places already taken and run out early.
    cases.push_back(full);
    // Returned by value, so the caller can move the cases out of its own copy; a call builds the
    // table anew.
    return cases;
}

}  // namespace modem_test
