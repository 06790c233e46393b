// vostrel-modem: a simulated modem on libvostrel that host stacks (oFono,
// gsmlib, ppp's chat, ModemManager) can bring up; see vostrel-modem(1).
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "control.h"
#include "control_server.h"
#include "modem.h"
#include "tool.h"
#include "vostrel.h"

namespace {

constexpr int kDefaultSendTimeout = 10;  // seconds

// The usage, in two parts around the default send timeout.
const char kUsage[] =
    "usage: vostrel-modem [--tty PATH | --pty LINK | --listen [HOST:]PORT] [--trace FILE]\n"
    "                     [--uart PATH] [--level N] [--log FILE] [--send-timeout SECONDS]\n"
    "                     [--control [HOST:]PORT [--control-token FILE]]\n"
    "                     [--control-socket PATH] [--scenario FILE] [--sim-pin PIN]\n"
    "                     [--sim-puk PUK]\n"
    "Answers AT commands as a GSM/LTE modem would.\n"
    "  (no transport)          on standard input and output; a terminal is raw while\n"
    "                          it runs (Ctrl-C ends it), a pipe's LF ends a line too\n"
    "  --tty PATH              on the serial device or pseudo-terminal PATH\n"
    "  --pty LINK              on a new pseudo-terminal linked at LINK, for clients\n"
    "                          that come and go; LINK may only be absent or a link\n"
    "                          to a pseudo-terminal that is gone\n"
    "  --listen [HOST:]PORT    on TCP, one client at a time; HOST is a name, an IPv4\n"
    "                          address or an IPv6 one in brackets ([::1]:5555),\n"
    "                          127.0.0.1 by default; port 0 takes a free one\n"
    "  --trace FILE            write every line received and every answer, time-stamped\n"
    "  --uart PATH             mirror the library's reports to the file, FIFO or\n"
    "                          terminal PATH\n"
    "  --level N               0 to 4294967295; 0: mirror nothing, 1: error reports,\n"
    "                          2 and more: debug reports too, which carry every field\n"
    "                          in the clear (default: the level ro.boot.debug_level names)\n"
    "  --log FILE              send the library's log records to FILE (-: standard\n"
    "                          error); by default they go nowhere\n"
    "  --send-timeout SECONDS  drop a client that takes none of its answers for\n";
const char kUsageEnd[] =
    "  --control [HOST:]PORT   take control commands (gsm call, sms send, ...) on TCP,\n"
    "                          loopback addresses only, from clients that give the\n"
    "                          token of --control-token first\n"
    "  --control-token FILE    the token, in a file of mode 0600 (made with a new\n"
    "                          token when absent; default ~/.vostrel-modem-token)\n"
    "  --control-socket PATH   take control commands on a new UNIX socket PATH, mode 0600\n"
    "  --scenario FILE         run the control commands of FILE, one a line, at the start\n"
    "  --sim-pin PIN           the SIM asks for PIN (4 to 8 digits) before it answers\n"
    "  --sim-puk PUK           the SIM's PIN is blocked: it asks for PUK (8 digits)\n"
    "  -h, --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "SIGTERM, SIGINT and SIGHUP end it, with terminal settings put back and the link\n"
    "removed.\n";

constexpr uint64_t kHighestLevel = 4294967295u;
constexpr uint64_t kLongestSendTimeout = 3600;

struct Options {
    const char *transport = nullptr;  // "tty", "pty", "listen" or none
    const char *where = nullptr;      // its value
    const char *trace = nullptr;
    const char *uart = nullptr;
    const char *log = nullptr;
    bool level_given = false;
    uint32_t level = 0;
    int send_timeout_s = kDefaultSendTimeout;
    const char *control = nullptr;  // [HOST:]PORT
    const char *control_token = nullptr;
    const char *control_socket = nullptr;
    const char *scenario = nullptr;
    const char *sim_pin = nullptr;
    const char *sim_puk = nullptr;
};

constexpr char kProgram[] = "vostrel-modem";

// Reads the command line into options: -1 to go on, or the exit status.
int Parse(int argc, char **argv, Options *options) {
    enum { kVersion = 256, kTty, kPty, kListen, kTrace, kUart, kLevel, kLog, kSendTimeout, kControl, kControlToken,
           kControlSocket, kScenario, kSimPin, kSimPuk };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {"tty", required_argument, nullptr, kTty},
        {"pty", required_argument, nullptr, kPty},
        {"listen", required_argument, nullptr, kListen},
        {"trace", required_argument, nullptr, kTrace},
        {"uart", required_argument, nullptr, kUart},
        {"level", required_argument, nullptr, kLevel},
        {"log", required_argument, nullptr, kLog},
        {"send-timeout", required_argument, nullptr, kSendTimeout},
        {"control", required_argument, nullptr, kControl},
        {"control-token", required_argument, nullptr, kControlToken},
        {"control-socket", required_argument, nullptr, kControlSocket},
        {"scenario", required_argument, nullptr, kScenario},
        {"sim-pin", required_argument, nullptr, kSimPin},
        {"sim-puk", required_argument, nullptr, kSimPuk},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int index = 0;
    for (int chosen; (chosen = getopt_long(argc, argv, ":h", kOptions, &index)) != -1; index = 0) {
        uint64_t number = 0;
        switch (chosen) {
            case 'h':
                printf("%s                          SECONDS, 1 to 3600 (default %d)\n%s", kUsage, kDefaultSendTimeout,
                       kUsageEnd);
                return 0;
            case kVersion: printf("%s %s\n", kProgram, VOSTREL_PROGRAM_VERSION); return 0;
            case kTty:
            case kPty:
            case kListen:
                if (options->transport != nullptr && strcmp(options->transport, kOptions[index].name) != 0) {
                    return tool_misuse(kProgram, "--%s and --%s exclude each other", options->transport,
                                       kOptions[index].name);
                }
                options->transport = kOptions[index].name;
                options->where = optarg;
                break;
            case kTrace: options->trace = optarg; break;
            case kUart: options->uart = optarg; break;
            case kLog: options->log = optarg; break;
            case kLevel:
                if (!tool_number(optarg, kHighestLevel, &number)) {
                    return tool_misuse(kProgram, "--level '%s': not a number from 0 to 4294967295", optarg);
                }
                options->level_given = true;
                options->level = static_cast<uint32_t>(number);
                break;
            case kSendTimeout:
                if (!tool_number(optarg, kLongestSendTimeout, &number) || number == 0) {
                    return tool_misuse(kProgram, "--send-timeout '%s': not a number of seconds from 1 to 3600", optarg);
                }
                options->send_timeout_s = static_cast<int>(number);
                break;
            case kControl: options->control = optarg; break;
            case kControlToken: options->control_token = optarg; break;
            case kControlSocket: options->control_socket = optarg; break;
            case kScenario: options->scenario = optarg; break;
            case kSimPin:
                if (strlen(optarg) < 4 || strlen(optarg) > 8 || strspn(optarg, "0123456789") != strlen(optarg)) {
                    return tool_misuse(kProgram, "--sim-pin '%s': not a PIN of 4 to 8 digits", optarg);
                }
                options->sim_pin = optarg;
                break;
            case kSimPuk:
                if (strlen(optarg) != 8 || strspn(optarg, "0123456789") != 8) {
                    return tool_misuse(kProgram, "--sim-puk '%s': not a PUK of 8 digits", optarg);
                }
                options->sim_puk = optarg;
                break;
            default: return tool_bad_option(kProgram, chosen, argv, kOptions);
        }
    }
    if (optind < argc) return tool_misuse(kProgram, "unexpected argument '%s'", argv[optind]);
    if (options->control_token != nullptr && options->control == nullptr) {
        return tool_misuse(kProgram, "--control-token goes with --control");
    }
    return -1;
}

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
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(now.tv_nsec));
    fprintf(trace_file, "%s.%03ld %c %s\n", stamp, static_cast<long>(milliseconds.count()), direction, shown.c_str());
    fflush(trace_file);
}

