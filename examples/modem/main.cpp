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
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control.h"
#include "control_server.h"
#include "data_network.h"
#include "loop.h"
#include "modem.h"
#include "stop_signals.h"
#include "text.h"
#include "tool.h"
#include "transport.h"
#include "vostrel.h"

namespace {

// Used both as the default in Options and as the number that the usage prints, so the two can't
// drift apart.
constexpr int kDefaultSendTimeout = 10;  // seconds

// The usage, in two parts around the default send timeout, and the data
// network's lines (data_network.h) between the second and its end.
const char kUsage[] =
    "usage: vostrel-modem [--tty PATH] [--pty LINK]... [--listen [HOST:]PORT]...\n"
    "                     [--trace FILE]\n"
    "                     [--uart PATH] [--level N] [--log FILE] [--max-file-size BYTES]\n"
    "                     [--send-timeout SECONDS]\n"
    "                     [--control [HOST:]PORT [--control-token FILE]]\n"
    "                     [--control-socket PATH] [--scenario FILE [--scenario-live]]\n"
    "                     [--sim-pin PIN] [--sim-puk PUK] [--data-net NETWORK/BITS]\n"
    "                     [--data-forward PROTO:PORT:PORT] [--no-data-network]\n"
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
    "                          --pty and --listen again, and with --tty, for more\n"
    "                          ports of one modem (8 at most), each with settings\n"
    "                          of its own\n"
    "  --trace FILE            write every line received and every answer, time-stamped\n"
    "                          (what the DTE typed, PINs and passwords included)\n"
    "  --uart PATH             mirror the library's reports to the file, FIFO or\n"
    "                          terminal PATH\n"
    "  --level N               0 to 4294967295; 0: mirror nothing, 1: error reports,\n"
    "                          2 and more: debug reports too, which carry every field\n"
    "                          in the clear (default: the level ro.boot.debug_level names)\n"
    "  --log FILE              send the library's log records to FILE (-: standard\n"
    "                          error); by default they go nowhere\n"
    "  --max-file-size BYTES   stop each regular file of --trace, --uart and --log at\n"
    "                          BYTES (K, M, G: KiB, MiB, GiB; at least 1K; default 64M)\n"
    "  --send-timeout SECONDS  drop a client that takes none of its answers for\n";
const char kUsageEnd[] =
    "  --control [HOST:]PORT   take control commands (gsm call, sms send, ...) on TCP,\n"
    "                          loopback addresses only, from clients that give the\n"
    "                          token of --control-token first\n"
    "  --control-token FILE    the token, in a file of mode 0600, 32 characters at\n"
    "                          least (made with a new token when absent; default\n"
    "                          ~/.vostrel-modem-token)\n"
    "  --control-socket PATH   take control commands on a new UNIX socket PATH, mode 0600\n"
    "  --scenario FILE         run the control commands of FILE, one a line, at the start\n"
    "                          (a regular file of 1 MiB at most, lines of 4096 bytes)\n"
    "  --scenario-live         go on with the scenario while serving, from its first\n"
    "                          wait on (wait SECONDS), rather than sleep before serving\n"
    "  --sim-pin PIN           the SIM asks for PIN (4 to 8 digits) before it answers\n"
    "  --sim-puk PUK           the SIM's PIN is blocked: it asks for PUK (8 digits)\n";
const char kUsageClose[] =
    "  -h, --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "SIGTERM, SIGINT and SIGHUP end it, with terminal settings put back and the link\n"
    "removed.\n";

// The greatest value of a uint32_t, so the cast of --level's number in Parse loses nothing.
constexpr uint64_t kHighestLevel = 4294967295u;
constexpr size_t kMostPorts = 8;

// A port of the modem as the command line gives it: its option ("tty",
// "pty" or "listen") and that option's value.
struct PortOption {
    // Both members are borrowed pointers: option points into Parse's static option table, where
    // into argv. Both outlive the ports.
    const char *option;
    const char *where;
};
// The bound also keeps the later conversion to milliseconds well inside an int: 3600 s is 3600000
// ms.
constexpr uint64_t kLongestSendTimeout = 3600;

// The choices of the command line. Its strings are not copied but point into argv, and null means
// that the option was not given.
struct Options {
    std::vector<PortOption> ports;  // none: standard input and output
    const char *trace = nullptr;
    const char *uart = nullptr;
    const char *log = nullptr;
    // Tells --level 0 from no --level at all: the first mirrors nothing, the second takes the
    // level from GetLogLevel().
    bool level_given = false;
    uint32_t level = 0;
    int send_timeout_s = kDefaultSendTimeout;
    const char *control = nullptr;  // [HOST:]PORT
    const char *control_token = nullptr;
    const char *control_socket = nullptr;
    const char *scenario = nullptr;
    bool scenario_live = false;
    const char *sim_pin = nullptr;
    const char *sim_puk = nullptr;
    bool data_network = true;
    modem::DataNetworkChoice data;
};

constexpr char kProgram[] = "vostrel-modem";

// Whether address is [HOST:]PORT, as --listen and --control take it; the
// mistake is told when it is not.
bool IsAddress(const char *option, const char *address) {
    // The halves are split off just for the check and dropped; the address goes on as the text
    // that was given.
    std::string host, port;
    const std::string wrong = modem::SplitAddress(address, &host, &port);
    if (!wrong.empty()) tool_misuse(kProgram, "%s '%s': %s", option, address, wrong.c_str());
    return wrong.empty();
}

// Reads the command line into options: -1 to go on, or the exit status.
int Parse(int argc, char **argv, Options *options) {
    // The values of the long options start at 256, above any character, so that none is mistaken
    // for 'h' or for the ':' and '?' with which getopt_long reports mistakes.
    enum { kVersion = 256, kTty, kPty, kListen, kTrace, kUart, kLevel, kLog, kMaxFileSize, kSendTimeout, kControl,
           kControlToken, kControlSocket, kScenario, kScenarioLive, kSimPin, kSimPuk, kDataNet, kDataForward,
           kNoDataNetwork };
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
        {"max-file-size", required_argument, nullptr, kMaxFileSize},
        {"send-timeout", required_argument, nullptr, kSendTimeout},
        {"control", required_argument, nullptr, kControl},
        {"control-token", required_argument, nullptr, kControlToken},
        {"control-socket", required_argument, nullptr, kControlSocket},
        {"scenario", required_argument, nullptr, kScenario},
        {"scenario-live", no_argument, nullptr, kScenarioLive},
        {"sim-pin", required_argument, nullptr, kSimPin},
        {"sim-puk", required_argument, nullptr, kSimPuk},
        {"data-net", required_argument, nullptr, kDataNet},
        {"data-forward", required_argument, nullptr, kDataForward},
        {"no-data-network", no_argument, nullptr, kNoDataNetwork},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt_long's own messages. The ':' that leads its option string makes a missing
    // argument come back as ':' rather than '?'; both reach the default case, where
    // tool_bad_option handles them.
    opterr = 0;
    int index = 0;
    // getopt_long sets index just for a long option, so it goes back to 0 after each one. The
    // cases that read kOptions[index] belong to options without a short form, where it has been
    // set.
    for (int chosen; (chosen = getopt_long(argc, argv, ":h", kOptions, &index)) != -1; index = 0) {
        uint64_t number = 0;
        switch (chosen) {
            case 'h':
                // kUsage stops in the middle of the --send-timeout entry; the format string
                // supplies the entry's last line with the default, and the other parts follow.
                printf("%s                          SECONDS, 1 to 3600 (default %d)\n%s%s%s", kUsage, kDefaultSendTimeout,
                       kUsageEnd, modem::DataNetworkChoice::kUsage, kUsageClose);
                return 0;
            case kVersion: printf("%s %s\n", kProgram, VOSTREL_PROGRAM_VERSION); return 0;
            case kTty:
            case kPty:
            case kListen: {
                // Looks through the ports taken so far, so a second --tty is refused wherever it
                // stands, while --pty and --listen may come again.
                const bool tty_again = chosen == kTty && std::any_of(options->ports.begin(), options->ports.end(), [](const PortOption &port) {
                    return strcmp(port.option, "tty") == 0;
                });
                if (tty_again) return tool_misuse(kProgram, "--tty may be given once");
                // Tested before the port is added: with 8 in the list, the ninth is refused.
                if (options->ports.size() == kMostPorts) return tool_misuse(kProgram, "more than %zu ports", kMostPorts);
                // IsAddress has told the mistake already, so the status alone is left to return.
                if (chosen == kListen && !IsAddress("--listen", optarg)) return 2;
                // The name kept here is what MakeTransport compares to choose the kind of
                // transport, and what Serve puts behind "--" when it tells a failure.
                options->ports.push_back({kOptions[index].name, optarg});
                break;
            }
            case kTrace: options->trace = optarg; break;
            case kUart: options->uart = optarg; break;
            case kLog: options->log = optarg; break;
            case kMaxFileSize:
                if (!tool_take_max_file_size(kProgram, optarg)) return 2;
                break;
            case kLevel:
                if (!tool_number(optarg, kHighestLevel, &number)) {
                    return tool_misuse(kProgram, "--level '%s': not a number from 0 to 4294967295", optarg);
                }
                options->level_given = true;
                options->level = static_cast<uint32_t>(number);
                break;
            case kSendTimeout:
                // tool_number is given an upper bound alone, so 0 is refused apart from it.
                if (!tool_number(optarg, kLongestSendTimeout, &number) || number == 0) {
                    return tool_misuse(kProgram, "--send-timeout '%s': not a number of seconds from 1 to 3600", optarg);
                }
                options->send_timeout_s = static_cast<int>(number);
                break;
            case kControl:
                if (!IsAddress("--control", optarg)) return 2;
                options->control = optarg;
                break;
            case kControlToken: options->control_token = optarg; break;
            case kControlSocket:
                // The path must leave room in sun_path for its ending NUL. With the 108 bytes that
                // Linux has there, 107 characters pass and 108 are refused.
                if (optarg[0] == '\0' || strlen(optarg) >= sizeof(sockaddr_un{}.sun_path)) {
                    return tool_misuse(kProgram, "--control-socket '%s': not a path a socket can have (1 to %zu characters)",
                                       optarg, sizeof(sockaddr_un{}.sun_path) - 1);
                }
                options->control_socket = optarg;
                break;
            case kScenario: options->scenario = optarg; break;
            case kScenarioLive: options->scenario_live = true; break;
            case kSimPin:
                // strspn counts the digits at the front, so it equals the length just when there
                // is nothing else: "12a4" gives 2 against 4 and is refused. An empty value fails
                // at the length.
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
            case kDataNet:
            case kDataForward: {
                // The flag tells Take which of the two options the value belongs to; an empty
                // answer means that it was taken.
                const std::string why = options->data.Take(chosen == kDataForward, optarg);
                if (!why.empty()) return tool_misuse(kProgram, "--%s '%s': %s", kOptions[index].name, optarg, why.c_str());
                break;
            }
            case kNoDataNetwork: options->data_network = false; break;
            default: return tool_bad_option(kProgram, chosen, argv, kOptions);
        }
    }
    // getopt_long moves the arguments that are no options to the end, so whatever is left from
    // optind on belongs to no option.
    if (optind < argc) return tool_misuse(kProgram, "unexpected argument '%s'", argv[optind]);
    // The rules between options wait until the whole line is read, so that the options may come in
    // any order.
    if (!options->data_network && options->data.given()) {
        return tool_misuse(kProgram, "--no-data-network excludes --data-net and --data-forward");
    }
    if (options->control_token != nullptr && options->control == nullptr) {
        return tool_misuse(kProgram, "--control-token goes with --control");
    }
    if (options->scenario_live && options->scenario == nullptr) {
        return tool_misuse(kProgram, "--scenario-live goes with --scenario");
    }
    return -1;
}

// An fd of -1 means no trace file, and Trace then writes nothing. It stands outside Serve because
// Trace, which the loop calls as a plain function, has no other way to reach it.
tool_output trace_file = {-1, 0, 0, 0, ""};

// A line or an answer, with its control bytes spelled out. An answer goes
// out behind the library's reports of its line, in the UART file too.
void Trace(char direction, const std::string &text) {
    // Comes before the test for a trace file, so that the UART output keeps its place ahead of the
    // answer without --trace too.
    if (direction == '>') tool_uart_flush();
    if (trace_file.fd < 0) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    // The cast cuts off rather than rounds: 999999999 ns give 999, so the fraction stays at three
    // digits and can't run over into the next second.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(now.tv_nsec));
    char head[64];
    // Makes a head such as "14:03:07.042 > ", with the direction as its last mark.
    snprintf(head, sizeof head, "%s.%03ld %c ", stamp, static_cast<long>(milliseconds.count()), direction);
    const std::string line = head + modem::Printable(text) + "\n";
    tool_output_write(&trace_file, line.data(), line.size());
}

constexpr size_t kLongestScenario = 1 << 20;

// The text of the scenario at path: a regular file of at most 1 MiB, whose
// lines hold at most as many bytes as a control line (a CR at the end
// aside). Anything else is refused (false, with why) unopened where it is
// no regular file, so that no FIFO's writer is woken.
bool ReadScenario(const char *path, std::string *text, std::string *why) {
    // text and why must both come in empty: what is read is appended to text, and an empty why at
    // the end is what counts as success.
    struct stat before, opened;
    if (stat(path, &before) != 0) {
        *why = strerror(errno);
        return false;
    }
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. What is no regular file leaves
    // fd at -1.
    const int fd = S_ISREG(before.st_mode) ? open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    // The type is asked again of the opened descriptor, as the path may name another file by now.
    // This test stands before the one for fd < 0 because -1 also stands for a file that was not
    // opened, for which errno says nothing.
    if (!S_ISREG(before.st_mode) || (fd >= 0 && (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)))) {
        *why = "not a regular file";
    } else if (fd < 0) {
        *why = strerror(errno);
    } else {
        char chunk[65536];
        ssize_t n;
        // Stops at the end of the file or once the limit is passed, so an endlessly growing file
        // can't fill the memory: at most 1 MiB and one chunk are held. A file of exactly 1 MiB
        // goes round once more, finds its end and is accepted.
        while (text->size() <= kLongestScenario && (n = read(fd, chunk, sizeof chunk)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *why = strerror(errno);
                break;
            }
            text->append(chunk, static_cast<size_t>(n));
        }
        if (why->empty() && text->size() > kLongestScenario) *why = "longer than 1 MiB";
    }
    if (fd >= 0) close(fd);
    // Checks the lines up to the first that is too long, counting from 1 for the message. An empty
    // text has none and passes.
    for (size_t start = 0, number = 1; why->empty() && start < text->size(); number++) {
        // Without a further newline find gives npos, which min brings down to the size. For
        // "a\r\nb", the first line ends at 2 with length 1, the second at 4 with length 1, and
        // start 5 then ends the loop.
        const size_t end = std::min(text->find('\n', start), text->size());
        // end > start keeps an empty line from looking at the byte before it, which belongs to the
        // line above or, at the start of the text, does not exist.
        const size_t length = end - start - (end > start && (*text)[end - 1] == '\r' ? 1 : 0);
        if (length > modem::ControlSession::kLongestLine) {
            *why = "line " + std::to_string(number) + " is longer than " +
                   std::to_string(modem::ControlSession::kLongestLine) + " bytes";
        }
        start = end + 1;
    }
    return why->empty();
}

