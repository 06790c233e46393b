// vostrel-modem as people and host stacks run it, each case through the
// program itself: its options, standard input from a pipe and from a
// terminal, where the library's log records go, and its transports with
// clients that misbehave: one that never reads, one that leaves in data
// mode or at a prompt, one that drops DTR, a LINK that is not the modem's.
// Every wait is bounded; every modem started is killed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_cases.h"
#include "folder.h"
#include "machine.h"
#include "ppp_host.h"
#include "sockets.h"

extern char **environ;

namespace {

using namespace vostrel_test;

constexpr int kPatienceMs = 20000;  // for anything to happen, under an emulator too

// Whether the modem is built with a sanitizer, as the test is.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
const std::string kOk = "\r\nOK\r\n";

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Waits until ready() holds, looking every 10 ms for at most timeout_ms.
bool WaitFor(const std::function<bool()> &ready, int timeout_ms = kPatienceMs) {
    for (const long long end = NowMs() + timeout_ms; !ready(); usleep(10000)) {
        if (NowMs() > end) return false;
    }
    return true;
}

// Reads from fd until done(what was read) holds, or the patience runs out,
// or fd ends; what was read.
std::string ReadWhile(int fd, const std::function<bool(const std::string &)> &done) {
    std::string bytes;
    for (const long long end = NowMs() + kPatienceMs; !done(bytes);) {
        pollfd ready = {fd, POLLIN, 0};
        const long long left = end - NowMs();
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) break;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

// Reads until what was read ends with ending.
std::string ReadUntil(int fd, const std::string &ending) {
    return ReadWhile(fd, [&ending](const std::string &bytes) {
        return bytes.size() >= ending.size() && bytes.compare(bytes.size() - ending.size(), ending.size(), ending) == 0;
    });
}

// Reads until fd ends.
std::string ReadAll(int fd) {
    return ReadWhile(fd, [](const std::string &) { return false; });
}

// Reads until there are as many bytes as expected, to compare with it.
std::string ReadAsMuch(int fd, const std::string &expected) {
    return ReadWhile(fd, [&expected](const std::string &bytes) { return bytes.size() >= expected.size(); });
}

bool WriteAll(int fd, const std::string &bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string Ending(int status) {
    if (status == -1) return "still running";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

bool ExitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string Target(const std::string &link) {
    char target[256] = {};
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// A vostrel-modem that the test starts (through the emulator when
// cross-built), and kills at the end if it still runs. Its standard error
// is a pipe of the test's; standard input is /dev/null and standard output
// a pipe of the test's unless the test gives descriptors for them, or a
// terminal that also becomes the modem's controlling terminal.
struct Streams {
    int in = -1;
    int out = -1;
    std::string terminal;
    std::vector<std::string> environment;  // NAME=VALUE, besides the test's own
    std::vector<std::string> prefix;       // a command that runs the modem's
};

class Program {
  public:
    explicit Program(const std::vector<std::string> &arguments, const Streams &streams = Streams()) {
        std::vector<std::string> command = streams.prefix;
        std::stringstream words(MODEM_COMMAND);
        for (std::string word; std::getline(words, word, '|');) {
            if (!word.empty()) command.push_back(word);
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &word : command) argv.push_back(&word[0]);
        argv.push_back(nullptr);

        int errors[2], output[2] = {-1, -1};
        if (pipe2(errors, O_CLOEXEC) != 0) return;
        if (streams.out < 0 && streams.terminal.empty() && pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Started as a shell starts it, whatever the test's runner ignores.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (!streams.terminal.empty()) {
            // Opened in a session of its own, the terminal becomes its
            // controlling one, whose Ctrl-C sends it SIGINT.
            flags |= POSIX_SPAWN_SETSID;
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.terminal.c_str(), O_RDWR, 0);
            posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
        } else {
            if (streams.in >= 0) posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
            else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, streams.out >= 0 ? streams.out : output[1], STDOUT_FILENO);
        }
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        posix_spawnattr_setflags(&attributes, flags);
        std::vector<std::string> variables = streams.environment;
        std::vector<char *> envp;
        for (std::string &variable : variables) envp.push_back(&variable[0]);
        // A variable given replaces the test's own of that name: with both,
        // which one a program sees depends on who reads the environment
        // (qemu-user keeps the last).
        auto given = [&variables](const char *variable) {
            return std::any_of(variables.begin(), variables.end(), [variable](const std::string &mine) {
                const size_t name_length = mine.find('=') + 1;
                return strncmp(variable, mine.c_str(), name_length) == 0;
            });
        };
        for (char **variable = environ; *variable != nullptr; variable++) {
            if (!given(*variable)) envp.push_back(*variable);
        }
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(errors[1]);
        errors_ = errors[0];
        if (output[1] >= 0) close(output[1]);
        output_ = output[0];
    }
    ~Program() {
        if (pid_ > 0 && status_ == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        if (errors_ >= 0) close(errors_);
        if (output_ >= 0) close(output_);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The processor time it has used so far, in seconds.
    double ProcessorSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string field;
        // Behind the command's name in parentheses: state, then ten more,
        // then user and system time in clock ticks.
        std::getline(stat, field, ')');
        double ticks = 0;
        for (int i = 0; i < 14 && stat >> field; i++) {
            if (i >= 12) ticks += std::stod(field);
        }
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Whether it keeps still for a second: it waits in poll(), and spins
    // on no descriptor that poll() would report at once.
    bool KeepsStill() const {
        const double before = ProcessorSeconds();
        usleep(1000000);
        return ProcessorSeconds() - before < 0.25;
    }
    // How often its main thread has waited so far: a program that sleeps in
    // poll() until something happens waits once.
    long Waits() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        const std::string field = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
        }
        return -1;
    }
    // A figure of its memory from /proc (VmRSS, VmHWM), in KiB; -1 without it.
    long MemoryKib(const std::string &figure) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        const std::string field = figure + ":";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
        }
        return -1;
    }
    void Signal(int signal) const { kill(pid_, signal); }
    // How many sockets it has open.
    size_t Sockets() const {
        size_t sockets = 0;
        std::error_code error;
        for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            sockets += std::filesystem::read_symlink(fd.path(), error).string().rfind("socket:", 0) == 0;
        }
        return sockets;
    }

    // Waits for it to end: its wait status, or -1 while it still runs.
    int Wait(int timeout_ms = kPatienceMs) {
        WaitFor([this] { return status_ != -1 || waitpid(pid_, &status_, WNOHANG) == pid_; }, timeout_ms);
        return status_;
    }

    // Reads its standard error until text comes after what the last call
    // found (true), or the patience runs out; errors() is all it wrote so
    // far.
    bool Says(const std::string &text) {
        size_t at;
        while ((at = errors_text_.find(text, heard_)) == std::string::npos) {
            const std::string more = ReadUntil(errors_, "\n");
            if (more.empty()) return false;
            errors_text_ += more;
        }
        heard_ = at + text.size();
        return true;
    }
    const std::string &errors() const { return errors_text_; }
    // The rest of its standard error, once it has ended.
    std::string AllErrors() { return errors_text_ += ReadAll(errors_); }
    int output() const { return output_; }

    // The address of its next TCP listener, from the line that tells it.
    std::string ListeningAddress() {
        const std::string told = "listening on ";
        if (!Says(told)) return "";
        const size_t at = heard_;
        if (!Says("\n")) return "";
        return errors_text_.substr(at, heard_ - 1 - at);
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    int errors_ = -1;
    int output_ = -1;
    std::string errors_text_;
    size_t heard_ = 0;
};

// A TCP connection to address, as the modem writes it (127.0.0.1:5555,
// [::1]:5555); -1 when it fails.
int Connect(const std::string &address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    const std::string host = address[0] == '[' ? address.substr(1, colon - 2) : address.substr(0, colon);
    const int port = atoi(address.c_str() + colon + 1);
    sockaddr_in ipv4 = {};
    sockaddr_in6 ipv6 = {};
    const bool is_ipv6 = address[0] == '[';
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(static_cast<uint16_t>(port));
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(static_cast<uint16_t>(port));
    const int parsed = is_ipv6 ? inet_pton(AF_INET6, host.c_str(), &ipv6.sin6_addr)
                               : inet_pton(AF_INET, host.c_str(), &ipv4.sin_addr);
    if (parsed != 1) return -1;
    const int fd = socket(is_ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr *to =
        is_ipv6 ? reinterpret_cast<const sockaddr *>(&ipv6) : reinterpret_cast<const sockaddr *>(&ipv4);
    if (fd < 0 || connect(fd, to, is_ipv6 ? sizeof ipv6 : sizeof ipv4) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// A client of address has its line answered OK, then leaves.
void ExpectAnswered(const std::string &address, const std::string &line = "AT") {
    const int client = Connect(address);
    ASSERT_GE(client, 0) << address;
    EXPECT_TRUE(WriteAll(client, line + "\r"));
    EXPECT_EQ(ReadUntil(client, kOk), line + "\r" + kOk) << address;
    close(client);
}

// Writes lines without reading the answers until the connection takes no
// more: the client that never reads. Small buffers make that soon.
void FloodWithoutReading(int fd) {
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string lines = [] {
        std::string many;
        for (int i = 0; i < 100; i++) many += "AT+CGDCONT=?;+CGDCONT=?;+CSQ=?\r";
        return many;
    }();
    // Full means: nothing more taken for half a second.
    for (long long last_taken = NowMs(); NowMs() - last_taken < 500;) {
        if (send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) > 0) last_taken = NowMs();
        else usleep(10000);
    }
    fcntl(fd, F_SETFL, flags);
}

// ---- Options ---------------------------------------------------------------

struct OptionCase {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    std::string output;  // all of standard output
    std::string errors;  // all of standard error
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {};

std::string Misuse(const std::string &what) { return "vostrel-modem: " + what + "; try 'vostrel-modem --help'\n"; }

// A --max-file-size that is no size of a file.
OptionCase BadFileSize(const char *name, const std::string &value) {
    return {name, {"--max-file-size", value}, 2, "",
            Misuse("--max-file-size '" + value + "': not a size of 1024 bytes or more (K, M, G: KiB, MiB, GiB)")};
}

// Standard input is /dev/null: a command line that is taken serves an
// empty input and ends with status 0.
TEST_P(Options, ExitWithTheirStatusAndSayWhatWasWrong) {
    Program modem(GetParam().arguments);
    ASSERT_TRUE(modem.started());
    const std::string output = ReadAll(modem.output());
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, GetParam().status)) << Ending(status);
    if (GetParam().output == "usage") {
        EXPECT_EQ(output.rfind("usage: vostrel-modem [--tty PATH] [--pty LINK]... [--listen [HOST:]PORT]...", 0), 0u)
            << output;
        EXPECT_NE(output.find("\n  --send-timeout SECONDS  drop a client that takes none of its answers for\n"
                              "                          SECONDS, 1 to 3600 (default 10)\n"),
                  std::string::npos)
            << output;
    } else {
        EXPECT_EQ(output, GetParam().output);
    }
    EXPECT_EQ(modem.AllErrors(), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Modem, Options,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, 0, "usage", ""},
        OptionCase{"ShortHelp", {"-h"}, 0, "usage", ""},
        OptionCase{"HelpAmongOthers", {"--level", "1", "-h", "--bogus"}, 0, "usage", ""},
        OptionCase{"Version", {"--version"}, 0, "vostrel-modem " VOSTREL_PROGRAM_VERSION "\n", ""},
        OptionCase{"AbbreviatedOption", {"--vers"}, 0, "vostrel-modem " VOSTREL_PROGRAM_VERSION "\n", ""},
        // The modem does not start after them: this transport would fail.
        OptionCase{"HelpAfterATransport", {"--tty", "/nonexistent/tty", "--help"}, 0, "usage", ""},
        OptionCase{"VersionAfterATransport", {"--tty", "/nonexistent/tty", "--version"}, 0,
                   "vostrel-modem " VOSTREL_PROGRAM_VERSION "\n", ""},
        OptionCase{"UnknownLongOption", {"--bogus"}, 2, "", Misuse("unknown option '--bogus'")},
        OptionCase{"UnknownShortOption", {"-x"}, 2, "", Misuse("unknown option '-x'")},
        OptionCase{"MissingValue", {"--tty"}, 2, "", Misuse("option '--tty' needs a value")},
        OptionCase{"MissingLevel", {"--trace", "/dev/null", "--level"}, 2, "",
                   Misuse("option '--level' needs a value")},
        OptionCase{"ValueForAFlag", {"--version=2"}, 2, "", Misuse("option '--version' takes no value")},
        OptionCase{"ValueForHelp", {"--help=all"}, 2, "", Misuse("option '--help' takes no value")},
        OptionCase{"StrayArgument", {"--level", "1", "ttyS0"}, 2, "", Misuse("unexpected argument 'ttyS0'")},
        OptionCase{"TtyTwice", {"--tty", "/dev/null", "--pty", "/tmp/a", "--tty", "/dev/null"}, 2, "",
                   Misuse("--tty may be given once")},
        OptionCase{"PortsPastTheMost",
                   {"--pty", "/tmp/1", "--pty", "/tmp/2", "--listen", "0", "--pty", "/tmp/4", "--pty", "/tmp/5", "--pty",
                    "/tmp/6", "--pty", "/tmp/7", "--pty", "/tmp/8", "--listen", "0"},
                   2, "", Misuse("more than 8 ports")},
        OptionCase{"LevelWord", {"--level", "abc"}, 2, "", Misuse("--level 'abc': not a number from 0 to 4294967295")},
        OptionCase{"LevelEmpty", {"--level="}, 2, "", Misuse("--level '': not a number from 0 to 4294967295")},
        OptionCase{"LevelPastItsRange", {"--level", "4294967296"}, 2, "",
                   Misuse("--level '4294967296': not a number from 0 to 4294967295")},
        OptionCase{"LevelFarPastItsRange", {"--level", "99999999999999999999"}, 2, "",
                   Misuse("--level '99999999999999999999': not a number from 0 to 4294967295")},
        OptionCase{"LevelNegative", {"--level", "-1"}, 2, "",
                   Misuse("--level '-1': not a number from 0 to 4294967295")},
        OptionCase{"LevelWithSpace", {"--level", " 1"}, 2, "",
                   Misuse("--level ' 1': not a number from 0 to 4294967295")},
        OptionCase{"LevelHighest", {"--level", "4294967295"}, 0, "", ""},
        OptionCase{"LevelZero", {"--level=0"}, 0, "", ""},
        OptionCase{"SendTimeoutZero", {"--send-timeout", "0"}, 2, "",
                   Misuse("--send-timeout '0': not a number of seconds from 1 to 3600")},
        OptionCase{"SendTimeoutPastItsRange", {"--send-timeout", "3601"}, 2, "",
                   Misuse("--send-timeout '3601': not a number of seconds from 1 to 3600")},
        OptionCase{"SendTimeoutLongest", {"--send-timeout", "3600"}, 0, "", ""},
        OptionCase{"SendTimeoutShortest", {"--send-timeout", "1"}, 0, "", ""},
        // The first port that cannot be made ends it, before any other is.
        OptionCase{"PortNotMade", {"--tty", "/nonexistent/first", "--listen", "0"}, 1, "",
                   "vostrel-modem: --tty /nonexistent/first: No such file or directory\n"},
        OptionCase{"TraceNotMade", {"--trace", "/nonexistent/trace"}, 1, "",
                   "vostrel-modem: --trace /nonexistent/trace: No such file or directory\n"},
        OptionCase{"UartNotMade", {"--uart", "/nonexistent/uart"}, 1, "",
                   "vostrel-modem: --uart /nonexistent/uart: No such file or directory\n"},
        OptionCase{"LogNotMade", {"--log", "/nonexistent/log"}, 1, "",
                   "vostrel-modem: --log /nonexistent/log: No such file or directory\n"},
        OptionCase{"TtyMissing", {"--tty", "/nonexistent/tty"}, 1, "",
                   "vostrel-modem: --tty /nonexistent/tty: No such file or directory\n"},
        OptionCase{"ListenOnIpv6WithoutBrackets", {"--listen", "::1:5555"}, 2, "",
                   Misuse("--listen '::1:5555': an IPv6 address goes in brackets: [ADDRESS]:PORT")},
        OptionCase{"ListenOnIpv6WithoutPort", {"--listen", "[::1]"}, 2, "",
                   Misuse("--listen '[::1]': an IPv6 address needs a port: [ADDRESS]:PORT")},
        OptionCase{"ListenOnNoPort", {"--listen", "127.0.0.1:"}, 2, "",
                   Misuse("--listen '127.0.0.1:': the port is not a number from 0 to 65535")},
        OptionCase{"ListenOnAPortPastItsRange", {"--listen", "65536"}, 2, "",
                   Misuse("--listen '65536': the port is not a number from 0 to 65535")},
        OptionCase{"ListenOnAWordForPort", {"--listen", "localhost:modem"}, 2, "",
                   Misuse("--listen 'localhost:modem': the port is not a number from 0 to 65535")},
        OptionCase{"ListenOnAWord", {"--listen", "abc"}, 2, "",
                   Misuse("--listen 'abc': the port is not a number from 0 to 65535")},
        // Checked before anything else, so that no file is made for it.
        OptionCase{"ListenOnAWordAfterATrace", {"--trace", "/nonexistent/trace", "--listen", "abc"}, 2, "",
                   Misuse("--listen 'abc': the port is not a number from 0 to 65535")},
        BadFileSize("MaxFileSizeWord", "big"),
        BadFileSize("MaxFileSizeBelowItsRange", "1023"),
        BadFileSize("MaxFileSizeUnknownSuffix", "1T"),
        BadFileSize("MaxFileSizeTwoSuffixes", "1KK"),
        BadFileSize("MaxFileSizeSuffixAlone", "M"),
        BadFileSize("MaxFileSizePastItsRange", "8589934592G"),
        BadFileSize("MaxFileSizeOfMoreDigitsThanAnyNumber", std::string(40, '9') + "K"),
        OptionCase{"MaxFileSizeSmallest", {"--max-file-size", "1024"}, 0, "", ""},
        OptionCase{"MaxFileSizeInKiB", {"--max-file-size", "1K"}, 0, "", ""},
        OptionCase{"MaxFileSizeInGiB", {"--max-file-size", "4G"}, 0, "", ""},
        OptionCase{"ListenOnAnEmptyHost", {"--listen", ":5555"}, 1, "",
                   "vostrel-modem: --listen :5555: Name or service not known\n"},
        OptionCase{"PtyInAMissingFolder", {"--pty", "/nonexistent/modem"}, 1, "",
                   "vostrel-modem: --pty /nonexistent/modem: No such file or directory\n"}),
    [](const auto &info) { return std::string(info.param.name); });

std::string Help() {
    Program modem({"--help"});
    const std::string help = ReadAll(modem.output());
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    return help;
}

// What the groups of pattern find in the help; none when it is not there.
std::vector<std::string> Stated(const std::string &pattern) {
    const std::string help = Help();
    std::smatch found;
    if (!std::regex_search(help, found, std::regex(pattern))) {
        ADD_FAILURE() << pattern << " not in\n" << help;
        return {};
    }
    return std::vector<std::string>(found.begin() + 1, found.end());
}

// Every option is in the help twice: in the usage lines at the top, and
// at the start of a line of the list that tells what it does.
TEST(ModemHelp, NamesEveryOptionInItsUsageAndItsList) {
    const std::string help = Help();
    const size_t list = help.find("\n  (no transport)");
    ASSERT_NE(list, std::string::npos) << help;
    const std::string usage = help.substr(0, list);
    for (const char *option : {"--tty PATH", "--pty LINK", "--listen [HOST:]PORT", "--trace FILE", "--uart PATH",
                               "--level N", "--log FILE", "--send-timeout SECONDS", "--control [HOST:]PORT",
                               "--control-token FILE", "--control-socket PATH", "--scenario FILE", "--scenario-live",
                               "--sim-pin PIN", "--sim-puk PUK"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option << " not in\n" << usage;
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option << " not in\n" << help;
    }
    EXPECT_NE(help.find("\n  -h, --help "), std::string::npos) << help;
    EXPECT_NE(help.find("\n      --version "), std::string::npos) << help;
}

// Nothing of the help's end is lost: its last sentence is whole.
TEST(ModemHelp, EndsWithAWholeSentence) {
    const std::string help = Help();
    EXPECT_EQ(help.substr(help.size() - std::min<size_t>(help.size(), 2)), ".\n") << help;
}

// A range of numbers that the help gives for an option: LOWEST and HIGHEST
// are taken, the numbers around them refused.
struct RangeCase {
    const char *name;
    const char *option;
    const char *stated;                             // where the help gives LOWEST and HIGHEST
    std::function<std::string(uint64_t)> value_of;  // the option's value for a number
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

class HelpRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HelpRange, IsWhatTheOptionTakes) {
    const std::vector<std::string> range = Stated(GetParam().stated);
    ASSERT_EQ(range.size(), 2u);
    const uint64_t lowest = std::stoull(range[0]), highest = std::stoull(range[1]);
    const auto status_with = [](const std::string &option, const std::string &value) {
        Program modem({option, value});
        return modem.Wait();
    };
    std::vector<std::pair<uint64_t, int>> statuses = {{lowest, 0}, {highest, 0}, {highest + 1, 2}};
    if (lowest > 0) statuses.push_back({lowest - 1, 2});
    for (const auto &[number, status] : statuses) {
        const std::string value = GetParam().value_of(number);
        const int ended = status_with(GetParam().option, value);
        EXPECT_TRUE(ExitedWith(ended, status)) << GetParam().option << " " << value << ": " << Ending(ended);
    }
}

const auto kDecimal = [](uint64_t number) { return std::to_string(number); };

INSTANTIATE_TEST_SUITE_P(
    Modem, HelpRange,
    ::testing::Values(RangeCase{"Level", "--level", R"(--level N +(\d+) to (\d+);)", kDecimal},
                      RangeCase{"SendTimeout", "--send-timeout", R"(SECONDS, (\d+) to (\d+) \(default)", kDecimal},
                      RangeCase{"SimPinDigits", "--sim-pin", R"(PIN \((\d+) to (\d+) digits\))",
                                [](uint64_t digits) { return std::string(digits, '7'); }}),
    [](const auto &info) { return std::string(info.param.name); });

// The smallest --max-file-size that the help gives is taken, one byte less
// refused.
TEST(ModemHelp, StatesTheSmallestFileSize) {
    const std::vector<std::string> smallest = Stated(R"(at least (\d+)K;)");
    ASSERT_EQ(smallest.size(), 1u);
    const uint64_t bytes = std::stoull(smallest[0]) * 1024;
    for (const auto &[value, status] : {std::pair{smallest[0] + "K", 0}, std::pair{std::to_string(bytes - 1), 2}}) {
        Program modem({"--max-file-size", value});
        EXPECT_TRUE(ExitedWith(modem.Wait(), status)) << value;
    }
}

// Whether the modem runs under an emulator, whose command comes first.
bool Emulated() { return MODEM_COMMAND[0] != '|'; }

// Out of descriptors before it serves: it says what failed, and exits 1.
TEST(ModemStart, SaysWhenItHasNoDescriptorsLeft) {
    if (Emulated()) GTEST_SKIP() << "the emulator needs descriptors of its own";
    Streams streams;
    // Standard input, output and error, and descriptor 3 for the dynamic
    // loader, which gives it back; one that the test's runner left open there
    // is closed.
    streams.prefix = {"sh", "-c", "exec 3>&- && ulimit -n 4 && exec \"$@\"", "sh"};
    Program modem({}, streams);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 1));
    EXPECT_EQ(modem.AllErrors(), "vostrel-modem: pipe: Too many open files\n");
}

