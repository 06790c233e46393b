// Sockets and pipes for tests: a port held (a TCP socket that listens on an
// IPv4 address), and what waits to be read on a descriptor.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vostrel_test {

// Listens on host (an IPv4 address in host order) at *port, or at a free
// port for 0, and sets *port to the port it has: the descriptor, or -1 when
// the port cannot be had.
inline int TakePort(uint32_t host, uint16_t *port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(host);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The bytes that wait to be read on a pipe or socket; -1 when that cannot
// be told.
inline int Queued(int fd) {
    int bytes = -1;
    if (ioctl(fd, FIONREAD, &bytes) != 0) return -1;
    return bytes;
}

}  // namespace vostrel_test