// The state that --sim-pin, --sim-puk and --scenario give the modem before
// it serves: -1 to go on, or the exit status.
int Prepare(const Options &options, modem::Modem &modem) {
    if (options.sim_pin != nullptr) modem.Control(std::string("sim lock ") + options.sim_pin);
    if (options.sim_puk != nullptr) modem.Control(std::string("sim block ") + options.sim_puk);
    if (options.scenario == nullptr) return -1;
    std::ifstream scenario(options.scenario);
    if (!scenario) return tool_failed(kProgram, "--scenario", options.scenario, strerror(errno));
    int failed = 0;
    const std::string why = modem::RunScenario(modem, scenario, &failed);
    if (why.empty()) return -1;
    const std::string where = std::string(options.scenario) + ":" + std::to_string(failed);
    return tool_failed(kProgram, "--scenario", where.c_str(), why.c_str());
}

// The control channel's listeners; empty with the exit status set when one
// cannot be made.
std::vector<std::unique_ptr<modem::ControlServer>> ControlServers(const Options &options, modem::Modem &modem,
                                                                  modem::Loop &loop, int *status) {
    std::vector<std::unique_ptr<modem::ControlServer>> servers;
    std::string why;
    if (options.control != nullptr) {
        const char *home = getenv("HOME");
        const std::string token_path = options.control_token != nullptr ? options.control_token
                                       : home != nullptr                ? std::string(home) + "/.vostrel-modem-token"
                                                                        : "";
        if (token_path.empty()) {
            *status = tool_misuse(kProgram, "--control needs --control-token when HOME is not set");
            return {};
        }
        const std::string token = modem::ControlToken(token_path, &why);
        if (token.empty()) {
            *status = tool_failed(kProgram, "--control-token", token_path.c_str(), why.c_str());
            return {};
        }
        servers.push_back(modem::ControlServer::Tcp(modem, loop, options.control, token, &why));
        if (servers.back() == nullptr) {
            *status = tool_failed(kProgram, "--control", options.control, why.c_str());
            return {};
        }
    }
    if (options.control_socket != nullptr) {
        servers.push_back(modem::ControlServer::Local(modem, loop, options.control_socket, &why));
        if (servers.back() == nullptr) {
            *status = tool_failed(kProgram, "--control-socket", options.control_socket, why.c_str());
            return {};
        }
    }
    return servers;
}

