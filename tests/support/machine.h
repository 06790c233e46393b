// What a test needs of the machine that a machine may lack: a chroot has no
// private mount namespace ("/" is not a mount point there), a container may
// be denied namespaces, a minimal root has no /etc/hosts. A test that needs
// one of them is skipped without it, its skip message naming what was
// missing. Namespaces are tried in a child process, which leaves the test's
// own as it was.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

namespace vostrel_test {

enum class Need {
    kPrivateMounts,     // a mount namespace whose mounts reach no other
    kNetworkNamespace,  // a network namespace of its own
    kHostsFile,         // an /etc/hosts to bind another file over
};

// Whether a child process could enter a new namespace of the kind given
// and, for a mount namespace, make every mount in it private.
inline bool ChildEnters(int kind) {
    const pid_t child = fork();
    if (child == 0) {
        const bool entered = unshare(kind) == 0 &&
                             (kind != CLONE_NEWNS || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        _exit(entered ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What this machine lacks of needs, for a skip message ("" when nothing).
inline std::string Lacking(std::initializer_list<Need> needs) {
    std::string lacking;
    for (Need need : needs) {
        const char *missing = nullptr;
        if (need == Need::kPrivateMounts && !ChildEnters(CLONE_NEWNS)) {
            missing = "no private mount namespace (\"/\" is not a mount point, as in a chroot, or namespaces are denied)";
        } else if (need == Need::kNetworkNamespace && !ChildEnters(CLONE_NEWNET)) {
            missing = "no network namespace (namespaces are denied)";
        } else if (need == Need::kHostsFile && access("/etc/hosts", F_OK) != 0) {
            missing = "no /etc/hosts";
        }
        if (missing != nullptr) lacking += (lacking.empty() ? "" : "; ") + std::string(missing);
    }
    return lacking.empty() ? lacking : "needs what this machine lacks: " + lacking;
}

// Whether name resolves, and only to loopback addresses: a test that listens
// on it and connects to it stays on this machine.
inline bool NamesOnlyLoopback(const char *name) {
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    bool loopback = true;
    for (const addrinfo *at = found; at != nullptr; at = at->ai_next) {
        if (at->ai_family == AF_INET) {
            loopback &= (ntohl(reinterpret_cast<const sockaddr_in *>(at->ai_addr)->sin_addr.s_addr) >> 24) == 127;
        } else {
            loopback &= at->ai_family == AF_INET6 &&
                        IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(at->ai_addr)->sin6_addr);
        }
    }
    freeaddrinfo(found);
    return loopback;
}

}  // namespace vostrel_test
