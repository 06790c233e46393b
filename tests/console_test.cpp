// Drives vostrel-console through a pseudo-terminal as a terminal program
// would: lines ended by CR, answers read back, reports on the UART file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_cases.h"

extern char **environ;

namespace {

using namespace vostrel_test;

// The command that starts the console (an emulator first, when cross-built).
std::vector<std::string> console_command;

constexpr int kClosed = -2;  // a standard stream that the console starts without

// Starts the console with extra arguments and the given standard input,
// output and error; -1 keeps the test's own.
pid_t StartConsole(const std::vector<std::string> &extra, int in, int out, int err) {
    std::vector<std::string> args = console_command;
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[] = {in, out, err};
    for (int i = 0; i < 3; i++) {
        if (sources[i] >= 0) posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
        if (sources[i] == kClosed) posix_spawn_file_actions_addclose(&actions, targets[i]);
    }
    pid_t console = -1;
    int failed = posix_spawnp(&console, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? console : -1;
}

// Waits up to five seconds for the console to end; its wait status, or -1
// when it had to be killed.
int WaitForEnd(pid_t console) {
    int status = 0;
    // A hundred polls 50 ms apart make the five seconds. After a kill the second waitpid reaps the
    // process, so no zombie is left.
    for (int i = 0; i < 100; i++) {
        if (waitpid(console, &status, WNOHANG) == console) return status;
        usleep(50000);
    }
    kill(console, SIGKILL);
    waitpid(console, &status, 0);
    return -1;
}

// Ends at end of file or at an error. On a blocking pipe that means waiting until the last write
// end is closed, so the caller closes its own copy first; on the non-blocking FIFO it returns what
// has arrived so far.
std::string ReadAll(int fd) {
    std::string bytes;
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

// How the console ended, for a message: "exit status N" or "signal N".
std::string Ending(int status) {
    if (status == -1) return "still running";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Types bytes on a terminal's master and reads until a final result code.
std::string TypedOn(int master, const std::string &bytes) {
    if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return "(write failed)";
    std::string answer;
    while (!EndsWith(answer, "\r\nOK\r\n") && !EndsWith(answer, "\r\nERROR\r\n")) {
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) return answer + "(timed out)";
        char chunk[256];
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) return answer + "(hung up)";
        answer.append(chunk, static_cast<size_t>(n));
    }
    return answer;
}

class ConsoleOverPty : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        // The console must hold no end of its own terminal's master.
        ASSERT_EQ(fcntl(master_, F_SETFD, FD_CLOEXEC), 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        const std::string slave_path = ptsname(master_);
        // Raw from the start, so nothing is echoed or translated before
        // the console has set the line up itself.
        slave_ = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        struct termios mode;
        ASSERT_EQ(tcgetattr(slave_, &mode), 0);
        cfmakeraw(&mode);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &mode), 0);

