// The network's end of a PPP link, as a GGSN holds it: LCP (RFC 1661)
// with its option negotiation, restart timer and counters, echo, code and
// protocol reject and magic-number loopback detection; the host's
// authentication by PAP (RFC 1334) or CHAP with MD5 (RFC 1994); and the
// network protocols IPCP (RFC 1332, with the DNS options of RFC 1877) and
// IPV6CP (RFC 5072), which give the host its address.
//
// It keeps no clock of its own: every call is given the time, in
// milliseconds of any steady clock, and NextTimer says when Tick is due.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "ppp_framing.h"

namespace modem::ppp {

// What the network gives the host and asks of it.
struct LinkPlan {
    // IPv4 addresses in host byte order: the host's own, the network's
    // end of the link, and the DNS server.
    uint32_t device = 0x0A00020F;   // 10.0.2.15
    uint32_t gateway = 0x0A000202;  // 10.0.2.2
    uint32_t dns = 0x0A000203;      // 10.0.2.3
    bool ipv4 = true;
    bool ipv6 = false;
    // IPV6CP's interface identifiers: the network's, and the one that a
    // host without one of its own is given.
    uint64_t interface_id = 0x0000000000000002;
    uint64_t device_interface_id = 0x0000000000000015;
    enum class Auth { kNone, kPap, kChap } auth = Auth::kNone;
    // The credentials the host must give; none set lets any pass.
    std::string user;
    std::string password;
};

// The restart timer and counters of RFC 1661 4.6, at its defaults.
constexpr long long kRestartMs = 3000;
constexpr int kMaxTerminate = 2;
constexpr int kMaxConfigure = 10;
constexpr int kMaxFailure = 5;

class ControlProtocol;

class Link {
  public:
    // Where a link puts what it makes: frames for the host, IP packets for
    // the network, and its end (once, with why).
    struct Outputs {
        std::function<void(uint16_t protocol, const std::string &information)> send;
        std::function<void(uint16_t protocol, const std::string &packet)> deliver;
        std::function<void(const std::string &why)> ended;
    };

    // random gives the magic numbers and CHAP's challenges.
    Link(LinkPlan plan, Outputs outputs, std::function<uint32_t()> random);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // The line is up: the link waits for the host to begin, as a network's
    // end does, never sending first.
    void Start(long long now_ms);
    // A frame from the host.
    void Receive(uint16_t protocol, const std::string &information, long long now_ms);
    // Runs the timers that are due; NextTimer is when the next one is (-1:
    // none).
    void Tick(long long now_ms);
    long long NextTimer() const;
    // The network ends the link: a Terminate-Request goes to the host. The
    // link ends when the host acknowledges it or its counter runs out.
    void Terminate(const std::string &why, long long now_ms);

    // An IP packet from the network for the host: false when its protocol
    // is not open, or it is longer than the host's MRU.
    bool SendPacket(uint16_t protocol, const std::string &packet);

    // How frames go to the host, and the map that the host was asked to
    // send with.
    const SendOptions &send_options() const { return send_options_; }
    uint32_t receive_accm() const { return receive_accm_; }
    size_t host_mru() const { return host_mru_; }

    // Whether each network protocol is open, and what the host was given.
    bool Ipv4Open() const;
    bool Ipv6Open() const;
    uint32_t HostAddress() const { return host_address_; }
    uint64_t HostInterfaceId() const { return host_interface_id_; }
    const LinkPlan &plan() const { return plan_; }
    // How many times a frame of our own came back (a looped line).
    int loops_seen() const { return loops_seen_; }

  private:
    friend class ControlProtocol;
    friend class Lcp;
    friend class Ipcp;
    friend class Ipv6cp;

    enum class Phase { kDead, kEstablish, kAuthenticate, kNetwork, kTerminate };

    void LinkUp(long long now_ms);
    void LinkDown();
    void LinkFinished();
    void Authenticated(long long now_ms);
    void AuthenticationFailed(const std::string &why, long long now_ms);
    void ReceivePap(const std::string &packet, long long now_ms);
    void ReceiveChap(const std::string &packet, long long now_ms);
    void SendChallenge(long long now_ms);
    void NetworkProtocolFinished();
    void ProtocolReject(uint16_t protocol, const std::string &information);
    void End(const std::string &why);

    LinkPlan plan_;
    Outputs outputs_;
    std::function<uint32_t()> random_;
    std::unique_ptr<ControlProtocol> lcp_;
    std::unique_ptr<ControlProtocol> ipcp_;
    std::unique_ptr<ControlProtocol> ipv6cp_;
    Phase phase_ = Phase::kDead;
    std::string end_why_;

    SendOptions send_options_;
    uint32_t receive_accm_ = 0xFFFFFFFF;
    size_t host_mru_ = Deframer::kDefaultMru;
    uint32_t host_address_ = 0;
    uint64_t host_interface_id_ = 0;
    int loops_seen_ = 0;
    uint8_t reject_id_ = 0;
    long long now_ = 0;  // of the call under way

    // Authentication: the protocol agreed, CHAP's challenge under way and
    // its timer, and when a PAP host must have answered by.
    LinkPlan::Auth auth_ = LinkPlan::Auth::kNone;
    std::string challenge_;
    uint8_t challenge_id_ = 0;
    int challenges_left_ = 0;
    long long auth_deadline_ = -1;
};

}  // namespace modem::ppp
