// The modem's state: the core that answers, and each area's own state
// beside it. The areas' functions take this, as each may ask another area
// (calls end when the network goes, messages need the SIM); the core
// knows none of them.
#pragma once

#include "calls.h"
#include "core.h"
#include "identification.h"
#include "messages.h"
#include "network.h"
#include "packet.h"
#include "sim.h"
#include "supplementary.h"

namespace modem {

struct State {
    Core core;
    IdentificationState identification;
    NetworkState network;
    SimState sim;
    CallState calls;
    MessageState messages;
    PacketState packet;
    SupplementaryState supplementary;
};

// Z and &F: the settings of V.250 and of each area as they were at the start.
inline void ResetSettings(State &state) {
    state.core.v250 = V250Settings();
    state.network.settings = NetworkState::Settings();
    state.calls.settings = CallState::Settings();
    state.messages.settings = MessageState::Settings();
    state.packet.settings = PacketState::Settings();
    state.supplementary.settings = SupplementaryState::Settings();
}

}  // namespace modem
