// Packet data: contexts (+CGDCONT), attach (+CGATT), activation (+CGACT),
// addresses (+CGPADDR), bearers (+CPSB), packet domain events (+CGEREP,
// +CGAUTO), the service for messages (+CGSMS) and the mode of operation
// (+CEMODE); and the data call
// that a packet data dial (ATD*99#) makes, left with "+++" and taken up
// again with ATO.
#pragma once

#include <map>
#include <string>

namespace modem {

class Core;
struct Result;

struct Context {
    std::string type;  // IP, IPV6, IPV4V6
    std::string apn;
    std::string address;
    int data_compression = 0;
    int header_compression = 0;
    bool active = false;
};

struct PacketState {
    static constexpr int kHighestContext = 11;
    static constexpr size_t kLongestApn = 100;     // TS 23.003 9.1
    static constexpr size_t kLongestAddress = 63;  // an IPv6 address in 27.007's dotted form

    // What Z and &F put back.
    struct Settings {
        int cgerep = 0;
        int cgerep_buffer = 0;
        int cgsms = 1;   // circuit switched
        int cemode = 2;  // CS/PS mode 2: data centric, with circuit service
        int cgauto = 3;  // the modem's compatibility mode, as 27.007 begins
        int cpsb = 0;
    } settings;
    int attached = 1;
    std::map<int, Context> contexts;  // by cid
    bool online = false;  // a data call is up
    int data_call = 0;    // its context's cid, 0 for none
    bool data_mode = false;
};

void RegisterPacket(Core &core);

// A dial string of no voice call: packet data (*99#, *99***<cid>#) goes
// online; other data calls fail.
Result DialPacketData(Core &core, const std::string &digits);

// The data call ends (ATH, the DTE gone): its context is no longer active.
void EndDataCall(Core &core);

// Packet service lost: contexts end, a data call with NO CARRIER, and the
// event when +CGEREP asks for it.
void PacketServiceLost(Core &core);

// The network ends one context alone, or activates one, from the control
// channel: empty, or why it cannot. The event goes as +CGEREP asks
// (+CGEV: NW PDN DEACT on E-UTRAN, NW DEACT with the context's type and
// address on the others; NW PDN ACT), and a data call on a context that
// ends with NO CARRIER.
std::string NetworkDeactivates(Core &core, int cid);
std::string NetworkActivates(Core &core, int cid);

}  // namespace modem