TEST(ModemListen, SaysWhichAddressIsInUse) {
    uint16_t port = 0;
    const int taken = vostrel_test::TakePort(INADDR_LOOPBACK, &port);
    ASSERT_GE(taken, 0);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    Program modem({"--listen", where});
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 1)) << Ending(status);
    EXPECT_EQ(modem.AllErrors(), "vostrel-modem: --listen " + where + ": Address already in use\n");
    close(taken);
}

// ---- Standard input ------------------------------------------------------------

TEST(ModemStandardInput, FromAPipeEndsLinesAtLfToo) {
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    Streams streams;
    streams.in = input[0];
    Program modem({"--level", "0"}, streams);
    close(input[0]);
    EXPECT_TRUE(WriteAll(input[1], "ATI\nAT+CGMX\x7f\x7fMI\r\n"));
    close(input[1]);
    EXPECT_EQ(ReadAll(modem.output()), "ATI\n\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk +
                                           "AT+CGMX\b\bMI\r\r\nvostrel\r\n" + kOk);
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
}

// A pseudo-terminal stands in for the terminal that a person types on.
class ModemOnATerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        device_ = ptsname(master_);
        // Held open, so that the settings stay after the modem has ended.
        slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    }
    void TearDown() override {
        close(slave_);
        if (master_ >= 0) close(master_);
    }
    termios Settings() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    termios before_{};
};

TEST_F(ModemOnATerminal, IsRawWhileItRunsAndPutsTheTerminalBackAtCtrlC) {
    Streams streams;
    streams.terminal = device_;
    Program modem({"--level", "0"}, streams);
    ASSERT_TRUE(modem.started());
    ASSERT_TRUE(WaitFor([this] { return (Settings().c_lflag & ICANON) == 0; })) << "the terminal never became raw";
    const termios raw = Settings();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C no longer interrupts";
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u) << "Enter would send LF";
    EXPECT_EQ(raw.c_oflag & OPOST, 0u) << "answers are sent as they are";
    // Enter sends CR; Ctrl-Z and DEL reach the modem.
    EXPECT_TRUE(WriteAll(master_, "AT+CMGF=1;+CMGS=\"+1555\"\r"));
    EXPECT_EQ(ReadUntil(master_, "> "), "AT+CMGF=1;+CMGS=\"+1555\"\r\r\n> ");
    EXPECT_TRUE(WriteAll(master_, "hi\x1a"));
    EXPECT_EQ(ReadUntil(master_, kOk), "hi\x1a\r\n+CMGS: 0\r\n" + kOk);
    EXPECT_TRUE(WriteAll(master_, "ATX\x7fI\r"));
    EXPECT_EQ(ReadUntil(master_, kOk), "ATX\bI\r\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk);
    // On a terminal only CR ends a line; Ctrl-\ is a byte like others.
    EXPECT_TRUE(WriteAll(master_, "AT\n\x1cI\r"));
    EXPECT_EQ(ReadUntil(master_, kOk), "ATI\r\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk);
    EXPECT_TRUE(WriteAll(master_, "\x03"));
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
    const termios after = Settings();
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
}

TEST_F(ModemOnATerminal, PutsTheTerminalBackAtSigterm) {
    Streams streams;
    streams.terminal = device_;
    Program modem({"--level", "0"}, streams);
    ASSERT_TRUE(modem.started());
    ASSERT_TRUE(WaitFor([this] { return (Settings().c_lflag & ICANON) == 0; })) << "the terminal never became raw";
    modem.Signal(SIGTERM);
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
    EXPECT_EQ(Settings().c_lflag, before_.c_lflag);
}

// ---- The library's log ------------------------------------------------------------

struct LogCase {
    const char *name;
    std::vector<std::string> arguments;  // "LOG" stands for a file of the test's
    bool on_standard_error;
    bool in_the_file;
};

void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class Log : public ::testing::TestWithParam<LogCase> {};

// A line without "AT" makes the library report it, byte by byte.
TEST_P(Log, GoesWhereItIsAskedToAndNowhereElse) {
    Folder folder;
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string &argument : arguments) {
        if (argument == "LOG") argument = folder / "log";
    }
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    Streams streams;
    streams.in = input[0];
    Program modem(arguments, streams);
    close(input[0]);
    EXPECT_TRUE(WriteAll(input[1], "hello\rAT+CMEE=1\r"));
    close(input[1]);
    EXPECT_EQ(ReadAll(modem.output()), "hello\rAT+CMEE=1\r" + kOk);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    const std::string report = "received invalid data";
    EXPECT_EQ(modem.AllErrors().find(report) != std::string::npos, GetParam().on_standard_error) << modem.errors();
    const std::string log = FileText(folder / "log");
    EXPECT_EQ(log.find(" E AT_Kelvor: " + report + "\n") != std::string::npos, GetParam().in_the_file) << log;
    if (GetParam().in_the_file) {
        EXPECT_NE(log.find(" E ATK: receivedCmd[0] = 68\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" D AT_Kelvor: GetParam(1) : 1\n"), std::string::npos) << "debug records too: " << log;
    }
    if (GetParam().on_standard_error) {
        EXPECT_NE(modem.errors().find("GetParam(1) : 1"), std::string::npos) << "debug records too";
    }
}

INSTANTIATE_TEST_SUITE_P(Modem, Log,
                         ::testing::Values(LogCase{"NowhereByDefault", {"--level", "0"}, false, false},
                                           LogCase{"NowhereAtAnyLevel", {"--level", "2"}, false, false},
                                           LogCase{"ToStandardError", {"--log", "-"}, true, false},
                                           LogCase{"ToAFile", {"--log", "LOG"}, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The UART mirror on a FIFO whose reader comes later.
TEST(ModemUart, OpensAFifoWithoutWaitingForItsReader) {
    Folder folder;
    const std::string fifo = folder / "uart";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    Streams streams;
    streams.in = input[0];
    Program modem({"--uart", fifo, "--level", "1"}, streams);
    close(input[0]);
    EXPECT_TRUE(WriteAll(input[1], "AT\r"));
    EXPECT_EQ(ReadUntil(modem.output(), kOk), "AT\r" + kOk) << "the modem waits for the FIFO's reader";
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WriteAll(input[1], "hi\r"));
    const std::string dump = "received invalid data\r\nreceivedCmd[0] = 68\r\nreceivedCmd[1] = 69\r\n";
    EXPECT_EQ(ReadUntil(reader, dump), dump);
    close(input[1]);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    close(reader);
}

// ---- Clients that hold answers up ------------------------------------------------------

TEST(ModemListen, DropsAClientThatNeverReadsAndServesTheNext) {
    Program modem({"--listen", "0", "--send-timeout", "1"});
    const std::string address = modem.ListeningAddress();
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    const int greedy = Connect(address);
    ASSERT_GE(greedy, 0);
    ASSERT_TRUE(modem.Says("connected\n"));
    FloodWithoutReading(greedy);
    // Waiting in the queue meanwhile.
    const int next = Connect(address);
    ASSERT_GE(next, 0);
    EXPECT_TRUE(WriteAll(next, "AT\r"));
    EXPECT_EQ(ReadUntil(next, kOk), "AT\r" + kOk);
    EXPECT_TRUE(modem.Says("dropped: it took none of its answers\n")) << modem.errors();
    // Closed by the modem: after what was sent to it, its end.
    ReadAll(greedy);
    char byte;
    const ssize_t last = recv(greedy, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(last == 0 || (last < 0 && errno != EAGAIN)) << "the dropped client's connection is still open";
    close(next);
    EXPECT_TRUE(modem.Says(" left\n")) << modem.errors();
    close(greedy);
    // Who came and went, one line each.
    const std::string peer = "vostrel-modem: client 127.0.0.1:";
    size_t lines = 0;
    for (size_t at = 0; (at = modem.errors().find(peer, at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 4u) << modem.errors();
}

TEST(ModemListen, EndsAtSigtermWhileAnswersWaitForAClient) {
    Program modem({"--listen", "0"});
    const int greedy = Connect(modem.ListeningAddress());
    ASSERT_GE(greedy, 0);
    FloodWithoutReading(greedy);
    EXPECT_TRUE(modem.KeepsStill()) << "the modem spins while its answers wait";
    modem.Signal(SIGTERM);
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
    close(greedy);
}

// The modem between two pipes, as in "producer | vostrel-modem | consumer":
// the test holds the far ends, its input() and output().
class PipedModem {
  public:
    explicit PipedModem(const std::vector<std::string> &arguments)
        : pipes_(), modem_(arguments, pipes_.ModemEnds()) {
        close(pipes_.input[0]);
        close(pipes_.output[1]);
    }
    ~PipedModem() {
        CloseInput();
        CloseOutput();
    }
    PipedModem(const PipedModem &) = delete;
    PipedModem &operator=(const PipedModem &) = delete;

    Program &modem() { return modem_; }
    int input() const { return pipes_.input[1]; }
    int output() const { return pipes_.output[0]; }
    void CloseInput() { CloseOnce(&pipes_.input[1]); }
    void CloseOutput() { CloseOnce(&pipes_.output[0]); }

  private:
    struct Pipes {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        Pipes() {
            EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
            EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        }
        Streams ModemEnds() const {
            Streams streams;
            streams.in = input[0];
            streams.out = output[1];
            return streams;
        }
    };
    static void CloseOnce(int *fd) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }

    Pipes pipes_;
    Program modem_;
};

// While standard output takes nothing it keeps still, with lines still
// waiting on standard input or with all of it read up to its end.
TEST(ModemStandardInput, EndsAtSigintWhileStandardOutputTakesNothing) {
    const struct {
        int lines;  // their answers more than the pipe takes
        bool input_ends;
    } cases[] = {{1000, false}, {600, true}};  // 600: fewer than the pipe and the modem hold
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input_ends ? "input ended" : "input waiting");
        PipedModem piped({"--level", "0"});
        Program &modem = piped.modem();
        std::string lines;
        for (int i = 0; i < c.lines; i++) lines += "AT+CGDCONT=?\r";
        EXPECT_TRUE(WriteAll(piped.input(), lines));
        if (c.input_ends) piped.CloseInput();
        ASSERT_TRUE(WaitFor([&] { return vostrel_test::Queued(piped.output()) >= 32768; }))
            << "standard output never filled";
        EXPECT_TRUE(modem.KeepsStill()) << "the modem spins while its answers wait";
        modem.Signal(SIGINT);
        const int status = modem.Wait();
        EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
    }
}

// As when its output is piped into a program that quits: no SIGPIPE.
TEST(ModemStandardInput, EndsWhenStandardOutputGoesAway) {
    PipedModem piped({"--level", "0"});
    piped.CloseOutput();
    EXPECT_TRUE(WriteAll(piped.input(), "AT\r"));
    const int status = piped.modem().Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
}

// A client that takes nothing is dropped once its --send-timeout has
// passed, not before, nor at the default (10 s).
TEST(ModemStandardInput, DropsAClientThatTakesNothingAtItsSendTimeout) {
    constexpr long long kTimeoutMs = 2000;
    PipedModem piped({"--level", "0", "--send-timeout", std::to_string(kTimeoutMs / 1000)});
    Program &modem = piped.modem();
    std::string lines;
    for (int i = 0; i < 1000; i++) lines += "AT+CGDCONT=?\r";
    const long long sent = NowMs();
    EXPECT_TRUE(WriteAll(piped.input(), lines));
    EXPECT_TRUE(modem.Says("dropped the answers that the client did not take\n")) << modem.errors();
    const long long waited = NowMs() - sent;
    EXPECT_GE(waited, kTimeoutMs);
    EXPECT_LT(waited, 9000);
    piped.CloseInput();
    piped.CloseOutput();
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
}

// A reader that takes its answers a little at a time is served however long
// they take all told: the send timeout runs from the last answer taken.
// Taken at 512 bytes in 20 ms, the answers take about twice the timeout,
// which leaves a loaded machine two seconds between two reads.
TEST(ModemStandardInput, ServesAReaderThatTakesItsAnswersSlowly) {
    PipedModem piped({"--level", "0", "--send-timeout", "2"});
    Program &modem = piped.modem();
    // A small pipe: the answers wait in the modem, more than a timeout's worth.
    ASSERT_GT(fcntl(piped.output(), F_SETPIPE_SZ, 4096), 0);
    constexpr int kLines = 600;
    std::string lines;
    for (int i = 0; i < kLines; i++) lines += "AT+CGDCONT=?\r";
    EXPECT_TRUE(WriteAll(piped.input(), lines));
    piped.CloseInput();
    std::string answers;
    char chunk[512];
    const long long started = NowMs();
    for (ssize_t n; (n = read(piped.output(), chunk, sizeof chunk)) > 0; usleep(20000)) {
        answers.append(chunk, static_cast<size_t>(n));
    }
    size_t finals = 0;
    for (size_t at = 0; (at = answers.find(kOk, at)) != std::string::npos; at += kOk.size()) finals++;
    EXPECT_EQ(finals, static_cast<size_t>(kLines));
    EXPECT_GT(NowMs() - started, 2000) << "all taken within one timeout: the test shows nothing";
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
    EXPECT_EQ(modem.AllErrors(), "");
}

// Served and idle, with nothing to send: the modem waits in poll() until
// something happens, also once its send timeout has passed since the last
// answer.
TEST(ModemStandardInput, KeepsStillWhileItsClientIsQuiet) {
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    Streams streams;
    streams.in = input[0];
    Program modem({"--level", "0", "--send-timeout", "1"}, streams);
    close(input[0]);
    EXPECT_TRUE(WriteAll(input[1], "AT\r"));
    EXPECT_EQ(ReadUntil(modem.output(), kOk), "AT\r" + kOk);
    // Settled in poll() after the first second; none of the next two wakes it.
    long waits = -1;
    for (int second = 1; second <= 3; second++) {
        EXPECT_TRUE(modem.KeepsStill()) << "the modem spins while nothing comes and nothing waits, second " << second;
        if (second == 1) waits = modem.Waits();
    }
    EXPECT_EQ(modem.Waits(), waits) << "the modem woke up with nothing to do";
    close(input[1]);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
}

TEST(ModemStandardInput, DropsAnswersThatStandardOutputDoesNotTakeAndGoesOn) {
    PipedModem piped({"--level", "0", "--send-timeout", "1"});
    Program &modem = piped.modem();
    std::string lines;
    for (int i = 0; i < 1000; i++) lines += "AT+CGDCONT=?\r";
    EXPECT_TRUE(WriteAll(piped.input(), lines));
    EXPECT_TRUE(modem.Says("vostrel-modem: standard output: dropped the answers that the client did not take\n"))
        << modem.errors();
    EXPECT_TRUE(WriteAll(piped.input(), "AT\r"));
    piped.CloseInput();
    const std::string answers = ReadAll(piped.output());
    const std::string last = kOk + "AT\r" + kOk;
    EXPECT_EQ(answers.substr(answers.size() - std::min(answers.size(), last.size())), last)
        << "the last line is answered after what was dropped";
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
}

// ---- Host names --------------------------------------------------------------

// Whether the machine has an IPv6 loopback to listen on.
bool HasIpv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return bound;
}

struct HostCase {
    const char *name;
    std::string listen;
    std::string address_start;  // of the first address it tells
    bool ipv6;
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

class Hosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(Hosts, ListenWhereTheyName) {
    if (GetParam().ipv6 && !HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    if (GetParam().listen.rfind("localhost:", 0) == 0 && !vostrel_test::HostsFileNamesLoopbackAlone("localhost")) {
        GTEST_SKIP() << "needs what this machine lacks: an /etc/hosts that names localhost for loopback alone";
    }
    Program modem({"--listen", GetParam().listen});
    const std::string address = modem.ListeningAddress();
    EXPECT_EQ(address.rfind(GetParam().address_start, 0), 0u) << modem.errors();
    ExpectAnswered(address);
}

// A name with two addresses: one port for both, from a hosts file of the
// test's in a mount namespace of the modem's own.
// --listen takes any address, loopback or not (unlike --control): here one
// of the documentation's, on the loopback device of a network namespace of
// the modem's own, where nothing else reaches it.
TEST(ModemListen, ListensOnAnAddressBesidesLoopback) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const std::string lacking = vostrel_test::Lacking({Need::kNetworkNamespace});
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    Streams streams;
    streams.prefix = {"unshare", "--net", "sh", "-c",
                      "ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec \"$@\"", "sh"};
    Program modem({"--listen", "192.0.2.1:0"}, streams);
    const std::string address = modem.ListeningAddress();
    EXPECT_EQ(address.substr(0, address.rfind(':')), "192.0.2.1") << modem.errors();
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0)) << modem.AllErrors();
}

// Runs body on a thread of its own in a network namespace of its own, with
// its loopback up: the programs that it starts and the sockets that it makes
// are there, where no other test takes their ports. False when there is no
// such namespace to be had.
bool InOwnNetwork(const std::function<void()> &body) {
    bool entered = false;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) return;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback = {};
        strcpy(loopback.ifr_name, "lo");
        if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &loopback) == 0) {
            loopback.ifr_flags |= IFF_UP;
            entered = ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
        }
        if (fd >= 0) close(fd);
        if (entered) body();
    }).join();
    return entered;
}

