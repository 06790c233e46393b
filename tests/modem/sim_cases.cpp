// The SIM: PIN and PUK, facilities, files, phonebooks.
#include "family_cases.h"

namespace modem_test {
namespace {

// Wraps one APDU response in its +CSIM line. The length is that of the hex text, so it counts
// digits and not bytes: the two status bytes 63C3 give 4, and fifteen bytes of data followed by
// 9000 give 34. It serves command lines that hold a single +CSIM. Where several are chained, the
// cases pass all the lines to one Info call and write the lengths out by hand, so those must be
// counted again when a response changes.
std::string Csim(const std::string &response) {
    // The size is taken from the same string that is quoted after it, so the two can't drift
    // apart. The response must already end with its status word, as nothing is added here: a read
    // that succeeds is passed as its data plus 9000.
    return Info({"+CSIM: " + std::to_string(response.size()) + ",\"" + response + "\""});
}

}  // namespace

// Builds the SIM cases as named scripts of commands and their expected replies. Order within a
// case matters, since the exchanges share the SIM's state: in Pin, one wrong code makes +CPINR
// show 2 of 3 tries, and the right one brings back 3. An exchange put in between can change what
// later ones must expect. Between cases nothing may carry over: PinBlocked leaves the SIM blocked
// even over a restart, yet SimFiles, added after it, reads the IMSI, which a blocked SIM refuses.
// The expectations therefore need a fresh modem and SIM for each case.
std::vector<FamilyCase> SimCases() {
    // The one record of file 28480, as 56 hex digits, which are 28 bytes. It is shared because
    // +CRSM and +CSIM must both return the same record. Its length is also written out elsewhere:
    // as 28 in the +CRSM reads, as 1C at the end of the READ RECORD APDU, and as 1C in the file's
    // description near the end of this function. A record of another length needs all of these
    // changed.
    const std::string msisdn = "FFFFFFFFFFFFFFFFFFFFFFFFFFFF07915155210300F0FFFFFFFFFFFF";
    // After AT+CFUN=1,1 the scripts send ATE0 first, because the echo would otherwise stand before
    // the replies that follow; the reply to ATE0 itself still carries it. +CMEE=1 has to be sent
    // again too, or a failure comes back as a plain error without its number. When a chained line
    // fails, the lines produced before the failure are still expected: AT+CPBS?;+CPBR=2 on a
    // phonebook of one entry gives the +CPBS line and then Cme(21).
    std::vector<FamilyCase> cases = {
        {"FunctionalityAndSim",
         {{"AT+CFUN?", Info({"+CFUN: 1"})},
          {"AT+CFUN=?", Info({"+CFUN: (0,1,4),(0,1)"})},
          {"AT+CPIN?", Info({"+CPIN: READY"})},
          {"AT+CMEE=1;+CPIN=\"1234\"", Cme(3)},
          {"AT+SIMSTATE?", Info({"+SIMSTATE: 1"})},
          // A restart asks for no PIN while the lock is off.
          {"AT+CFUN=1,1", kOk},
          {"ATE0", "ATE0\r" + kOk},
          {"AT+CPIN?;+CMEE=1", Info({"+CPIN: READY"})},
          {"AT+SIMSTATE=?", kOk},
          {"AT+SIMSTATE", Cme(4)},
          {"AT+CNUM", Info({"+CNUM: ,\"+15551230000\",145"})},
          {"AT+CRSM=176,12258,0,0,10", Info({"+CRSM: 144,0,\"98000121436587092143\""})},
          {"AT+CRSM=192,12258", Info({"+CRSM: 144,0,\"0000000A2FE2040000000001020000\""})},
          {"AT+CRSM=176,28589,0,0,4", Info({"+CRSM: 144,0,\"00000002\""})},
          {"AT+CRSM=178,28480,1,4,28", Info({"+CRSM: 144,0,\"" + msisdn + "\""})},
          {"AT+CRSM=178,28480,2,4,28", Info({"+CRSM: 106,131"})},
          {"AT+CRSM=178,28480", Info({"+CRSM: 106,131"})},
          // READ RECORD needs P2's mode; P3 left out reads the whole record.
          {"AT+CRSM=178,28480,1", Info({"+CRSM: 106,131"})},
          {"AT+CRSM=178,28480,1,4", Info({"+CRSM: 144,0,\"" + msisdn + "\""})},
          {"AT+CRSM=176,28486,0,0,17", Info({"+CRSM: 144,0,\"00566F737472656CFFFFFFFFFFFFFFFFFF\""})},
          // EF ECC: 112 and 911.
          {"AT+CRSM=176,28599,0,0,6", Info({"+CRSM: 144,0,\"11F2FF19F1FF\""})},
          {"AT+CRSM=176,28599,0,3,0", Info({"+CRSM: 144,0,\"19F1FF\""})},
          {"AT+CRSM=176,28599,0,7,1", Info({"+CRSM: 106,131"})},
          // At the very end there is nothing left to read; a length past it is cut.
          // P1, P2 and P3 left out are 0: from the start, to the end.
          {"AT+CRSM=176,28599,0", Info({"+CRSM: 144,0,\"11F2FF19F1FF\""})},
          {"AT+CRSM=176,28599,0,3", Info({"+CRSM: 144,0,\"19F1FF\""})},
          {"AT+CRSM=176,28599,1", Info({"+CRSM: 106,131"})},
          {"AT+CRSM=176,28599,0,6,0", Info({"+CRSM: 144,0,\"\""})},
          {"AT+CRSM=176,28599,0,3,10", Info({"+CRSM: 144,0,\"19F1FF\""})},
          {"AT+CRSM=176,65535", Info({"+CRSM: 148,4"})},
          {"AT+CRSM=176,20000,0,0,1", Info({"+CRSM: 148,4"})},
          {"AT+CRSM=242", Info({"+CRSM: 144,0"})},
          {"AT+CRSM=214,28480,0,0,1,\"FF\"", Info({"+CRSM: 144,0"})},
          {"AT+CRSM=220,28480,1,4,1,\"FF\"", Info({"+CRSM: 144,0"})},
          {"AT+CRSM=200,12258", Cme(4)},
          {"AT+CRSM=176,70000", Cme(50)},
          {"AT+CRSM=176", Cme(50)},
          {"AT+CRSM=?", kOk},
          {"AT+CRSM=", Cme(4)},
          {"AT+CRSM", Cme(4)}}},
        {"Pin",
         {{"AT+CMEE=1", kOk},
          {"AT+CLCK=\"SC\",2", Info({"+CLCK: 0"})},
          {"AT+CLCK=\"SC\",1,\"0000\"", Cme(16)},
          {"AT+CPINR=\"SIM PIN\"", Info({"+CPINR: SIM PIN,2,3"})},
          {"AT+CLCK=\"SC\",1,\"1234\"", kOk},
          {"AT+CLCK=\"SC\",2;+CPINR=\"SIM PIN\"", Info({"+CLCK: 1", "+CPINR: SIM PIN,3,3"})},
          // A restart: the SIM asks for its PIN, and the settings are the
          // first ones again (echo on, +CMEE=0).
          {"AT+CFUN=1,1", kOk},
          {"ATE0", "ATE0\r" + kOk},
          {"AT+CPIN?", Info({"+CPIN: SIM PIN"})},
          {"AT+CIMI", kError},
          {"AT+CMEE=1;+CIMI", Cme(11)},
          {"AT+CPIN=\"1234\",\"5678\"", Cme(50)},
          {"AT+CIMI=?;+CNUM=?", kOk},
          // The lock is told while the PIN is asked, but nothing behind it is changed.
          {"AT+CLCK=\"SC\",2", Info({"+CLCK: 1"})},
          {"AT+CLCK=\"SC\",0,\"1234\"", Cme(11)},
          {"AT+CLCK=\"FD\",2", Cme(11)},
          {"AT+CPWD=\"SC\",\"1234\",\"5555\"", Cme(11)},
          {"AT+CNUM", Cme(11)},
          {"AT+CREG?;+COPS?", Info({"+CREG: 0,0", "+COPS: 0"})},
          {"AT+CPOL?", Cme(11)},
          {"AT+CPLS?", Cme(11)},
          {"AT+CPOL=?;+CPLS=?", Info({"+CPOL: (1-8),(0,1,2)", "+CPLS: (0,1,2)"})},
          {"AT+CRSM=176,12258,0,0,10", Info({"+CRSM: 144,0,\"98000121436587092143\""})},
          {"AT+CRSM=176,28423,0,0,9", Info({"+CRSM: 105,130"})},
          {"AT+CRSM=178,28480,1,4,28", Info({"+CRSM: 105,130"})},
          // Files the SIM lets anyone read: ECC, LP, AD.
          {"AT+CRSM=176,28599,0,0,6;+CRSM=176,28421,0,0,2;+CRSM=192,28589",
           Info({"+CRSM: 144,0,\"11F2FF19F1FF\"", "+CRSM: 144,0,\"656E\"", "+CRSM: 144,0,\"000000046FAD040000000001020000\""})},
          {"AT+CSIM=14,\"00A40000026F07\";+CSIM=10,\"00B0000009\"", Info({"+CSIM: 4,\"9F0F\"", "+CSIM: 4,\"6982\""})},
          {"AT+CSIM=14,\"00A40000026FB7\";+CSIM=10,\"00B0000003\"", Info({"+CSIM: 4,\"9F0F\"", "+CSIM: 10,\"11F2FF9000\""})},
          {"AT+CPMS?", Cms(311)},
          {"AT+CMGS=19", Cms(311)},
          {"AT+CMGW=19", Cms(311)},
          {"AT+CMSS=1", Cms(311)},
          {"AT+CPBS?", Cme(11)},
          {"AT+CPBR=1", Cme(11)},
          {"AT+CPBW=1,\"1\"", Cme(11)},
          {"ATD5551234;", kNoCarrier},
          {"ATD911;", kOk},
          {"ATH", kOk},
          {"AT+CSIM=10,\"0020000100\"", Csim("63C3")},
          {"AT+CPIN=\"1111\"", Cme(16)},
          {"AT+CPIN=\"2222\"", Cme(16)},
          {"AT+CPINR", Info({"+CPINR: SIM PIN,1,3\r\n+CPINR: SIM PUK,10,10\r\n+CPINR: SIM PIN2,3,3\r\n"
                             "+CPINR: SIM PUK2,10,10"})},
          {"AT+CPIN=\"3333\"", Cme(16)},
          {"AT+CPIN?", Info({"+CPIN: SIM PUK"})},
          {"AT+CIMI", Cme(12)},
          {"AT+CPMS?", Cms(316)},
          {"AT+CPIN=\"1234\"", Cme(12)},
          {"AT+CPIN=\"00000000\",\"4321\"", Cme(16)},
          {"AT+CPINR=\"SIM PU*\"", Info({"+CPINR: SIM PUK,9,10\r\n+CPINR: SIM PUK2,10,10"})},
          {"AT+CPINR=\"SIM\"", kOk},
          {"AT+CPINR=\"\";+CPINR=?", kOk},
          {"AT+CPINR?", Cme(50)},
          {"AT+CPINR=\"SIM PIN\",1", Cme(50)},
          {"AT+CPIN=\"12345678\",\"12\"", Cme(50)},
          {"AT+CPIN=\"12345678\",\"4321\"", kOk + Code("+USIMSTATE: 0") + Code("+USIMSTATE: 1")},
          {"AT+CPIN?;+CREG?;+CPINR=\"SIM PUK\"", Info({"+CPIN: READY", "+CREG: 0,1", "+CPINR: SIM PUK,10,10"})},
          {"AT+CPINR=\"SIM PIN\"", Info({"+CPINR: SIM PIN,3,3"})},
          {"AT+CPIN=?", kOk},
          {"AT+CPIN", Cme(4)},
          {"AT+CPIN=\"1\",\"2\",\"3\"", Cme(50)},
          {"AT+CPWD=\"SC\",\"1\",\"12\"", Cme(50)},
          {"AT+CPWD=\"SC\",\"1111\",\"5555\"", Cme(16)},
          {"AT+CPWD=\"SC\",\"4321\",\"5555\"", kOk},
          {"AT+CLCK=\"SC\",0,\"5555\"", kOk},
          {"AT+CPWD=\"SC\",\"5555\",\"1234\"", Cme(3)},
          {"AT+CPWD=\"XX\",\"1\",\"2\"", Cme(50)},
          {"AT+CPWD=\"XX\",\"1234\",\"5555\"", Cme(50)},
          {"AT+CPWD=\"SC\",\"1\"", Cme(50)},
          {"AT+CPWD?", Cme(50)}}},
        {"Pin2",
         {{"AT+CMEE=1;+CACM=\"0000\"", Cme(16)},
          {"AT+CPINR=\"SIM PIN2\"", Info({"+CPINR: SIM PIN2,2,3"})},
          {"AT+CACM=\"5678\";+CPINR=\"SIM PIN2\"", Info({"+CPINR: SIM PIN2,3,3"})},
          {"AT+CAMM=\"10\",\"1\"", Cme(16)},
          {"AT+CAMM=\"10\",\"1\"", Cme(16)},
          {"AT+CAMM=\"10\",\"1\"", Cme(16)},
          {"AT+CAMM=\"10\",\"5678\"", Cme(18)},
          {"AT+CPIN?", Info({"+CPIN: SIM PUK2"})},
          {"AT+CPIN=\"87654321\"", Cme(3)},
          {"AT+CSIM=10,\"0020008100\"", Csim("6983")},
          {"AT+CSIM=10,\"002C008100\"", Csim("63CA")},
          {"AT+CPIN=\"11111111\",\"9999\"", Cme(16)},
          {"AT+CPIN=\"87654321\",\"99\"", Cme(50)},
          {"AT+CPINR=\"SIM PUK2\"", Info({"+CPINR: SIM PUK2,9,10"})},
          {"AT+CPIN=\"87654321\",\"9999\"", kOk},
          {"AT+CPINR=\"SIM PUK2\"", Info({"+CPINR: SIM PUK2,10,10"})},
          {"AT+CPIN?;+CPINR=\"SIM PIN*\"", Info({"+CPIN: READY", "+CPINR: SIM PIN,3,3\r\n+CPINR: SIM PIN2,3,3"})},
          {"AT+CAMM=\"0000FF\",\"9999\";+CAMM?", Info({"+CAMM: \"0000FF\""})},
          {"AT+CPWD=\"P2\",\"9999\",\"5678\"", kOk},
          {"AT+CPWD=\"P2\",\"9999\",\"5678\"", Cme(16)},
          {"AT+CACM=\"5678\"", kOk},
          {"AT+CPIN=\"87654321\",\"1111\"", Cme(3)},
          // A new PIN2 takes four to eight digits.
          {"AT+CPWD=\"P2\",\"5678\",\"12345678\";+CPWD=\"P2\",\"12345678\",\"5678\"", kOk},
          {"AT+CPWD=\"P2\",\"5678\",\"123\"", Cme(50)},
          {"AT+CPWD=\"P2\",\"5678\",\"123456789\"", Cme(50)},
          // Blocked again, PIN2 is unblocked by its APDU: PUK2, then the new PIN2.
          {"AT+CACM=\"0\"", Cme(16)},
          {"AT+CACM=\"0\"", Cme(16)},
          {"AT+CACM=\"0\"", Cme(16)},
          {"AT+CSIM=42,\"002C008110383736353433323134333231FFFFFFFF\"", Csim("9000")},
          {"AT+CACM=\"4321\"", kOk}}},
        {"Facilities",
         {{"AT+CLCK=?", Info({"+CLCK: (\"SC\",\"FD\",\"PN\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\",\"AG\",\"AC\")"})},
          // comgt's and gsmctl's probes.
          {"AT+CLCK=\"PN\",2", Info({"+CLCK: 0"})},
          {"AT+CMEE=1;+CLCK=\"PN\",1,\"12345678\"", Cme(3)},
          {"AT+CLCK=\"XX\",2", Cme(50)},
          {"AT+CLCK=\"SC\",3", Cme(50)},
          {"AT+CLCK=\"SC\"", Cme(50)},
          {"AT+CLCK=\"SC\",2,\"1\",7,1", Cme(50)},
          {"AT+CLCK=\"SC\",a", Cme(50)},
          {"AT+CLCK?", Cme(4)},
          {"AT+CLCK=\"FD\",2", Info({"+CLCK: 0"})},
          {"AT+CLCK=\"FD\",1,\"0000\"", Cme(16)},
          // No PIN2 given is no wrong one: it is asked for, and costs no try.
          {"AT+CLCK=\"FD\",1", Cme(17)},
          {"AT+CPWD=\"P2\",\"\",\"1111\"", Cme(17)},
          {"AT+CPINR=\"SIM PIN2\"", Info({"+CPINR: SIM PIN2,2,3"})},
          {"AT+CLCK=\"FD\",1,\"5678\";+CLCK=\"FD\",2", Info({"+CLCK: 1"})},
          // Fixed dialling: only what begins with an entry, and emergency numbers.
          {"ATD5551234;", kNoCarrier},
          {"AT+CPBS=\"FD\";+CPBW=,\"555\",129,\"Shop\"", kOk},
          {"ATD5551234;", kOk},
          {"ATH", kOk},
          {"ATD112;", kOk},
          {"ATH", kOk},
          {"AT+CPBR=1,10", Info({"+CPBR: 1,\"555\",129,\"Shop\""})},
          {"AT+CLCK=\"FD\",0,\"5678\"", kOk},
          {"ATD4441234;", kOk},
          {"AT+CPWD=?", Info({"+CPWD: (\"SC\",8),(\"P2\",8),(\"AO\",4),(\"OI\",4),(\"OX\",4),(\"AI\",4),(\"IR\",4),"
                              "(\"AB\",4),(\"AG\",4),(\"AC\",4)"})}}},
        {"GenericAccess",
         {{"AT+CSIM=?", kOk},
          {"AT+CSIM=10,\"0020000100\"", Csim("63C3")},
          {"AT+CSIM=10,\"002C000100\"", Csim("63CA")},
          {"AT+CSIM=10,\"0020008100\"", Csim("63C3")},
          {"AT+CSIM=10,\"00B000000A\"", Csim("6986")},
          {"AT+CSIM=14,\"00A40000022FE2\"", Csim("9F0F")},
          {"AT+CSIM=10,\"00B000000A\"", Csim("980001214365870921439000")},
          {"AT+CSIM=10,\"00C000000F\"", Csim("0000000A2FE20400000000010200009000")},
          {"AT+CSIM=14,\"00A40000026FB7\"", Csim("9F0F")},
          {"AT+CSIM=10,\"00B0000006\"", Csim("11F2FF19F1FF9000")},
          {"AT+CSIM=14,\"00A40000026F40\"", Csim("9F0F")},
          {"AT+CSIM=10,\"00B201041C\"", Csim(msisdn + "9000")},
          {"AT+CSIM=10,\"00B202041C\"", Csim("6A83")},
          {"AT+CSIM=14,\"00A40000021234\"", Csim("6A82")},
          {"AT+CSIM=14,\"00A40000027F20\"", Csim("9F0F")},
          {"AT+CSIM=14,\"00A40000023F00\";+CSIM=14,\"00A40000027F10\";+CSIM=14,\"00A40000027FFF\"",
           Info({"+CSIM: 4,\"9F0F\"", "+CSIM: 4,\"9F0F\"", "+CSIM: 4,\"9F0F\""})},
          {"AT+CSIM=10,\"00C000000F\"", Csim("6F00")},
          {"AT+CSIM=10,\"00F2000000\"", Csim("9000")},
          {"AT+CSIM=10,\"00EE000000\"", Csim("6D00")},
          {"AT+CSIM=10,\"0020000200\"", Csim("6A86")},
          {"AT+CSIM=26,\"002000010830303030FFFFFFFF\"", Csim("63C2")},
          {"AT+CSIM=26,\"002000010831323334FFFFFFFF\"", Csim("9000")},
          {"AT+CSIM=10,\"0020000100\"", Csim("63C3")},
          // UNBLOCK's data: the PUK, eight digits unpadded, then the new PIN.
          {"AT+CSIM=42,\"002C000110303030303030303034333231FFFFFFFF\"", Csim("63C9")},
          {"AT+CSIM=42,\"002C000110313233343536373834333231FFFFFFFF\"", Csim("9000")},
          {"AT+CSIM=26,\"002000010834333231FFFFFFFF\"", Csim("9000")},
          {"AT+CSIM=26,\"002000010831323334FFFFFFFF\"", Csim("63C2")},
          // VERIFY of PIN2 with its data.
          {"AT+CSIM=26,\"002000810830303030FFFFFFFF\"", Csim("63C2")},
          {"AT+CSIM=26,\"002000810835363738FFFFFFFF\"", Csim("9000")},
          {"AT+CSIM=10,\"0020008100\"", Csim("63C3")},
          // Four bytes are a whole APDU: P3 left out is 0, all of the file.
          {"AT+CSIM=8,\"00F20000\"", Csim("9000")},
          {"AT+CSIM=14,\"00A40000026FB7\";+CSIM=8,\"00B00000\"", Info({"+CSIM: 4,\"9F0F\"", "+CSIM: 16,\"11F2FF19F1FF9000\""})},
          {"AT+CMEE=1;+CSIM=6,\"00F200\"", Cme(50)},
          {"AT+CSIM=11,\"0020000100\"", Cme(50)},
          {"AT+CSIM=2,\"00\"", Cme(50)},
          {"AT+CSIM=8,\"0G000000\"", Cme(50)},
          {"AT+CSIM=8", Cme(50)}}},
        {"Phonebook",
         {{"AT+CPBS=?", Info({"+CPBS: (\"SM\",\"FD\",\"ON\",\"EN\",\"ME\",\"DC\",\"RC\",\"MC\")"})},
          {"AT+CPBS?", Info({"+CPBS: \"SM\",1,50"})},
          {"AT+CPBR=?;+CPBW=?", Info({"+CPBR: (1-50),20,16", "+CPBW: (1-50),20,(129,145),16"})},
          {"AT+CPBR=1,50", Info({"+CPBR: 1,\"+15550001111\",145,\"Alice\""})},
          {"AT+CPBW=,\"5551234\",129,\"Bob\"", kOk},
          {"AT+CPBW=5,\"+4915\",,\"Carol\"", kOk},
          {"AT+CPBR=1,5", Info({"+CPBR: 1,\"+15550001111\",145,\"Alice\"\r\n+CPBR: 2,\"5551234\",129,\"Bob\"\r\n"
                                "+CPBR: 5,\"+4915\",145,\"Carol\""})},
          {"AT+CPBR=2,4", Info({"+CPBR: 2,\"5551234\",129,\"Bob\""})},
          {"AT+CPBW=2;+CPBR=2;+CPBS?", Info({"+CPBS: \"SM\",2,50"})},
          {"AT+CPBW=5,\"6\";+CPBR=5", Info({"+CPBR: 5,\"6\",129,\"\""})},
          {"AT+CPBW=5,\"6\",,\"Doe, J\";+CPBR=5", Info({"+CPBR: 5,\"6\",129,\"Doe, J\""})},
          {"AT+CMEE=1;+CPBR=0", Cme(21)},
          {"AT+CPBR=51", Cme(21)},
          {"AT+CPBR=3,2", Cme(21)},
          {"AT+CPBR=a", Cme(50)},
          {"AT+CPBW=51,\"1\"", Cme(21)},
          {"AT+CPBW=,\"123456789012345678901\"", Cme(26)},
          {"AT+CPBW=,\"+12345678901234567890\"", kOk},
          {"AT+CPBW=,\"+123456789012345678901\"", Cme(26)},
          {"AT+CPBW=1,\"+15550001111\",145,\"Alice\";+CPBR=1", Info({"+CPBR: 1,\"+15550001111\",145,\"Alice\""})},
          {"AT+CPBW=6,\"6\",129;+CPBR=6", Info({"+CPBR: 6,\"6\",129,\"\""})},
          {"AT+CPBW=6;+CPBW=,\"x12\"", Cme(50)},
          {"AT+CPBW=,\"1\",129,\"12345678901234567\"", Cme(24)},
          {"AT+CPBW=,\"12a\"", Cme(50)},
          {"AT+CPBW=,\"1+2\"", Cme(50)},
          {"AT+CPBW=,\"1\",128", Cme(50)},
          {"AT+CPBW=,\"\"", Cme(50)},
          // Texts in the character set of +CSCS.
          {"AT+CSCS=\"UCS2\";+CPBR=1", Info({"+CPBR: 1,\"+15550001111\",145,\"0041006C006900630065\""})},
          {"AT+CPBW=3,\"777\",129,\"00E9\"", kOk},
          {"AT+CPBW=4,\"777\",129,\"00E\"", Cme(50)},
          {"AT+CSCS=\"IRA\";+CPBR=3", Info({"+CPBR: 3,\"777\",129,\"?\""})},
          {"AT+CPBW=4,\"777\",129,\"\xC3\xA9\"", Cme(50)},
          {"AT+CPBS=\"ON\";+CPBR=1", Info({"+CPBR: 1,\"+15551230000\",145,\"\""})},
          {"AT+CPBW=1,\"1\"", Cme(3)},
          {"AT+CPBS?;+CPBR=2", Info({"+CPBS: \"ON\",1,1"}, Cme(21))},
          {"AT+CPBS=\"EN\";+CPBS?;+CPBR=1,2", Info({"+CPBS: \"EN\",2,2", "+CPBR: 1,\"112\",129,\"\"\r\n+CPBR: 2,\"911\",129,\"\""})},
          {"AT+CPBS=\"XX\"", Cme(50)},
          {"AT+CPBS", Cme(50)},
          {"AT+CPBS=", Cme(50)},
          {"AT+CPBR=", Cme(50)},
          {"AT+CPBW=", Cme(50)},
          {"AT+CPBS=\"FD\";+CPBS?", Info({"+CPBS: \"FD\",0,10"})},
          {"AT+CPBS=\"ME\";+CPBS?;+CPBR=?", Info({"+CPBS: \"ME\",0,100", "+CPBR: (1-100),20,16"})},
          {"AT+CPBW=100,\"42\",,\"Max\";+CPBR=1,100", Info({"+CPBR: 100,\"42\",129,\"Max\""})},
          {"AT+CPBS=\"SM\";+CPBR=100", Cme(21)},
          // A password may follow the phonebook's name.
          {"AT+CPBS=\"SM\",\"1234\"", kOk},
          {"AT+CPBS=\"SM\",\"1234\",1", Cme(50)},
          {"AT+CPBR?", Cme(50)},
          {"AT+CPBR=1,2,3", Cme(50)},
          {"AT+CPBR=1,a", Cme(50)},
          {"AT+CPBW?", Cme(50)},
          {"AT+CPBW=1,\"1\",129,\"a\",5", Cme(50)},
          {"AT+CPBW=a,\"1\"", Cme(50)},
          {"AT+CPBW=0,\"1\"", Cme(21)},
          // A number may hold * and #; a text, sixteen characters.
          {"AT+CPBW=,\"*31#\",129,\"1234567890123456\";+CPBR=4", Info({"+CPBR: 4,\"*31#\",129,\"1234567890123456\""})},
          // The first free index, below one taken.
          {"AT+CPBS=\"ME\";+CPBW=,\"7\";+CPBR=1,100", Info({"+CPBR: 1,\"7\",129,\"\"\r\n+CPBR: 100,\"42\",129,\"Max\""})}}},
        // The calls dialled, newest first, ten of them.
        {"CallLists",
         {{"ATD5551234;H;+CPBS=\"DC\";+CPBR=1,10", Info({"+CPBR: 1,\"5551234\",129,\"\""})},
          {"AT+CMEE=1;+CPBW=1,\"1\"", Cme(3)},
          {"AT+CPBS=\"RC\";+CPBS?", Info({"+CPBS: \"RC\",0,10"})},
          {"AT+CPBS=\"MC\";+CPBS?", Info({"+CPBS: \"MC\",0,10"})},
          {"ATD1;H;D2;H;D3;H;D4;H;D5;H;D6;H;D7;H;D8;H;D9;H;D10;H", kOk},
          {"AT+CPBS=\"DC\";+CPBS?;+CPBR=1;+CPBR=10", Info({"+CPBS: \"DC\",10,10", "+CPBR: 1,\"10\",129,\"\"",
                                                            "+CPBR: 10,\"1\",129,\"\""})},
          {"AT+CPBR=11", Cme(21)}}},
    };
    // A PIN wrong three times, then the PUK ten times: the SIM is blocked.
    FamilyCase blocked{"PinBlocked",
                       {{"AT+CLCK=\"SC\",1,\"1234\"", kOk}, {"AT+CFUN=1,1", kOk}, {"ATE0", "ATE0\r" + kOk}, {"AT+CMEE=1", kOk}}};
    // The setup above switches the lock on and restarts, because only then does the SIM ask for
    // its PIN. The three wrong codes take the counter from 3 to 0. The third one is still answered
    // with 16, the error for a wrong code, like the two before it; that the PUK is now needed
    // shows only in what is sent next.
    for (int i = 0; i < 3; i++) blocked.exchanges.push_back({"AT+CPIN=\"0000\"", Cme(16)});
    // This has to come after the PIN is used up. While the SIM still asks for its PIN, +CPIN with
    // two parameters is refused with 50, as the Pin case shows, and would cost no PUK try. With
    // the PUK asked for, the same form is taken as PUK and new PIN, so ten wrong ones bring that
    // counter from 10 to 0. The tenth also answers 16, and 13 starts with the next command.
    for (int i = 0; i < 10; i++) blocked.exchanges.push_back({"AT+CPIN=\"00000000\",\"1234\"", Cme(16)});
    // What a blocked SIM still answers. Even the right PUK now gets 13, and the APDUs that ask for
    // the tries left get 6983 where they gave 63C3 and 63CA on a fresh SIM. File 12258 can still
    // be read, but 28423 is refused just as it is while the PIN is asked. +CRSM writes the two
    // status bytes as decimals, so its 105,130 is the 6982 that +CSIM shows. After the restart,
    // +CMEE=1 shares a line with +CPIN? so that the error comes with its number again.
    for (const Exchange &after : std::vector<Exchange>{{"AT+CPIN?", Cme(13)},
                                                       {"AT+CPIN=\"12345678\",\"1234\"", Cme(13)},
                                                       {"AT+CIMI", Cme(13)},
                                                       {"AT+CPMS?", Cms(313)},
                                                       {"AT+CSIM=10,\"0020000100\"", Csim("6983")},
                                                       {"AT+CSIM=10,\"002C000100\"", Csim("6983")},
                                                       {"AT+CRSM=176,12258,0,0,1", Info({"+CRSM: 144,0,\"98\""})},
                                                       {"AT+CRSM=176,28423,0,0,1", Info({"+CRSM: 105,130"})},
                                                       // A restart leaves it blocked.
                                                       {"AT+CFUN=1,1", kOk},
                                                       {"ATE0", "ATE0\r" + kOk},
                                                       {"AT+CMEE=1;+CPIN?", Cme(13)}}) {
        // These follow the four setup exchanges and the thirteen wrong codes, so both counters are
        // at 0 when the first of them is sent.
        blocked.exchanges.push_back(after);
    }
    // The vector takes a copy, so the case must be complete by now: an exchange added to blocked
    // after this line would not be in the list.
    cases.push_back(blocked);
    // PIN2 wrong three times, then PUK2 ten times: PIN2 is blocked for good.
    FamilyCase blocked2{"Pin2Blocked", {{"AT+CMEE=1", kOk}}};
    // PIN2 needs no lock and no restart, since it is checked by the command that carries it, here
    // +CACM. Each wrong one takes a try, and the third is still answered with 16; from then on
    // +CACM is answered with 18, even with the right PIN2.
    for (int i = 0; i < 3; i++) blocked2.exchanges.push_back({"AT+CACM=\"0000\"", Cme(16)});
    // Nine and not ten, so that the next exchange can find exactly one try left. +CPIN with two
    // parameters goes to PUK2 here because PIN2 is the code that is blocked while the PIN is not.
    // Without the three failures above, it would be refused with 3 and the counter would stay at
    // 10.
    for (int i = 0; i < 9; i++) blocked2.exchanges.push_back({"AT+CPIN=\"00000000\",\"1234\"", Cme(16)});
    // The order of the first three matters: 63C1 tells of one try left (10 - 9), the next wrong
    // code uses it up, and +CPINR then shows 0 of 10. Unlike a SIM whose PUK is used up, this one
    // still answers +CPIN?, and names SIM PUK2. The right PUK2 is refused with 13 and the right
    // PIN2 with 18. The vector's type is written out because nested braces alone give the loop no
    // type to deduce.
    for (const Exchange &after : std::vector<Exchange>{
             {"AT+CSIM=10,\"002C008100\"", Csim("63C1")},
             {"AT+CPIN=\"00000000\",\"1234\"", Cme(16)},
             {"AT+CPIN?;+CPINR=\"SIM PUK2\"", Info({"+CPIN: SIM PUK2", "+CPINR: SIM PUK2,0,10"})},
             {"AT+CPIN=\"87654321\",\"1234\"", Cme(13)},
             {"AT+CSIM=10,\"002C008100\"", Csim("6983")},
             {"AT+CACM=\"5678\"", Cme(18)}}) {
        blocked2.exchanges.push_back(after);
    }
    cases.push_back(blocked2);
    // The SIM's phonebook holds fifty.
    FamilyCase full{"PhonebookFull", {{"AT+CMEE=1", kOk}}};
    // Starts at 2 because a fresh SIM phonebook already holds an entry at index 1. The index is
    // left out of the command, so each write goes to the first free place, and the number stored
    // equals the index it lands on: "2" at 2, up to "50" at 50. These 49 writes and the first
    // entry fill the fifty places.
    for (int i = 2; i <= 50; i++) full.exchanges.push_back({"AT+CPBW=,\"" + std::to_string(i) + "\"", kOk});
    // With no index given and no place free, the error is 20 for a full memory, and not the 21
    // that an index out of range gets.
    full.exchanges.push_back({"AT+CPBW=,\"51\"", Cme(20)});
    // A full phonebook still takes a write to a given index, since that replaces an entry and
    // needs no free place. The number type was left out and comes back as 129, because the number
    // has no leading plus; the text left out comes back empty.
    full.exchanges.push_back({"AT+CPBW=50,\"5000\";+CPBR=50", Info({"+CPBR: 50,\"5000\",129,\"\""})});
    // Still fifty in use: the refused write added nothing, and the replaced entry is not counted
    // twice.
    full.exchanges.push_back({"AT+CPBS?", Info({"+CPBS: \"SM\",50,50"})});
    cases.push_back(full);
    // Each file of the SIM: what GET RESPONSE tells of it (its size, id,
    // and structure: transparent, or records of a length), then all of it.
    struct SimFile {
        // Decimal, the way +CRSM takes a file's id. The same id stands in hex in the fifth and
        // sixth bytes of the response and in the SELECT APDUs: 12258 is 2FE2.
        int id;
        // Both are hex text, two digits a byte. The response is 15 bytes long, and its first four
        // are the size of the data: 0000000A is 10 bytes, so the data beside it has 20 digits.
        std::string response, data;
    };
    // These are the files read as one run of bytes; the one made of records is added after the
    // loop. In a new row three things must agree: the decimal id with the hex id inside the
    // response, the size there with the length of the data, and the data with what the other cases
    // read from the same file. 28599, for one, is also read in FunctionalityAndSim, Pin and
    // GenericAccess.
    const SimFile files[] = {
        {12258, "0000000A2FE2040000000001020000", "98000121436587092143"},             // ICCID
        {28423, "000000096F07040000000001020000", "080910101032547698"},               // IMSI
        {28589, "000000046FAD040000000001020000", "00000002"},                         // AD
        {28486, "000000116F46040000000001020000", "00566F737472656CFFFFFFFFFFFFFFFFFF"},  // SPN
        {28590, "000000016FAE040000000001020000", "03"},                               // Phase
        {12037, "000000042F05040000000001020000", "656EFFFF"},                         // PL
        {28421, "000000046F05040000000001020000", "656EFFFF"},                         // LP
        {28599, "000000066FB7040000000001020000", "11F2FF19F1FF"},                     // ECC
    };
    // Starts empty, with no PIN step, because a fresh SIM has its lock off. With the PIN asked
    // for, the row for 28423 would be refused with 105,130. No +CMEE=1 is needed either, as no
    // exchange here expects an error.
    FamilyCase described{"SimFiles", {}};
    for (const SimFile &file : files) {
        const std::string id = std::to_string(file.id);
        // One command line asks for both, 192 for the description and 176 for the content, so the
        // reply holds two +CRSM lines in that order. The offset and length are left out of the
        // read, which makes it return the whole file. A short read would hide a wrong tail: Pin
        // reads two bytes of 28421 and sees 656E, while here all four must come, 656EFFFF.
        described.exchanges.push_back({"AT+CRSM=192," + id + ";+CRSM=176," + id,
                                       Info({"+CRSM: 144,0,\"" + file.response + "\"", "+CRSM: 144,0,\"" + file.data + "\""})});
    }
    // This file is only described here, because its content is read by record, with 178 and a
    // mode, and FunctionalityAndSim does that. Its response ends in 011C where those above end in
    // 0000: 1C is the record length, 28. The size at the front, 0000001C, is 28 as well, so there
    // is room for a single record, which is why asking for record 2 gives 106,131 in that case.
    described.exchanges.push_back({"AT+CRSM=192,28480", Info({"+CRSM: 144,0,\"0000001C6F4004000000000102011C\""})});
    cases.push_back(described);
    return cases;
}

}  // namespace modem_test
