// The host's end of a PPP link for tests (ppp_peer.h), which fail where the
// modem does not answer as it should, and a UDP echo server on 127.0.0.1
// for what it sends through the link.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ppp_peer.h"

namespace vostrel_test {

class PppHost : public PppPeer {
  public:
    PppHost() {
        failed = [](const std::string &what) { ADD_FAILURE() << what; };
    }
};

// A UDP server on 127.0.0.1 that answers each datagram with "echo " and it.
class EchoServer {
  public:
    // On 127.0.0.1, or on ::1 for AF_INET6; at port, or at a free one for 0.
    explicit EchoServer(int family = AF_INET, uint16_t port = 0) {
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
        (family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                            : reinterpret_cast<sockaddr_in *>(&address)->sin_port) = htons(port);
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