// A command that runs the modem where the name vostrel-both stands for both
// loopback addresses, ::1 first unless gai_conf prefers IPv4, vostrel-three
// for ::1, 127.0.0.1 and 127.0.0.2 in that order, and vostrel-away for
// 127.0.0.1 and 192.0.2.1, an address of no interface here.
std::vector<std::string> WithBothLoopbacksNamed(const Folder &folder, const char *gai_conf) {
    const std::string hosts = folder / "hosts", preferences = folder / "gai.conf";
    std::ofstream(hosts) << "127.0.0.1 vostrel-both vostrel-three vostrel-away\n127.0.0.2 vostrel-three\n"
                            "::1 vostrel-both vostrel-three\n192.0.2.1 vostrel-away\n";
    std::ofstream(preferences) << gai_conf;
    return {"unshare", "--mount", "sh", "-c",
            "mount --bind \"$0\" /etc/hosts && { [ ! -s \"$1\" ] || mount --bind \"$1\" /etc/gai.conf; } "
            "&& shift && exec \"$@\"",
            hosts, preferences};
}

// What this machine lacks of what WithBothLoopbacksNamed and InOwnNetwork
// need, for a skip message ("" when nothing).
std::string LackingForBothLoopbacksNamed() {
    return vostrel_test::Lacking({Need::kPrivateMounts, Need::kNetworkNamespace, Need::kHostsFile});
}

std::string PortIn(const std::string &address) { return address.substr(address.rfind(':') + 1); }

// The two addresses that the modem tells, in its order: both of vostrel-both,
// on one port.
std::vector<std::string> ToldBoth(Program &modem) {
    const std::vector<std::string> told = {modem.ListeningAddress(), modem.ListeningAddress()};
    const std::string port = PortIn(told[0]);
    std::vector<std::string> addresses = told;
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1:" + port, "[::1]:" + port})) << modem.errors();
    return told;
}

// A client of each address has its line answered, then leaves.
void AnswersEach(Program &modem, const std::vector<std::string> &addresses) {
    for (const std::string &address : addresses) {
        ExpectAnswered(address);
        EXPECT_TRUE(modem.Says(" left\n"));
    }
}

// Whichever family getaddrinfo() gives first, the second listener takes the
// first one's port: the default puts ::1 first, a gai.conf that prefers
// IPv4 127.0.0.1.
TEST(ModemListen, ListensOnEveryAddressOfANameOnOnePort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for mount and network namespaces";
    const std::string lacking = LackingForBothLoopbacksNamed();
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    ASSERT_TRUE(InOwnNetwork([] {
        ASSERT_TRUE(HasIpv6Loopback());
        for (const char *gai_conf : {"", "precedence ::ffff:0:0/96 100\n"}) {
            SCOPED_TRACE(gai_conf);
            Folder folder;
            Streams streams;
            streams.prefix = WithBothLoopbacksNamed(folder, gai_conf);
            Program modem({"--listen", "vostrel-both:0"}, streams);
            const std::vector<std::string> told = ToldBoth(modem);
            EXPECT_EQ(told[0][0] == '[', *gai_conf == '\0') << "the family that getaddrinfo() gives first";
            EXPECT_NE(PortIn(told[0]), "0");
            EXPECT_EQ(modem.Sockets(), 2u) << "sockets besides the listeners";
            AnswersEach(modem, told);
        }
    }));
}

// The free port that ::1 gets first is taken on 127.0.0.2, the third
// address of the name: the modem goes on to one that is free on all three,
// and keeps no socket but its listeners. With two ports to choose from,
// which one the kernel gives first does not matter.
TEST(ModemListen, ListensOnAPortFreeOnEveryAddressOfAName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for mount and network namespaces";
    const std::string lacking = LackingForBothLoopbacksNamed();
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    ASSERT_TRUE(InOwnNetwork([] {
        ASSERT_TRUE(HasIpv6Loopback());
        const std::string port_range = "/proc/sys/net/ipv4/ip_local_port_range";
        std::ofstream(port_range) << "40000 40001\n";
        uint16_t port = 40001;
        const int taken = vostrel_test::TakePort(INADDR_LOOPBACK + 1, &port);
        ASSERT_GE(taken, 0);
        Folder folder;
        Streams streams;
        streams.prefix = WithBothLoopbacksNamed(folder, "");
        Program modem({"--listen", "vostrel-three:0"}, streams);
        std::vector<std::string> told;
        for (int i = 0; i < 3; i++) told.push_back(modem.ListeningAddress());
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, (std::vector<std::string>{"127.0.0.1:40000", "127.0.0.2:40000", "[::1]:40000"}))
            << modem.errors();
        EXPECT_EQ(modem.Sockets(), 3u) << "sockets besides the listeners";
        EXPECT_NE(modem.errors().find("vostrel-modem: vostrel-three:0: port 40001 is taken on another of its addresses; "
                                      "trying another port\n"),
                  std::string::npos)
            << modem.errors();
        // Room for the clients' own ports.
        std::ofstream(port_range) << "32768 60999\n";
        AnswersEach(modem, told);
        close(taken);
    }));
}

// When every free port that ::1 gets is taken on 127.0.0.1, the modem gives
// up after sixteen of them, and says so, having told of each that it tried
// again after. Seventeen ports to choose from, all taken on 127.0.0.1: the
// seventeenth would have been tried as well. An address of the name that
// cannot be had at all is no reason to try another port.
TEST(ModemListen, GivesUpAfterSixteenPortsTakenOnAnotherAddress) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for mount and network namespaces";
    const std::string lacking = LackingForBothLoopbacksNamed();
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    ASSERT_TRUE(InOwnNetwork([] {
        ASSERT_TRUE(HasIpv6Loopback());
        std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "40000 40016\n";
        std::vector<int> taken;
        for (uint16_t port = 40000; port <= 40016; port++) {
            uint16_t asked = port;
            taken.push_back(vostrel_test::TakePort(INADDR_LOOPBACK, &asked));
            ASSERT_GE(taken.back(), 0) << port;
        }
        Folder folder;
        Streams streams;
        streams.prefix = WithBothLoopbacksNamed(folder, "");
        Program modem({"--listen", "vostrel-both:0"}, streams);
        const int status = modem.Wait();
        EXPECT_TRUE(ExitedWith(status, 1)) << Ending(status);
        const std::string errors = modem.AllErrors();
        const std::string again = " is taken on another of its addresses; trying another port\n";
        size_t retries = 0;
        for (size_t at = 0; (at = errors.find(again, at)) != std::string::npos; at += again.size()) retries++;
        EXPECT_EQ(retries, 15u) << errors;
        EXPECT_NE(errors.find("\nvostrel-modem: --listen vostrel-both:0: Address already in use on each of the 16 free "
                              "ports tried\n"),
                  std::string::npos)
            << errors;
        for (int fd : taken) close(fd);

        Program away({"--listen", "vostrel-away:0"}, streams);
        EXPECT_TRUE(ExitedWith(away.Wait(), 1));
        EXPECT_EQ(away.AllErrors(), "vostrel-modem: --listen vostrel-away:0: Cannot assign requested address\n");
    }));
}

// The help's example of an IPv6 address listens as it is written, in a
// network namespace of the modem's own where its port is free.
TEST(ModemHelp, StatesAnIpv6AddressThatListensAsWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const std::string lacking = vostrel_test::Lacking({Need::kNetworkNamespace});
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    const std::vector<std::string> example = Stated(R"(IPv6 one in brackets \((\[[^\]]*\]:\d+)\))");
    ASSERT_EQ(example.size(), 1u);
    Streams streams;
    streams.prefix = {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$@\"", "sh"};
    Program modem({"--listen", example[0]}, streams);
    EXPECT_EQ(modem.ListeningAddress(), example[0]) << modem.errors();
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0)) << modem.AllErrors();
}

// The port that the help says takes a free one is not the one listened on.
TEST(ModemHelp, StatesThePortThatTakesAFreeOne) {
    const std::vector<std::string> port = Stated(R"(port (\d+) takes a free one)");
    ASSERT_EQ(port.size(), 1u);
    Program modem({"--listen", port[0]});
    const std::string address = modem.ListeningAddress();
    ASSERT_FALSE(address.empty()) << modem.AllErrors();
    EXPECT_NE(address.substr(address.rfind(':') + 1), port[0]);
    ExpectAnswered(address);
}

