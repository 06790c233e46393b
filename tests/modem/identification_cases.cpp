// Identification and V.250 settings.
#include "family_cases.h"

namespace modem_test {

// Builds the table of identification texts, basic settings, error formats and settings that can be
// read back. The exchanges of a case depend on their order, because each line leaves its settings
// to the next: echo, numeric or silent results and the +CMEE level all change the shape of later
// answers. A line moved or inserted can therefore break the answers after it.
std::vector<FamilyCase> IdentificationCases() {
    // ATZ and AT&F turn echo back on, which is why the lines after them are expected with their
    // own text in front; ATE0S7? is still echoed, as echo was on when it came. An error ends its
    // line: +CGMM behind +UNKNOWN gives no text. An omitted +IFC value keeps the old one, so 2,2
    // becomes 0,2 with =0, then 0,1 with =,1.
    return {
        {"Identification",
         {{"AT+CGMI", Info({"vostrel"})},
          {"AT+GMI", Info({"vostrel"})},
          {"AT+CGMM;+CGMR", Info({"vostrel-modem", "1.0.0"})},
          {"AT+CGSN", Info({"350000000000006"})},
          {"AT+CIMI", Info({"001010123456789"})},
          {"ATI", Info({"vostrel vostrel-modem 1.0.0"})},
          {"AT+GCAP", Info({"+GCAP: +CGSM,+FCLASS,+DS"})},
          {"AT+CGMI=?", kOk},
          {"AT+CGSN?", kError}}},
        {"V250Basics",
         {{"ATV0", "0\r"},
          {"AT+CGMI", "vostrel\r\n0\r"},
          {"AT+NONE", "4\r"},
          {"ATV1Q1", ""},
          {"AT", ""},
          {"ATZ", kOk},
          {"AT", "AT\r" + kOk},
          {"ATE0S7?", "ATE0S7?\r" + Info({"050"})},
          {"ATS3?;S4?", Info({"013", "010"})},
          {"ATS99=1", kError},
          {"ATS3=0", kError},
          {"ATS4=128", kError},
          {"ATE2", kError},
          {"AT", kOk},
          {"AT&F", kOk},
          {"AT&D2&C1X4", "AT&D2&C1X4\r" + kOk},
          {"AT5", "AT5\r" + kError}}},
        {"Errors",
         {{"AT+UNKNOWN", kError},
          {"AT+CMEE=1;+UNKNOWN", Cme(4)},
          {"AT+CMEE=2;+CFUN=7", Code("+CME ERROR: incorrect parameters")},
          {"AT%VENDOR?", Code("+CME ERROR: operation not supported")},
          {"AT^SYSINFO;*ECAM?;$QCSIMSTAT?;_OSIMOP", Code("+CME ERROR: operation not supported")},
          {"AT+CMEE?;+CMEE=?", Info({"+CMEE: 2", "+CMEE: (0,1,2)"})},
          {"AT+CPIN=\"1234\"", Code("+CME ERROR: operation not allowed")},
          {"AT+CPMS=\"XX\"", Code("+CMS ERROR: operation not allowed")},
          {"AT+CMEE=0;+CGMI;+UNKNOWN;+CGMM", Info({"vostrel"}, kError)}}},
        // Settings that stack probe and keep: battery, flow control, the
        // character set, fax class; &F puts them back.
        {"Settings",
         {{"AT+CBC;+CBC=?", Info({"+CBC: 1,100", "+CBC: (0,1,2,3),(0-100)"})},
          {"AT+IFC?;+IFC=?", Info({"+IFC: 2,2", "+IFC: (0,1,2,3),(0,1,2)"})},
          {"AT+IFC=2,2", kOk},
          {"AT+IFC=0;+IFC?", Info({"+IFC: 0,2"})},
          {"AT+IFC=,1;+IFC?", Info({"+IFC: 0,1"})},
          {"AT+IFC=4", kError},
          {"AT+IFC=0,3", kError},
          {"AT+IFC=1,1,1", kError},
          {"AT+CSCS=\"UCS2\";+CSCS?", Info({"+CSCS: \"UCS2\""})},
          {"AT+CSCS=\"UTF-16\"", kError},
          {"AT+FCLASS=?;+FCLASS?", Info({"+FCLASS: (0)", "+FCLASS: 0"})},
          {"AT+FCLASS=1", kError},
          {"AT&F;+IFC?;+CSCS?", Info({"+IFC: 2,2", "+CSCS: \"IRA\""})}}},
    };
}

}  // namespace modem_test