// Whether a stop signal has come (its descriptor is readable), or comes
// within wait_ms.
bool StopAsked(int stop_signals, long long wait_ms = 0) {
    // The end is fixed once, so a poll that a signal interrupts goes on with the time left: of
    // 2000 ms, 1500 after an interruption at 500. With wait_ms 0 it is a single look that does not
    // block.
    for (const long long end = modem::NowMs() + wait_ms;;) {
        pollfd stop = {stop_signals, POLLIN, 0};
        // The max matters once the end has passed: a negative timeout would make poll wait without
        // limit. Nothing is read from the descriptor, so a stop seen here stays readable for the
        // loop's own watch.
        const int ready = poll(&stop, 1, static_cast<int>(std::max(0LL, end - modem::NowMs())));
        // A poll that fails for another reason than EINTR counts as no stop.
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

// A line of the scenario failed: told with its place.
int ScenarioFailed(const Options &options, const modem::Scenario &scenario) {
    // Gives the place as "FILE:LINE", for example "boot.txt:7".
    const std::string where = std::string(options.scenario) + ":" + std::to_string(scenario.line());
    return tool_failed(kProgram, "--scenario", where.c_str(), modem::Printable(scenario.why()).c_str());
}

// The state that --sim-pin, --sim-puk and --scenario give the modem before
// it serves: -1 to go on, or the exit status. A stop signal ends it between
// two lines of the scenario and in its waits, with status 0. With
// --scenario-live the scenario stops at its first wait, which *live then
// holds, for the loop to go on with.
int Prepare(const Options &options, modem::Modem &modem, int stop_signals, std::unique_ptr<modem::Scenario> *live) {
    // Parse let nothing but digits through, so the value can be joined to the command as it is.
    // Both SIM settings come before the scenario, whose lines then find the SIM locked or blocked.
    if (options.sim_pin != nullptr) modem.Control(std::string("sim lock ") + options.sim_pin);
    if (options.sim_puk != nullptr) modem.Control(std::string("sim block ") + options.sim_puk);
    if (options.scenario == nullptr) return -1;
    std::string text, why;
    if (!ReadScenario(options.scenario, &text, &why)) {
        return tool_failed(kProgram, "--scenario", options.scenario, why.c_str());
    }
    auto scenario = std::make_unique<modem::Scenario>(text);
    for (;;) {
        // Asked before each step, so a long scenario without waits can be stopped as well.
        if (StopAsked(stop_signals)) return 0;
        switch (scenario->Next(modem)) {
            // Leaves the switch alone; the loop goes on to the next line.
            case modem::Scenario::Step::kRan: break;
            case modem::Scenario::Step::kEnd: return -1;
            case modem::Scenario::Step::kFailed: return ScenarioFailed(options, *scenario);
            case modem::Scenario::Step::kWait:
                // The scenario moves to the caller with its place kept and its wait not yet slept;
                // Serve passes that wait to GoOn. A scenario that ends without a wait leaves *live
                // null, and no timer is set for it.
                if (options.scenario_live) {
                    *live = std::move(scenario);
                    return -1;
                }
                // The wait is spent in poll on the stop descriptor, so a signal cuts it short
                // instead of being noticed after it.
                if (StopAsked(stop_signals, scenario->wait_ms())) return 0;
                break;
        }
    }
}

// The rest of a live scenario, on the loop's timers, after delay_ms: its
// lines run as its waits end, a few a round, so that the modem serves
// between them. A line that fails is told and ends the scenario; the modem
// goes on.
void GoOn(const Options &options, modem::Scenario &scenario, modem::Modem &modem, modem::Loop &loop,
          long long delay_ms) {
    // A scenario of 100 lines without a wait runs 64 in one round and 36 in the next, with clients
    // served in between.
    constexpr int kLinesARound = 64;
    // A timer runs once, so each run sets the next one itself. The lambda holds references, so
    // options, scenario, modem and loop must outlive the timer; in Serve they stay in place until
    // loop.Run has returned.
    loop.After(delay_ms, [&options, &scenario, &modem, &loop] {
        for (int ran = 0; ran < kLinesARound; ran++) {
            switch (scenario.Next(modem)) {
                case modem::Scenario::Step::kRan: continue;
                case modem::Scenario::Step::kWait: GoOn(options, scenario, modem, loop, scenario.wait_ms()); return;
                // The status that ScenarioFailed returns is dropped here: by now a bad line no
                // longer decides how the program exits.
                case modem::Scenario::Step::kFailed: ScenarioFailed(options, scenario); return;
                case modem::Scenario::Step::kEnd: return;
            }
        }
        // Reached when all 64 lines ran without a wait or an end. The delay of 0 puts the rest
        // into the next round of events.
        GoOn(options, scenario, modem, loop, 0);
    });
}

// The control channel's listeners; empty with the exit status set when one
// cannot be made.
std::vector<std::unique_ptr<modem::ControlServer>> ControlServers(const Options &options, modem::Modem &modem,
                                                                  modem::Loop &loop, int *status) {
    std::vector<std::unique_ptr<modem::ControlServer>> servers;
    std::string why;
    // A token file made here goes again when the modem cannot start.
    std::string made_token;
    // Captures made_token by reference, as it is filled in further down. It stays empty for a
    // token file that was there before, so that one is not removed.
    const auto refused = [&made_token](const char *option, const char *value, const std::string &why) {
        if (!made_token.empty()) unlink(made_token.c_str());
        return tool_failed(kProgram, option, value, why.c_str());
    };
    if (options.control != nullptr) {
        const char *home = getenv("HOME");
        // --control-token goes before the file in HOME; with neither, the path stays empty and the
        // start is refused.
        const std::string token_path = options.control_token != nullptr ? options.control_token
                                       : home != nullptr                ? std::string(home) + "/.vostrel-modem-token"
                                                                        : "";
        if (token_path.empty()) {
            *status = tool_misuse(kProgram, "--control needs --control-token when HOME is not set");
            return {};
        }
        bool made = false;
        const std::string token = modem::ControlToken(token_path, &why, &made);
        // An empty token stands for failure, with the reason in why. refused is not needed here,
        // as made_token has not been set yet.
        if (token.empty()) {
            *status = tool_failed(kProgram, "--control-token", token_path.c_str(), why.c_str());
            return {};
        }
        // Set before the listener is tried, so that a failure there, or later at --control-socket,
        // takes the new file away again.
        if (made) made_token = token_path;
        servers.push_back(modem::ControlServer::Tcp(modem, loop, options.control, token, &why));
        if (servers.back() == nullptr) {
            *status = refused("--control", options.control, why);
            return {};
        }
    }
    if (options.control_socket != nullptr) {
        // If this fails, the TCP listener made above goes too, since the vector that owns it ends
        // with the return.
        servers.push_back(modem::ControlServer::Local(modem, loop, options.control_socket, &why));
        if (servers.back() == nullptr) {
            *status = refused("--control-socket", options.control_socket, why);
            return {};
        }
    }
    // With neither option the list is empty and *status untouched, so the caller must set it to 0
    // beforehand and judge by it, not by the list.
    return servers;
}

// Makes the transport for one port option, or null with the reason in why. Parse stores just three
// names, so what is neither "tty" nor "pty" is "listen".
std::unique_ptr<modem::Transport> MakeTransport(const PortOption &port, std::string *why) {
    if (strcmp(port.option, "tty") == 0) return modem::SerialDevice(port.where, why);
    if (strcmp(port.option, "pty") == 0) return modem::Pty(port.where, why);
    return modem::Listener(port.where, why);
}

// Serves as the options say, once they are read: the exit status.
int Serve(const Options &options) {
    const char *why = nullptr;
    if (options.trace != nullptr && !tool_output_open(&trace_file, kProgram, "--trace", options.trace, &why)) {
        return tool_failed(kProgram, "--trace", options.trace, why);
    }
    if (options.uart != nullptr && !tool_uart_to(kProgram, options.uart, &why)) {
        return tool_failed(kProgram, "--uart", options.uart, why);
    }
    // Called without --log too, with null, unlike the two outputs above, which are left alone when
    // not asked for.
    if (!tool_log_to(kProgram, options.log, &why)) return tool_failed(kProgram, "--log", options.log, why);
    // Relaxed order is enough for a level that stands alone: no other data is published with it.
    __atomic_store_n(&gPrintLogLevel, options.level_given ? options.level : static_cast<uint32_t>(GetLogLevel()),
                     __ATOMIC_RELAXED);

    // A client that goes away shows as a failed write.
    signal(SIGPIPE, SIG_IGN);
    // Set up before Prepare, so that a signal can already end the scenario's waits.
    const int stop_signals = modem::CatchStopSignals();
    if (stop_signals < 0) {
        perror("vostrel-modem: pipe");
        return 1;
    }

    // Declared ahead of the transports, the loop, the data path and the control servers. Locals
    // are destroyed in reverse order, so the modem outlives those that refer to it.
    modem::Modem modem;
    std::unique_ptr<modem::Scenario> live;
    const int prepared = Prepare(options, modem, stop_signals, &live);
    // Covers a stop signal during the scenario too, which ends the program with 0 before any
    // transport is made.
    if (prepared >= 0) return prepared;
    std::vector<std::unique_ptr<modem::Transport>> transports;
    // The order of the options is kept, and it numbers the terminals: the first port given is
    // terminal 0.
    for (const PortOption &port : options.ports) {
        std::string failure;
        transports.push_back(MakeTransport(port, &failure));
        if (transports.back() == nullptr) {
            return tool_failed(kProgram, ("--" + std::string(port.option)).c_str(), port.where, failure.c_str());
        }
    }
    // Keeps the list from being empty, so loop.Run has at least one transport to serve.
    if (transports.empty()) transports.push_back(modem::Streams(STDIN_FILENO, STDOUT_FILENO));
    const std::chrono::milliseconds send_timeout = std::chrono::seconds(options.send_timeout_s);
    // The limits are filled in by position, so held_bytes is given its own default again to reach
    // the timeout behind it. code_gap_ms is left out and keeps its 50.
    modem::Loop loop(modem, Trace, {modem::Limits().held_bytes, static_cast<int>(send_timeout.count())});
    // Just asks the loop to stop; Run then returns at the end of that round, and the ordinary way
    // out of Serve cleans up.
    loop.Watch(stop_signals, POLLIN, [&loop](short) { loop.Stop(); });
    // Null with --no-data-network. The loop gets a bare pointer, so this owner has to stay until
    // Run has returned.
    const std::unique_ptr<modem::DataPath> data = options.data_network ? options.data.Carrier(modem) : nullptr;
    if (data != nullptr) loop.CarryData(data.get());
    int status = 0;
    // Kept in a variable although nothing below uses it: the listeners live as long as this list
    // does. Being declared after the loop, they are destroyed before it.
    const std::vector<std::unique_ptr<modem::ControlServer>> control = ControlServers(options, modem, loop, &status);
    if (status != 0) return status;
    // The first wait of a live scenario starts to count here, after the transports and the control
    // channel are up.
    if (live != nullptr) GoOn(options, *live, modem, loop, live->wait_ms());
    // The loop takes bare pointers; the transports stay owned by the list above.
    std::vector<modem::Transport *> ports;
    for (const std::unique_ptr<modem::Transport> &transport : transports) ports.push_back(transport.get());
    loop.Run(ports);
    // Both ends of Run, a stop and no transport serving any more, give status 0.
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const int parsed = Parse(argc, argv, &options);
    // A status of 0 ends here as well: --help and --version have printed all there is to do.
    if (parsed >= 0) return parsed;
    // Serve returns something else than 0 just from its steps before loop.Run, so the files of a
    // run that has served are kept.
    const int status = Serve(options);
    // A refused option leaves no file behind.
    if (status != 0) tool_remove_made_files();
    return status;
}
