// Packet data: contexts (+CGDCONT), attach (+CGATT), activation (+CGACT)
// and addresses (+CGPADDR), and data mode, which a packet data dial
// (ATD*99#) enters with CONNECT.
#pragma once

#include <map>
#include <string>

namespace modem {

class Core;
struct Result;

struct PacketState {
    int attached = 1;
    std::map<int, std::string> contexts;  // cid: the definition behind it
    std::map<int, int> active;            // cid: state
    bool data_mode = false;
};

void RegisterPacket(Core &core);

// A dial string of no voice call: packet data (*99#, *99***1#) goes online;
// other data calls fail.
Result DialPacketData(Core &core, const std::string &digits);

}  // namespace modem
