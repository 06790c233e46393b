// Supplementary services, the network's: USSD (+CUSD), call forwarding
// (+CCFC), call barring (+CLCK's barring facilities and their password),
// the caller's and the called party's identities (+CLIR, +COLP, +COLR,
// +CNAP, +CDIP), service notifications (+CSSN), advice of charge (+CAOC, +CACM,
// +CAMM, +CPUC, +CCWE) and positioning (+CPOS, +CPOSR).
#pragma once

#include <array>
#include <map>
#include <string>

namespace modem {

struct State;
struct Result;

// A forwarding of calls (+CCFC), by reason.
struct Forwarding {
    bool active = false;
    std::string number;
    int time = 20;  // seconds before no reply forwards
};

struct SupplementaryState {
    static constexpr size_t kLongestUssd = 182;      // septets of one USSD string (TS 23.038)
    static constexpr size_t kLongestNumber = 20;
    // Wrong barring passwords in a row that block it (TS 22.004, 22.030).
    static constexpr int kBarringPasswordTries = 3;

    // What Z and &F put back.
    struct Settings {
        int cusd = 0;
        int clir = 0;
        int colp = 0;
        int cnap = 0;
        int cdip = 0;
        int cssi = 0;  // +CSSN <n>: +CSSI of calls made
        int cssu = 0;  // <m>: +CSSU of calls had
        int caoc = 1;  // +CCCM off
        int ccwe = 0;
        int cposr = 0;
    } settings;
    // Unconditional, busy, no reply, not reachable.
    std::array<Forwarding, 4> forwarding;
    // Barring facility: the classes barred.
    std::map<std::string, int> barring;
    std::string barring_password = "0000";
    int barring_password_tries = kBarringPasswordTries;  // 0: blocked, for good
    std::string acm_max = "000000";
    std::string currency, price_per_unit;

    // USSD: the network's answer to the next request, and whether it asks
    // for more (m 1).
    std::string ussd_reply = "Vostrel Test: nothing to report";
    bool ussd_reply_asks = false;
};

void RegisterSupplementary(State &state);

// Call barring, through +CLCK and +CPWD.
bool IsBarringFacility(const std::string &facility);
Result CallBarring(State &state, const std::string &facility, int mode, const std::string &password, int classes);
Result ChangeBarringPassword(State &state, const std::string &old_password, const std::string &new_password);
bool OutgoingBarred(const State &state);
bool IncomingBarred(const State &state);

// A USSD string from the network: m 0 no answer asked, 1 an answer asked,
// 2 the session ended by the network; shown while +CUSD=1.
void NetworkUssd(State &state, int m, const std::string &text);

// The number that every call is forwarded to, if one is.
const Forwarding *UnconditionalForwarding(const State &state);

}  // namespace modem