std::unique_ptr<modem::Transport> MakeTransport(const Options &options, std::string *why) {
    if (options.transport == nullptr) return modem::Streams(STDIN_FILENO, STDOUT_FILENO);
    const std::string where = options.where;
    if (strcmp(options.transport, "tty") == 0) return modem::SerialDevice(where, why);
    if (strcmp(options.transport, "pty") == 0) return modem::Pty(where, why);
    return modem::Listener(where, why);
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const int parsed = Parse(argc, argv, &options);
    if (parsed >= 0) return parsed;
    if (options.trace != nullptr) {
        const int fd = tool_open_output(options.trace);
        if (fd < 0 || (trace_file = fdopen(fd, "a")) == nullptr) {
            return tool_failed(kProgram, "--trace", options.trace, strerror(errno));
        }
    }
    if (options.uart != nullptr) {
        const int fd = tool_open_output(options.uart);
        if (fd < 0) return tool_failed(kProgram, "--uart", options.uart, strerror(errno));
        __atomic_store_n(&gUartFd, fd, __ATOMIC_RELAXED);
    }
    if (!tool_log_to(options.log)) return tool_failed(kProgram, "--log", options.log, strerror(errno));
    __atomic_store_n(&gPrintLogLevel, options.level_given ? options.level : static_cast<uint32_t>(GetLogLevel()),
                     __ATOMIC_RELAXED);

    // A client that goes away shows as a failed write.
    signal(SIGPIPE, SIG_IGN);
    const int stop_signals = modem::CatchStopSignals();
    if (stop_signals < 0) {
        perror("vostrel-modem: pipe");
        return 1;
    }

    modem::Modem modem;
    const int prepared = Prepare(options, modem);
    if (prepared >= 0) return prepared;
    std::string why;
    std::unique_ptr<modem::Transport> transport = MakeTransport(options, &why);
    if (transport == nullptr) {
        return tool_failed(kProgram, ("--" + std::string(options.transport)).c_str(), options.where, why.c_str());
    }
    const std::chrono::milliseconds send_timeout = std::chrono::seconds(options.send_timeout_s);
    modem::Loop loop(modem, Trace, {modem::Limits().held_bytes, static_cast<int>(send_timeout.count())});
    loop.Watch(stop_signals, POLLIN, [&loop](short) { loop.Stop(); });
    int status = 0;
    const std::vector<std::unique_ptr<modem::ControlServer>> control = ControlServers(options, modem, loop, &status);
    if (status != 0) return status;
    loop.Run(*transport);
    return 0;
}
