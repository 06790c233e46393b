// The tables of the modem's commands, one file per area of the modem
// (identification_cases.cpp and the like): each case a run of command
// lines and the answers they must get, in order, on one modem with echo
// off. modem_test.cpp runs them all as Families/Commands.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace modem_test {

struct Exchange {
    // Sent with a CR behind it; a line with '!' in front goes to the
    // control channel instead.
    std::string line;
    // Everything the modem sends back for it: for a control line, its
    // reply and then the unsolicited codes it made.
    std::string answer;
};

struct FamilyCase {
    const char *name;
    std::vector<Exchange> exchanges;
};

inline void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.name; }

inline const std::string kOk = "\r\nOK\r\n";
inline const std::string kError = "\r\nERROR\r\n";
inline const std::string kNoCarrier = "\r\nNO CARRIER\r\n";
inline const std::string kConnect = "\r\nCONNECT\r\n";
inline const std::string kPrompt = "\r\n> ";

// The information texts of the commands of one line, each framed, then
// the final result code. One command's lines are one text: "a\r\nb".
inline std::string Info(std::initializer_list<std::string> texts, const std::string &final = kOk) {
    std::string answer;
    for (const std::string &text : texts) answer += "\r\n" + text + "\r\n";
    return answer + final;
}

// A final or unsolicited code, framed.
inline std::string Code(const std::string &text) { return "\r\n" + text + "\r\n"; }
inline std::string Cme(int error) { return Code("+CME ERROR: " + std::to_string(error)); }
inline std::string Cms(int error) { return Code("+CMS ERROR: " + std::to_string(error)); }

// The time the modem's network gives in these tables: 2026-12-22 12:00:00
// UTC, as the stored message has it.
constexpr long kNetworkTime = 1797940800;

std::vector<FamilyCase> IdentificationCases();
std::vector<FamilyCase> NetworkCases();
std::vector<FamilyCase> SimCases();
std::vector<FamilyCase> CallCases();
std::vector<FamilyCase> MessageCases();
std::vector<FamilyCase> PacketCases();
std::vector<FamilyCase> SupplementaryCases();
std::vector<FamilyCase> ControlCases();

}  // namespace modem_test
