// Identification and V.250 settings: who the modem is (+CGMI, +CGMM,
// +CGMR, +CGSN, +GCAP, I), what powers it (+CBC, the battery's state with
// it), its clock (+CCLK), how it
// frames what it
// says (E, V, Q, the S-registers, +CMEE, +CSCS), flow control (+IFC), and
// Z and &F, which put every setting back.
#pragma once

#include <array>
#include <string>

namespace modem {

class Core;

// The modem's fixed identities.
struct Identity {
    const char *manufacturer = "vostrel";
    const char *model = "vostrel-modem";
    const char *revision = "1.0.0";
    const char *imei = "350000000000006";
    const char *imsi = "001010123456789";
    const char *iccid = "89001012345678901234";
    const char *operator_long = "Vostrel Test";
    const char *operator_short = "Vostrel";
    const char *operator_numeric = "00101";
    const char *lac = "1A2B";
    const char *cell = "00C0FFEE";
    const char *service_centre = "+15550000000";
    const char *own_number = "+15551230000";
};

// The settings of V.250 and of 27.007's general commands, as Z and &F put
// them back.
struct V250Settings {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    // S3 (line end), S4 (response format) and S5 (backspace) are in use.
    std::array<int, 13> s = {0, 0, '+', '\r', '\n', '\b', 2, 50, 2, 6, 14, 95, 50};
    int cmee = 0;
    int fax_class = 0;
    std::string cscs = "IRA";
    int flow_from_dte = 2;  // +IFC: circuit 133 (RTS), as V.250 begins
    int flow_to_dte = 2;    // circuit 106 (CTS)
};

// The modem's clock (+CCLK): seconds ahead of the network's, and its zone
// in quarters of an hour.
struct ClockSetting {
    long offset = 0;
    int zone = 0;
};

// What powers the modem, as the control channel makes it: the battery's
// charge and its state, a supply (AC) powering the modem in every state but
// discharging.
struct PowerSupply {
    enum class Charging { kCharging, kDischarging, kNotCharging, kFull };
    int capacity = 100;  // per cent
    Charging charging = Charging::kFull;
};

void RegisterIdentification(Core &core);

// The battery's charge as +CIND's battchg gives it, 0-5.
int BatteryBars(const Core &core);

}  // namespace modem