// Started with standard input closed, as some service managers start it,
// the file that it opens first gets descriptor 0, or without one the pipe
// that its stop signals wake it through; it serves on TCP all the same,
// writes to that file (made, or there already) and ends at SIGTERM.
TEST(ModemListen, ServesWithStandardInputClosed) {
    const std::string before = "before\n";
    for (const std::string option : {"--trace", "--uart", ""}) {
        for (const bool there : {false, true}) {
            if (option.empty() && there) continue;
            SCOPED_TRACE(option + (there ? " there already" : ""));
            Folder folder;
            if (there) std::ofstream(folder / "file") << before;
            Streams streams;
            streams.prefix = {"sh", "-c", "exec \"$@\" <&-", "sh"};
            std::vector<std::string> arguments = {"--listen", "0", "--level", "2"};
            if (!option.empty()) arguments.insert(arguments.end(), {option, folder / "file"});
            Program modem(arguments, streams);
            ExpectAnswered(modem.ListeningAddress(), "AT+CMEE=1");
            EXPECT_TRUE(modem.Says(" left\n")) << modem.errors();
            if (!option.empty()) {
                const std::string text = FileText(folder / "file");
                EXPECT_GT(text.size(), there ? before.size() : 0u);
                EXPECT_EQ(text.rfind(there ? before : "", 0), 0u);
            }
            modem.Signal(SIGTERM);
            EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modem, Hosts,
                         ::testing::Values(HostCase{"PortAloneIsLoopback", "0", "127.0.0.1:", false},
                                           HostCase{"Ipv4", "127.0.0.1:0", "127.0.0.1:", false},
                                           HostCase{"Localhost", "localhost:0", "", false},
                                           HostCase{"Ipv6InBrackets", "[::1]:0", "[::1]:", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Clients that leave, over --pty and --listen ---------------------------------------

// One client after another, over a pseudo-terminal or TCP.
class Clients {
  public:
    virtual ~Clients() = default;
    virtual int Open() = 0;
    // Closes the client, and waits until the modem saw it go.
    virtual void Close(int client) = 0;
    // How often the modem said that a client went, all told once it ends.
    virtual size_t Departures() = 0;
    virtual Program &modem() = 0;

  protected:
    static size_t Departures(Program &modem, const std::string &told) {
        modem.Signal(SIGTERM);
        EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
        const std::string errors = modem.AllErrors();
        size_t count = 0;
        for (size_t at = 0; (at = errors.find(told, at)) != std::string::npos; at += told.size()) count++;
        return count;
    }
};

// The modem's arguments, and more.
std::vector<std::string> Joined(std::vector<std::string> arguments, const std::vector<std::string> &more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

class PtyClients : public Clients {
  public:
    explicit PtyClients(const std::vector<std::string> &more = {})
        : modem_(Joined({"--pty", folder_ / "modem", "--trace", folder_ / "trace"}, more)) {
        modem_.Says(" is /dev/pts/");
    }
    int Open() override { return open((folder_ / "modem").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
    void Close(int client) override {
        close(client);
        EXPECT_TRUE(modem_.Says("the last client closed it\n")) << modem_.errors();
    }
    size_t Departures() override { return Clients::Departures(modem_, "the last client closed it\n"); }
    Program &modem() override { return modem_; }
    std::string link() const { return folder_ / "modem"; }
    std::string trace() const { return folder_ / "trace"; }

  private:
    Folder folder_;
    Program modem_;
};

class TcpClients : public Clients {
  public:
    explicit TcpClients(const std::vector<std::string> &more = {})
        : modem_(Joined({"--listen", "0"}, more)), address_(modem_.ListeningAddress()) {}
    int Open() override {
        const int client = Connect(address_);
        EXPECT_TRUE(modem_.Says("connected\n"));
        return client;
    }
    void Close(int client) override {
        close(client);
        EXPECT_TRUE(modem_.Says(" left\n")) << modem_.errors();
    }
    size_t Departures() override { return Clients::Departures(modem_, " left\n"); }
    Program &modem() override { return modem_; }

  private:
    Program modem_;
    std::string address_;
};

struct LeavingCase {
    const char *name;
    bool pty;
    std::string before;  // what the client that leaves sends, in a call
    std::string answer;  // and gets
};

void PrintTo(const LeavingCase &c, std::ostream *os) { *os << c.name; }

class Leaving : public ::testing::TestWithParam<LeavingCase> {};

TEST_P(Leaving, EndsCallsDataModeAndAPendingMessage) {
    std::unique_ptr<Clients> clients;
    if (GetParam().pty) clients = std::make_unique<PtyClients>();
    else clients = std::make_unique<TcpClients>();
    const int first = clients->Open();
    ASSERT_GE(first, 0);
    EXPECT_TRUE(WriteAll(first, "ATE0\rATD5550000;\r" + GetParam().before));
    const std::string answers = "ATE0\r" + kOk + kOk + GetParam().answer;
    EXPECT_EQ(ReadAsMuch(first, answers), answers);
    clients->Close(first);
    const int next = clients->Open();
    ASSERT_GE(next, 0);
    // Without an echo: settings stay.
    EXPECT_TRUE(WriteAll(next, "AT+CLCC\r"));
    EXPECT_EQ(ReadAsMuch(next, kOk), kOk) << "the call outlived its client";
    clients->Close(next);
    EXPECT_EQ(clients->Departures(), 2u) << "each client goes once";
}

INSTANTIATE_TEST_SUITE_P(
    Modem, Leaving,
    ::testing::Values(LeavingCase{"PtyInDataMode", true, "ATD*99#\r", "\r\nCONNECT\r\n"},
                      LeavingCase{"PtyAtAMessagePrompt", true, "AT+CMGF=1;+CMGS=\"+1555\"\r", "\r\n> "},
                      LeavingCase{"PtyInACall", true, "", ""},
                      LeavingCase{"TcpInDataMode", false, "ATD*99#\r", "\r\nCONNECT\r\n"},
                      LeavingCase{"TcpAtAMessagePrompt", false, "AT+CMGF=1;+CMGS=\"+1555\"\r", "\r\n> "}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Clients that take their answers slowly, over --pty and --listen -------------------

struct PaceCase {
    const char *name;
    bool pty;
    bool reads;  // 1 KiB every 100 ms, or nothing
};

void PrintTo(const PaceCase &c, std::ostream *os) { *os << c.name; }

class Pace : public ::testing::TestWithParam<PaceCase> {};

// A device may tell of room only once much of what it queued is taken: a
// TCP connection once a third of it, here at most 64 KiB, so that at 1 KiB
// every 100 ms the modem's socket stays without room for longer than the
// send timeout of a second. A client that takes its answers at that pace
// is served all the same, to the last byte: the timeout runs from the last
// write that went. One that takes nothing is dropped once it has passed.
TEST_P(Pace, SendTimeoutDropsTheClientThatTakesNothingAlone) {
    const PaceCase &c = GetParam();
    const auto serve = [&c] {
        const std::vector<std::string> timeout = {"--send-timeout", "1"};
        std::unique_ptr<Clients> clients;
        if (c.pty) clients = std::make_unique<PtyClients>(timeout);
        else clients = std::make_unique<TcpClients>(timeout);
        const int client = clients->Open();
        ASSERT_GE(client, 0);
        const std::string line = "AT+CGDCONT=?\r";
        EXPECT_TRUE(WriteAll(client, line));
        const std::string answer = ReadUntil(client, kOk);
        ASSERT_EQ(answer.rfind(line, 0), 0u) << answer;
        std::string lines, answers;
        for (int i = 0; i < 800; i++) lines += line, answers += answer;  // about 128 KiB
        const long long sent = NowMs();
        EXPECT_TRUE(WriteAll(client, lines));
        Program &modem = clients->modem();
        if (!c.reads) {
            EXPECT_TRUE(modem.Says("dropped")) << modem.errors();
            EXPECT_GE(NowMs() - sent, 1000) << "dropped before its send timeout";
            close(client);
            return;
        }
        // Slowly for three timeouts, then at once.
        std::string taken;
        char chunk[1024];
        for (const long long end = NowMs() + 3000; NowMs() < end && taken.size() < answers.size(); usleep(100000)) {
            const ssize_t n = read(client, chunk, sizeof chunk);
            if (n <= 0) break;
            taken.append(chunk, static_cast<size_t>(n));
        }
        EXPECT_LT(taken.size(), answers.size() / 2) << "taken too soon: the test shows nothing";
        taken += ReadWhile(client, [&](const std::string &more) { return taken.size() + more.size() >= answers.size(); });
        EXPECT_EQ(taken.size(), answers.size());
        EXPECT_TRUE(taken == answers) << "answers lost or out of order";
        clients->Close(client);
        EXPECT_EQ(modem.errors().find("dropped"), std::string::npos) << modem.errors();
    };
    if (c.pty) return serve();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const std::string lacking = vostrel_test::Lacking({Need::kNetworkNamespace});
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    // The kernel's bounds, in a network namespace of the test's own: what
    // the client's end queues is small too.
    ASSERT_TRUE(InOwnNetwork([&serve] {
        std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 16384 65536\n";
        std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << "4096 8192 8192\n";
        ASSERT_EQ(FileText("/proc/sys/net/ipv4/tcp_wmem") + FileText("/proc/sys/net/ipv4/tcp_rmem"),
                  "4096\t16384\t65536\n4096\t8192\t8192\n");
        serve();
    }));
}

INSTANTIATE_TEST_SUITE_P(Modem, Pace,
                         ::testing::Values(PaceCase{"PtySlowReader", true, true}, PaceCase{"PtyNoReader", true, false},
                                           PaceCase{"TcpSlowReader", false, true},
                                           PaceCase{"TcpNoReader", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- --pty ------------------------------------------------------------------------

// Sets a client's speed as a terminal program does; B0 drops DTR.
bool SetSpeed(int client, speed_t speed) {
    termios mode;
    if (tcgetattr(client, &mode) != 0) return false;
    cfsetispeed(&mode, speed);
    cfsetospeed(&mode, speed);
    return tcsetattr(client, TCSANOW, &mode) == 0;
}

TEST(ModemPty, DtrDroppedInDataModeEndsItWithNoCarrier) {
    PtyClients clients;
    const int client = clients.Open();
    ASSERT_GE(client, 0);
    // As a client that sets the device up from scratch would.
    termios mode;
    ASSERT_EQ(tcgetattr(client, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(EXTPROC);
    ASSERT_EQ(tcsetattr(client, TCSANOW, &mode), 0);
    EXPECT_TRUE(WriteAll(client, "ATE0\rATD5550000;\rATD*99#\r"));
    EXPECT_EQ(ReadUntil(client, "CONNECT\r\n"), "ATE0\r" + kOk + kOk + "\r\nCONNECT\r\n");
    ASSERT_TRUE(SetSpeed(client, B0));
    EXPECT_EQ(ReadUntil(client, "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(WaitFor([&clients] {
        return FileText(clients.trace()).find(" > \\r\\nNO CARRIER\\r\\n\n") != std::string::npos;
    })) << FileText(clients.trace());
    ASSERT_TRUE(SetSpeed(client, B115200));
    EXPECT_TRUE(WriteAll(client, "AT+CLCC\r"));
    EXPECT_EQ(ReadUntil(client, kOk), kOk) << "the call outlived DTR";
    // In the command state, DTR dropped says nothing.
    ASSERT_TRUE(SetSpeed(client, B0));
    ASSERT_TRUE(SetSpeed(client, B9600));
    EXPECT_TRUE(WriteAll(client, "ATV0\r"));
    EXPECT_EQ(ReadUntil(client, "0\r"), "0\r");
    EXPECT_TRUE(WriteAll(client, "ATD*99#\r"));
    EXPECT_EQ(ReadUntil(client, "1\r"), "1\r");
    ASSERT_TRUE(SetSpeed(client, B0));
    EXPECT_EQ(ReadUntil(client, "3\r"), "3\r") << "NO CARRIER framed as the settings say";
    clients.Close(client);
}

// A client that drops DTR starts afresh: what it had typed of a line is
// gone with it.
TEST(ModemPty, DtrDroppedForgetsAHalfTypedLine) {
    PtyClients clients;
    const int client = clients.Open();
    ASSERT_GE(client, 0);
    EXPECT_TRUE(WriteAll(client, "ATI"));
    EXPECT_EQ(ReadUntil(client, "ATI"), "ATI") << "not echoed, so maybe not taken";
    // EXTPROC cleared with the speed: the modem sets it again as it takes
    // the change, which tells the test when it has.
    termios mode;
    ASSERT_EQ(tcgetattr(client, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(EXTPROC);
    cfsetispeed(&mode, B0);
    cfsetospeed(&mode, B0);
    ASSERT_EQ(tcsetattr(client, TCSANOW, &mode), 0);
    ASSERT_TRUE(WaitFor([client] {
        termios now;
        return tcgetattr(client, &now) == 0 && (now.c_lflag & EXTPROC) != 0;
    })) << "the modem did not take DTR dropped";
    ASSERT_TRUE(SetSpeed(client, B115200));
    EXPECT_TRUE(WriteAll(client, "\rAT\r"));
    EXPECT_EQ(ReadUntil(client, "AT\r" + kOk), "\rAT\r" + kOk) << "the half-typed ATI outlived DTR";
    clients.Close(client);
}

TEST(ModemPty, DropsWhatAClientThatNeverReadsHoldsUpAndServesItStill) {
    Folder folder;
    Program modem({"--pty", folder / "modem", "--send-timeout", "1"});
    ASSERT_TRUE(modem.Says(" is /dev/pts/"));
    const int client = open((folder / "modem").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(client, 0);
    // Far more answers than the device and the modem hold.
    std::string lines;
    for (int i = 0; i < 2000; i++) lines += "AT+CGDCONT=?\r";
    size_t sent = 0;
    for (const long long end = NowMs() + 3000; sent < lines.size() && NowMs() < end;) {
        const ssize_t n = write(client, lines.data() + sent, lines.size() - sent);
        if (n > 0) sent += static_cast<size_t>(n);
        else usleep(10000);
    }
    EXPECT_TRUE(modem.Says(folder / "modem" + ": dropped the answers that the client did not take\n"))
        << modem.errors();
    // Its next line is answered, after what is left of the others (the
    // CR ends a line that it may have sent in part).
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) & ~O_NONBLOCK);
    EXPECT_TRUE(WriteAll(client, "\rAT\r"));
    const std::string last = "AT\r" + kOk;
    const std::string answers = ReadUntil(client, last);
    EXPECT_EQ(answers.substr(answers.size() - std::min(answers.size(), last.size())), last);
    close(client);
}

struct RefusalCase {
    const char *name;
    std::function<void(const std::string &link)> make;
    std::function<void(const std::string &link)> check;  // that it is still there, as it was
    std::string why;
    std::string below = "";  // LINK is this, below what make made
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class PtyLink : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PtyLink, LeavesWhatIsNotAStaleLinkAsItIs) {
    Folder folder;
    const std::string link = folder / "modem";
    GetParam().make(link);
    Program modem({"--pty", link + GetParam().below});
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 1)) << Ending(status);
    const std::string errors = modem.AllErrors();
    EXPECT_EQ(errors.rfind("vostrel-modem: --pty " + link + GetParam().below + ": ", 0), 0u) << errors;
    EXPECT_NE(errors.find(GetParam().why), std::string::npos) << errors;
    GetParam().check(link);
}

const auto kMakeNotes = [](const std::string &link) { std::ofstream(link) << "important\n"; };
const auto kNotesKept = [](const std::string &link) { EXPECT_EQ(FileText(link), "important\n"); };

INSTANTIATE_TEST_SUITE_P(
    Modem, PtyLink,
    ::testing::Values(
        RefusalCase{"RegularFile", kMakeNotes, kNotesKept, "not a symbolic link; left as it is"},
        RefusalCase{"InsideARegularFile", kMakeNotes, kNotesKept, ": Not a directory\n", "/modem"},
        RefusalCase{"BelowALinkLoop", [](const std::string &link) { ASSERT_EQ(symlink(link.c_str(), link.c_str()), 0); },
                    [](const std::string &link) { EXPECT_EQ(Target(link), link); },
                    ": Too many levels of symbolic links\n", "/modem"},
        RefusalCase{"Directory", [](const std::string &link) { mkdir(link.c_str(), 0700); },
                    [](const std::string &link) {
                        struct stat status;
                        EXPECT_TRUE(stat(link.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
                    },
                    "not a symbolic link; left as it is"},
        RefusalCase{"LinkToAFile",
                    [](const std::string &link) {
                        kMakeNotes(link + ".txt");
                        ASSERT_EQ(symlink((link + ".txt").c_str(), link.c_str()), 0);
                    },
                    [](const std::string &link) { kNotesKept(link); }, "no pseudo-terminal; left as it is"},
        RefusalCase{"DanglingLinkElsewhere",
                    [](const std::string &link) { ASSERT_EQ(symlink("/nonexistent/pts/1", link.c_str()), 0); },
                    [](const std::string &link) { EXPECT_EQ(Target(link), "/nonexistent/pts/1"); },
                    "links to /nonexistent/pts/1, no pseudo-terminal; left as it is"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ModemPty, LeavesALiveModemsLinkAlone) {
    PtyClients live;
    const std::string device = Target(live.link());
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u);
    Program second({"--pty", live.link()});
    EXPECT_TRUE(ExitedWith(second.Wait(), 1));
    EXPECT_EQ(second.AllErrors(), "vostrel-modem: --pty " + live.link() + ": links to " + device +
                                      ", a pseudo-terminal in use; left as it is\n");
    EXPECT_EQ(Target(live.link()), device);
    const int client = live.Open();
    EXPECT_TRUE(WriteAll(client, "AT\r"));
    EXPECT_EQ(ReadUntil(client, kOk), "AT\r" + kOk) << "the live modem lost its link";
    close(client);
}

// The number of a pseudo-terminal that is not there now.
std::string GonePty() {
    for (int number = 9999;; number--) {
        const std::string device = "/dev/pts/" + std::to_string(number);
        if (access(device.c_str(), F_OK) != 0) return device;
    }
}

TEST(ModemPty, ReplacesAStaleLinkAndRemovesItsOwnAtTheEnd) {
    Folder folder;
    const std::string link = folder / "modem";
    ASSERT_EQ(symlink(GonePty().c_str(), link.c_str()), 0);
    Program modem({"--pty", link});
    ASSERT_TRUE(modem.Says(" is /dev/pts/"));
    const std::string device = Target(link);
    EXPECT_NE(modem.errors().find(link + " is " + device + "\n"), std::string::npos) << modem.errors();
    struct stat status;
    EXPECT_TRUE(stat(device.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) << device;
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    EXPECT_NE(lstat(link.c_str(), &status), 0) << "the link outlived the modem";
}

TEST(ModemPty, LeavesALinkThatWasRepointedAtTheEnd) {
    Folder folder;
    const std::string link = folder / "modem";
    Program modem({"--pty", link});
    ASSERT_TRUE(modem.Says(" is /dev/pts/"));
    // Someone else's now.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    modem.Signal(SIGINT);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    EXPECT_EQ(Target(link), "/dev/null");
}

// The lines of a client that reads none of its answers, and how many of
// them the modem answers before the client leaves.
struct UnreadCase {
    const char *name;
    std::string line;
    int lines;
    int answered;
};

void PrintTo(const UnreadCase &c, std::ostream *os) { *os << c.name; }

class PtyNextClient : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(PtyNextClient, GetsNoneOfTheAnswersNorTheSettingsOfTheLast) {
    PtyClients clients;
    const int first = clients.Open();
    ASSERT_GE(first, 0);
    termios mode;
    ASSERT_EQ(tcgetattr(first, &mode), 0);
    const termios fresh = mode;
    // The device's own settings, made raw: a speed, which is DTR up.
    EXPECT_NE(cfgetospeed(&fresh), B0) << "the device came up with DTR dropped";
    mode.c_lflag |= ICANON;
    cfsetispeed(&mode, B1200);
    cfsetospeed(&mode, B1200);
    ASSERT_EQ(tcsetattr(first, TCSANOW, &mode), 0);
    // Answered, and never read.
    std::string lines;
    for (int i = 0; i < GetParam().lines; i++) lines += GetParam().line;
    EXPECT_TRUE(WriteAll(first, lines));
    const std::string taken = " < " + GetParam().line.substr(0, GetParam().line.size() - 1) + "\n";
    EXPECT_TRUE(WaitFor([&clients, &taken] {
        const std::string trace = FileText(clients.trace());
        int count = 0;
        for (size_t at = 0; (at = trace.find(taken, at)) != std::string::npos; at += taken.size()) count++;
        return count >= GetParam().answered;
    })) << FileText(clients.trace());
    clients.Close(first);
    const int next = clients.Open();
    ASSERT_GE(next, 0);
    termios found;
    ASSERT_EQ(tcgetattr(next, &found), 0);
    EXPECT_EQ(found.c_lflag, fresh.c_lflag);
    EXPECT_EQ(cfgetospeed(&found), cfgetospeed(&fresh));
    EXPECT_TRUE(WriteAll(next, "AT\r"));
    EXPECT_EQ(ReadAsMuch(next, "AT\r" + kOk), "AT\r" + kOk) << "answers of the last client came first";
    clients.Close(next);
}

// Two answers wait in the device; far more answers than the device holds
// wait in the terminal's own buffers too (the device takes 4 KiB).
INSTANTIATE_TEST_SUITE_P(Modem, PtyNextClient,
                         ::testing::Values(UnreadCase{"AFewAnswers", "ATI\r", 2, 2},
                                           UnreadCase{"MoreThanTheDeviceHolds", "AT+CGDCONT=?\r", 400, 400}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a client leaves the modem in when it closes the device, and opens
// it again at once: a new client each time, in command mode, with no
// answer of the last.
struct ReopenCase {
    const char *name;
    std::string before;  // what the client sends
    std::string answer;  // and gets, echo included, before it closes
};

void PrintTo(const ReopenCase &c, std::ostream *os) { *os << c.name; }

class PtyReopened : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(PtyReopened, ServesANewClientInCommandModeEveryTime) {
    constexpr int kTimes = 100;
    PtyClients clients;
    int client = clients.Open();
    ASSERT_GE(client, 0);
    for (int i = 0; i < kTimes; i++) {
        ASSERT_TRUE(WriteAll(client, GetParam().before));
        ASSERT_EQ(ReadAsMuch(client, GetParam().answer), GetParam().answer) << "time " << i;
        close(client);
        client = clients.Open();
        ASSERT_GE(client, 0);
        ASSERT_TRUE(WriteAll(client, "AT\r"));
        ASSERT_EQ(ReadAsMuch(client, "AT\r" + kOk), "AT\r" + kOk) << "time " << i;
    }
    clients.Close(client);
    EXPECT_EQ(clients.Departures(), static_cast<size_t>(kTimes + 1)) << "each client goes once";
}

INSTANTIATE_TEST_SUITE_P(
    Modem, PtyReopened,
    ::testing::Values(ReopenCase{"InDataMode", "ATD*99#\r", "ATD*99#\r\r\nCONNECT\r\n"},
                      ReopenCase{"AtAMessagePrompt", "AT+CMGF=1;+CMGS=\"+1555\"\r", "AT+CMGF=1;+CMGS=\"+1555\"\r\r\n> "},
                      ReopenCase{"WithAHalfTypedLine", "ATI", "ATI"}),
    [](const auto &info) { return std::string(info.param.name); });

class Signals : public ::testing::TestWithParam<int> {};

// Whatever the client does: here, it is in data mode.
TEST_P(Signals, EndTheModemAndRemoveItsLink) {
    Folder folder;
    const std::string link = folder / "modem";
    Program modem({"--pty", link});
    ASSERT_TRUE(modem.Says(" is /dev/pts/"));
    const int client = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(WriteAll(client, "ATD*99#\r"));
    EXPECT_EQ(ReadUntil(client, "CONNECT\r\n"), "ATD*99#\r\r\nCONNECT\r\n");
    modem.Signal(GetParam());
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
    struct stat status_of_link;
    EXPECT_NE(lstat(link.c_str(), &status_of_link), 0) << "the link outlived the modem";
    close(client);
}

INSTANTIATE_TEST_SUITE_P(Modem, Signals, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto &info) {
    return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Hup");
});

TEST(ModemListen, StartsAgainOnItsPortWhileItsLastConnectionLingers) {
    std::string address;
    {
        Program modem({"--listen", "0"});
        address = modem.ListeningAddress();
        const int client = Connect(address);
        ASSERT_GE(client, 0);
        EXPECT_TRUE(WriteAll(client, "AT\r"));
        EXPECT_EQ(ReadUntil(client, kOk), "AT\r" + kOk);
        // The modem closes the connection first: its end lingers.
        modem.Signal(SIGTERM);
        EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
        close(client);
    }
    Program again({"--listen", address});
    EXPECT_EQ(again.ListeningAddress(), address) << again.errors();
}

// ---- The trace and the UART mirror ---------------------------------------------------

TEST(ModemTrace, AppendsEveryLineAndAnswerToWhatTheFileHeld) {
    Folder folder;
    const std::string trace = folder / "trace";
    std::ofstream(trace) << "before\n";
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    Streams streams;
    streams.in = input[0];
    Program modem({"--trace", trace, "--log", folder / "log"}, streams);
    close(input[0]);
    EXPECT_TRUE(WriteAll(input[1], "AT\r"));
    close(input[1]);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    const std::string stamp = "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}";
    const std::regex lines("before\n" + stamp + " < AT\n" + stamp + " > \\\\r\\\\nOK\\\\r\\\\n\n");
    EXPECT_TRUE(std::regex_match(FileText(trace), lines)) << FileText(trace);
    // A file that it makes is private: it may hold PINs and passwords.
    struct stat made;
    ASSERT_EQ(stat((folder / "log").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
}

// Bytes outside printable ASCII show as \xNN, in the lines (those that the
// line keeps) and in the answers (here ending with the S4 it is given).
TEST(ModemTrace, SpellsOutTheBytesOutsidePrintableAscii) {
    Folder folder;
    const std::string trace = folder / "trace";
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    Streams streams;
    streams.in = input[0];
    Program modem({"--trace", trace, "--log", folder / "log"}, streams);
    close(input[0]);
    EXPECT_TRUE(WriteAll(input[1], "ATS4=31\rATS4=32\rATS4=126\rATS4=127\rAT ~\x80\xff\r"));
    close(input[1]);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    const std::string stamp = "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ";
    const std::regex lines(stamp + "< ATS4=31\n" + stamp + "> \\\\r\\\\x1FOK\\\\r\\\\x1F\n" +
                           stamp + "< ATS4=32\n" + stamp + "> \\\\r OK\\\\r \n" +
                           stamp + "< ATS4=126\n" + stamp + "> \\\\r~OK\\\\r~\n" +
                           stamp + "< ATS4=127\n" + stamp + "> \\\\r\\\\x7FOK\\\\r\\\\x7F\n" +
                           stamp + "< AT ~\\\\x80\\\\xFF\n" + stamp + "> \\\\r\\\\x7FERROR\\\\r\\\\x7F\n");
    EXPECT_TRUE(std::regex_match(FileText(trace), lines)) << FileText(trace);
}

struct LevelCase {
    const char *name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    bool error_reports;
    bool debug_reports;
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << c.name; }

class UartLevel : public ::testing::TestWithParam<LevelCase> {};

// Which of the library's reports reach --uart, with these options besides.
struct Mirrored {
    bool error_reports;
    bool debug_reports;
    std::string text;
};

// A line without AT makes error reports, a number taken from a command a
// debug report.
Mirrored MirroredWith(const std::vector<std::string> &options, const std::vector<std::string> &environment = {}) {
    Folder folder;
    std::vector<std::string> arguments = {"--uart", folder / "uart"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return {false, false, "(no pipe)"};
    Streams streams;
    streams.in = input[0];
    streams.environment = environment;
    Program modem(arguments, streams);
    close(input[0]);
    EXPECT_TRUE(WriteAll(input[1], "hi\rAT+CMEE=1\r"));
    close(input[1]);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    const std::string text = FileText(folder / "uart");
    return {text.find("received invalid data\r\nreceivedCmd[0] = 68\r\n") != std::string::npos,
            text.find("GetParam(1) : 1\r\n") != std::string::npos, text};
}

TEST_P(UartLevel, MirrorsWhatTheLevelLetsThrough) {
    const Mirrored mirrored = MirroredWith(GetParam().arguments, GetParam().environment);
    EXPECT_EQ(mirrored.error_reports, GetParam().error_reports) << mirrored.text;
    EXPECT_EQ(mirrored.debug_reports, GetParam().debug_reports) << mirrored.text;
}

INSTANTIATE_TEST_SUITE_P(
    Modem, UartLevel,
    ::testing::Values(LevelCase{"GivenZero", {"--level", "0"}, {"ro.boot.debug_level=0x4948"}, false, false},
                      LevelCase{"GivenOne", {"--level", "1"}, {"ro.boot.debug_level=0x4948"}, true, false},
                      LevelCase{"GivenTwo", {"--level", "2"}, {"ro.boot.debug_level=0x4f4c"}, true, true},
                      LevelCase{"GivenTheHighest", {"--level", "4294967295"}, {}, true, true},
                      LevelCase{"PropertyLow", {}, {"ro.boot.debug_level=0x4f4c"}, false, false},
                      LevelCase{"PropertyHigh", {}, {"ro.boot.debug_level=0x4948"}, true, true},
                      LevelCase{"PropertyUnset", {}, {"ro.boot.debug_level="}, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Each level that the help names mirrors what it says; debug reports come
// from their level on, not below it.
TEST(ModemHelp, StatesWhatEachLevelMirrors) {
    const std::vector<std::string> levels =
        Stated(R"((\d+): mirror nothing, (\d+): error reports,\s+(\d+) and more: debug reports too)");
    ASSERT_EQ(levels.size(), 3u);
    const std::string below_debug = std::to_string(std::stoull(levels[2]) - 1);
    struct Said {
        std::string level;
        bool error_reports;
        bool debug_reports;
    };
    for (const Said &said : {Said{levels[0], false, false}, Said{levels[1], true, false}, Said{levels[2], true, true}}) {
        const Mirrored mirrored = MirroredWith({"--level", said.level});
        EXPECT_EQ(mirrored.error_reports, said.error_reports) << "--level " << said.level << ": " << mirrored.text;
        EXPECT_EQ(mirrored.debug_reports, said.debug_reports) << "--level " << said.level << ": " << mirrored.text;
    }
    EXPECT_FALSE(MirroredWith({"--level", below_debug}).debug_reports) << "--level " << below_debug;
}

// ---- --tty -------------------------------------------------------------------------

// A device gets every byte: Ctrl-C too is no signal there, but a byte of
// the text after the prompt.
TEST_F(ModemOnATerminal, ServesATtyRawAndPutsItsSettingsBack) {
    Folder folder;
    Program modem({"--tty", device_, "--trace", folder / "trace"});
    ASSERT_TRUE(WaitFor([this] { return (Settings().c_lflag & ICANON) == 0; })) << "the device never became raw";
    EXPECT_EQ(Settings().c_lflag & (ISIG | ECHO), 0u);
    EXPECT_TRUE(WriteAll(master_, "AT+CPOS\r"));
    EXPECT_EQ(ReadUntil(master_, "> "), "AT+CPOS\r\r\n> ");
    EXPECT_TRUE(WriteAll(master_, "a\x03 z\x7f\xc3\x1a"));
    EXPECT_EQ(ReadUntil(master_, kOk), "a\x03 z\x7f\xc3\x1a" + kOk);
    // The trace spells out control bytes and those past ASCII.
    const std::string trace = FileText(folder / "trace");
    EXPECT_NE(trace.find(" < a\\x03 z\\x7F\\xC3\n"), std::string::npos) << trace;
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    EXPECT_EQ(Settings().c_lflag, before_.c_lflag);
    EXPECT_EQ(Settings().c_iflag, before_.c_iflag);
}

// A client that takes none of its answers is dropped, and what the device
// still holds of them goes too: the next line's answer comes behind no more
// than the 4 KiB that the test's end of the pseudo-terminal had taken in
// already (its line discipline's, which no flush of the device reaches).
TEST_F(ModemOnATerminal, DropsWhatTheTtyStillHeldForAClientThatNeverReads) {
    Program modem({"--tty", device_, "--send-timeout", "1"});
    ASSERT_TRUE(WaitFor([this] { return (Settings().c_lflag & ICANON) == 0; })) << "the device never became raw";
    // One line, answered with far more than the device and the modem hold.
    std::string line = "AT";
    for (int i = 0; i < 500; i++) line += "+CIND=?;";
    EXPECT_TRUE(WriteAll(master_, line + "\r"));
    EXPECT_TRUE(modem.Says(device_ + ": dropped the answers that the client did not take\n")) << modem.errors();
    EXPECT_TRUE(WriteAll(master_, "AT\r"));
    const std::string next = "AT\r" + kOk;
    const std::string answers = ReadUntil(master_, next);
    EXPECT_LE(answers.size(), 4096 + next.size()) << "the device still sent what the dropped client did not take";
    EXPECT_EQ(answers.substr(answers.size() - std::min(answers.size(), next.size())), next);
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
}

TEST_F(ModemOnATerminal, EndsWhenItsTtyHangsUp) {
    Program modem({"--tty", device_});
    ASSERT_TRUE(WaitFor([this] { return (Settings().c_lflag & ICANON) == 0; })) << "the device never became raw";
    EXPECT_TRUE(WriteAll(master_, "AT\r"));
    EXPECT_EQ(ReadUntil(master_, kOk), "AT\r" + kOk);
    close(master_);
    master_ = -1;
    const int status = modem.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << Ending(status);
}


// ---- The control channel ---------------------------------------------------

// The address of its control channel's TCP listener, from the line that
// tells it (after the AT listener's, when there is one).
std::string ControlAddress(Program &modem) {
    const std::string told = "control channel on ";
    if (!modem.Says(told) || !modem.Says("\n")) return "";
    const size_t at = modem.errors().find(told) + told.size();
    return modem.errors().substr(at, modem.errors().find('\n', at) - at);
}

int ConnectLocal(const std::string &path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

const std::string kGreeting = "vostrel-modem control channel: help lists the commands\r\n";
const std::string kReplyOk = "OK\r\n";
const std::string kSesame = "5e5a3e5e5a3e5e5a3e5e5a3e5e5a3e00";  // as short as a token may be

// Over TCP a client gives the token first; then what it says happens to
// the host stack on the AT channel.
TEST(ModemControl, TcpTakesTheTokenFirstThenRingsTheModem) {
    Folder folder;
    Program modem({"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0", "--control-token", folder / "token"});
    const std::string at = modem.ListeningAddress(), control = ControlAddress(modem);
    ASSERT_FALSE(control.empty()) << modem.errors();
    // The token file is made for the user alone.
    struct stat token_file;
    ASSERT_EQ(stat((folder / "token").c_str(), &token_file), 0);
    EXPECT_EQ(token_file.st_mode & 0777, 0600u);
    std::string token = FileText(folder / "token");
    token = token.substr(0, token.find('\n'));
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(modem.errors().find("control token written to " + folder / "token"), std::string::npos) << modem.errors();

    const int dte = Connect(at), client = Connect(control);
    ASSERT_GE(dte, 0);
    ASSERT_GE(client, 0);
    EXPECT_EQ(ReadUntil(client, kReplyOk), kGreeting + "authentication required: auth TOKEN\r\n" + kReplyOk);
    EXPECT_TRUE(WriteAll(client, "gsm call +15551234\r\n"));
    EXPECT_EQ(ReadUntil(client, "\r\n"), "KO: authentication required: auth TOKEN\r\n");
    EXPECT_TRUE(WriteAll(client, "auth x" + token + "\n"));
    EXPECT_EQ(ReadUntil(client, "\r\n"), "KO: authentication failed\r\n");
    EXPECT_TRUE(WriteAll(client, "auth " + token + "\n"));
    EXPECT_EQ(ReadUntil(client, "\r\n"), kReplyOk);
    EXPECT_TRUE(WriteAll(dte, "ATE0;+CLIP=1\r"));
    EXPECT_EQ(ReadUntil(dte, kOk), "ATE0;+CLIP=1\r" + kOk);
    EXPECT_TRUE(WriteAll(client, "gsm call +15551234\nfly\n"));
    EXPECT_EQ(ReadUntil(client, "lists them)\r\n"), kReplyOk + "KO: unknown command: fly (help lists them)\r\n");
    EXPECT_EQ(ReadUntil(dte, "145\r\n"), "\r\nRING\r\n\r\n+CLIP: \"+15551234\",145\r\n");
    EXPECT_TRUE(WriteAll(dte, "ATA\r"));
    EXPECT_EQ(ReadUntil(dte, kOk), kOk);
    EXPECT_TRUE(WriteAll(client, "gsm cancel +15551234\nquit\n"));
    EXPECT_EQ(ReadAll(client), kReplyOk + kReplyOk);
    EXPECT_EQ(ReadUntil(dte, "CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    close(client);
    close(dte);
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    EXPECT_EQ(FileText(folder / "token"), token + "\n") << "the token stays";
}

// A token file given is used as it is, and only if it is the user's alone.
// Without --control-token the token is kept in HOME, and without HOME
// there is nowhere to keep it.
TEST(ModemControl, KeepsItsTokenInHomeUnlessToldWhere) {
    Folder folder;
    Streams at_home;
    at_home.environment = {"HOME=" + folder / "home"};
    ASSERT_EQ(mkdir((folder / "home").c_str(), 0700), 0);
    Program modem({"--control", "127.0.0.1:0"}, at_home);
    ASSERT_TRUE(modem.started());
    EXPECT_TRUE(WaitFor([&folder] { return !FileText(folder / "home/.vostrel-modem-token").empty(); }));
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));

    Streams homeless;
    homeless.prefix = {"env", "-u", "HOME"};
    Program lost({"--control", "127.0.0.1:0"}, homeless);
    EXPECT_TRUE(ExitedWith(lost.Wait(), 2));
    EXPECT_EQ(lost.AllErrors(), Misuse("--control needs --control-token when HOME is not set"));
    Program told({"--control", "127.0.0.1:0", "--control-token", folder / "token"}, homeless);
    EXPECT_TRUE(ExitedWith(told.Wait(), 0));
    EXPECT_FALSE(FileText(folder / "token").empty());
}

TEST(ModemControl, TakesATokenFileOfModeSixHundredOnly) {
    Folder folder;
    {
        std::ofstream(folder / "token") << kSesame << "\n";
    }
    chmod((folder / "token").c_str(), 0640);
    Program refused({"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0", "--control-token", folder / "token"});
    EXPECT_TRUE(ExitedWith(refused.Wait(), 1));
    EXPECT_NE(refused.AllErrors().find("vostrel-modem: --control-token " + folder / "token" +
                                       ": must be the user's own, of mode 0600 (chmod 600 it)\n"),
              std::string::npos)
        << refused.errors();
    chmod((folder / "token").c_str(), 0600);
    Program modem({"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0", "--control-token", folder / "token"});
    modem.ListeningAddress();
    const int client = Connect(ControlAddress(modem));
    ASSERT_GE(client, 0);
    EXPECT_TRUE(WriteAll(client, "auth " + kSesame + "\ngsm list\n"));
    EXPECT_EQ(ReadUntil(client, kReplyOk + kReplyOk), kGreeting + "authentication required: auth TOKEN\r\n" + kReplyOk +
                                                      kReplyOk + kReplyOk);
    close(client);
}

// The control channel listens on loopback only.
TEST(ModemControl, RefusesEveryAddressButLoopback) {
    Folder folder;
    {
        std::ofstream(folder / "token") << kSesame << "\n";
    }
    chmod((folder / "token").c_str(), 0600);
    for (const std::string address : {"0.0.0.0:0", "[::]:0"}) {
        Program modem({"--listen", "127.0.0.1:0", "--control", address, "--control-token", folder / "token"});
        EXPECT_TRUE(ExitedWith(modem.Wait(), 1)) << address;
        const std::string why = address[0] == '[' ? ":: is not a loopback address" : "0.0.0.0 is not a loopback address";
        EXPECT_NE(modem.AllErrors().find("vostrel-modem: --control " + address + ": " + why + "\n"), std::string::npos)
            << modem.errors();
    }
}

// A token file that the modem made for an address it cannot have goes
// again: refused as no loopback address, or taken already.
TEST(ModemControl, LeavesNoTokenFileForAnAddressItCannotHave) {
    Folder folder;
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const std::string &control : {std::string("10.0.0.1:5000"), in_use}) {
        Program modem({"--control", control, "--control-token", folder / "token"});
        EXPECT_TRUE(ExitedWith(modem.Wait(), 1)) << control;
        EXPECT_NE(modem.AllErrors().find("vostrel-modem: --control " + control + ": "), std::string::npos)
            << modem.errors();
        EXPECT_FALSE(std::filesystem::exists(folder / "token")) << control;
    }
    close(taken);
}

// A client that gives no token within the time it has is let go, and
// holds no place meanwhile beyond it; one that gave it stays.
TEST(ModemControl, LetsGoClientsThatGiveNoTokenInTime) {
    Folder folder;
    Program modem({"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0", "--control-token", folder / "token"});
    const std::string address = ControlAddress(modem);
    ASSERT_TRUE(WaitFor([&folder] { return FileText(folder / "token").size() == 33; }));
    const std::string token = FileText(folder / "token").substr(0, 32);
    const std::string asked = kGreeting + "authentication required: auth TOKEN\r\n" + kReplyOk;
    const int holder = Connect(address);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(ReadAsMuch(holder, asked), asked);
    EXPECT_TRUE(WriteAll(holder, "auth " + token + "\n"));
    EXPECT_EQ(ReadAsMuch(holder, kReplyOk), kReplyOk);
    std::vector<int> idle;
    for (int i = 0; i < 3; i++) {
        idle.push_back(Connect(address));
        EXPECT_EQ(ReadAsMuch(idle.back(), asked), asked);
    }
    const int refused = Connect(address);
    EXPECT_EQ(ReadAll(refused), "KO: 4 control clients are connected already\r\n");
    close(refused);
    for (int client : idle) {
        EXPECT_EQ(ReadAll(client), "") << "not let go";
        close(client);
    }
    for (int i = 0; i < 3; i++) EXPECT_TRUE(modem.Says("control client let go: it gave no token in time\n"));
    const int next = Connect(address);
    EXPECT_EQ(ReadAsMuch(next, asked), asked);
    close(next);
    EXPECT_TRUE(WriteAll(holder, "gsm list\n"));
    EXPECT_EQ(ReadAsMuch(holder, kReplyOk), kReplyOk) << "the holder of the token was let go";
    close(holder);
}

// Each wrong token makes the client wait longer for its next line to be
// read (0.25 s, then twice as long each time), and the fifth ends it:
// lines sent at once after them are never answered.
TEST(ModemControl, SlowsThenEndsAClientOfWrongTokens) {
    Folder folder;
    Program modem({"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0", "--control-token", folder / "token"});
    const int client = Connect(ControlAddress(modem));
    ASSERT_GE(client, 0);
    const std::string asked = kGreeting + "authentication required: auth TOKEN\r\n" + kReplyOk;
    EXPECT_EQ(ReadAsMuch(client, asked), asked);
    std::string guesses;  // more than one read of the modem's takes
    for (int i = 0; i < 1000; i++) guesses += "auth " + std::to_string(i) + "\n";
    const long long start = NowMs();
    EXPECT_TRUE(WriteAll(client, guesses));
    // Waiting for the next try, and for a token, it waits in poll().
    EXPECT_TRUE(modem.KeepsStill());
    const std::string failed = "KO: authentication failed\r\n";
    EXPECT_EQ(ReadAll(client), failed + failed + failed + failed + "KO: authentication failed 5 times; goodbye\r\n");
    // The waits between them, at the least.
    EXPECT_GE(NowMs() - start, 250 + 500 + 1000 + 2000);
    EXPECT_TRUE(modem.Says("control client ended: too many wrong tokens\n")) << modem.errors();
    close(client);
}

// However many lines one read brings, a client that reads its replies
// gets all of them, as `yes help | head -1000 | socat` would.
TEST(ModemControl, AnswersEveryLineOfAClientThatReadsItsReplies) {
    Folder folder;
    Program modem({"--listen", "127.0.0.1:0", "--control-socket", folder / "control"});
    ASSERT_TRUE(modem.Says("control channel on")) << modem.errors();
    const int client = ConnectLocal(folder / "control");
    ASSERT_GE(client, 0);
    std::string lines;
    for (int i = 0; i < 1000; i++) lines += "help\n";
    std::thread writer([client, &lines] {
        WriteAll(client, lines);
        shutdown(client, SHUT_WR);
    });
    const std::string replies = ReadAll(client);
    writer.join();
    size_t answered = 0;
    for (size_t at = 0; (at = replies.find(kReplyOk, at)) != std::string::npos; at += kReplyOk.size()) answered++;
    EXPECT_EQ(answered, 1001u) << "the greeting's and each line's";
    EXPECT_EQ(modem.errors().find("dropped"), std::string::npos) << modem.errors();
    close(client);
}

// A UNIX socket of mode 0600, no token asked; a name that is taken is left
// alone, and the socket goes at the end.
// Any loopback address is taken: all of 127.0.0.0/8, and ::1.
TEST(ModemControl, TakesTheLoopbackAddressesOfBothFamilies) {
    Folder folder;
    for (const std::string address : {"127.0.0.1:0", "127.1.2.3:0", "[::1]:0"}) {
        if (address[0] == '[' && !HasIpv6Loopback()) continue;
        Program modem({"--listen", "127.0.0.1:0", "--control", address, "--control-token", folder / "token"});
        const std::string control = ControlAddress(modem);
        EXPECT_EQ(control.substr(0, address.rfind(':') + 1), address.substr(0, address.rfind(':') + 1))
            << modem.errors();
        const int client = Connect(control);
        ASSERT_GE(client, 0) << address;
        EXPECT_EQ(ReadUntil(client, kReplyOk), kGreeting + "authentication required: auth TOKEN\r\n" + kReplyOk);
        close(client);
    }
}

TEST(ModemControl, OnANewUnixSocketOfModeSixHundred) {
    Folder folder;
    {
        std::ofstream(folder / "taken") << "notes\n";
    }
    Program refused({"--control-socket", folder / "taken"});
    EXPECT_TRUE(ExitedWith(refused.Wait(), 1));
    EXPECT_EQ(refused.AllErrors(), "vostrel-modem: --control-socket " + folder / "taken" +
                                       ": exists already; the control socket takes a new name\n");
    EXPECT_EQ(FileText(folder / "taken"), "notes\n");

    Program modem({"--listen", "127.0.0.1:0", "--control-socket", folder / "control"});
    const std::string at = modem.ListeningAddress();
    ASSERT_TRUE(modem.Says("control channel on " + folder / "control\n")) << modem.errors();
    struct stat socket_file;
    ASSERT_EQ(lstat((folder / "control").c_str(), &socket_file), 0);
    EXPECT_TRUE(S_ISSOCK(socket_file.st_mode));
    EXPECT_EQ(socket_file.st_mode & 0777, 0600u);
    const int dte = Connect(at), client = ConnectLocal(folder / "control");
    ASSERT_GE(client, 0);
    EXPECT_EQ(ReadUntil(client, kReplyOk), kGreeting + kReplyOk);
    EXPECT_TRUE(WriteAll(dte, "ATE0;+CREG=1\r"));
    EXPECT_EQ(ReadUntil(dte, kOk), "ATE0;+CREG=1\r" + kOk);
    EXPECT_TRUE(WriteAll(client, "network lost\n"));
    EXPECT_EQ(ReadUntil(client, kReplyOk), kReplyOk);
    EXPECT_EQ(ReadUntil(dte, "+CREG: 2\r\n"), "\r\n+CREG: 2\r\n");
    close(client);
    close(dte);
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    EXPECT_NE(lstat((folder / "control").c_str(), &socket_file), 0) << "the socket stays behind";
}

// The option that the help names for the token of --control's clients
// gives the token that they give.
TEST(ModemHelp, NamesTheOptionOfTheControlToken) {
    const std::vector<std::string> option = Stated(R"(clients that give the\s+token of (\S+) first)");
    ASSERT_EQ(option.size(), 1u);
    Folder folder;
    {
        std::ofstream(folder / "token") << kSesame << "\n";
    }
    chmod((folder / "token").c_str(), 0600);
    Program modem({"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0", option[0], folder / "token"});
    modem.ListeningAddress();
    const int client = Connect(ControlAddress(modem));
    ASSERT_GE(client, 0) << modem.AllErrors();
    EXPECT_TRUE(WriteAll(client, "auth " + kSesame + "\n"));
    EXPECT_EQ(ReadUntil(client, kReplyOk + kReplyOk),
              kGreeting + "authentication required: auth TOKEN\r\n" + kReplyOk + kReplyOk);
    close(client);
}

// The token file and the control socket have the modes that the help gives.
TEST(ModemHelp, StatesTheModesOfTheControlFiles) {
    const std::vector<std::string> token_mode = Stated(R"(the token, in a file of mode (\d+))");
    const std::vector<std::string> socket_mode = Stated(R"(UNIX socket PATH, mode (\d+))");
    ASSERT_EQ(token_mode.size(), 1u);
    ASSERT_EQ(socket_mode.size(), 1u);
    Folder folder;
    Program modem({"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0", "--control-token", folder / "token",
                   "--control-socket", folder / "control"});
    ASSERT_TRUE(modem.Says("control channel on " + folder / "control\n")) << modem.errors();
    for (const auto &[file, mode] : {std::pair{folder / "token", token_mode[0]}, {folder / "control", socket_mode[0]}}) {
        struct stat status;
        ASSERT_EQ(lstat(file.c_str(), &status), 0) << file;
        EXPECT_EQ(status.st_mode & 07777, std::stoul(mode, nullptr, 8)) << file << ": mode " << mode;
    }
    modem.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
}

// A few clients at a time; one that never reads its replies is dropped at
// the send timeout, and the modem goes on.
TEST(ModemControl, TakesAFewClientsAndDropsOneThatNeverReads) {
    Folder folder;
    Program modem({"--listen", "127.0.0.1:0", "--control-socket", folder / "control", "--send-timeout", "1"});
    ASSERT_TRUE(modem.Says("control channel on")) << modem.errors();
    std::vector<int> clients;
    for (int i = 0; i < 4; i++) {
        clients.push_back(ConnectLocal(folder / "control"));
        EXPECT_EQ(ReadUntil(clients.back(), kReplyOk), kGreeting + kReplyOk);
    }
    const int fifth = ConnectLocal(folder / "control");
    EXPECT_EQ(ReadAll(fifth), "KO: 4 control clients are connected already\r\n");
    close(fifth);
    int small = 4096;
    setsockopt(clients[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string helps;
    for (int i = 0; i < 200; i++) helps += "help\n";
    for (int i = 0; i < 100 && send(clients[0], helps.data(), helps.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0; i++) {
    }
    EXPECT_TRUE(modem.Says("control client dropped: it took none of its replies")) << modem.errors();
    EXPECT_TRUE(WriteAll(clients[1], "gsm list\n"));
    EXPECT_EQ(ReadUntil(clients[1], kReplyOk), kReplyOk);
    for (int client : clients) close(client);
}

// Events at full speed for a DTE that asked for every indicator and reads
// nothing, with the longest send timeout: what waits for it stays within
// the modem's limits, the newest codes kept, and once it has gone the
// modem is as small as before. The events are a fixed number, which makes
// tens of megabytes of codes; the clock bounds only a broken modem.
TEST(ModemControl, HoldsWithinItsLimitsTheCodesOfADteThatReadsNothing) {
    Folder folder;
    Streams streams;
    // A sanitizer's quarantine would hold on to every freed block.
    const char *asan = getenv("ASAN_OPTIONS");
    streams.environment = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":quarantine_size_mb=1"};
    // A pseudo-terminal, which holds a few KiB of what its client has not read.
    Program modem({"--pty", folder / "modem", "--send-timeout", "3600", "--control-socket", folder / "control"},
                  streams);
    ASSERT_TRUE(modem.Says("control channel on")) << modem.errors();
    const int reader = open((folder / "modem").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string asks = "ATE0;+CREG=2;+CGREG=2;+CEREG=2;+CMER=3,0,0,1\r";
    EXPECT_TRUE(WriteAll(reader, asks));
    EXPECT_EQ(ReadUntil(reader, kOk), asks + kOk);
    const int control = ConnectLocal(folder / "control");
    ASSERT_GE(control, 0);
    EXPECT_EQ(ReadUntil(control, kReplyOk), kGreeting + kReplyOk);
    const long before = modem.MemoryKib("VmRSS");
    const long peak_before = modem.MemoryKib("VmHWM");  // an emulator's start may have been larger
    ASSERT_GT(before, 0);
    // Each round's events, their replies read before the next round.
    constexpr int kRounds = 2000, kEventsARound = 200;
    const auto event = [](int round, int i) {
        char line[64];
        if (i % 2 == 0) snprintf(line, sizeof line, "network cell %04X %08X\n", round, i);
        else snprintf(line, sizeof line, "gsm signal %d\n", i % 32);
        return std::string(line);
    };
    const long long end = NowMs() + 60000;
    long peak_rss = 0;
    for (int round = 0; round < kRounds && NowMs() < end; round++) {
        std::string lines, replies;
        for (int i = 0; i < kEventsARound; i++) lines += event(round, i), replies += kReplyOk;
        ASSERT_TRUE(WriteAll(control, lines));
        ASSERT_EQ(ReadAsMuch(control, replies), replies) << "round " << round;
        peak_rss = std::max(peak_rss, modem.MemoryKib("VmRSS"));
    }
    // Answers held (64 KiB and one line's), codes kept (64 KiB), and room
    // for the allocator (a sanitizer's takes a few MiB); unbounded, the
    // codes would make over 20 MiB.
    constexpr long kMostGrowthKib = 8192;
    EXPECT_LT(peak_rss - before, kMostGrowthKib) << "resident KiB before: " << before;
    const long peak = modem.MemoryKib("VmHWM");
    EXPECT_LT(peak - std::max(before, peak_before), kMostGrowthKib) << "resident KiB before: " << before;
    // The newest codes are the last to come.
    const std::string last_cell = "\"" + std::string(event(kRounds - 1, kEventsARound - 2)).substr(13, 4) + "\",\"" +
                                  event(kRounds - 1, kEventsARound - 2).substr(18, 8) + "\"";
    const std::string codes = ReadWhile(reader, [&last_cell](const std::string &bytes) {
        return bytes.find("+CEREG: 1," + last_cell) != std::string::npos;
    });
    EXPECT_NE(codes.find("+CEREG: 1," + last_cell), std::string::npos) << codes.size() << codes.substr(codes.size() - std::min<size_t>(codes.size(), 400));
    // Those of the middle rounds went: neither sent before the client held
    // up its answers, nor among the newest kept.
    char middle[16];
    snprintf(middle, sizeof middle, "\"%04X\",", kRounds / 2);
    EXPECT_EQ(codes.find(middle), std::string::npos) << "codes of round " << kRounds / 2 << " were kept";
    close(reader);
    EXPECT_TRUE(modem.Says("the last client closed it\n")) << modem.errors();
    // A sanitizer's allocator keeps what was freed for itself.
    if (!kSanitized) {
        EXPECT_LT(modem.MemoryKib("VmRSS") - before, 1024) << "the memory of the client that went is kept";
    }
    close(control);
}

// A scenario runs at the start, before any client; its first failing line
// ends the modem, named with its number.
TEST(ModemControl, RunsAScenarioAtTheStart) {
    Folder folder;
    {
        std::ofstream(folder / "good") << "# a message, and a locked SIM\nsms send +15557654321 Welcome\n\nsim lock 4321\n";
        std::ofstream(folder / "bad") << "gsm signal 9\ngsm signal 50\n";
    }
    Program modem({"--scenario", folder / "good", "--listen", "127.0.0.1:0"});
    const int dte = Connect(modem.ListeningAddress());
    ASSERT_GE(dte, 0);
    EXPECT_TRUE(WriteAll(dte, "ATE0;+CPIN?\r"));
    EXPECT_EQ(ReadUntil(dte, kOk), "ATE0;+CPIN?\r\r\n+CPIN: SIM PIN\r\n" + kOk);
    EXPECT_TRUE(WriteAll(dte, "AT+CPIN=\"4321\";+CMGF=1;+CMGL=\"ALL\"\r"));
    EXPECT_NE(ReadUntil(dte, "+USIMSTATE: 1\r\n").find("\"+15557654321\""), std::string::npos);
    close(dte);

    Program failing({"--scenario", folder / "bad"});
    EXPECT_TRUE(ExitedWith(failing.Wait(), 1));
    EXPECT_EQ(failing.AllErrors(), "vostrel-modem: --scenario " + folder / "bad" +
                                       ":2: gsm signal takes RSSI 0-31 or 99, and BER 0-7 or 99\n");
    Program missing({"--scenario", folder / "missing"});
    EXPECT_TRUE(ExitedWith(missing.Wait(), 1));
    EXPECT_EQ(missing.AllErrors(), "vostrel-modem: --scenario " + folder / "missing" + ": No such file or directory\n");
}

// A standard input that holds text before the modem starts, and goes on
// until the test closes it (*input): the modem's ends.
Streams InputReady(const std::string &text, int *input) {
    int in[2] = {-1, -1};
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_TRUE(WriteAll(in[1], text));
    *input = in[1];
    Streams streams;
    streams.in = in[0];
    return streams;
}

// Without --scenario-live, a scenario's wait sleeps before the modem
// serves: the line behind it has run when the first line is answered.
TEST(ModemScenario, SleepsItsWaitsBeforeServing) {
    Folder folder;
    std::ofstream(folder / "scenario") << "gsm signal 7\nwait 0.5\ngsm signal 9\n";
    int input = -1;
    const Streams streams = InputReady("ATE0;+CSQ\r", &input);
    const long long started = NowMs();
    Program modem({"--scenario", folder / "scenario"}, streams);
    close(streams.in);
    close(input);
    EXPECT_EQ(ReadAll(modem.output()), "ATE0;+CSQ\r\r\n+CSQ: 9,99\r\n" + kOk);
    EXPECT_GE(NowMs() - started, 500) << "answered before the wait was over";
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
    EXPECT_EQ(modem.AllErrors(), "");
}

// With --scenario-live, the scenario goes on while the modem serves: a DTE
// that asked for +CIEV (before the first wait is over) sees the signal of
// each step, in order, the second behind the scenario's waits. A line that
// fails then is told and ends the scenario, not the modem.
TEST(ModemScenario, GoesOnWhileLiveAsItsWaitsEnd) {
    Folder folder;
    const std::string path = folder / "timeline";
    std::ofstream(path) << "wait 0.5\ngsm signal 5\nwait 0.3\ngsm signal 20\nwait 0.1\ngsm signal 50\ngsm signal 3\n";
    int input = -1;
    const std::string asks = "ATE0;+CMER=3,0,0,1\r";
    const Streams streams = InputReady(asks, &input);
    const long long started = NowMs();
    Program modem({"--scenario", path, "--scenario-live"}, streams);
    close(streams.in);
    const std::string first = asks + "\r\nOK\r\n\r\n+CIEV: 2,1\r\n";
    EXPECT_EQ(ReadAsMuch(modem.output(), first), first);
    const std::string second = "\r\n+CIEV: 2,4\r\n";
    EXPECT_EQ(ReadAsMuch(modem.output(), second), second);
    EXPECT_GE(NowMs() - started, 800) << "the second step came before the waits in front of it were over";
    const std::string refused = ":6: gsm signal takes RSSI 0-31 or 99, and BER 0-7 or 99\n";
    EXPECT_TRUE(modem.Says("vostrel-modem: --scenario " + path + refused)) << modem.errors();
    EXPECT_TRUE(WriteAll(input, "AT+CSQ\r"));
    EXPECT_EQ(ReadUntil(modem.output(), kOk), "\r\n+CSQ: 20,99\r\n" + kOk);
    close(input);
    EXPECT_TRUE(ExitedWith(modem.Wait(), 0));
}

TEST(ModemControl, SimPinLocksTheSimFromTheStart) {
    Program modem({"--sim-pin", "2468", "--listen", "127.0.0.1:0"});
    const int dte = Connect(modem.ListeningAddress());
    ASSERT_GE(dte, 0);
    EXPECT_TRUE(WriteAll(dte, "ATE0;+CMEE=1;+CIMI\r"));
    EXPECT_EQ(ReadUntil(dte, "11\r\n"), "ATE0;+CMEE=1;+CIMI\r\r\n+CME ERROR: 11\r\n");
    EXPECT_TRUE(WriteAll(dte, "AT+CPIN=\"2468\";+CIMI\r"));
    EXPECT_EQ(ReadUntil(dte, "+USIMSTATE: 1\r\n"),
              "\r\n001010123456789\r\n" + kOk + "\r\n+USIMSTATE: 0\r\n\r\n+USIMSTATE: 1\r\n");
    close(dte);
}

// A host on TCP that dials, and speaks PPP to the modem through dte.
vostrel_test::PppHost DialingHost(int dte) {
    vostrel_test::PppHost host;
    host.write = [dte](const std::string &bytes) { EXPECT_TRUE(WriteAll(dte, bytes)); };
    host.read_more = [dte](int ms, std::string *bytes) {
        pollfd ready = {dte, POLLIN, 0};
        char chunk[4096];
        const ssize_t n = poll(&ready, 1, ms) == 1 ? read(dte, chunk, sizeof chunk) : 0;
        if (n > 0) bytes->assign(chunk, static_cast<size_t>(n));
        return n > 0;
    };
    return host;
}

#ifndef MODEM_WITHOUT_SLIRP
// The program carries a data call: a host on TCP dials and speaks PPP,
// and a port of the machine's loopback forwarded into the device reaches
// it through the link.
TEST(ModemData, CarriesPppAndForwardsAPortIntoTheDevice) {
    uint16_t forwarded = 0;
    const int held = vostrel_test::TakePort(INADDR_LOOPBACK, &forwarded);
    ASSERT_GE(held, 0);
    close(held);
    Program modem({"--listen", "127.0.0.1:0", "--data-forward", "tcp:" + std::to_string(forwarded) + ":7"});
    const int dte = Connect(modem.ListeningAddress());
    ASSERT_GE(dte, 0);
    vostrel_test::PppHost host = DialingHost(dte);
    host.write("ATD*99#\r");
    ASSERT_TRUE(host.Text("CONNECT\r\n"));
    host.Negotiate();
    // A connection to the forwarded port comes to the device as a SYN to
    // its port 7 from the network's end.
    const int client = Connect("127.0.0.1:" + std::to_string(forwarded));
    ASSERT_GE(client, 0);
    const vostrel_test::Frame syn = host.Take(vostrel_test::ppp::kIpv4);
    ASSERT_GE(syn.information.size(), 40u);
    EXPECT_EQ(syn.information[9], 6) << "TCP";
    EXPECT_EQ(syn.information.substr(16, 4), vostrel_test::Bytes({10, 0, 2, 15}));
    EXPECT_EQ(syn.information.substr(22, 2), vostrel_test::Big(7, 2));
    close(client);
    close(dte);
}

// Data calls carry nothing with --no-data-network.
const std::vector<std::string> kWithoutANetwork[] = {{"--no-data-network"}};
#else
// Built without libslirp, as for a device, the modem has no network for
// data calls, with --no-data-network or without.
const std::vector<std::string> kWithoutANetwork[] = {{}, {"--no-data-network"}};
#endif

// Without a network a host's PPP goes nowhere, and "+++" still comes back
// to the command state.
TEST(ModemData, CarriesNothingWithoutANetwork) {
    for (const std::vector<std::string> &options : kWithoutANetwork) {
        SCOPED_TRACE(options.empty() ? "no option" : options[0]);
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        Program modem(arguments);
        const int dte = Connect(modem.ListeningAddress());
        ASSERT_GE(dte, 0);
        vostrel_test::PppHost host = DialingHost(dte);
        host.write("ATE0\rATD*99#\r");
        EXPECT_EQ(ReadUntil(dte, "CONNECT\r\n"), "ATE0\r" + kOk + "\r\nCONNECT\r\n");
        host.SendFrame(vostrel_test::ppp::kLcp, vostrel_test::Packet(1, 1, ""));
        pollfd ready = {dte, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 500), 0) << "no answer without a network";
        host.write("+++");
        EXPECT_EQ(ReadUntil(dte, kOk), kOk);
        close(dte);
    }
}

// With --sim-puk, the SIM asks for that PUK from the start; with
// --sim-pin, the PIN before it is the one it had.
TEST(ModemControl, SimPukBlocksTheSimFromTheStart) {
    Program modem({"--sim-pin", "2468", "--sim-puk", "24682468", "--listen", "127.0.0.1:0"});
    const int dte = Connect(modem.ListeningAddress());
    ASSERT_GE(dte, 0);
    EXPECT_TRUE(WriteAll(dte, "ATE0;+CMEE=1;+CPIN?\r"));
    EXPECT_EQ(ReadUntil(dte, kOk), "ATE0;+CMEE=1;+CPIN?\r\r\n+CPIN: SIM PUK\r\n" + kOk);
    EXPECT_TRUE(WriteAll(dte, "AT+CPIN=\"12345678\",\"1111\"\r"));
    EXPECT_EQ(ReadUntil(dte, "16\r\n"), "\r\n+CME ERROR: 16\r\n");
    EXPECT_TRUE(WriteAll(dte, "AT+CPIN=\"24682468\",\"1111\";+CIMI\r"));
    EXPECT_EQ(ReadUntil(dte, "+USIMSTATE: 1\r\n"),
              "\r\n001010123456789\r\n" + kOk + "\r\n+USIMSTATE: 0\r\n\r\n+USIMSTATE: 1\r\n");
    close(dte);
}

// Two ports of one modem, as a USB modem has them: settings and codes of
// each its own, and PPP on one while the other answers AT and hears the
// network end the context.
TEST(ModemPorts, KeepTheirOwnSettingsWhileOneCarriesData) {
    Folder folder;
    Program modem({"--pty", folder / "a", "--pty", folder / "b", "--control-socket", folder / "control"});
    ASSERT_TRUE(modem.Says("control channel on")) << modem.errors();
    const int a = open((folder / "a").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int b = open((folder / "b").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int control = ConnectLocal(folder / "control");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(control, 0);
    EXPECT_EQ(ReadUntil(control, kReplyOk), kGreeting + kReplyOk);
    EXPECT_TRUE(WriteAll(a, "ATE0;+CREG=2;+CGREG=1\r"));
    EXPECT_EQ(ReadUntil(a, kOk), "ATE0;+CREG=2;+CGREG=1\r" + kOk);
    EXPECT_TRUE(WriteAll(b, "AT+CMEE=2;+CFUN=9\r"));
    EXPECT_EQ(ReadUntil(b, "parameters\r\n"), "AT+CMEE=2;+CFUN=9\r\r\n+CME ERROR: incorrect parameters\r\n");
    EXPECT_TRUE(WriteAll(a, "AT+CFUN=9\r"));
    EXPECT_EQ(ReadUntil(a, "ERROR\r\n"), "\r\nERROR\r\n");

    EXPECT_TRUE(WriteAll(control, "network cell 4e20 12ab\n"));
    EXPECT_EQ(ReadUntil(control, kReplyOk), kReplyOk);
    EXPECT_EQ(ReadUntil(a, "7\r\n"), "\r\n+CREG: 1,\"4E20\",\"000012AB\",7\r\n");
    // Anything B had been given would come before this answer.
    EXPECT_TRUE(WriteAll(b, "AT\r"));
    EXPECT_EQ(ReadUntil(b, kOk), "AT\r" + kOk);

    vostrel_test::PppHost host;
    host.write = [b](const std::string &bytes) { EXPECT_TRUE(WriteAll(b, bytes)); };
    host.read_more = [b](int ms, std::string *bytes) {
        pollfd ready = {b, POLLIN, 0};
        char chunk[4096];
        const ssize_t n = poll(&ready, 1, ms) == 1 ? read(b, chunk, sizeof chunk) : 0;
        if (n > 0) bytes->assign(chunk, static_cast<size_t>(n));
        return n > 0;
    };
    host.write("ATD*99#\r");
    ASSERT_TRUE(host.Text("CONNECT\r\n"));
    host.Negotiate();
    vostrel_test::EchoServer server(AF_INET);
    EXPECT_EQ(vostrel_test::Echo(host, server, "ping"), "echo ping");
    EXPECT_TRUE(WriteAll(a, "AT+CGATT?;O\r"));
    EXPECT_EQ(ReadUntil(a, "NO CARRIER\r\n"), "\r\n+CGATT: 1\r\n\r\nNO CARRIER\r\n") << "B's call taken by A";

    EXPECT_TRUE(WriteAll(control, "gsm data searching\n"));
    EXPECT_EQ(ReadUntil(control, kReplyOk), kReplyOk);
    EXPECT_EQ(host.Take(vostrel_test::ppp::kLcp, 5).code(), 5) << "a terminate request";
    EXPECT_TRUE(host.Text("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(ReadUntil(a, "+CGREG: 2\r\n"), "\r\n+CGREG: 2\r\n");
    EXPECT_TRUE(WriteAll(b, "AT\r"));
    EXPECT_TRUE(host.Text("AT\r" + kOk)) << "B back in the command state";
    close(a);
    close(b);
    close(control);
}

INSTANTIATE_TEST_SUITE_P(
    ControlOptions, Options,
    ::testing::Values(
        OptionCase{"SimPinTooShort", {"--sim-pin", "12"}, 2, "", Misuse("--sim-pin '12': not a PIN of 4 to 8 digits")},
        OptionCase{"SimPinNotDigits", {"--sim-pin", "12a4"}, 2, "", Misuse("--sim-pin '12a4': not a PIN of 4 to 8 digits")},
        OptionCase{"SimPinOneDigitShort", {"--sim-pin", "123"}, 2, "", Misuse("--sim-pin '123': not a PIN of 4 to 8 digits")},
        OptionCase{"SimPinOneDigitLong", {"--sim-pin", "123456789"}, 2, "",
                   Misuse("--sim-pin '123456789': not a PIN of 4 to 8 digits")},
        OptionCase{"SimPinShortest", {"--sim-pin", "1234"}, 0, "", ""},
        OptionCase{"SimPukShort", {"--sim-puk", "1234567"}, 2, "", Misuse("--sim-puk '1234567': not a PUK of 8 digits")},
        OptionCase{"SimPukLong", {"--sim-puk", "123456789"}, 2, "", Misuse("--sim-puk '123456789': not a PUK of 8 digits")},
        OptionCase{"SimPukNotDigits", {"--sim-puk", "1234567a"}, 2, "", Misuse("--sim-puk '1234567a': not a PUK of 8 digits")},
        OptionCase{"SimPukEightDigits", {"--sim-puk", "12345678"}, 0, "", ""},
        OptionCase{"SimPinLongest", {"--sim-pin", "12345678"}, 0, "", ""},
        OptionCase{"TokenWithoutControl", {"--control-token", "/dev/null"}, 2, "",
                   Misuse("--control-token goes with --control")},
        OptionCase{"LiveWithoutScenario", {"--scenario-live"}, 2, "", Misuse("--scenario-live goes with --scenario")},
        OptionCase{"ControlOnAWordForPort", {"--control", "localhost:x"}, 2, "",
                   Misuse("--control 'localhost:x': the port is not a number from 0 to 65535")},
        OptionCase{"ControlOnIpv6WithoutBrackets", {"--control", "::1:5555"}, 2, "",
                   Misuse("--control '::1:5555': an IPv6 address goes in brackets: [ADDRESS]:PORT")},
        OptionCase{"ControlTokenNotAFile", {"--control", "127.0.0.1:0", "--control-token", "/dev/null"}, 1, "",
                   "vostrel-modem: --control-token /dev/null: not a regular file\n"},
        OptionCase{"ControlSocketTooLong", {"--control-socket", "/tmp/" + std::string(120, 's')}, 2, "",
                   Misuse("--control-socket '/tmp/" + std::string(120, 's') +
                          "': not a path a socket can have (1 to 107 characters)")},
        OptionCase{"ControlSocketEmpty", {"--control-socket", ""}, 2, "",
                   Misuse("--control-socket '': not a path a socket can have (1 to 107 characters)")}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- What it opens ------------------------------------------------------------

// The modem run to its end on the given standard input, written while its
// output is read: how it ended, all it wrote.
struct Ran {
    int status;
    std::string output;
    std::string errors;
};

Ran RunModem(const std::vector<std::string> &arguments, const std::string &input = "") {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return {-1, "", "(no pipe)"};
    Streams streams;
    streams.in = in[0];
    Program modem(arguments, streams);
    close(in[0]);
    std::thread writer([&input, &in] {
        // A modem that ends early makes the write fail, with no SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        WriteAll(in[1], input);
        close(in[1]);
    });
    Ran run;
    run.output = ReadAll(modem.output());
    writer.join();
    run.status = modem.Wait();
    run.errors = modem.AllErrors();
    return run;
}

// --tty takes a terminal only: a file (as /etc/passwd), /dev/null, a FIFO
// (which would echo the modem's answers back to it), a folder and a link
// to a file are refused and left exactly as they were; a device that
// cannot be opened says why.
TEST(ModemTty, RefusesWhatIsNoTerminalAndLeavesItAsItWas) {
    ExpectEachTtyRefusedAndLeftAsItWas([](const Folder &folder, const std::string &path, const std::string &why) {
        const Ran run = RunModem({"--tty", path, "--trace", folder / "trace"});
        EXPECT_TRUE(ExitedWith(run.status, 1)) << Ending(run.status);
        EXPECT_EQ(run.errors, "vostrel-modem: --tty " + path + ": " + why + "\n");
        EXPECT_FALSE(StateOf(folder / "trace").there) << "the trace made for it was left behind";
    });
}

// The trace, the UART mirror and the log may hold PINs and passwords.
TEST(ModemFiles, MakesTheTraceTheUartAndTheLogPrivate) {
    Folder folder;
    const Ran run = RunModem({"--level", "1", "--trace", folder / "trace", "--uart", folder / "uart", "--log",
                              folder / "log"},
                             "AT+CPIN=\"1234\"\rhi\r");
    EXPECT_TRUE(ExitedWith(run.status, 0)) << Ending(run.status) << run.errors;
    for (const char *name : {"trace", "uart", "log"}) EXPECT_EQ(ModeOf(folder / name), 0600u) << name;
    EXPECT_NE(FileText(folder / "trace").find("< AT+CPIN=\"1234\"\n"), std::string::npos);
    EXPECT_NE(FileText(folder / "uart").find("received invalid data\r\n"), std::string::npos);
    EXPECT_NE(FileText(folder / "log").find("received invalid data\n"), std::string::npos);
}

// What it may not write to is refused by name and left as it was, for
// each of the three options; the files made for those before it go again.
TEST(ModemFiles, RefusesWhatItMayNotWriteAndLeavesNoFileBehind) {
    Folder folder;
    const std::vector<OutputRefusal> refusals = OutputRefusals(folder);
    ASSERT_FALSE(refusals.empty());
    const std::vector<std::string> options = {"--trace", "--uart", "--log"};
    for (const OutputRefusal &refusal : refusals) {
        for (size_t refused = 0; refused < options.size(); refused++) {
            SCOPED_TRACE(options[refused] + " " + refusal.path);
            std::vector<std::string> arguments;
            for (size_t i = 0; i < options.size(); i++) {
                arguments.insert(arguments.end(), {options[i], i == refused ? refusal.path : folder / ("made" + std::to_string(i))});
            }
            const FileState before = StateOf(refusal.path);
            const Ran run = RunModem(arguments);
            EXPECT_TRUE(ExitedWith(run.status, 1)) << Ending(run.status);
            EXPECT_EQ(run.errors, "vostrel-modem: " + options[refused] + " " + refusal.path + ": " + refusal.why + "\n");
            EXPECT_TRUE(StateOf(refusal.path) == before) << "changed";
            for (size_t i = 0; i < refused; i++) {
                EXPECT_FALSE(StateOf(folder / ("made" + std::to_string(i))).there) << options[i] << " left behind";
            }
        }
    }
}

// The control channel's token file is the user's own, of mode 0600, and
// no link even to one; its socket takes a new path. Anything else is
// refused by name, left as it was, and the trace made before it goes.
TEST(ModemControl, RefusesATokenFileOrSocketPathItMayNotTake) {
    Folder folder;
    const std::string token = folder / "token", readable = folder / "readable";
    std::ofstream(token) << kSesame << "\n";
    std::ofstream(readable) << kSesame << "\n";
    ASSERT_EQ(chmod(token.c_str(), 0600), 0);
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink(token.c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(symlink((folder / "nothing").c_str(), (folder / "dangling").c_str()), 0);
    const std::string not_a_file = "not a regular file", link = "a symbolic link; not followed";
    const struct {
        std::string path;
        std::string token_refusal;  // "": a token file to take
    } cases[] = {
        {token, ""},
        {readable, "must be the user's own, of mode 0600 (chmod 600 it)"},
        {"/dev/null", not_a_file},
        {folder / "fifo", not_a_file},
        {folder / "folder", not_a_file},
        {folder / "link", link},
        {folder / "dangling", link},
    };
    const std::string trace = folder / "trace";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const FileState before = StateOf(c.path);
        std::vector<std::pair<std::string, std::string>> refusals = {
            {"--control-socket", "exists already; the control socket takes a new name"}};
        if (!c.token_refusal.empty()) refusals.emplace_back("--control-token", c.token_refusal);
        for (const auto &[option, why] : refusals) {
            std::vector<std::string> arguments = {"--trace", trace, option, c.path};
            if (option == "--control-token") arguments.insert(arguments.end(), {"--control", "127.0.0.1:0"});
            const Ran run = RunModem(arguments);
            EXPECT_TRUE(ExitedWith(run.status, 1)) << option << ": " << Ending(run.status);
            EXPECT_EQ(run.errors, "vostrel-modem: " + option + " " + c.path + ": " + why + "\n");
            EXPECT_TRUE(StateOf(c.path) == before) << option << " changed it";
            EXPECT_FALSE(StateOf(trace).there) << option << ": the trace made for it was left behind";
        }
    }
}

// A terminal takes the trace as it comes: --max-file-size bounds regular
// files only.
TEST_F(ModemOnATerminal, TakesTheTraceWithoutTheBoundOfAFile) {
    constexpr size_t kLines = 60;  // a trace of more than 1 KiB
    std::string typed;
    for (size_t i = 0; i < kLines; i++) typed += "AT\r";
    const Ran run = RunModem({"--trace", device_, "--max-file-size", "1K"}, typed);
    EXPECT_TRUE(ExitedWith(run.status, 0)) << Ending(run.status);
    EXPECT_EQ(run.errors, "");
    const auto traced = [](const std::string &bytes) {
        size_t count = 0;
        for (size_t at = bytes.find(" < AT"); at != std::string::npos; at = bytes.find(" < AT", at + 1)) count++;
        return count;
    };
    const std::string shown = ReadWhile(master_, [&traced](const std::string &bytes) { return traced(bytes) == kLines; });
    EXPECT_EQ(traced(shown), kLines) << shown;
    EXPECT_GT(shown.size(), 1024u);
}

// An existing file of the user's own is appended to, its mode kept.
TEST(ModemFiles, AppendsToAFileOfItsOwnAndKeepsItsMode) {
    Folder folder;
    const std::string trace = folder / "trace";
    std::ofstream(trace) << "before\n";
    ASSERT_EQ(chmod(trace.c_str(), 0640), 0);
    const Ran run = RunModem({"--trace", trace}, "AT\r");
    EXPECT_TRUE(ExitedWith(run.status, 0)) << Ending(run.status);
    EXPECT_EQ(FileText(trace).rfind("before\n", 0), 0u);
    EXPECT_NE(FileText(trace).find(" < AT\n"), std::string::npos);
    EXPECT_EQ(ModeOf(trace), 0640u);
}

// A link in a folder that others may write to is followed only when its
// owner is the user or the folder's, as the kernel's protected_symlinks
// has it: as the file itself, and as a folder on the way to it.
TEST(ModemFiles, FollowsALinkInASharedFolderOnlyAsTheKernelWould) {
    if (!CanGiveAway()) GTEST_SKIP() << "needs root, to give a link and a folder another owner";
    Folder folder;
    for (const LinkCase &c : LinkCases()) {
        for (const bool on_the_way : {false, true}) {
            const std::string name = std::string(c.name) + (on_the_way ? "OnTheWay" : "");
            SCOPED_TRACE(name);
            const std::string target = folder / (name + ".target");
            if (on_the_way) {
                ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
            } else {
                std::ofstream(target) << "kept\n";
            }
            const std::string link = LinkInSharedFolder(folder, name, c.folder_owner, c.link_owner, c.folder_mode, target);
            ASSERT_NE(link, "");
            const std::string below = on_the_way ? "/trace" : "";
            const std::string absolute = link + below;
            const std::string written = target + below;
            // From the modem's own folder too, whose links are looked at
            // alike; and through links of the user's own that lead to it.
            const std::string relative =
                std::filesystem::path(absolute).lexically_relative(std::filesystem::current_path()).string();
            const std::string mine = folder / (name + ".mine"), near = folder / (name + ".near");
            ASSERT_EQ(symlink(link.c_str(), mine.c_str()), 0);
            ASSERT_EQ(symlink((name + "/link").c_str(), near.c_str()), 0);
            for (const std::string &trace : {absolute, relative, mine + below, near + below}) {
                SCOPED_TRACE(trace);
                const Ran run = RunModem({"--trace", trace}, "AT\r");
                if (c.refused) {
                    EXPECT_TRUE(ExitedWith(run.status, 1)) << Ending(run.status);
                    EXPECT_EQ(run.errors, "vostrel-modem: --trace " + trace + ": " + kForeignLink + "\n");
                    EXPECT_TRUE(on_the_way ? !StateOf(written).there : FileText(written) == "kept\n")
                        << "written through the link";
                } else {
                    EXPECT_TRUE(ExitedWith(run.status, 0)) << Ending(run.status) << run.errors;
                    EXPECT_NE(FileText(written).find(" < AT\n"), std::string::npos);
                }
            }
        }
    }
}

// A client that sends junk at full speed fills each file up to
// --max-file-size, which the file's last line and standard error then tell
// once each, and the modem answers on.
TEST(ModemFiles, StopAtTheirMostAndTheModemAnswersOn) {
    Folder folder;
    std::string junk = "ATE0\r";
    for (int i = 0; i < 20000; i++) junk += "no command here, " + std::to_string(i) + "\r";
    const Ran run = RunModem({"--level", "1", "--max-file-size", "64K", "--trace", folder / "trace", "--uart",
                              folder / "uart", "--log", folder / "log"},
                             junk + "AT+CGMI\r");
    EXPECT_TRUE(ExitedWith(run.status, 0)) << Ending(run.status);
    EXPECT_EQ(run.output, "ATE0\r" + kOk + "\r\nvostrel\r\n" + kOk);
    for (const std::string option : {"--trace", "--uart", "--log"}) {
        const std::string path = folder / option.substr(2);
        SCOPED_TRACE(path);
        const std::string note = "vostrel-modem: " + option + " " + path +
                                 ": reached 65536 bytes (--max-file-size); nothing more goes in\n";
        const std::string text = FileText(path);
        EXPECT_LE(text.size(), 65536u);
        EXPECT_GT(text.size(), 65536u - note.size() - 4096) << "stopped short of its most";
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), note.size())), note);
        EXPECT_EQ(text.find(note), text.size() - note.size()) << "told more than once";
        const size_t told = run.errors.find(note);
        EXPECT_NE(told, std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find(note, told + 1), std::string::npos) << "told more than once";
    }
}

// --scenario takes a regular file of at most 1 MiB with lines of at most
// 4096 bytes; anything else is refused by name before a line runs, a FIFO
// and /dev/zero among them, which never end. Control bytes in a failing
// line's reason are spelled out.
TEST(ModemScenario, RefusesWhatIsNoBoundedFile) {
    Folder folder;
    ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    {
        std::ofstream(folder / "big") << std::string(1 << 20, '#') << "\n";
        std::ofstream(folder / "long") << "gsm signal 9\n# " << std::string(4095, 'x') << "\r\n";
        std::ofstream(folder / "longest") << "# " << std::string(4094, 'x') << "\r\ngsm signal 9\n";
        std::ofstream(folder / "escape") << "gsm signal 9\ngsm \x1b]0;\x07\n";
    }
    const struct {
        std::string path;
        int status;
        std::string errors;
    } cases[] = {
        {folder / "folder", 1, ": not a regular file"},
        {folder / "fifo", 1, ": not a regular file"},
        {"/dev/zero", 1, ": not a regular file"},
        {folder / "big", 1, ": longer than 1 MiB"},
        {folder / "long", 1, ": line 2 is longer than 4096 bytes"},
        {folder / "longest", 0, ""},
        {folder / "escape", 1, ":2: unknown command: gsm \\x1B]0;\\x07"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Ran run = RunModem({"--scenario", c.path, "--trace", folder / "trace"});
        EXPECT_TRUE(ExitedWith(run.status, c.status)) << Ending(run.status);
        EXPECT_EQ(run.errors, c.errors.empty() ? "" : "vostrel-modem: --scenario " + c.path + c.errors + "\n");
        if (c.status != 0) {
            EXPECT_FALSE(StateOf(folder / "trace").there) << "the trace was left behind";
        }
        unlink((folder / "trace").c_str());
    }
}

// Whether the process has a handler of its own for signal.
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

class ScenarioSignals : public ::testing::TestWithParam<int> {};

// A stop signal ends the modem between two lines of a long scenario, before
// its last line (which would fail) runs.
TEST_P(ScenarioSignals, EndTheModemWhileItRuns) {
    Folder folder;
    {
        std::ofstream scenario(folder / "long");
        for (int i = 0; i < 200000; i++) scenario << "help\n";
        scenario << "gsm signal 50\n";
    }
    Program modem({"--scenario", folder / "long"});
    ASSERT_TRUE(modem.started());
    ASSERT_TRUE(WaitFor([&modem] { return Catches(modem.pid(), GetParam()); }, kPatienceMs));
    modem.Signal(GetParam());
    const int status = modem.Wait();
    // Ended at once, or (under an emulator) before the modem caught it.
    EXPECT_TRUE(ExitedWith(status, 0) || (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == GetParam()))
        << Ending(status) << modem.AllErrors();
    EXPECT_EQ(modem.AllErrors(), "");
}

// A stop signal ends the modem in a scenario's wait, before serving or
// while the scenario goes on live.
TEST_P(ScenarioSignals, EndTheModemInAWait) {
    Folder folder;
    std::ofstream(folder / "waits") << "gsm signal 9\nwait 3600\ngsm signal 50\n";
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "before serving");
        std::vector<std::string> arguments = {"--scenario", folder / "waits", "--listen", "127.0.0.1:0"};
        if (live) arguments.push_back("--scenario-live");
        Program modem(arguments);
        ASSERT_TRUE(modem.started());
        ASSERT_TRUE(WaitFor([&modem] { return Catches(modem.pid(), GetParam()); }, kPatienceMs));
        // Live, it serves in the wait.
        if (live) {
            EXPECT_NE(modem.ListeningAddress(), "");
        }
        modem.Signal(GetParam());
        const int status = modem.Wait();
        EXPECT_TRUE(ExitedWith(status, 0) || (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == GetParam()))
            << Ending(status) << modem.AllErrors();
    }
}

INSTANTIATE_TEST_SUITE_P(Modem, ScenarioSignals, ::testing::Values(SIGTERM, SIGINT), [](const auto &info) {
    return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
});
#ifndef MODEM_WITHOUT_SLIRP
// The network behind data calls: its plan, its forwards, or none.
INSTANTIATE_TEST_SUITE_P(
    DataOptions, Options,
    ::testing::Values(
        OptionCase{"DataNetTaken", {"--data-net", "192.168.7.0/24"}, 0, "", ""},
        OptionCase{"DataNetSmallest", {"--data-net", "10.9.8.0/29"}, 0, "", ""},
        OptionCase{"DataNetTooSmall", {"--data-net", "10.9.8.0/30"}, 2, "",
                   Misuse("--data-net '10.9.8.0/30': its prefix is not from 8 to 29 bits")},
        OptionCase{"DataNetBitsBeyondThePrefix", {"--data-net", "10.0.2.1/24"}, 2, "",
                   Misuse("--data-net '10.0.2.1/24': the address has bits beyond the prefix")},
        OptionCase{"DataNetWithoutBits", {"--data-net", "10.0.2.0"}, 2, "",
                   Misuse("--data-net '10.0.2.0': not a network as ADDRESS/BITS")},
        OptionCase{"DataForwardsTaken", {"--data-forward", "tcp:5555:22", "--data-forward", "udp:5353:53"}, 0, "", ""},
        OptionCase{"DataForwardOfNoProtocol", {"--data-forward", "sctp:5555:22"}, 2, "",
                   Misuse("--data-forward 'sctp:5555:22': not a forward as tcp:HOSTPORT:DEVICEPORT or "
                          "udp:HOSTPORT:DEVICEPORT, ports 1 to 65535")},
        OptionCase{"DataForwardPortZero", {"--data-forward", "tcp:0:22"}, 2, "",
                   Misuse("--data-forward 'tcp:0:22': not a forward as tcp:HOSTPORT:DEVICEPORT or "
                          "udp:HOSTPORT:DEVICEPORT, ports 1 to 65535")},
        OptionCase{"NoDataNetwork", {"--no-data-network"}, 0, "", ""},
        OptionCase{"NoDataNetworkWithAForward", {"--no-data-network", "--data-forward", "tcp:5555:22"}, 2, "",
                   Misuse("--no-data-network excludes --data-net and --data-forward")},
        OptionCase{"NoDataNetworkWithANetwork", {"--data-net", "10.0.2.0/24", "--no-data-network"}, 2, "",
                   Misuse("--no-data-network excludes --data-net and --data-forward")}),
    [](const auto &info) { return std::string(info.param.name); });
#else
// Built without libslirp there is no network to choose: a network or a
// forward is refused, and --no-data-network is what the modem does anyway.
INSTANTIATE_TEST_SUITE_P(
    DataOptions, Options,
    ::testing::Values(
        OptionCase{"DataNetRefused", {"--data-net", "192.168.7.0/24"}, 2, "",
                   Misuse("--data-net '192.168.7.0/24': this vostrel-modem is built without libslirp, so its data "
                          "calls carry nothing")},
        OptionCase{"DataForwardRefused", {"--data-forward", "tcp:5555:22"}, 2, "",
                   Misuse("--data-forward 'tcp:5555:22': this vostrel-modem is built without libslirp, so its data "
                          "calls carry nothing")},
        OptionCase{"NoDataNetwork", {"--no-data-network"}, 0, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The help says that this build refuses them.
TEST(ModemHelp, SaysThatDataNetworkOptionsAreRefused) {
    const std::string help = Help();
    EXPECT_NE(help.find("\n  --data-net NETWORK/BITS refused: this vostrel-modem is built without\n"), std::string::npos)
        << help;
    EXPECT_NE(help.find("\n  --data-forward tcp:HOSTPORT:DEVICEPORT  refused, as --data-net\n"), std::string::npos)
        << help;
}
#endif

}  // namespace
