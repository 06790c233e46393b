// Packet data: contexts (+CGDCONT), their credentials (+CGAUTH), attach
// (+CGATT), activation (+CGACT), addresses (+CGPADDR) and dynamic
// parameters (+CGCONTRDP), bearers (+CPSB), packet domain events (+CGEREP,
// +CGAUTO), the service for messages (+CGSMS) and the mode of operation
// (+CEMODE); and the data call
// that a packet data dial (ATD*99#) or +CGDATA makes, left with "+++" and
// taken up again with ATO.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "link_shaper.h"

namespace modem {

struct State;
struct Result;

struct Context {
    std::string type;  // IP, IPV6, IPV4V6
    std::string apn;
    std::string address;
    int data_compression = 0;
    int header_compression = 0;
    bool active = false;
    // +CGAUTH: what the host must authenticate with on a data call of the
    // context: 0 none, 1 PAP, 2 CHAP.
    int auth = 0;
    std::string user;
    std::string password;
};

// What the data call's link gave the host while it is up, each "" when
// not: its IPv4 address, its IPv6 link-local address, the network's end
// of the link and the DNS server (27.007's dotted forms).
struct LinkAddresses {
    std::string address;
    std::string ipv6;
    std::string gateway;
    std::string dns;
};

// The far end of data calls, when the program carries their data
// (data_call.h): told as each begins on a context and as it ends.
class DataNetwork {
  public:
    virtual ~DataNetwork() = default;
    virtual void Begin(int cid, const Context &context) = 0;
    // tell_host: the host is in data mode, and its link is told first.
    // True when the host stays in data mode while its link says goodbye,
    // until the modem hears DataLinkEnded.
    virtual bool End(bool tell_host) = 0;
    virtual LinkAddresses Addresses() const = 0;
    // The control channel's lines of the link's traffic: its bytes,
    // packets and drops each way.
    virtual std::string Traffic() const = 0;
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
    // The DTE is in data mode: online, or, once the network has ended the
    // call, while the link says goodbye.
    bool data_mode = false;
    DataNetwork *network = nullptr;  // none: data goes nowhere
    // The shape of data calls' links, as the control channel sets it.
    LinkShape link_shape;
    // Runs what as the DTE that made the data call, where the modem has
    // several (Modem sets it); unset, as the one in use.
    std::function<void(const std::function<void()> &)> on_data_terminal;
};

void RegisterPacket(State &state);

// A dial string of no voice call: packet data (*99#, *99***<cid>#) goes
// online; other data calls fail.
Result DialPacketData(State &state, const std::string &digits);

// The data call ends (ATH, the DTE gone, its link ended): its context is
// no longer active. A link that says goodbye to a DTE gone ends with it.
void EndDataCall(State &state);

// Packet service lost: contexts end, a data call with NO CARRIER, and the
// event when +CGEREP asks for it.
void PacketServiceLost(State &state);

// The network ends one context alone, or activates one, from the control
// channel: empty, or why it cannot. The event goes as +CGEREP asks
// (+CGEV: NW PDN DEACT on E-UTRAN, NW DEACT with the context's type and
// address on the others; NW PDN ACT), and a data call on a context that
// ends with NO CARRIER.
std::string NetworkDeactivates(State &state, int cid);
std::string NetworkActivates(State &state, int cid);

}  // namespace modem
