// Short messages (27.005): the service (+CSMS), format (+CMGF), storage
// (+CPMS), indications (+CNMI) and service centre (+CSCA); sending (+CMGS,
// with its prompt and Ctrl-Z), listing, reading and deleting stored ones
// (+CMGL, +CMGR, +CMGD).
#pragma once

#include <stddef.h>

#include <array>
#include <string>
#include <vector>

namespace modem {

class Core;

struct Message {
    int index;
    int status;  // 0 received unread, 1 read, 2 stored unsent, 3 sent
    std::string body;
    size_t length;  // of its TPDU, in octets
};

struct MessageState {
    // What Z and &F put back.
    struct Settings {
        int cmgf = 0;
        int csms = 0;
        std::array<int, 5> cnmi{};
    } settings;
    std::string storages[3] = {"SM", "SM", "SM"};
    std::vector<Message> stored;
    int next_reference = 0;
    std::string pending_destination;  // or the PDU's length, of the message after the prompt
    bool awaiting_message = false;
};

void RegisterMessages(Core &core);

// After the prompt of +CMGS: the message the DTE sent, up to its Ctrl-Z,
// or its Escape. The answer for it.
std::string SendMessage(Core &core, const std::string &message);
std::string CancelMessage(Core &core);

}  // namespace modem
