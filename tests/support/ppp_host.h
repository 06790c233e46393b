// The host's end of a PPP link, written here from the RFCs for tests: a
// host that dials, then speaks PPP with the modem's own framing as pppd
// would, and a UDP echo server on 127.0.0.1 for what it sends through the
// link.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "ppp_framing.h"

namespace vostrel_test {

namespace ppp = modem::ppp;

inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out.push_back(static_cast<char>(value));
    return out;
}
inline std::string Big(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}
inline std::string Packet(int code, int id, const std::string &data) {
    return Bytes({code, id}) + Big(static_cast<uint32_t>(data.size() + 4), 2) + data;
}
inline std::string Option(int type, const std::string &value) { return Bytes({type, static_cast<int>(value.size() + 2)}) + value; }

// An IPv4 UDP datagram (RFC 791, RFC 768; no UDP checksum).
inline std::string UdpDatagram(uint32_t from, uint16_t from_port, uint32_t to, uint16_t to_port, const std::string &payload) {
    std::string header = Bytes({0x45, 0}) + Big(static_cast<uint32_t>(28 + payload.size()), 2) + Big(1, 2) +
                         Bytes({0x40, 0, 64, 17, 0, 0}) + Big(from, 4) + Big(to, 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < header.size(); i += 2) {
        sum += static_cast<uint32_t>(static_cast<unsigned char>(header[i]) << 8 | static_cast<unsigned char>(header[i + 1]));
    }
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    header.replace(10, 2, Big(~sum & 0xFFFF, 2));
    return header + Big(from_port, 2) + Big(to_port, 2) + Big(static_cast<uint32_t>(8 + payload.size()), 2) +
           Big(0, 2) + payload;
}

// The Internet checksum (RFC 1071) of bytes.
inline uint16_t Checksum(const std::string &bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        sum += static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]) << 8);
        if (i + 1 < bytes.size()) sum += static_cast<unsigned char>(bytes[i + 1]);
    }
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// An IPv6 packet of next header with its payload, from and to 16-byte
// addresses, the payload's checksum at checksum_at (RFC 8200 8.1).
inline std::string Ipv6Packet(const std::string &from, const std::string &to, int next_header, std::string payload,
                              size_t checksum_at, int hop_limit = 64) {
    const std::string pseudo = from + to + Big(static_cast<uint32_t>(payload.size()), 4) + Bytes({0, 0, 0, next_header});
    payload.replace(checksum_at, 2, Big(Checksum(pseudo + payload), 2));
    return Big(0x60000000, 4) + Big(static_cast<uint32_t>(payload.size()), 2) + Bytes({next_header, hop_limit}) + from +
           to + payload;
}

struct Frame {
    uint16_t protocol;
    std::string information;
    int code() const { return static_cast<unsigned char>(information[0]); }
    int id() const { return static_cast<unsigned char>(information[1]); }
    std::string data() const { return information.substr(4); }
};

constexpr int kWaitMs = 10000;

// The host's end of the link, as pppd would hold it, on whatever carries
// its bytes: write sends them, read_more waits up to ms for more and gives
// them (false when none came).
class PppHost {
  public:
    std::function<void(const std::string &bytes)> write;
    std::function<bool(int ms, std::string *bytes)> read_more;

    void SendFrame(uint16_t protocol, const std::string &information) {
        std::string frame;
        ppp::AppendFrame(protocol, information, {}, &frame);
        write(frame);
    }

    // Waits for text from the modem, and drops what came up to its end.
    bool Text(const std::string &text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (text_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
        }
        text_.erase(0, text_.find(text) + text.size());
        return true;
    }

