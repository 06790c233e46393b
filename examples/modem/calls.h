// Calls: dialling (D), answering (A) and hanging up (H, +CHUP), the list of
// calls (+CLCC), and how calls are shown (+CLIP, +CRC, +CCWA).
#pragma once

#include <string>
#include <vector>

namespace modem {

class Core;

struct Call {
    int index;
    std::string number;
};

struct CallState {
    // What Z and &F put back.
    struct Settings {
        int clip = 0;
        int crc = 0;
        int ccwa = 0;
    } settings;
    std::vector<Call> calls;
};

void RegisterCalls(Core &core);

}  // namespace modem
