// Network and registration: the radio (+CFUN), the operator (+COPS), the
// signal (+CSQ, +CESQ) and registration for circuit, packet and EPS service
// (+CREG, +CGREG, +CEREG), with unsolicited codes when it changes.
#pragma once

namespace modem {

class Core;

struct NetworkState {
    // What Z and &F put back: the unsolicited modes of registration.
    struct Settings {
        int creg = 0;
        int cgreg = 0;
        int cereg = 0;
    } settings;
    int functionality = 1;    // +CFUN: 1 full, 0 and 4 with the radio off
    int operator_mode = 0;    // +COPS: 0 automatic, 1 manual, 2 deregistered
    int operator_format = 0;  // long, short, numeric
    bool registered = true;   // as last reported

    bool Registered() const { return functionality == 1 && operator_mode != 2; }
};

void RegisterNetwork(Core &core);

}  // namespace modem
