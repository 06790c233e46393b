// The SIM: its PIN and PUK (+CPIN, +CPINR, +CLCK "SC", +CPWD), what it
// holds (+CIMI, +CNUM, its elementary files through +CRSM and +CSIM, the
// phonebooks of the SIM and the modem through +CPBS, +CPBR and +CPBW) and
// whether it is there
// (+SIMSTATE).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace modem {

struct State;
struct Result;

struct PhonebookEntry {
    int index;
    std::string number;
    int type;          // 145 international, 129 other
    std::string text;  // UTF-8
};

struct SimState {
    static constexpr int kPinTries = 3;
    static constexpr int kPukTries = 10;
    static constexpr int kMostPhonebookEntries = 50;
    static constexpr int kMostFixedDiallingEntries = 10;
    static constexpr int kMostModemEntries = 100;
    static constexpr int kMostLoggedCalls = 10;
    static constexpr size_t kLongestPhonebookNumber = 20;
    static constexpr size_t kLongestPhonebookText = 16;

    enum class Lock { kReady, kPin, kPuk, kBlocked };
    Lock lock = Lock::kReady;  // the card's, kept while it is out
    bool inserted = true;
    bool pin_enabled = false;  // +CLCK "SC": the SIM asks for its PIN at start
    std::string pin = "1234";
    std::string puk = "12345678";
    int pin_tries = kPinTries;
    int puk_tries = kPukTries;
    std::string pin2 = "5678";
    std::string puk2 = "87654321";
    int pin2_tries = kPinTries;
    int puk2_tries = kPukTries;
    bool fixed_dialling = false;  // +CLCK "FD"

    std::string phonebook = "SM";  // +CPBS
    std::map<std::string, std::vector<PhonebookEntry>> phonebooks = {
        {"SM", {{1, "+15550001111", 145, "Alice"}}},
        {"FD", {}},
        {"ME", {}},
        // The calls dialled, received and missed, the newest first.
        {"DC", {}},
        {"RC", {}},
        {"MC", {}},
    };
    int selected_file = 0x3F00;  // of +CSIM, the master file
};

void RegisterSim(State &state);

// Whether the SIM is in and unlocked; the +CME ERROR and +CMS ERROR that a
// command that needs it gets while it is not (0 when it is).
bool SimReady(const State &state);
int SimLockError(const State &state);
int SimLockCmsError(const State &state);

// The SIM locked by pin from now on, as at a start that asks for it.
void LockSim(State &state, const std::string &pin);
// The SIM as a restart finds it: asking for its PIN when that is on.
void PowerUpSim(State &state);
// The PIN blocked, as after three wrong tries: the SIM asks for its PUK
// (puk, or the one it has when empty), now and at every start.
void BlockSim(State &state, const std::string &puk);
// The SIM taken out, or put in and started again (its PIN asked for when
// that is on): empty, or why not. 27.007 has no code for either; oFono's
// phonesim plugin reads phonesim's +USIMSTATE.
std::string RemoveSim(State &state);
std::string InsertSim(State &state);

// PIN2 given for an operation that needs it (+CACM, +CAMM, +CPUC, "FD"):
// OK, or the error of a wrong or blocked one, counting the try. An empty
// one is none given: PIN2 is asked for (or PUK2, once it is blocked), at
// no cost of a try.
Result CheckPin2(State &state, const std::string &password);

// A call for the list of calls dialled ("DC"), received ("RC") or missed
// ("MC"), which keeps the newest ten.
void LogCall(State &state, const char *list, const std::string &number);

// The emergency numbers of EF ECC.
const std::vector<std::string> &EmergencyNumbers();

}  // namespace modem
