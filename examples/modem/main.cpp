// vostrel-modem: a simulated modem on libvostrel that host stacks (oFono,
// gsmlib, ppp's chat, ModemManager) can bring up.
//
//   vostrel-modem [--tty PATH | --pty LINK | --listen [HOST:]PORT]
//                 [--trace FILE] [--uart PATH] [--level N] [--help]
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "channel.h"
#include "modem.h"
#include "vostrel.h"

namespace {

const char kUsage[] =
    "usage: vostrel-modem [--tty PATH | --pty LINK | --listen [HOST:]PORT]\n"
    "                     [--trace FILE] [--uart PATH] [--level N] [--help]\n"
    "  (none)             answer on standard input and output\n"
    "  --tty PATH         answer on the serial device or pseudo-terminal PATH\n"
    "  --pty LINK         make a pseudo-terminal, link its device at LINK and keep it\n"
    "                     open, so that clients can come and go\n"
    "  --listen HOST:PORT answer one TCP client at a time (HOST defaults to 127.0.0.1;\n"
    "                     port 0 takes a free one); the address goes to standard error\n"
    "  --trace FILE       write every line received and every answer, time-stamped\n"
    "  --uart PATH        mirror the library's reports to the file, FIFO or terminal PATH\n"
    "  --level N          0: mirror nothing, 1: error reports, 2: debug reports too,\n"
    "                     which carry every field in the clear (default: the level\n"
    "                     ro.boot.debug_level names)\n";

volatile sig_atomic_t stopping = 0;
void Stop(int) { stopping = 1; }

FILE *trace_file = nullptr;

// A line or an answer, with its control bytes spelled out.
void Trace(char direction, const std::string &text) {
    if (trace_file == nullptr) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::string shown;
    for (unsigned char c : text) {
        char escaped[8];
        if (c == '\r') shown += "\\r";
        else if (c == '\n') shown += "\\n";
        else if (c < 0x20 || c >= 0x7F) snprintf(escaped, sizeof escaped, "\\x%02X", c), shown += escaped;
        else shown += static_cast<char>(c);
    }
    fprintf(trace_file, "%s.%03ld %c %s\n", stamp, now.tv_nsec / 1000000, direction, shown.c_str());
    fflush(trace_file);
}

// Serves one channel, traced; 0 at its end, -1 on a fault.
int Serve(modem::Modem &modem, int in, int out) { return modem::Serve(modem, in, out, Trace, &stopping); }

void MakeRaw(int fd) {
    termios mode;
    if (tcgetattr(fd, &mode) != 0) return;
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
}

int ServeTty(modem::Modem &modem, const char *path) {
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    MakeRaw(fd);
    int served = Serve(modem, fd, fd);
    if (served < 0) perror(path);
    return served < 0 ? 1 : 0;
}

// The master side of a new pseudo-terminal, its device linked at link; the
// modem keeps the device open too, so that a client leaving hangs nothing up.
int ServePty(modem::Modem &modem, const char *link) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("posix_openpt");
        return 1;
    }
    const char *device = ptsname(master);
    int kept = device != nullptr ? open(device, O_RDWR | O_NOCTTY) : -1;
    if (kept < 0) {
        perror("ptsname");
        return 1;
    }
    MakeRaw(kept);
    unlink(link);
    if (symlink(device, link) != 0) {
        perror(link);
        return 1;
    }
    fprintf(stderr, "vostrel-modem: %s is %s\n", link, device);
    int served = Serve(modem, master, master);
    unlink(link);
    close(kept);
    close(master);
    return served < 0 ? 1 : 0;
}

int ServeTcp(modem::Modem &modem, const std::string &address) {
    size_t colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? "127.0.0.1" : address.substr(0, colon);
    const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
    sockaddr_in bound = {};
    bound.sin_family = AF_INET;
    char *end = nullptr;
    long number = strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number < 0 || number > 65535 || inet_pton(AF_INET, host.c_str(), &bound.sin_addr) != 1) {
        fprintf(stderr, "vostrel-modem: not an IPv4 address and port: %s\n", address.c_str());
        return 2;
    }
    bound.sin_port = htons(static_cast<uint16_t>(number));
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof bound;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&bound), sizeof bound) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        perror(address.c_str());
        return 1;
    }
    char shown[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &bound.sin_addr, shown, sizeof shown);
    fprintf(stderr, "vostrel-modem: listening on %s:%u\n", shown, ntohs(bound.sin_port));
    while (!stopping) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            perror("accept");
            return 1;
        }
        Serve(modem, client, client);
        close(client);
        modem.Disconnected();
    }
    close(listener);
    return 0;
}

int Usage() {
    fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *tty = nullptr, *pty = nullptr, *listen_at = nullptr, *trace = nullptr, *uart = nullptr;
    long level = -1;
    for (int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        if (option == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) return Usage();
        const char *value = argv[++i];
        if (option == "--tty") tty = value;
        else if (option == "--pty") pty = value;
        else if (option == "--listen") listen_at = value;
        else if (option == "--trace") trace = value;
        else if (option == "--uart") uart = value;
        else if (option == "--level") {
            char *end;
            level = strtol(value, &end, 10);
            if (*end != '\0' || level < 0) return Usage();
        } else {
            return Usage();
        }
    }
    if ((tty != nullptr) + (pty != nullptr) + (listen_at != nullptr) > 1) return Usage();
    if (trace != nullptr && (trace_file = fopen(trace, "a")) == nullptr) {
        perror(trace);
        return 1;
    }
    if (uart != nullptr) {
        int fd = open(uart, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY, 0644);
        if (fd < 0) {
            perror(uart);
            return 1;
        }
        __atomic_store_n(&gUartFd, fd, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&gPrintLogLevel, level >= 0 ? static_cast<uint32_t>(level) : static_cast<uint32_t>(GetLogLevel()),
                     __ATOMIC_RELAXED);
    // A client that goes away shows as a failed write; the library's UART
    // writes need nothing of the kind.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop = {};
    stop.sa_handler = Stop;  // no SA_RESTART: a blocked read or accept returns
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    modem::Modem modem;
    if (tty != nullptr) return ServeTty(modem, tty);
    if (pty != nullptr) return ServePty(modem, pty);
    if (listen_at != nullptr) return ServeTcp(modem, listen_at);
    return Serve(modem, STDIN_FILENO, STDOUT_FILENO) < 0 ? 1 : 0;
}