        MakeUart();
        int errors[2];
        ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
        console_ = StartConsole({"--tty", slave_path, "--level", "1", "--uart", uart_path_}, Input(), -1, errors[1]);
        close(errors[1]);
        errors_ = errors[0];
        ASSERT_GT(console_, 0);
    }

    // The console's standard input: the test's own.
    virtual int Input() const { return -1; }

    // A regular file as the UART.
    virtual void MakeUart() {
        char uart_template[] = "/tmp/vostrel-uart-XXXXXX";
        int uart = mkstemp(uart_template);
        ASSERT_GE(uart, 0);
        close(uart);
        uart_path_ = uart_template;
    }

    void TearDown() override {
        // A test that has already waited for the console sets console_ to -1, so it is not waited
        // for twice.
        if (console_ > 0) {
            HangUp();
            // The console ends when the terminal hangs up; make sure.
            WaitForEnd(console_);
        }
        if (errors_ >= 0) close(errors_);
        if (!uart_path_.empty()) unlink(uart_path_.c_str());
    }

    // Closing the master is what hangs up the console's side. The descriptors are then -1, so a
    // second call does nothing.
    void HangUp() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
    }

    // Types a line and reads until the answer's final result code; the
    // line comes back first, as it was typed: what follows it.
    std::string Exchange(const std::string &line) {
        const std::string answer = Typed(line);
        EXPECT_EQ(answer.substr(0, line.size()), line) << "no echo";
        return answer.substr(std::min(answer.size(), line.size()));
    }

    // Types bytes and reads until a final result code: the echo and the answer.
    std::string Typed(const std::string &line) { return TypedOn(master_, line); }

    std::string Uart() const {
        std::ifstream file(uart_path_, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

  private:
    int master_ = -1;
    int slave_ = -1;

  protected:
    pid_t console_ = -1;
    int errors_ = -1;  // the console's standard error
    std::string uart_path_;
};

TEST_F(ConsoleOverPty, AnswersCommandLinesEndedByCarriageReturn) {
    EXPECT_EQ(Exchange("AT\r"), "\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+SUM=40,2\r"), "\r\n+SUM: 42\r\n\r\nOK\r\n");
    // A comma splits the parameters even inside quotes, giving three answers here, whereas +RAW
    // below returns all that follows the first comma untouched.
    EXPECT_EQ(Exchange("AT+ECHO=1,\"a,b\"\r"), "\r\n+ECHO: 1\r\n\r\n+ECHO: \"a\r\n\r\n+ECHO: b\"\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+RAW=x,\"a,b\",3\r"), "\r\n+RAW: \"a,b\",3\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+SEQ\r"), "\r\n+SEQ: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+NOPE=1\r"), "\r\nERROR\r\n");
    EXPECT_EQ(Uart(), "") << "accepted lines report nothing at level 1";
}

// V.250 takes command names in either case.
TEST_F(ConsoleOverPty, TakesCommandsInEitherCase) {
    EXPECT_EQ(Exchange("at\r"), "\r\nOK\r\n");
    EXPECT_EQ(Exchange("ati\r"), "\r\nvostrel-console\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("at+sum=40,2\r"), "\r\n+SUM: 42\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("At+Echo=x\r"), "\r\n+ECHO: x\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("aT+rAw=x,y\r"), "\r\n+RAW: y\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("at+seq\r"), "\r\n+SEQ: 1\r\n\r\nOK\r\n");
    // A name that merely begins with a known one is an error.
    EXPECT_EQ(Exchange("at+sums=1,2\r"), "\r\nERROR\r\n");
}

// As the modem does: DEL and Ctrl-H erase, each echoed as the backspace
// that takes the cursor back; ATE0 ends the echo and ATE1 brings it back.
TEST_F(ConsoleOverPty, EditsLinesAsTheModemDoes) {
    const std::string sum = "\r\n+SUM: 7\r\n\r\nOK\r\n";
    const struct {
        std::string typed;
        std::string shown;
    } cases[] = {
        {"at+sux\x7fm=3,4\r", "at+sux\bm=3,4\r" + sum},
        {"at+sux\bm=3,4\r", "at+sux\bm=3,4\r" + sum},
        {"\x7f\bAT\r", "\b\bAT\r\r\nOK\r\n"},  // nothing to erase
        {"ATX\x7f\x7f\x7f\x7f" "ATI\r", "ATX\b\b\b\bATI\r\r\nvostrel-console\r\n\r\nOK\r\n"},
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT+SUM=3,9\x7f" "4\r", sum},  // erased still, unseen
        {"ate1\r", "\r\nOK\r\n"},
        {"AT+SUM=3,4\r", "AT+SUM=3,4\r" + sum},
    };
    for (const auto &c : cases) EXPECT_EQ(Typed(c.typed), c.shown);
}

TEST_F(ConsoleOverPty, DumpsARejectedLineOnTheUartAtLevelOne) {
    EXPECT_EQ(Exchange("hi\r"), "\r\nERROR\r\n");
    // The line goes to the library with its carriage return, hence the third byte, 0D.
    EXPECT_EQ(Uart(), "received invalid data\r\nreceivedCmd[0] = 68\r\nreceivedCmd[1] = 69\r\n"
                      "receivedCmd[2] = 0D\r\n");
}

TEST_F(ConsoleOverPty, EndsWithAMessageWhenItsTerminalHangsUp) {
    EXPECT_EQ(Exchange("AT\r"), "\r\nOK\r\n");
    HangUp();
    const int status = WaitForEnd(console_);
    // WaitForEnd has reaped the process; left set, console_ would make TearDown wait for, and in
    // the end kill, a process ID that may belong to another process by then.
    console_ = -1;
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << Ending(status);
    const std::string message = ReadAll(errors_);
    EXPECT_NE(message.find("vostrel-console: lost /dev/pts/"), std::string::npos) << message;
}

