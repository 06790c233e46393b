#include "slirp_link.h"

#include <arpa/inet.h>
#include <libslirp.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>

#include "tool.h"

namespace modem {
namespace {

constexpr uint16_t kEthernetIpv4 = 0x0800;
constexpr uint16_t kEthernetArp = 0x0806;
constexpr uint16_t kEthernetIpv6 = 0x86DD;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kIcmpv6 = 58;
constexpr uint8_t kNeighborSolicitation = 135;
constexpr uint8_t kNeighborAdvertisement = 136;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kArpSize = 28;
// The device's MAC, QEMU's default guest's; slirp's own it makes itself.
const unsigned char kDeviceMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmp = 1;
constexpr int kIpv6Version = 6;
constexpr uint8_t kIpv4LengthMask = 0x0F;
constexpr size_t kIpv4Header = 20;  // without options
constexpr size_t kIpv4ProtocolAt = 9;
constexpr size_t kIpv4AddressesAt = 12;
constexpr size_t kIpv6NextHeaderAt = 6;
constexpr size_t kIpv6AddressesAt = 8;
constexpr size_t kUdpHeader = 8;
constexpr size_t kIcmpHeader = 8;
// ICMP's "destination unreachable" and ICMPv6's, with the code of
// "network unreachable" and of "no route to destination".
constexpr uint8_t kIcmpUnreachable = 3;
constexpr uint8_t kIcmpv6Unreachable = 1;
constexpr char kNetworkUnreachable = 0;
constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kAck = 0x10;

std::string Big(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

in_addr Address(uint32_t host_order) {
    in_addr address;
    address.s_addr = htonl(host_order);
    return address;
}

uint32_t Word(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; i++) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool ParseDotted(const std::string &text, uint32_t *address) {
    in_addr parsed;
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

// An ARP packet of Ethernet and IPv4 (RFC 826).
std::string Arp(int operation, const unsigned char *sender_mac, uint32_t sender, const std::string &target_mac,
                uint32_t target) {
    return Big(1, 2) + Big(kEthernetIpv4, 2) + std::string{6, 4} + Big(operation, 2) +
           std::string(reinterpret_cast<const char *>(sender_mac), 6) + Big(sender, 4) + target_mac + Big(target, 4);
}

in6_addr Address6(const char *text) {
    in6_addr address;
    inet_pton(AF_INET6, text, &address);
    return address;
}

// RFC 4443 2.3: the checksum of an ICMPv6 message between two addresses.
uint16_t Icmpv6Checksum(const std::string &source, const std::string &destination, const std::string &message) {
    const std::string pseudo = source + destination + Big(message.size(), 4) + std::string(3, '\0') +
                               static_cast<char>(kIcmpv6) + message + std::string(message.size() % 2, '\0');
    uint32_t sum = 0;
    for (size_t i = 0; i < pseudo.size(); i += 2) {
        sum += static_cast<uint32_t>(static_cast<unsigned char>(pseudo[i]) << 8 | static_cast<unsigned char>(pseudo[i + 1]));
    }
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// RFC 4861 4.4: the device's answer to slirp's solicitation of target,
// solicited and overriding, with the device's MAC.
std::string NeighborAdvertisement(const std::string &target, const std::string &asker) {
    std::string message = std::string{static_cast<char>(kNeighborAdvertisement), 0, 0, 0} + Big(0x60000000, 4) + target +
                          std::string{2, 1} + std::string(reinterpret_cast<const char *>(kDeviceMac), 6);
    message.replace(2, 2, Big(Icmpv6Checksum(target, asker, message), 2));
    return Big(0x60000000, 4) + Big(message.size(), 2) + static_cast<char>(kIcmpv6) + '\xFF' + target + asker + message;
}

bool IsIpv6(const std::string &packet) {
    return !packet.empty() && (static_cast<unsigned char>(packet[0]) >> 4) == kIpv6Version;
}

// An IP header's size: IPv4's own (its length in 32-bit words), IPv6's
// first; 0 for no packet.
size_t HeaderSize(const std::string &packet) {
    if (packet.empty()) return 0;
    return IsIpv6(packet) ? kIpv6Header : (static_cast<uint8_t>(packet[0]) & kIpv4LengthMask) * sizeof(uint32_t);
}

// IPv4's protocol, IPv6's first next header, of a packet that has them.
uint8_t ProtocolOf(const std::string &packet) {
    return static_cast<uint8_t>(packet[IsIpv6(packet) ? kIpv6NextHeaderAt : kIpv4ProtocolAt]);
}

// Whether answer is slirp's "network unreachable" (ICMP's, or ICMPv6's
// "no route") for datagram, a UDP one of the device's: the same source,
// destination and UDP header quoted (RFC 792, RFC 4443 3.1).
bool Unreachable(const std::string &answer, const std::string &datagram) {
    const bool ipv6 = IsIpv6(datagram);
    const size_t header = HeaderSize(answer);
    if (IsIpv6(answer) != ipv6 || header < kIpv4Header || answer.size() < header + kIcmpHeader + kIpv4Header ||
        ProtocolOf(answer) != (ipv6 ? kIcmpv6 : kIcmp) ||
        static_cast<uint8_t>(answer[header]) != (ipv6 ? kIcmpv6Unreachable : kIcmpUnreachable) ||
        answer[header + 1] != kNetworkUnreachable) {
        return false;
    }
    const std::string quoted = answer.substr(header + kIcmpHeader);
    const size_t quoted_header = HeaderSize(quoted);
    const size_t addresses = ipv6 ? kIpv6AddressesAt : kIpv4AddressesAt;
    const size_t both = ipv6 ? 2 * sizeof(in6_addr) : 2 * sizeof(in_addr);
    return quoted_header >= addresses + both && quoted.size() >= quoted_header + kUdpHeader &&
           quoted.compare(addresses, both, datagram, addresses, both) == 0 &&
           quoted.compare(quoted_header, kUdpHeader, datagram, HeaderSize(datagram), kUdpHeader) == 0;
}

short ToPoll(int events) {
    short out = 0;
    if ((events & SLIRP_POLL_IN) != 0) out |= POLLIN;
    if ((events & SLIRP_POLL_OUT) != 0) out |= POLLOUT;
    if ((events & SLIRP_POLL_PRI) != 0) out |= POLLPRI;
    return out;
}

int FromPoll(short revents) {
    int out = 0;
    if ((revents & POLLIN) != 0) out |= SLIRP_POLL_IN;
    if ((revents & POLLOUT) != 0) out |= SLIRP_POLL_OUT;
    if ((revents & POLLPRI) != 0) out |= SLIRP_POLL_PRI;
    if ((revents & POLLERR) != 0) out |= SLIRP_POLL_ERR;
    if ((revents & POLLHUP) != 0) out |= SLIRP_POLL_HUP;
    return out;
}

}  // namespace

struct SlirpLink::Timer {
    SlirpTimerCb callback;
    void *opaque;
    long long expires_ms;  // -1: not armed
};

// slirp's callbacks, each with the link as its opaque pointer.
struct SlirpCallbacks {
    static SlirpLink &Of(void *opaque) { return *static_cast<SlirpLink *>(opaque); }

    static ssize_t SendPacket(const void *frame, size_t size, void *opaque) {
        Of(opaque).FromSlirp(static_cast<const unsigned char *>(frame), size);
        return static_cast<ssize_t>(size);
    }
    static void GuestError(const char *message, void *) { fprintf(stderr, "vostrel-modem: data: %s\n", message); }
    static int64_t ClockNs(void *) { return static_cast<int64_t>(SlirpLink::NowMs()) * 1000000; }
    static void *TimerNew(SlirpTimerCb callback, void *callback_opaque, void *opaque) {
        auto &timers = Of(opaque).timers_;
        timers.push_back(std::make_unique<SlirpLink::Timer>(SlirpLink::Timer{callback, callback_opaque, -1}));
        return timers.back().get();
    }
    static void TimerFree(void *timer, void *opaque) {
        auto &timers = Of(opaque).timers_;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [timer](const std::unique_ptr<SlirpLink::Timer> &each) { return each.get() == timer; }),
                     timers.end());
    }
    static void TimerMod(void *timer, int64_t expires_ms, void *) {
        static_cast<SlirpLink::Timer *>(timer)->expires_ms = expires_ms;
    }
    // slirp tells each socket it opens and closes.
    static void RegisterPollFd(int, void *opaque) { Of(opaque).open_sockets_++; }
    static void UnregisterPollFd(int, void *opaque) {
        size_t &open = Of(opaque).open_sockets_;
        if (open > 0) open--;
    }
    static void Notify(void *) {}

    static int AddPoll(int fd, int events, void *opaque) {
        SlirpLink &link = Of(opaque);
        link.filling_->push_back({fd, ToPoll(events), 0});
        return static_cast<int>(link.filling_->size() - 1 - link.polled_from_);
    }
    static int GetRevents(int index, void *opaque) {
        const SlirpLink &link = Of(opaque);
        return FromPoll(link.polled_[index].revents);
    }
};

namespace {

const SlirpCb kCallbacks = {
    SlirpCallbacks::SendPacket, SlirpCallbacks::GuestError, SlirpCallbacks::ClockNs,
    SlirpCallbacks::TimerNew,   SlirpCallbacks::TimerFree,  SlirpCallbacks::TimerMod,
    SlirpCallbacks::RegisterPollFd, SlirpCallbacks::UnregisterPollFd, SlirpCallbacks::Notify,
    nullptr, nullptr,
};

}  // namespace

std::string Dotted(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string ParseNetworkPlan(const std::string &text, NetworkPlan *plan) {
    const size_t slash = text.find('/');
    uint32_t network = 0;
    uint64_t bits = 0;
    if (slash == std::string::npos || !ParseDotted(text.substr(0, slash), &network) ||
        !tool_number(text.substr(slash + 1).c_str(), 32, &bits)) {
        return "not a network as ADDRESS/BITS";
    }
    if (bits < 8 || bits > 29) return "its prefix is not from 8 to 29 bits";
    const uint32_t mask = ~((1u << (32 - bits)) - 1);
    if ((network & ~mask) != 0) return "the address has bits beyond the prefix";
    // A /28 or more leaves no room for .15; the device goes to the last
    // address below broadcast then.
    const uint32_t last = (~mask) - 1;
    *plan = {network, mask, network | 2, network | 3, network | std::min<uint32_t>(15, last)};
    return "";
}

std::string ParseForward(const std::string &text, Forward *forward) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    const std::string protocol = text.substr(0, first);
    uint64_t host_port = 0, device_port = 0;
    if (second == std::string::npos || (protocol != "tcp" && protocol != "udp") ||
        !tool_number(text.substr(first + 1, second - first - 1).c_str(), 65535, &host_port) ||
        !tool_number(text.substr(second + 1).c_str(), 65535, &device_port) || host_port == 0 || device_port == 0) {
        return "not a forward as tcp:HOSTPORT:DEVICEPORT or udp:HOSTPORT:DEVICEPORT, ports 1 to 65535";
    }
    *forward = {protocol == "udp", static_cast<int>(host_port), static_cast<int>(device_port)};
    return "";
}

SlirpLink::SlirpLink(const NetworkPlan &plan, Deliver deliver) : plan_(plan), deliver_(std::move(deliver)) {}

std::unique_ptr<SlirpLink> SlirpLink::Make(const NetworkPlan &plan, bool ipv6, const std::vector<Forward> &forwards,
                                           Deliver deliver, std::string *why) {
    std::unique_ptr<SlirpLink> link(new SlirpLink(plan, std::move(deliver)));
    SlirpConfig config = {};
    config.version = 4;
    config.in_enabled = true;
    config.vnetwork = Address(plan.network);
    config.vnetmask = Address(plan.netmask);
    config.vhost = Address(plan.host);
    config.vnameserver = Address(plan.dns);
    config.vdhcp_start = Address(plan.device);
    config.vhostname = "vostrel";
    config.in6_enabled = ipv6;
    config.vprefix_addr6 = Address6("fec0::");
    config.vprefix_len = 64;
    config.vhost6 = Address6("fec0::2");
    config.vnameserver6 = Address6("fec0::3");
    config.if_mtu = 1500;
    config.if_mru = 1500;
    config.disable_dhcp = true;
    link->slirp_ = slirp_new(&config, &kCallbacks, link.get());
    if (link->slirp_ == nullptr) {
        *why = "libslirp could not make the network";
        return nullptr;
    }
    for (const Forward &forward : forwards) {
        if (slirp_add_hostfwd(link->slirp_, forward.udp, Address(0x7F000001), forward.host_port, Address(plan.device),
                              forward.device_port) != 0) {
            fprintf(stderr, "vostrel-modem: data: cannot forward %s port 127.0.0.1:%d\n", forward.udp ? "UDP" : "TCP",
                    forward.host_port);
        }
    }
    // slirp reads its clock as it is served, and times its sockets from
    // that reading: one round now, before the device's first packet.
    std::vector<pollfd> nothing_yet;
    link->Fill(nothing_yet, 0);
    link->Serve(nothing_yet.data(), nothing_yet.size());
    // A gratuitous ARP: slirp learns the device's MAC before its first
    // packet needs one.
    link->ToSlirp(kEthernetArp, Arp(1, kDeviceMac, plan.device, std::string(6, '\0'), plan.device));
    link->AnswerNeighbors();
    return link;
}

SlirpLink::~SlirpLink() {
    if (slirp_ != nullptr) slirp_cleanup(slirp_);
}

long long SlirpLink::NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SlirpLink::Input(const std::string &packet) {
    const size_t header = HeaderSize(packet);
    const uint8_t protocol = packet.size() >= header && header >= kIpv4Header ? ProtocolOf(packet) : 0;
    // At the cap, what may make a socket more is dropped: UDP, and TCP's
    // opening SYN (behind IPv6's first header only).
    if (open_sockets_ >= kMostSockets) {
        const bool opening = protocol == kUdp || (protocol == kTcp && packet.size() >= header + 14 &&
                                                  (static_cast<uint8_t>(packet[header + 13]) & (kSyn | kAck)) == kSyn);
        if (opening) {
            dropped_at_cap_++;
            return;
        }
    }
    const uint16_t ethertype = IsIpv6(packet) ? kEthernetIpv6 : kEthernetIpv4;
    // slirp sends all the datagrams of one device port from one socket,
    // whatever their destination, and takes that socket's ICMP errors
    // (IP_RECVERR), told to the device about the last datagram sent from
    // it. An error still pending there fails the next sendto(), whichever
    // its destination: slirp drops that datagram and tells the device that
    // the network is unreachable. So that answer is held back, slirp takes
    // the errors that its sockets hold, each about the datagrams before,
    // and the datagram goes again, once: an answer to that is the device's.
    sending_ = protocol == kUdp && packet.size() >= header + kUdpHeader ? &packet : nullptr;
    refused_ = false;
    ToSlirp(ethertype, packet);
    // An answer to the device's first IPv6 packets waits for slirp to know
    // its neighbor: slirp sends it in its round after the advertisement.
    if (sending_ != nullptr && !neighbors_asked_.empty()) {
        AnswerNeighbors();
        RoundOfItsOwn();
    }
    sending_ = nullptr;
    if (refused_) {
        // Each round takes one error of each socket.
        for (size_t round = 0; round < kMostErrorRounds && RoundOfItsOwn(); round++) continue;
        ToSlirp(ethertype, packet);
    }
    AnswerNeighbors();
}

int SlirpLink::Fill(std::vector<pollfd> &fds, int timeout_ms) {
    uint32_t timeout = timeout_ms < 0 ? UINT32_MAX : static_cast<uint32_t>(timeout_ms);
    filling_ = &fds;
    polled_from_ = fds.size();
    slirp_pollfds_fill(slirp_, &timeout, SlirpCallbacks::AddPoll, this);
    filling_ = nullptr;
    numbered_ = true;
    // What slirp held for the device's address, now answered, goes on its
    // next poll, and is dropped a second after it asked (its queue's
    // expiry): the loop comes back at once.
    if (neighbors_answered_) timeout = 0;
    const long long now = NowMs();
    for (const auto &timer : timers_) {
        if (timer->expires_ms < 0) continue;
        const long long left = std::max(0LL, timer->expires_ms - now);
        timeout = std::min<uint32_t>(timeout, static_cast<uint32_t>(std::min<long long>(left, INT32_MAX)));
    }
    return timeout == UINT32_MAX ? -1 : static_cast<int>(std::min<uint32_t>(timeout, INT32_MAX));
}

void SlirpLink::Serve(const pollfd *fds, size_t) {
    polled_ = fds;
    neighbors_answered_ = false;
    if (numbered_) slirp_pollfds_poll(slirp_, 0, SlirpCallbacks::GetRevents, this);
    numbered_ = false;
    polled_ = nullptr;
    const long long now = NowMs();
    // A timer may free others, or itself, as it runs: each is looked up afresh.
    for (size_t i = 0; i < timers_.size(); i++) {
        Timer *timer = timers_[i].get();
        if (timer->expires_ms < 0 || timer->expires_ms > now) continue;
        timer->expires_ms = -1;
        timer->callback(timer->opaque);
    }
    AnswerNeighbors();
}

bool SlirpLink::RoundOfItsOwn() {
    std::vector<pollfd> fds;
    Fill(fds, 0);
    poll(fds.data(), fds.size(), 0);
    Serve(fds.data(), fds.size());
    return std::any_of(fds.begin(), fds.end(), [](const pollfd &fd) { return (fd.revents & POLLERR) != 0; });
}

void SlirpLink::ToSlirp(uint16_t ethertype, const std::string &payload) {
    std::string frame = std::string(6, '\xFF') + std::string(reinterpret_cast<const char *>(kDeviceMac), 6) +
                        Big(ethertype, 2) + payload;
    slirp_input(slirp_, reinterpret_cast<const uint8_t *>(frame.data()), static_cast<int>(frame.size()));
}

void SlirpLink::FromSlirp(const unsigned char *frame, size_t size) {
    if (size < kEthernetHeader) return;
    const uint16_t ethertype = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    const std::string payload(reinterpret_cast<const char *>(frame) + kEthernetHeader, size - kEthernetHeader);
    const bool solicitation = ethertype == kEthernetIpv6 && payload.size() >= kIpv6Header + 24 &&
                              static_cast<uint8_t>(payload[6]) == kIcmpv6 &&
                              static_cast<uint8_t>(payload[kIpv6Header]) == kNeighborSolicitation;
    if (solicitation) {
        neighbors_asked_.push_back(payload);
    } else if (sending_ != nullptr && !refused_ && Unreachable(payload, *sending_)) {
        refused_ = true;
    } else if (ethertype == kEthernetIpv4 || ethertype == kEthernetIpv6) {
        deliver_(payload);
    } else if (ethertype == kEthernetArp && payload.size() >= kArpSize && payload[7] == 1) {
        arp_asked_.push_back(payload);
    }
}

void SlirpLink::AnswerNeighbors() {
    std::vector<std::string> arp;
    std::vector<std::string> neighbors;
    arp.swap(arp_asked_);
    neighbors.swap(neighbors_asked_);
    for (const std::string &request : arp) {
        // RFC 826: the sender's MAC at 8 and address at 14, the target's address at 24.
        if (Word(request, 24) != plan_.device) continue;
        ToSlirp(kEthernetArp, Arp(2, kDeviceMac, plan_.device, request.substr(8, 6), Word(request, 14)));
        neighbors_answered_ = true;
    }
    // Every address that slirp looks for but its own is the device's: the
    // link has no other neighbor.
    for (const std::string &solicitation : neighbors) {
        const std::string asker = solicitation.substr(8, 16);
        const std::string target = solicitation.substr(kIpv6Header + 8, 16);
        ToSlirp(kEthernetIpv6, NeighborAdvertisement(target, asker));
        neighbors_answered_ = true;
    }
}

}  // namespace modem
