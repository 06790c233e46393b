// Identification and V.250 settings: who the modem is (+CGMI, +CGMM,
// +CGMR, +CGSN, +GCAP, I), what powers it (+CBC, the battery's state with
// it), its clock (+CCLK, which network.h keeps), how it frames what it
// says (E, V, Q, the S-registers, +CMEE, +CSCS, which core.h keeps), flow
// control (+IFC), and Z and &F, which put every setting back.
#pragma once

namespace modem {

struct State;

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

// What powers the modem, as the control channel makes it: the battery's
// charge and its state, a supply (AC) powering the modem in every state but
// discharging.
struct PowerSupply {
    enum class Charging { kCharging, kDischarging, kNotCharging, kFull };
    int capacity = 100;  // per cent
    Charging charging = Charging::kFull;
};

struct IdentificationState {
    const Identity identity{};
    PowerSupply power;
};

void RegisterIdentification(State &state);

// The battery's charge as +CIND's battchg gives it, 0-5.
int BatteryBars(const State &state);

// The supply plugged in, from the control channel: the battery charging,
// or full once it is; or out: discharging.
void PlugSupply(State &state, bool plugged);

}  // namespace modem
