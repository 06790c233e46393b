// The one interface between a data call's link and libslirp, QEMU's
// user-mode network stack: IP packets from the device go in, those for it
// come out, and the modem's poll() loop serves slirp's sockets and timers.
// slirp speaks Ethernet; the Ethernet and ARP that it expects of a guest
// are made here, as a PPP link has neither.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct Slirp Slirp;  // libslirp's, as its header has it

namespace modem {

// The network behind a data call, as QEMU's user networking has it: the
// device's address, the host's (the machine's loopback), the DNS server's,
// in host byte order; and for IPv6 QEMU's fec0::/64, the machine's
// loopback at fec0::2 and DNS at fec0::3, which router advertisements
// give the device.
struct NetworkPlan {
    uint32_t network = 0x0A000200;  // 10.0.2.0
    uint32_t netmask = 0xFFFFFF00;  // /24
    uint32_t host = 0x0A000202;     // 10.0.2.2
    uint32_t dns = 0x0A000203;      // 10.0.2.3
    uint32_t device = 0x0A00020F;   // 10.0.2.15
};

// The plan of NETWORK/BITS (8 to 29 bits), host, DNS and device at .2, .3
// and .15 of it as in QEMU's: "" when it is one, else what is wrong.
std::string ParseNetworkPlan(const std::string &text, NetworkPlan *plan);

// A port of the machine's loopback forwarded to one of the device's, as
// QEMU's hostfwd: tcp:HOSTPORT:DEVICEPORT or udp:HOSTPORT:DEVICEPORT.
struct Forward {
    bool udp = false;
    int host_port = 0;
    int device_port = 0;
};
std::string ParseForward(const std::string &text, Forward *forward);

// An IPv4 address in host byte order as a.b.c.d.
std::string Dotted(uint32_t address);

class SlirpLink {
  public:
    // The most sockets that slirp may hold for the device (its forwards'
    // listeners among them): beyond them the device's new TCP connections
    // and UDP datagrams are dropped.
    static constexpr size_t kMostSockets = 256;
    // Rounds that take a refused datagram's errors before it goes again:
    // more than a socket's receive buffer holds of them.
    static constexpr size_t kMostErrorRounds = 1024;

    using Deliver = std::function<void(const std::string &packet)>;

    // The network, with IPv6 beside IPv4 when asked for, and each forward
    // on the machine's loopback (one that cannot be had is told on
    // standard error); none, with why, when slirp cannot be made.
    static std::unique_ptr<SlirpLink> Make(const NetworkPlan &plan, bool ipv6, const std::vector<Forward> &forwards,
                                           Deliver deliver, std::string *why);
    ~SlirpLink();
    SlirpLink(const SlirpLink &) = delete;
    SlirpLink &operator=(const SlirpLink &) = delete;

    // An IPv4 or IPv6 packet from the device.
    void Input(const std::string &packet);
    // slirp's sockets added to fds, and timeout_ms (-1: none) lowered to
    // its next timer.
    int Fill(std::vector<pollfd> &fds, int timeout_ms);
    void Serve(const pollfd *fds, size_t count);

    // Packets dropped at the cap of sockets.
    uint64_t dropped_at_cap() const { return dropped_at_cap_; }

    // The monotonic clock in milliseconds, which slirp's timers run on.
    static long long NowMs();

    struct Timer;

  private:
    explicit SlirpLink(const NetworkPlan &plan, Deliver deliver);
    // A round of slirp's sockets and timers in the midst of the loop's,
    // whose descriptors it leaves unserved (slirp numbers its sockets
    // afresh): whether a socket held an error, of which the round took one.
    bool RoundOfItsOwn();
    void ToSlirp(uint16_t ethertype, const std::string &payload);
    void FromSlirp(const unsigned char *frame, size_t size);
    // Answers what slirp asked of the device's addresses (ARP, IPv6's
    // neighbor solicitations), once slirp has returned.
    void AnswerNeighbors();

    friend struct SlirpCallbacks;

    NetworkPlan plan_;
    Deliver deliver_;
    ::Slirp *slirp_ = nullptr;
    std::vector<std::unique_ptr<Timer>> timers_;
    // The descriptors of the last Fill, at their place in its fds.
    const pollfd *polled_ = nullptr;
    size_t polled_from_ = 0;
    std::vector<pollfd> *filling_ = nullptr;
    // Whether slirp's numbering of its sockets is that of the last Fill,
    // which Serve's descriptors follow.
    bool numbered_ = false;
    // The sockets that slirp holds, as it tells them.
    size_t open_sockets_ = 0;
    uint64_t dropped_at_cap_ = 0;
    // The device's UDP datagram that slirp is given, and whether slirp
    // answered that it could not send it (see Input).
    const std::string *sending_ = nullptr;
    bool refused_ = false;
    // ARP requests and neighbor solicitations that slirp made for the
    // device.
    std::vector<std::string> arp_asked_;
    std::vector<std::string> neighbors_asked_;
    // Some were answered since slirp last polled.
    bool neighbors_answered_ = false;
};

}  // namespace modem
