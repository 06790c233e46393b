// What a test needs of the machine that a machine may lack: a chroot has no
// private mount namespace ("/" is not a mount point there), a container may
// be denied namespaces, a minimal root has no /etc/hosts. A test that needs
// one of them is skipped without it, its skip message naming what was
// missing. Namespaces are tried in a child process, which leaves the test's
// own as it was.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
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
            missing = "a private mount namespace (\"/\" is not a mount point, as in a chroot, or namespaces are denied)";
        } else if (need == Need::kNetworkNamespace && !ChildEnters(CLONE_NEWNET)) {
            missing = "a network namespace (namespaces are denied)";
        } else if (need == Need::kHostsFile && access("/etc/hosts", F_OK) != 0) {
            missing = "/etc/hosts";
        }
        if (missing != nullptr) lacking += (lacking.empty() ? "" : "; ") + std::string(missing);
    }
    return lacking.empty() ? lacking : "needs what this machine lacks: " + lacking;
}

// Whether /etc/hosts gives name, and only loopback addresses for it: a test
// that listens on the name and connects to it stays on this machine, and its
// lookups ask no name server.
inline bool HostsFileNamesLoopbackAlone(const std::string &name) {
    std::ifstream hosts("/etc/hosts");
    bool named = false, loopback = true;
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, alias;
        fields >> address;
        bool names = false;
        while (fields >> alias) names |= alias == name;
        if (!names) continue;
        named = true;
        in_addr v4 = {};
        in6_addr v6 = {};
        loopback &= (inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) ||
                    (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
    }
    return named && loopback;
}

}  // namespace vostrel_test