    // Waits for the first frame of protocol (and of code, for a control
    // protocol), and takes it from those that came.
    Frame Take(uint16_t protocol, int code = -1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                if (it->protocol == protocol && (code < 0 || it->code() == code)) {
                    Frame frame = *it;
                    frames_.erase(it);
                    return frame;
                }
            }
            if (std::chrono::steady_clock::now() > deadline || !ReadSome()) {
                ADD_FAILURE() << "no frame of protocol " << protocol << " code " << code;
                return {0, std::string(4, '\0')};
            }
        }
    }

    // Opens LCP and IPCP as pppd would, asking for an address and the DNS
    // server, once the modem has answered CONNECT.
    void Negotiate() {
        SendFrame(ppp::kLcp, Packet(1, 1, Option(5, Big(0x11223344, 4))));
        const Frame request = Take(ppp::kLcp, 1);
        SendFrame(ppp::kLcp, Packet(2, request.id(), request.data()));
        ASSERT_EQ(Take(ppp::kLcp, 2).data(), Option(5, Big(0x11223344, 4)));
        SendFrame(ppp::kIpcp, Packet(1, 1, Option(3, Big(0, 4)) + Option(129, Big(0, 4))));
        const Frame nak = Take(ppp::kIpcp, 3);
        ASSERT_EQ(nak.data(), Option(3, Bytes({10, 0, 2, 15})) + Option(129, Bytes({10, 0, 2, 3})));
        SendFrame(ppp::kIpcp, Packet(1, 2, nak.data()));
        Take(ppp::kIpcp, 2);
        const Frame ours = Take(ppp::kIpcp, 1);
        EXPECT_EQ(ours.data(), Option(3, Bytes({10, 0, 2, 2})));
        SendFrame(ppp::kIpcp, Packet(2, ours.id(), ours.data()));
    }

    // Whatever came that no Take has taken.
    size_t frames_waiting() const { return frames_.size(); }

  private:
    bool ReadSome() {
        std::string bytes;
        if (!read_more(kWaitMs, &bytes)) return false;
        text_ += bytes;
        deframer_.Feed(bytes.data(), bytes.size(), [this](uint16_t protocol, const std::string &information) {
            frames_.push_back({protocol, information});
        });
        return true;
    }

    std::string text_;
    ppp::Deframer deframer_;
    std::deque<Frame> frames_;
};

// A UDP server on 127.0.0.1 that answers each datagram with "echo " and it.
class EchoServer {
  public:
    // On 127.0.0.1, or on ::1 for AF_INET6.
    explicit EchoServer(int family = AF_INET) {
        fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address = {};
        socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (family == AF_INET6) {
            reinterpret_cast<sockaddr_in6 *>(&address)->sin6_family = AF_INET6;
            reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr = in6addr_loopback;
        } else {
            reinterpret_cast<sockaddr_in *>(&address)->sin_family = AF_INET;
            reinterpret_cast<sockaddr_in *>(&address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
        }
    }
    ~EchoServer() { close(fd_); }
    EchoServer(const EchoServer &) = delete;
    EchoServer &operator=(const EchoServer &) = delete;

    uint16_t port() const { return port_; }

    // Answers the next datagram; false when none came within wait_ms.
    bool Answer(int wait_ms = kWaitMs) {
        pollfd ready = {fd_, POLLIN, 0};
        if (poll(&ready, 1, wait_ms) != 1) return false;
        char got[2048];
        sockaddr_storage from = {};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd_, got, sizeof got, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (n <= 0) return false;
        const std::string answer = "echo " + std::string(got, static_cast<size_t>(n));
        return sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), length) ==
               static_cast<ssize_t>(answer.size());
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A datagram from the device to the echo server at 10.0.2.2, answered
// there: the answer that comes back to the device through the link.
inline std::string Echo(PppHost &host, EchoServer &server, const std::string &payload) {
    host.SendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, 40000, 0x0A000202, server.port(), payload));
    if (!server.Answer()) return "the server got nothing";
    const Frame frame = host.Take(ppp::kIpv4);
    const std::string &packet = frame.information;
    if (packet.size() < 28) return "no datagram came back";
    // From 10.0.2.2 to the device's port.
    EXPECT_EQ(packet.substr(12, 8), Bytes({10, 0, 2, 2, 10, 0, 2, 15}));
    EXPECT_EQ(packet.substr(22, 2), Big(40000, 2));
    return packet.substr(28);
}


}  // namespace vostrel_test
