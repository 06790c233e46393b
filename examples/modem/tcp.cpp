// TCP: the listening sockets on every address of a name, and the client
// that connects to one of them.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "tool.h"
#include "transport.h"

namespace modem {

namespace {

// An address as it is written: 127.0.0.1:5555, [::1]:5555.
std::string Shown(const sockaddr *address, socklen_t length) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

in_port_t PortOf(const sockaddr *address) {
    return address->sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port
                                          : reinterpret_cast<const sockaddr_in *>(address)->sin_port;
}

// Listens on address, on port unless that is 0, and sets port to the one it
// has; the descriptor, or -1 with errno set.
int ListenOn(addrinfo *address, in_port_t *port) {
    if (*port != 0) {
        auto *ip = address->ai_addr;
        if (ip->sa_family == AF_INET) reinterpret_cast<sockaddr_in *>(ip)->sin_port = *port;
        if (ip->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(ip)->sin6_port = *port;
    }
    int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) return -1;
    // A modem started again binds while its last connections linger.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    if (bind(fd, address->ai_addr, address->ai_addrlen) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    *port = PortOf(reinterpret_cast<sockaddr *>(&bound));
    return fd;
}

// Listens on every address of found, all on one port: the one asked for, or
// for port 0 the free port that the first address gets, which port tells.
// False with errno set when one of them cannot be had; listeners then holds
// those that could.
bool ListenOnEach(addrinfo *found, std::vector<int> *listeners, in_port_t *port) {
    *port = 0;
    for (addrinfo *each = found; each != nullptr; each = each->ai_next) {
        const int fd = ListenOn(each, port);
        if (fd < 0) return false;
        listeners->push_back(fd);
    }
    return true;
}

// How many free ports a name of several addresses is tried on.
constexpr size_t kPortTries = 16;

// Told on standard error as "vostrel-modem: <what> on ADDRESS", one line for
// each listener.
void Announce(const std::vector<int> &listeners, const char *what) {
    for (int listener : listeners) {
        sockaddr_storage bound;
        socklen_t length = sizeof bound;
        getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length);
        fprintf(stderr, "vostrel-modem: %s on %s\n", what, Shown(reinterpret_cast<sockaddr *>(&bound), length).c_str());
    }
}

bool IsLoopback(const sockaddr *address) {
    if (address->sa_family == AF_INET) {
        return (ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr) >> 24) == 127;
    }
    return address->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
}

class TcpTransport : public Transport {
  public:
    explicit TcpTransport(std::vector<int> listeners) : listeners_(std::move(listeners)) { socket_ = true; }
    ~TcpTransport() override {
        if (in_ >= 0) close(in_);
        for (int listener : listeners_) close(listener);
    }

    std::vector<int> Arrivals() const override { return listeners_; }
    bool Admit() override {
        for (int listener : listeners_) {
            sockaddr_storage peer;
            socklen_t length = sizeof peer;
            int client = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) continue;
            in_ = out_ = client;
            peer_ = Shown(reinterpret_cast<sockaddr *>(&peer), length);
            fprintf(stderr, "vostrel-modem: client %s connected\n", peer_.c_str());
            return true;
        }
        return false;
    }
    bool Left(bool dropped) override {
        close(in_);
        in_ = out_ = -1;
        fprintf(stderr, "vostrel-modem: client %s %s\n", peer_.c_str(),
                dropped ? "dropped: it took none of its answers" : "left");
        return true;
    }

  private:
    std::vector<int> listeners_;
    std::string peer_;
};

}  // namespace

std::string SplitAddress(const std::string &address, std::string *host, std::string *port) {
    *host = "127.0.0.1";
    *port = address;
    const size_t colon = address.rfind(':');
    if (address.compare(0, 1, "[") == 0) {
        const size_t bracket = address.find("]:");
        if (bracket == std::string::npos) return "an IPv6 address needs a port: [ADDRESS]:PORT";
        *host = address.substr(1, bracket - 1);
        *port = address.substr(bracket + 2);
    } else if (colon != std::string::npos) {
        *host = address.substr(0, colon);
        *port = address.substr(colon + 1);
        if (host->find(':') != std::string::npos) return "an IPv6 address goes in brackets: [ADDRESS]:PORT";
    }
    uint64_t number = 0;
    return tool_number(port->c_str(), 65535, &number) ? "" : "the port is not a number from 0 to 65535";
}

std::vector<int> ListenTcp(const std::string &address, const char *what, bool loopback_only, std::string *why) {
    std::string host, port;
    *why = SplitAddress(address, &host, &port);
    if (!why->empty()) return {};
    addrinfo hints = {};  // of any family
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (failed != 0) {
        *why = gai_strerror(failed);
        return {};
    }
    std::vector<int> listeners;
    for (addrinfo *each = found; each != nullptr && loopback_only; each = each->ai_next) {
        if (!IsLoopback(each->ai_addr)) *why = host + " is not a loopback address";
    }
    // The free port that the first address gets for port 0 may be taken on
    // another. Then the name is tried again, with that port held meanwhile
    // so that the next try gets another.
    const bool any_port = PortOf(found->ai_addr) == 0;
    std::vector<int> held;
    while (why->empty()) {
        std::vector<int> bound;
        in_port_t tried_port = 0;
        if (ListenOnEach(found, &bound, &tried_port)) {
            listeners = std::move(bound);
            break;
        }
        const int error = errno;
        const bool taken_on_another = any_port && error == EADDRINUSE && !bound.empty();
        const size_t tried = held.size() + 1;
        if (taken_on_another && tried < kPortTries) {
            fprintf(stderr, "vostrel-modem: %s: port %u is taken on another of its addresses; trying another port\n",
                    address.c_str(), static_cast<unsigned>(ntohs(tried_port)));
            held.push_back(bound.front());
            bound.erase(bound.begin());
        } else {
            *why = strerror(error);
            if (taken_on_another) *why += " on each of the " + std::to_string(tried) + " free ports tried";
        }
        for (int fd : bound) close(fd);
    }
    for (int fd : held) close(fd);
    freeaddrinfo(found);
    Announce(listeners, what);
    return listeners;
}

std::unique_ptr<Transport> Listener(const std::string &address, std::string *why) {
    std::vector<int> listeners = ListenTcp(address, "listening", false, why);
    return listeners.empty() ? nullptr : std::make_unique<TcpTransport>(std::move(listeners));
}

}  // namespace modem
