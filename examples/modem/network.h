// Network and registration: the radio (+CFUN), the operator (+COPS, +CPOL,
// +CPLS), the access technologies (+WS46), the signal (+CSQ, +CESQ),
// registration for circuit, packet and EPS service (+CREG, +CGREG,
// +CEREG), the indicators (+CIND, +CMER), and the network's time and zone
// (+CTZU, +CTZR), with unsolicited codes when they change.
#pragma once

#include <time.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace modem {

struct State;

// 27.007's registration states (<stat>) and access technologies (<AcT>).
enum Registration { kNotRegistered = 0, kHome = 1, kSearching = 2, kDenied = 3, kUnknownRegistration = 4, kRoaming = 5 };
enum Technology { kGsm = 0, kUtran = 2, kEutran = 7 };

// An entry of the preferred operators of the SIM (+CPOL).
struct PreferredOperator {
    int index;
    std::string numeric;
    std::vector<int> technologies;  // GSM, GSM compact, UTRAN, E-UTRAN; empty when not given
};

// What the unsolicited codes last said, to tell what changed.
struct NetworkReport {
    int circuit, packet, eps;
    std::string lac, cell;
    int technology;
    std::vector<int> indicators;
};

// An operator beside the home one, as the control channel adds it.
struct OtherOperator {
    std::string numeric;  // MCC and MNC
    std::string name;     // its long and short name
    bool forbidden;
};

// The modem's clock (+CCLK): seconds ahead of the network's, and its zone
// in quarters of an hour.
struct ClockSetting {
    long offset = 0;
    int zone = 0;
};

// The network's time and zone (NITZ), as it last gave them.
struct NetworkTime {
    long offset;  // seconds of its clock ahead of the modem's network clock
    int zone;     // quarters of an hour, daylight saving time included
    int dst;      // hours of daylight saving time in the zone: 0-2
};

struct NetworkState {
    static constexpr size_t kMostPreferredOperators = 8;
    static constexpr size_t kMostOtherOperators = 8;
    static constexpr size_t kLongestOperatorName = 24;

    // What Z and &F put back.
    struct Settings {
        int creg = 0;  // the unsolicited modes of registration
        int cgreg = 0;
        int cereg = 0;
        int cmer_mode = 0;  // +CMER: indicator events forwarded (1-3) or not
        int cmer_keypad = 0;
        int cmer_display = 0;
        int cmer_indicators = 0;
        int cmer_buffer = 0;
        int ctzu = 0;
        int ctzr = 0;  // time zone reports: none, +CTZV, +CTZE, +CTZEU
        int cpol_format = 2;
    } settings;

    // The network as the control channel makes it: its registration states
    // for a modem that is on, its best technology, its cell and signal.
    int circuit = kHome;
    int packet = kHome;
    int technology = kEutran;
    std::string lac = "1A2B";
    std::string cell = "00C0FFEE";
    int rssi = 20;  // +CSQ's scale: 0-31, 99 unknown
    int ber = 99;

    // The modem's own choices.
    int functionality = 1;    // +CFUN: 1 full, 0 and 4 with the radio off
    int operator_mode = 0;    // +COPS: 0 automatic, 1 manual, 2 deregistered
    int operator_format = 0;  // long, short, numeric
    int ws46 = 25;            // every 3GPP technology
    int cpls = 0;             // the user's list of preferred operators
    std::vector<PreferredOperator> preferred;
    std::optional<NetworkTime> time;
    // The time of the network, for time stamps; a test may fix it.
    std::function<time_t()> clock = [] { return ::time(nullptr); };
    ClockSetting clock_setting;
    std::vector<OtherOperator> operators;
    std::string serving;  // the numeric of the other operator chosen (+COPS=1), "" for the home one

    std::optional<NetworkReport> reported;
};

void RegisterNetwork(State &state);

// The registration states as +CREG, +CGREG and +CEREG give them now, and
// the technology in use (-1 when none that WS46 allows is there).
int CircuitStatus(const State &state);
int PacketStatus(const State &state);
int EpsStatus(const State &state);
int TechnologyInUse(const State &state);
inline bool IsRegistered(int status) { return status == kHome || status == kRoaming; }
// Whether calls and messages can go out.
bool Registered(const State &state);

// Another operator found, or gone (one chosen with it: the home one
// again, automatically): empty, or why not. +COPS=? lists them, +COPS=1
// registers on them, roaming, and +CPOL names them.
std::string AddOperator(State &state, const std::string &numeric, const std::string &name, bool forbidden);
std::string RemoveOperator(State &state, const std::string &numeric);

// The network gives its time (UTC) and zone: the modem's clock (+CCLK)
// follows, and +CTZR's code tells it, now when registered, else at
// registration.
void NetworkGivesTime(State &state, time_t utc, int zone, int dst);

// After a command line or an event: the unsolicited codes of whatever
// changed in registration, location and indicators; calls end with
// circuit service and packet data with packet service.
void ReportNetworkChanges(State &state);

}  // namespace modem