// Started as a service may be, without standard input: its terminal is
// descriptor 0, and served like any other.
class ConsoleWithoutStandardInput : public ConsoleOverPty {
  protected:
    int Input() const override { return kClosed; }
};

TEST_F(ConsoleWithoutStandardInput, ServesItsTerminal) {
    EXPECT_EQ(Exchange("AT+SUM=40,2\r"), "\r\n+SUM: 42\r\n\r\nOK\r\n");
}

// A FIFO as the UART, whose reader can go away.
class ConsoleWithFifoUart : public ConsoleOverPty {
  protected:
    void MakeUart() override {
        char folder[] = "/tmp/vostrel-fifo-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        uart_path_ = folder_ + "/uart";
        ASSERT_EQ(mkfifo(uart_path_.c_str(), 0600), 0);
        // Open first, so that the console's open for writing finds a reader.
        reader_ = open(uart_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
    }

    void TearDown() override {
        // The order matters: the base class ends the console and unlinks the FIFO, and rmdir works
        // only on an empty folder. CloseReader does nothing when the test has called it already.
        CloseReader();
        ConsoleOverPty::TearDown();
        rmdir(folder_.c_str());
    }

    // The reader is non-blocking, so this returns what is in the FIFO without waiting for the
    // console to close it. Called after an answer, it relies on the dump being written before the
    // answer.
    std::string Mirrored() { return ReadAll(reader_); }

    void CloseReader() {
        if (reader_ >= 0) close(reader_);
        reader_ = -1;
    }

  private:
    std::string folder_;
    int reader_ = -1;
};

TEST_F(ConsoleWithFifoUart, KeepsAnsweringWhenTheUartReaderHasGone) {
    EXPECT_EQ(Exchange("hi\r"), "\r\nERROR\r\n");
    EXPECT_EQ(Mirrored(), "received invalid data\r\nreceivedCmd[0] = 68\r\nreceivedCmd[1] = 69\r\n"
                          "receivedCmd[2] = 0D\r\n");
    // From here a write to the FIFO fails with EPIPE and raises SIGPIPE, which kills a process
    // that leaves it at its default. The "AT" after the dump shows that the console outlived it.
    CloseReader();
    EXPECT_EQ(Exchange("hi\r"), "\r\nERROR\r\n") << "the dump went to a FIFO without a reader";
    EXPECT_EQ(Exchange("AT\r"), "\r\nOK\r\n");
}

// Standard output as the channel, read by a pipe whose reader goes away
// (as when the console's output is piped into a program that quits).
TEST(ConsoleOverPipes, EndsWithAMessageWhenStandardOutputGoesAway) {
    int input[2], output[2], errors[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    const pid_t console = StartConsole({"--level", "0"}, input[0], output[1], errors[1]);
    ASSERT_GT(console, 0);
    close(input[0]);
    close(output[1]);
    close(errors[1]);
    // The last reader is gone before the console is sent a line, so its first answer already meets
    // a broken pipe and the outcome does not depend on timing.
    close(output[0]);

    const std::string lines = "AT\rAT\r";
    EXPECT_EQ(write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(input[1]);
    const int status = WaitForEnd(console);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << Ending(status);
    EXPECT_NE(ReadAll(errors[0]).find("vostrel-console: cannot write to standard output: Broken pipe"),
              std::string::npos);
    close(errors[0]);
}

// The console with the given arguments and standard input, to its end:
// its exit status (or -1), standard output and standard error.
struct Ended {
    int status;
    std::string output;
    std::string errors;
};

// The input is written in full before output is read, and standard error is read only after output
// has ended, so the input and the errors must each fit in a pipe's buffer or both sides would
// wait.
Ended RunConsole(const std::vector<std::string> &arguments, const std::string &input) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {-1, "", ""};
    const pid_t console = StartConsole(arguments, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "no input";
    // Closing the input gives the console its end of file; without it the console would keep
    // waiting for lines and ReadAll for the console.
    close(in[1]);
    Ended run = {-1, ReadAll(out[0]), ReadAll(err[0])};
    close(out[0]);
    close(err[0]);
    const int status = console > 0 ? WaitForEnd(console) : -1;
    run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct OptionCase {
    const char *name;
    std::vector<std::string> arguments;
    // In the table below, 0 is success, 1 a path that cannot be opened and 2 misuse of the command
    // line.
    int status;
    std::string output;  // what standard output starts with
    std::string errors;  // all of standard error
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class ConsoleOptions : public ::testing::TestWithParam<OptionCase> {};

std::string Misuse(const std::string &what) { return "vostrel-console: " + what + "; try 'vostrel-console --help'\n"; }

TEST_P(ConsoleOptions, ExitWithTheirStatusAndSayWhatWasWrong) {
    // The input is empty, so a console whose options are accepted sees end of file at once and
    // ends by itself.
    const Ended run = RunConsole(GetParam().arguments, "");
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.output.substr(0, GetParam().output.size()), GetParam().output);
    // An empty expected text is a prefix of whatever was written, so silence needs a check of its
    // own.
    if (GetParam().output.empty()) {
        EXPECT_EQ(run.output, "");
    }
    EXPECT_EQ(run.errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleOptions,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, 0,
                   "usage: vostrel-console [--tty PATH] [--uart PATH] [--level N] [--log FILE]", ""},
        OptionCase{"ShortHelp", {"-h"}, 0, "usage: vostrel-console ", ""},
        OptionCase{"Version", {"--version"}, 0, "vostrel-console " VOSTREL_PROGRAM_VERSION "\n", ""},
        OptionCase{"UnknownOption", {"--bogus"}, 2, "", Misuse("unknown option '--bogus'")},
        OptionCase{"UnknownShortOption", {"-q"}, 2, "", Misuse("unknown option '-q'")},
        OptionCase{"MissingValue", {"--uart"}, 2, "", Misuse("option '--uart' needs a value")},
        OptionCase{"ValueForAFlag", {"--explain=yes"}, 2, "", Misuse("option '--explain' takes no value")},
        OptionCase{"StrayArgument", {"/dev/ttyS0"}, 2, "", Misuse("unexpected argument '/dev/ttyS0'")},
        OptionCase{"LevelWord", {"--level", "two"}, 2, "", Misuse("--level 'two': not a number from 0 to 4294967295")},
        OptionCase{"LevelEmpty", {"--level", ""}, 2, "", Misuse("--level '': not a number from 0 to 4294967295")},
        OptionCase{"LevelPastItsRange", {"--level", "4294967296"}, 2, "",
                   Misuse("--level '4294967296': not a number from 0 to 4294967295")},
        OptionCase{"LevelHighest", {"--level", "4294967295"}, 0, "", ""},
        OptionCase{"MaxFileSizeWord", {"--max-file-size", "big"}, 2, "",
                   Misuse("--max-file-size 'big': not a size of 1024 bytes or more (K, M, G: KiB, MiB, GiB)")},
        OptionCase{"MaxFileSizeBelowItsRange", {"--max-file-size", "1023"}, 2, "",
                   Misuse("--max-file-size '1023': not a size of 1024 bytes or more (K, M, G: KiB, MiB, GiB)")},
        OptionCase{"MaxFileSizeWithASpace", {"--max-file-size", "1 K"}, 2, "",
                   Misuse("--max-file-size '1 K': not a size of 1024 bytes or more (K, M, G: KiB, MiB, GiB)")},
        OptionCase{"MaxFileSizeInMiB", {"--max-file-size", "1M"}, 0, "", ""},
        OptionCase{"TtyMissing", {"--tty", "/nonexistent/tty"}, 1, "",
                   "vostrel-console: --tty /nonexistent/tty: No such file or directory\n"},
        OptionCase{"UartNotMade", {"--uart", "/nonexistent/uart"}, 1, "",
                   "vostrel-console: --uart /nonexistent/uart: No such file or directory\n"},
        OptionCase{"LogNotMade", {"--log", "/nonexistent/log"}, 1, "",
                   "vostrel-console: --log /nonexistent/log: No such file or directory\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A terminal as standard input is edited as --tty is, raw while the
// console serves it; Ctrl-D at the start of a line ends it, with the
// terminal's settings put back.
TEST(ConsoleOnATerminal, EditsLinesAndPutsTheTerminalBackAtCtrlD) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const pid_t console = StartConsole({"--level", "0"}, slave, slave, -1);
    ASSERT_GT(console, 0);
    struct termios now = before;
    for (int i = 0; i < 400 && (now.c_lflag & ICANON) != 0; i++) {
        usleep(50000);
        tcgetattr(slave, &now);
    }
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u) << "the terminal never became raw";
    EXPECT_NE(now.c_lflag & ISIG, 0u) << "Ctrl-C no longer ends it";
    EXPECT_EQ(TypedOn(master, "AT+SUM=40,3\b2\r"), "AT+SUM=40,3\b2\r\r\n+SUM: 42\r\n\r\nOK\r\n");
    EXPECT_EQ(TypedOn(master, "AT+SUM=4\x7f" "40,2\r"), "AT+SUM=4\b40,2\r\r\n+SUM: 42\r\n\r\nOK\r\n");
    ASSERT_EQ(write(master, "\x04", 1), 1);
    const int status = WaitForEnd(console);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << Ending(status);
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    close(slave);
    close(master);
}

// --tty takes a terminal only; anything else is refused and left exactly
// as it was, not even opened where it is no device; a device that cannot
// be opened says why.
TEST(ConsoleTty, RefusesWhatIsNoTerminalAndLeavesItAsItWas) {
    ExpectEachTtyRefusedAndLeftAsItWas([](const Folder &, const std::string &path, const std::string &why) {
        const Ended run = RunConsole({"--tty", path}, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "vostrel-console: --tty " + path + ": " + why + "\n");
        EXPECT_EQ(run.output, "");
    });
}

// The UART mirror and the log may hold PINs and passwords: made 0600.
TEST(ConsoleFiles, MakesTheUartAndTheLogPrivate) {
    Folder folder;
    const Ended run = RunConsole({"--level", "1", "--uart", folder / "uart", "--log", folder / "log"}, "hi\r");
    EXPECT_EQ(run.status, 0) << run.errors;
    for (const char *name : {"uart", "log"}) {
        EXPECT_EQ(ModeOf(folder / name), 0600u) << name;
        EXPECT_NE(FileText(folder / name).find("received invalid data"), std::string::npos) << name;
    }
}

// What it may not write to is refused by name, left as it was, and the
// file made for an option before it is removed again.
TEST(ConsoleFiles, RefusesWhatItMayNotWriteAndLeavesNoFileBehind) {
    Folder folder;
    const std::vector<OutputRefusal> refusals = OutputRefusals(folder);
    ASSERT_FALSE(refusals.empty());
    for (const OutputRefusal &refusal : refusals) {
        SCOPED_TRACE(refusal.path);
        const FileState before = StateOf(refusal.path);
        const Ended run = RunConsole({"--uart", folder / "uart", "--log", refusal.path}, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "vostrel-console: --log " + refusal.path + ": " + refusal.why + "\n");
        EXPECT_TRUE(StateOf(refusal.path) == before) << "changed";
        EXPECT_FALSE(StateOf(folder / "uart").there) << "the UART file made for it was left behind";
    }
}

// A link in a folder that others may write to is followed only when its
// owner is the user or the folder's, as the kernel's protected_symlinks has it.
TEST(ConsoleFiles, FollowsALinkInASharedFolderOnlyAsTheKernelWould) {
    if (!CanGiveAway()) GTEST_SKIP() << "needs root, to give a link and a folder another owner";
    Folder folder;
    for (const LinkCase &c : LinkCases()) {
        SCOPED_TRACE(c.name);
        const std::string target = folder / (std::string(c.name) + ".target");
        std::ofstream(target) << "kept\n";
        const std::string link = LinkInSharedFolder(folder, c.name, c.folder_owner, c.link_owner, c.folder_mode, target);
        ASSERT_NE(link, "");
        const FileState before = StateOf(target);
        const Ended run = RunConsole({"--level", "1", "--uart", link}, c.refused ? "" : "hi\r");
        if (c.refused) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors, "vostrel-console: --uart " + link + ": " + kForeignLink + "\n");
            EXPECT_TRUE(StateOf(target) == before) << "changed";
        } else {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(FileText(target).rfind("kept\nreceived invalid data\r\n", 0), 0u) << FileText(target);
        }
    }
}

// A flood of rejected lines fills the UART mirror up to --max-file-size,
// which its last line and standard error then tell once; the console
// answers on.
TEST(ConsoleFiles, StopsTheUartAtItsMostAndAnswersOn) {
    Folder folder;
    const std::string uart = folder / "uart";
    std::string junk;
    for (int i = 0; i < 500; i++) junk += "no command here\r";
    const Ended run = RunConsole({"--level", "1", "--uart", uart, "--max-file-size", "4K"}, junk + "AT+SUM=3,4\r");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(EndsWith(run.output, "\r\n+SUM: 7\r\n\r\nOK\r\n"));
    const std::string note = "vostrel-console: --uart " + uart + ": reached 4096 bytes (--max-file-size); nothing more goes in\n";
    EXPECT_EQ(run.errors, note);
    const std::string mirrored = FileText(uart);
    EXPECT_LE(mirrored.size(), 4096u);
    EXPECT_GT(mirrored.size(), 4096u - note.size() - 64) << "stopped short of its most";
    EXPECT_TRUE(EndsWith(mirrored, "\r\n" + note)) << mirrored;
}

// A file of the user's own that the UART mirror goes on counts what it held
// before: its lines go in while they leave room for the note, and the note
// while it fits, to the last byte of --max-file-size.
TEST(ConsoleFiles, CountWhatTheyHeldBeforeTowardTheirMost) {
    Folder folder;
    const std::string uart = folder / "uart";
    const std::string note = "vostrel-console: --uart " + uart + ": reached 1024 bytes (--max-file-size); nothing more goes in\n";
    const std::string first = "received invalid data\r\n";  // the first line that "hi" makes
    const struct {
        const char *name;
        size_t held;       // before
        std::string then;  // what goes in behind it
    } cases[] = {
        {"a line and the note to the last byte", 1024 - note.size() - first.size(), first + note},
        {"the note to the last byte", 1024 - note.size(), note},
        {"no room for the note", 1024 - note.size() + 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before(c.held - 1, 'x');
        std::ofstream(uart, std::ios::trunc) << before << "\n";
        ASSERT_EQ(chmod(uart.c_str(), 0600), 0);
        const Ended run = RunConsole({"--level", "1", "--uart", uart, "--max-file-size", "1K"}, "hi\r");
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, note);
        EXPECT_EQ(FileText(uart), before + "\n" + c.then);
    }
}

// A rejected line makes the library report it; those reports go where
// --log says, and by default nowhere.
TEST(ConsoleLog, GoesWhereItIsAskedToAndNowhereElse) {
    char log_template[] = "/tmp/vostrel-console-log-XXXXXX";
    const int log = mkstemp(log_template);
    ASSERT_GE(log, 0);
    close(log);
    const std::string report = "received invalid data";
    // At level 0 nothing is mirrored to a UART, so the log is where the report can appear; "-"
    // stands for standard error.
    const Ended quiet = RunConsole({"--level", "0"}, "hi\r");
    EXPECT_EQ(quiet.output, "\r\nERROR\r\n");
    EXPECT_EQ(quiet.errors, "");
    const Ended told = RunConsole({"--level", "0", "--log", "-"}, "hi\r");
    EXPECT_NE(told.errors.find(report), std::string::npos) << told.errors;
    const Ended filed = RunConsole({"--level", "0", "--log", log_template}, "hi\r");
    EXPECT_EQ(filed.errors, "");
    std::ifstream file(log_template);
    std::stringstream logged;
    logged << file.rdbuf();
    EXPECT_NE(logged.str().find(" E AT_Kelvor: " + report + "\n"), std::string::npos) << logged.str();
    unlink(log_template);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken its own options out of argv by now, so what is left is the
    // console's command; taken earlier, flags such as --gtest_filter would be passed on to the
    // console.
    console_command.assign(argv + 1, argv + argc);
    if (console_command.empty()) {
        fprintf(stderr, "usage: console_test [EMULATOR...] CONSOLE\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
