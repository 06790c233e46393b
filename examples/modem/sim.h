// The SIM: its PIN state (+CPIN), what it holds (+CIMI, +CNUM, and its
// elementary files through +CRSM) and whether it is there (+SIMSTATE).
#pragma once

namespace modem {

class Core;

void RegisterSim(Core &core);

}  // namespace modem
