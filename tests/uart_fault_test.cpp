// What a service meets beyond its inputs: a UART that fails or goes away,
// signals, and errno. Whatever happens to the UART, a call gives its result,
// logs its reports, leaves errno and the thread's signals as they were, and
// never raises a signal. Cases that could kill the process run in a child.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "seams.h"
#include "system_calls.h"
#include "vostrel.h"

namespace {

using namespace vostrel_test;

// An errno value that nothing inside the library produces.
constexpr int kCallersErrno = EDOM;

// ---- Children ------------------------------------------------------------------

// What a child found wrong, one line per problem.
class Problems {
  public:
    void check(bool ok, const std::string &what) {
        if (!ok) text_ += what + "\n";
    }
    const std::string &text() const { return text_; }

  private:
    std::string text_;
};

// Runs body in a child process and expects the child to end normally with
// no problem found: a death by a signal shows as such.
void ExpectInChild(const std::function<void(Problems &)> &body) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        Problems problems;
        body(problems);
        const std::string &text = problems.text();
        ssize_t written = write(report[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) && text.empty() ? 0 : 1);
    }
    close(report[1]);
    std::string found;
    char chunk[512];
    ssize_t n;
    while ((n = read(report[0], chunk, sizeof chunk)) > 0) found.append(chunk, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the child was killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status))
                      << ")";
    } else {
        EXPECT_EQ(found, "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

sigset_t CurrentMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

bool SameSignals(const sigset_t &a, const sigset_t &b) {
    for (int signal = 1; signal < NSIG; signal++) {
        if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
    }
    return true;
}

bool SigpipePending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

sigset_t Signals(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) sigaddset(&set, signal);
    return set;
}

volatile sig_atomic_t sigpipe_handled = 0;
void CountSigpipe(int) { sigpipe_handled = sigpipe_handled + 1; }

void InstallSigpipeHandler() {
    struct sigaction action = {};
    action.sa_handler = CountSigpipe;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigpipe_handled = 0;
}

// ---- UART faults ---------------------------------------------------------------

struct UartFault {
    const char *name;
    int (*make)();  // a descriptor with the fault
    int error;      // what a write to it fails with
};

int PipeWithoutReader() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    close(fds[0]);
    return fds[1];
}

int StreamSocketWithoutPeer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    close(fds[0]);
    return fds[1];
}

int SeqpacketSocketWithoutPeer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return -1;
    close(fds[0]);
    return fds[1];
}

int PtyWithoutMaster() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    close(master);
    return slave;
}

int DescriptorNotOpen() {
    int fd = open("/dev/null", O_WRONLY);
    close(fd);
    return fd;
}

int FullDevice() { return open("/dev/full", O_WRONLY); }

void PrintTo(const UartFault &fault, std::ostream *os) { *os << fault.name; }

const UartFault kFaults[] = {
    {"PipeWithoutReader", PipeWithoutReader, EPIPE},
    {"StreamSocketWithoutPeer", StreamSocketWithoutPeer, EPIPE},
    // Fails with EPIPE but raises no SIGPIPE.
    {"SeqpacketSocketWithoutPeer", SeqpacketSocketWithoutPeer, EPIPE},
    {"PtyWithoutMaster", PtyWithoutMaster, EIO},
    {"DescriptorNotOpen", DescriptorNotOpen, EBADF},
    {"FullDevice", FullDevice, ENOSPC},
};

// One place of the library that writes UART lines, with what it must do
// whatever the UART does.
struct ReportSite {
    const char *name;
    std::function<bool()> call;  // makes the call; whether its result is right
    std::vector<Report> reports;
    int error_after = kCallersErrno;
};

void PrintTo(const ReportSite &site, std::ostream *os) { *os << site.name; }

std::vector<ReportSite> ReportSites() {
    return {
        {"NullText", [] { return CheckCommandValidate(nullptr) == 0; }, {Error("received null data")}},
        {"RejectedText",
         [] { return CheckCommandValidate("+X") == 0; },
         {Error("received invalid data"), Error("receivedCmd[0] = 2B"), Error("receivedCmd[1] = 58")}},
        {"FieldFound",
         [] {
             char field[8] = {};
             return ::GetParam(1, "a,b", field) == 1 && std::string(field) == "b";
         },
         {Debug("GetParam(1) : b")}},
        {"FieldMissing",
         [] {
             char field[8] = {};
             return ::GetParam(2, "a,b", field) == 0 && field[0] == '\0';
         },
         {Debug("GetParam cannot find idx 2")}},
        {"TextTooLong",
         [] {
             char field[8] = {};
             return ::GetParam(0, std::string(8192, 'x').c_str(), field) == 0;
         },
         {Debug("GetParam text too long")}},
        {"RawTail",
         [] {
             char tail[8] = {};
             GetRawParam("a,bc", tail);
             return std::string(tail) == "bc";
         },
         {Debug("GetRawParam: len - 2")}},
        {"NoComma",
         [] {
             char tail[8] = {'x'};
             GetRawParam("abc", tail);
             return tail[0] == '\0';
         },
         {Debug("GetRawParam: no comma")}},
        {"FailedAllocation",
         [] {
             FailNextMalloc failure;
             return MakeResponse("a", "b", "c") == nullptr && failure.failed();
         },
         {Debug("can't allocate")},
         ENOMEM},
        {"DirectLine",
         [] {
             LogPrintUart("direct %d", 7);
             return true;
         },
         {}},
    };
}

// The log records of reports while the UART is not the capture's pipe.
std::vector<LogRecord> LoggedOnly(std::vector<Report> reports) {
    for (Report &report : reports) report.mirrored = false;
    return ExpectedRecords(reports);
}

enum class Sigpipe { kDefault, kServiceHandler };

void CallAgainstFault(const UartFault &fault, const ReportSite &site, Sigpipe sigpipe, Problems &problems) {
    if (sigpipe == Sigpipe::kServiceHandler) InstallSigpipeHandler();
    const sigset_t mask_before = CurrentMask();
    Capture capture;
    LevelScope level(2);
    const int uart = fault.make();
    problems.check(uart >= 0, "the faulty descriptor could not be made");
    __atomic_store_n(&gUartFd, uart, __ATOMIC_RELAXED);

    errno = kCallersErrno;
    const bool right = site.call();
    const int error = errno;

    problems.check(right, "wrong result");
    problems.check(error == site.error_after,
                   "errno " + std::to_string(error) + ", not " + std::to_string(site.error_after));
    problems.check(capture.records() == LoggedOnly(site.reports), "the log records differ");
    problems.check(sigpipe_handled == 0, "the service's SIGPIPE handler was called");
    problems.check(!SigpipePending(), "a SIGPIPE is left pending");
    problems.check(SameSignals(CurrentMask(), mask_before), "the signal mask changed");

    // The descriptor really has its fault.
    signal(SIGPIPE, SIG_IGN);
    problems.check(write(uart, "x", 1) < 0 && errno == fault.error,
                   "a write to the descriptor did not fail with " + std::to_string(fault.error));
}

class UartFaults : public ::testing::TestWithParam<std::tuple<UartFault, ReportSite>> {};

TEST_P(UartFaults, ChangeNothingTheServiceSeesAndRaiseNoSignal) {
    const UartFault &fault = std::get<0>(GetParam());
    const ReportSite &site = std::get<1>(GetParam());
    for (Sigpipe sigpipe : {Sigpipe::kDefault, Sigpipe::kServiceHandler}) {
        SCOPED_TRACE(sigpipe == Sigpipe::kDefault ? "SIGPIPE at its default" : "SIGPIPE handled by the service");
        ExpectInChild([&](Problems &problems) { CallAgainstFault(fault, site, sigpipe, problems); });
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReportSite, UartFaults,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::ValuesIn(ReportSites())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- The thread's signals --------------------------------------------------------

// The caller's mask comes back exactly, whether or not it blocked SIGPIPE,
// after lines to a pipe that has lost its reader.
TEST(Signals, TheCallersMaskIsKept) {
    for (const sigset_t &mask : {Signals({}), Signals({SIGPIPE}), Signals({SIGUSR1}), Signals({SIGUSR1, SIGPIPE})}) {
        ExpectInChild([&](Problems &problems) {
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            LevelScope level(1);
            __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
            CheckCommandValidate("+X");
            LogPrintUart("direct");
            problems.check(SameSignals(CurrentMask(), mask), "the mask changed");
            problems.check(!SigpipePending(), "a SIGPIPE is left pending");
        });
    }
}

// A SIGPIPE that the service had pending (it blocks SIGPIPE) is still its
// own after the call: still pending, and only once.
TEST(Signals, ASigpipePendingBeforeTheCallStaysPending) {
    ExpectInChild([](Problems &problems) {
        const sigset_t sigpipe = Signals({SIGPIPE});
        pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        raise(SIGPIPE);
        __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
        LogPrintUart("direct");
        problems.check(SigpipePending(), "the service's own SIGPIPE was taken");
        const timespec now = {0, 0};
        problems.check(sigtimedwait(&sigpipe, nullptr, &now) == SIGPIPE, "no SIGPIPE to take");
        problems.check(!SigpipePending(), "more than one SIGPIPE pending");
    });
}

// The service's handler is not called for the library's write, and is
// still in place for the service's own: SIGPIPE is never ignored for the
// whole process, not even for a moment that a write of the service's
// could fall into.
TEST(Signals, TheServicesHandlerStaysInPlaceAndIsCalledOnlyForItsOwnWrites) {
    ExpectInChild([](Problems &problems) {
        InstallSigpipeHandler();
        const int uart = PipeWithoutReader();
        std::atomic<bool> done{false};
        std::atomic<int> service_writes{0};
        // Another thread of the service writes to the same broken pipe all the while.
        std::thread service([&] {
            while (!done.load()) {
                if (write(uart, "s", 1) < 0 && errno == EPIPE) service_writes++;
            }
        });
        __atomic_store_n(&gUartFd, uart, __ATOMIC_RELAXED);
        LevelScope level(1);
        for (int i = 0; i < 200; i++) CheckCommandValidate("+X");
        done.store(true);
        service.join();
        // Each of the service's writes raised a SIGPIPE at the service's thread.
        problems.check(sigpipe_handled == service_writes.load(),
                       std::to_string(sigpipe_handled) + " SIGPIPEs handled, " +
                           std::to_string(service_writes.load()) + " raised by the service");
        struct sigaction action = {};
        sigaction(SIGPIPE, nullptr, &action);
        problems.check(action.sa_handler == CountSigpipe, "the handler was replaced");
    });
}

// ---- SIGPIPE accounting -----------------------------------------------------------

// A SIGPIPE is pending for a thread or for the whole process. Signals of one
// kind do not queue: at most one of each is pending.
struct PendingSigpipes {
    int thread = 0;
    int process = 0;
    bool operator==(const PendingSigpipes &other) const {
        return thread == other.thread && process == other.process;
    }
};

std::string Describe(const PendingSigpipes &pending) {
    return std::to_string(pending.thread) + " for the thread, " + std::to_string(pending.process) +
           " for the process";
}

// Takes every pending SIGPIPE of a thread that blocks SIGPIPE: another
// thread takes those sent to the process, as a thread's own stay with it.
PendingSigpipes TakePendingSigpipes() {
    const sigset_t sigpipe = Signals({SIGPIPE});
    const timespec now = {0, 0};
    PendingSigpipes taken;
    std::thread other([&] {
        pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        while (sigtimedwait(&sigpipe, nullptr, &now) == SIGPIPE) taken.process++;
    });
    other.join();
    while (sigtimedwait(&sigpipe, nullptr, &now) == SIGPIPE) taken.thread++;
    return taken;
}

enum class Sent { kNone, kToThread, kToProcess, kToBoth };
const char *const kSentNames[] = {"NothingPending", "PendingForTheThread", "PendingForTheProcess", "PendingForBoth"};

void SendSigpipes(Sent sent) {
    if (sent == Sent::kToThread || sent == Sent::kToBoth) pthread_kill(pthread_self(), SIGPIPE);
    if (sent == Sent::kToProcess || sent == Sent::kToBoth) kill(getpid(), SIGPIPE);
}

// Every kind of descriptor a service may mirror to, working or not. A peer
// that must stay is left open: each case runs in a child of its own.
struct UartKind {
    const char *name;
    int (*make)();
};

void PrintTo(const UartKind &kind, std::ostream *os) { *os << kind.name; }

int PipeWithReader() {
    int fds[2];
    return pipe(fds) == 0 ? fds[1] : -1;
}

int FifoWithoutReader() {
    char folder[] = "/tmp/vostrel-fifo-XXXXXX";
    if (mkdtemp(folder) == nullptr) return -1;
    const std::string path = std::string(folder) + "/uart";
    int fd = -1;
    if (mkfifo(path.c_str(), 0600) == 0) {
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        close(reader);
        fcntl(fd, F_SETFL, 0);
    }
    unlink(path.c_str());
    rmdir(folder);
    return fd;
}

int SocketWithPeer(int type) {
    int fds[2];
    return socketpair(AF_UNIX, type, 0, fds) == 0 ? fds[1] : -1;
}

int RegularFile() {
    FILE *file = tmpfile();
    return file != nullptr ? fileno(file) : -1;
}

int DevNull() { return open("/dev/null", O_WRONLY); }

const UartKind kUartKinds[] = {
    {"PipeWithoutReader", PipeWithoutReader},
    {"FifoWithoutReader", FifoWithoutReader},
    {"StreamSocketWithoutPeer", StreamSocketWithoutPeer},
    {"SeqpacketSocketWithoutPeer", SeqpacketSocketWithoutPeer},
    {"PtyWithoutMaster", PtyWithoutMaster},
    {"PipeWithReader", PipeWithReader},
    {"StreamSocketWithPeer", [] { return SocketWithPeer(SOCK_STREAM); }},
    {"SeqpacketSocketWithPeer", [] { return SocketWithPeer(SOCK_SEQPACKET); }},
    {"RegularFile", RegularFile},
    {"DevNull", DevNull},
};

class SigpipeAccounting : public ::testing::TestWithParam<std::tuple<UartKind, Sent>> {};

// A service that blocks SIGPIPE and has SIGPIPEs pending for its thread,
// for the process or for both finds exactly those pending after a call
// that writes lines to any UART, and none that the library's writes raised.
// What "exactly those" is, is measured first without the library: qemu-user
// keeps one pending SIGPIPE per thread, where Linux keeps two.
TEST_P(SigpipeAccounting, LeavesPendingExactlyWhatTheServiceHad) {
    const UartKind &kind = std::get<0>(GetParam());
    const Sent sent = std::get<1>(GetParam());
    ExpectInChild([&](Problems &problems) {
        const sigset_t sigpipe = Signals({SIGPIPE});
        pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        const sigset_t mask_before = CurrentMask();
        SendSigpipes(sent);
        const PendingSigpipes expected = TakePendingSigpipes();

        const int uart = kind.make();
        problems.check(uart >= 0, "the descriptor could not be made");
        Capture capture;
        LevelScope level(2);
        __atomic_store_n(&gUartFd, uart, __ATOMIC_RELAXED);
        SendSigpipes(sent);
        const bool rejected = CheckCommandValidate("+X") == 0;
        LogPrintUart("direct %d", 1);
        char field[8] = {};
        const bool found = ::GetParam(1, "a,b", field) == 1;
        const PendingSigpipes found_pending = TakePendingSigpipes();

        problems.check(rejected && found, "wrong result");
        problems.check(found_pending == expected,
                       "pending: " + Describe(found_pending) + "; expected " + Describe(expected));
        problems.check(SameSignals(CurrentMask(), mask_before), "the signal mask changed");
    });
}

INSTANTIATE_TEST_SUITE_P(EveryUart, SigpipeAccounting,
                         ::testing::Combine(::testing::ValuesIn(kUartKinds),
                                            ::testing::Values(Sent::kNone, Sent::kToThread, Sent::kToProcess,
                                                              Sent::kToBoth)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    kSentNames[static_cast<int>(std::get<1>(info.param))];
                         });

// ---- A full signal queue ----------------------------------------------------------

// Once RLIMIT_SIGPENDING is reached, the kernel still queues a signal but
// drops its siginfo; the library's own SIGPIPEs must still not pass for the
// service's. The queue is full by the process's own limit, or because
// another process of the same user has filled it.
enum class FullQueue { kOwnLimit, kOtherProcess };

// A process of the same user that keeps the queue full while it lives: it
// queues real-time signals to itself until the kernel refuses one. The
// limit is the test's own, low, so that no other process meets it.
class QueueFiller {
  public:
    QueueFiller() {
        int ready[2];
        if (pipe(ready) != 0 || pipe(stop_) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(stop_[1]);
            const sigset_t filler_signal = Signals({SIGRTMIN});
            pthread_sigmask(SIG_BLOCK, &filler_signal, nullptr);
            while (sigqueue(getpid(), SIGRTMIN, sigval{}) == 0) {
            }
            char byte = errno == EAGAIN ? 'f' : 'x';
            ssize_t told = write(ready[1], &byte, 1);
            ssize_t stopped = read(stop_[0], &byte, 1);
            _exit(told == 1 && stopped == 0 ? 0 : 1);
        }
        close(ready[1]);
        char byte = 0;
        filled_ = read(ready[0], &byte, 1) == 1 && byte == 'f';
        close(ready[0]);
    }
    ~QueueFiller() {
        close(stop_[1]);
        if (child_ > 0) waitpid(child_, nullptr, 0);
        close(stop_[0]);
    }
    QueueFiller(const QueueFiller &) = delete;
    QueueFiller &operator=(const QueueFiller &) = delete;
    bool filled() const { return filled_; }

  private:
    int stop_[2] = {-1, -1};
    pid_t child_ = -1;
    bool filled_ = false;
};

class FullSignalQueue : public ::testing::TestWithParam<std::tuple<FullQueue, Sent>> {};

// A service that blocks SIGPIPE, with SIGPIPEs pending for its thread, for
// the process or both, finds exactly those pending after lines that fail
// with EPIPE, however full the queue. As above, what "exactly those" is, is
// measured first without the library.
TEST_P(FullSignalQueue, LeavesPendingExactlyWhatTheServiceHad) {
    const FullQueue full = std::get<0>(GetParam());
    const Sent sent = std::get<1>(GetParam());
    ExpectInChild([&](Problems &problems) {
        const sigset_t sigpipe = Signals({SIGPIPE});
        pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        const rlim_t limit = full == FullQueue::kOwnLimit ? 0 : 64;
        const rlimit pending_limit = {limit, limit};
        problems.check(setrlimit(RLIMIT_SIGPENDING, &pending_limit) == 0, "the limit could not be set");
        QueueFiller filler;
        if (full == FullQueue::kOtherProcess) problems.check(filler.filled(), "the queue could not be filled");
        SendSigpipes(sent);
        const PendingSigpipes expected = TakePendingSigpipes();

        Capture capture;
        LevelScope level(2);
        __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
        SendSigpipes(sent);
        const bool rejected = CheckCommandValidate("+X") == 0;
        LogPrintUart("direct %d", 1);
        const PendingSigpipes found_pending = TakePendingSigpipes();

        problems.check(rejected, "wrong result");
        problems.check(found_pending == expected,
                       "pending: " + Describe(found_pending) + "; expected " + Describe(expected));
    });
}

INSTANTIATE_TEST_SUITE_P(
    ByLimitAndByAnotherProcess, FullSignalQueue,
    ::testing::Combine(::testing::Values(FullQueue::kOwnLimit, FullQueue::kOtherProcess),
                       ::testing::Values(Sent::kToThread, Sent::kToProcess, Sent::kToBoth)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) == FullQueue::kOwnLimit ? "OwnLimit_" : "OtherProcess_") +
               kSentNames[static_cast<int>(std::get<1>(info.param))];
    });

// With every real-time signal pending, the library has no signal of its
// own to tell the thread's SIGPIPE from the process's: none is lost or
// added, one alone comes back for the process, and the real-time signals
// stay as they were.
TEST(Signals, WithEveryRealTimeSignalPendingNoSigpipeIsLostOrAdded) {
    for (Sent sent : {Sent::kToThread, Sent::kToProcess, Sent::kToBoth}) {
        SCOPED_TRACE(kSentNames[static_cast<int>(sent)]);
        ExpectInChild([&](Problems &problems) {
            sigset_t blocked = Signals({SIGPIPE});
            for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) sigaddset(&blocked, signal);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) raise(signal);
            sigset_t real_time_pending;
            sigpending(&real_time_pending);
            SendSigpipes(sent);
            const PendingSigpipes expected = TakePendingSigpipes();

            LevelScope level(1);
            __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
            SendSigpipes(sent);
            CheckCommandValidate("+X");
            const PendingSigpipes found = TakePendingSigpipes();
            sigset_t pending_after;
            sigpending(&pending_after);

            problems.check(found.thread + found.process == expected.thread + expected.process,
                           "pending: " + Describe(found) + "; expected " + Describe(expected));
            problems.check(expected.thread + expected.process < 2 || found == expected,
                           "pending: " + Describe(found) + "; expected " + Describe(expected));
            problems.check(SameSignals(pending_after, real_time_pending), "the real-time signals changed");
        });
    }
}

// The first real-time signal can be the library's own: with every other
// one pending, SIGRTMIN is the one it takes to tell the thread's SIGPIPE
// from the process's, which then comes back for the thread.
TEST(Signals, WithEveryRealTimeSignalButTheFirstPendingTheThreadsSigpipeStaysTheThreads) {
    ExpectInChild([](Problems &problems) {
        sigset_t blocked = Signals({SIGPIPE});
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        for (int signal = SIGRTMIN + 1; signal <= SIGRTMAX; signal++) raise(signal);
        LevelScope level(1);
        __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
        SendSigpipes(Sent::kToThread);
        CheckCommandValidate("+X");
        const PendingSigpipes found = TakePendingSigpipes();
        problems.check(found == PendingSigpipes{1, 0}, "pending: " + Describe(found) + "; expected 1 for the thread");
    });
}

// A pending real-time signal is passed over for one that is free: the
// process's SIGPIPE comes back for the process, and the pending signal
// stays pending, once. The one pending is the highest that this machine
// keeps pending (qemu-user keeps SIGRTMAX for itself), the first that the
// library looks at.
TEST(Signals, APendingRealTimeSignalIsPassedOver) {
    ExpectInChild([](Problems &problems) {
        const sigset_t sigpipe = Signals({SIGPIPE});
        pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        int highest = SIGRTMAX;
        for (; highest >= SIGRTMIN; highest--) {
            const sigset_t signal = Signals({highest});
            pthread_sigmask(SIG_BLOCK, &signal, nullptr);
            sigset_t pending;
            if (raise(highest) == 0 && sigpending(&pending) == 0 && sigismember(&pending, highest) == 1) break;
        }
        problems.check(highest >= SIGRTMIN, "no real-time signal stays pending");
        LevelScope level(1);
        __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
        SendSigpipes(Sent::kToProcess);
        CheckCommandValidate("+X");
        const PendingSigpipes found = TakePendingSigpipes();
        problems.check(found == PendingSigpipes{0, 1}, "pending: " + Describe(found) + "; expected 1 for the process");
        const sigset_t signal = Signals({highest});
        const timespec now = {0, 0};
        problems.check(sigtimedwait(&signal, nullptr, &now) == highest, "the real-time signal is no longer pending");
        problems.check(sigtimedwait(&signal, nullptr, &now) < 0, "the real-time signal is pending twice");
    });
}

// With every real-time signal pending the library has no marker of its
// own: the one SIGPIPE that the service had pending, sent with a value by
// sigqueue(), comes back with its siginfo.
TEST(Signals, ASigpipeSentWithAValueKeepsItsSiginfo) {
    ExpectInChild([](Problems &problems) {
        sigset_t blocked = Signals({SIGPIPE});
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) raise(signal);
        constexpr int kValue = 4242;
        sigval value = {};
        value.sival_int = kValue;
        problems.check(sigqueue(getpid(), SIGPIPE, value) == 0, "sigqueue failed");
        LevelScope level(1);
        __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
        CheckCommandValidate("+X");
        const sigset_t sigpipe = Signals({SIGPIPE});
        const timespec now = {0, 0};
        siginfo_t info = {};
        problems.check(sigtimedwait(&sigpipe, &info, &now) == SIGPIPE, "no SIGPIPE pending");
        problems.check(info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_int == kValue,
                       "the siginfo changed: code " + std::to_string(info.si_code) + ", value " +
                           std::to_string(info.si_value.sival_int));
    });
}

// While a SIGPIPE that the service had pending is set aside, a real-time
// signal is borrowed and put back: no signal that the service blocks,
// SIGHUP say, comes unblocked.
TEST(Signals, TheCallersMaskIsKeptWhileItsSigpipeIsSetAside) {
    for (const sigset_t &mask : {Signals({SIGPIPE, SIGHUP}), Signals({SIGPIPE, SIGHUP, SIGRTMAX})}) {
        for (Sent sent : {Sent::kToThread, Sent::kToProcess}) {
            SCOPED_TRACE(kSentNames[static_cast<int>(sent)]);
            ExpectInChild([&](Problems &problems) {
                // As the machine keeps it: qemu-user keeps SIGRTMAX unblocked.
                pthread_sigmask(SIG_SETMASK, &mask, nullptr);
                const sigset_t mask_before = CurrentMask();
                LevelScope level(1);
                __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
                SendSigpipes(sent);
                CheckCommandValidate("+X");
                problems.check(SameSignals(CurrentMask(), mask_before), "the mask changed");
            });
        }
    }
}

// ---- System calls ----------------------------------------------------------------

// Under an emulator without ptrace() the calls cannot be traced, and the
// tests that count them are skipped; natively they must run.
#if defined(VOSTREL_TESTS_UNDER_EMULATOR)
#define SKIP_IF_UNTRACEABLE(calls) \
    if (!(calls)) GTEST_SKIP() << "the emulator has no ptrace(), which counts the system calls"
#else
#define SKIP_IF_UNTRACEABLE(calls) ASSERT_TRUE(calls) << "the system calls could not be traced"
#endif

void DropRecord(const __android_logger_data *, const char *) {}

// Lines with no descriptor to go to, sent directly or mirrored from
// reports, are formatted and dropped without a single system call.
TEST(SystemCalls, NoneForLinesWithoutADescriptor) {
    __android_log_set_logger(DropRecord);
    for (int32_t fd : {-1, -2, INT32_MIN}) {
        SCOPED_TRACE("gUartFd " + std::to_string(fd));
        const auto calls = SystemCallsOf([fd] {
            __atomic_store_n(&gUartFd, fd, __ATOMIC_RELAXED);
            __atomic_store_n(&gPrintLogLevel, 2, __ATOMIC_RELAXED);
            LogPrintUart("direct %d", 1);
            CheckCommandValidate("+X");
            char field[8] = {};
            ::GetParam(1, "a,b", field);
        });
        SKIP_IF_UNTRACEABLE(calls);
        std::string made;
        for (const SystemCall &call : *calls) made += " " + std::to_string(call.number);
        EXPECT_TRUE(calls->empty()) << "system calls made:" << made;
    }
    __android_log_set_logger(__android_log_stderr_logger);
}

// Setting the service's pending SIGPIPEs aside and taking back the
// library's own never waits for a signal: every sigtimedwait() has a time
// of zero.
TEST(SystemCalls, NoWaitForSignals) {
    for (Sent sent : {Sent::kToThread, Sent::kToProcess, Sent::kToBoth}) {
        SCOPED_TRACE(kSentNames[static_cast<int>(sent)]);
        const auto calls = SystemCallsOf([sent] {
            const sigset_t sigpipe = Signals({SIGPIPE});
            pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
            SendSigpipes(sent);
            __atomic_store_n(&gUartFd, PipeWithoutReader(), __ATOMIC_RELAXED);
            LogPrintUart("direct %d", 1);
        });
        SKIP_IF_UNTRACEABLE(calls);
        int waits = 0;
        for (const SystemCall &call : *calls) {
            if (call.number != SYS_rt_sigtimedwait) continue;
            waits++;
            ASSERT_TRUE(call.wait.has_value()) << "a wait without a time";
            EXPECT_TRUE(call.wait->tv_sec == 0 && call.wait->tv_nsec == 0)
                << "a wait of " << call.wait->tv_sec << " s and " << call.wait->tv_nsec << " ns";
        }
        EXPECT_GE(waits, 2) << "the pending SIGPIPEs were not set aside";
    }
}

struct DumpCase {
    UartKind uart;
    bool service_blocks_sigpipe;
};

void PrintTo(const DumpCase &c, std::ostream *os) {
    *os << c.uart.name << (c.service_blocks_sigpipe ? ", SIGPIPE blocked" : ", SIGPIPE handled");
}

class KillDuringADump : public ::testing::TestWithParam<DumpCase> {};

// kill(getpid(), SIGPIPE) in the middle of the byte dump of a long rejected
// text, whose every line fails with EPIPE: the service's handler runs
// exactly once, or, when the service blocks SIGPIPE, exactly one SIGPIPE is
// pending afterwards. A UART that fails without a signal (seqpacket) must
// not make the library take the service's SIGPIPE for its own.
TEST_P(KillDuringADump, ReachesTheServiceExactlyOnce) {
    const DumpCase &c = GetParam();
    ExpectInChild([&](Problems &problems) {
        InstallSigpipeHandler();
        const sigset_t sigpipe = Signals({SIGPIPE});
        if (c.service_blocks_sigpipe) pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        Capture capture;
        constexpr size_t kDumpedBytes = 3000;
        capture.on_record([](size_t records) {
            if (records == kDumpedBytes) kill(getpid(), SIGPIPE);
        });
        LevelScope level(1);
        const int uart = c.uart.make();
        problems.check(uart >= 0, "the descriptor could not be made");
        __atomic_store_n(&gUartFd, uart, __ATOMIC_RELAXED);
        problems.check(CheckCommandValidate(std::string(kDumpedBytes, 'x').c_str()) == 0, "wrong result");
        problems.check(capture.records().size() == 2 * (kDumpedBytes + 1), "not every report was logged");

        int reached = sigpipe_handled;
        if (c.service_blocks_sigpipe) {
            const PendingSigpipes pending = TakePendingSigpipes();
            reached = pending.thread + pending.process;
            problems.check(sigpipe_handled == 0, "the handler ran while SIGPIPE was blocked");
        }
        problems.check(reached == 1, "the service's SIGPIPE reached it " + std::to_string(reached) + " times");
    });
}

INSTANTIATE_TEST_SUITE_P(
    BrokenUarts, KillDuringADump,
    ::testing::Values(DumpCase{{"PipeWithoutReader", PipeWithoutReader}, false},
                      DumpCase{{"PipeWithoutReader", PipeWithoutReader}, true},
                      DumpCase{{"StreamSocketWithoutPeer", StreamSocketWithoutPeer}, false},
                      DumpCase{{"StreamSocketWithoutPeer", StreamSocketWithoutPeer}, true},
                      DumpCase{{"SeqpacketSocketWithoutPeer", SeqpacketSocketWithoutPeer}, false},
                      DumpCase{{"SeqpacketSocketWithoutPeer", SeqpacketSocketWithoutPeer}, true}),
    [](const auto &info) {
        return std::string(info.param.uart.name) +
               (info.param.service_blocks_sigpipe ? "_SigpipeBlocked" : "_SigpipeHandled");
    });

// ---- Interrupted writes ---------------------------------------------------------

volatile sig_atomic_t alarms = 0;
void CountAlarm(int) { alarms = alarms + 1; }

// A line that a signal interrupts while the UART is full is written once
// the UART drains: a handler without SA_RESTART makes write() fail with
// EINTR before it has written anything.
TEST(InterruptedWrite, IsTriedAgainUntilTheLineGoesOut) {
    ExpectInChild([](Problems &problems) {
        int uart[2];
        problems.check(pipe(uart) == 0, "no pipe");
        fcntl(uart[1], F_SETFL, O_NONBLOCK);
        std::string filler;
        while (write(uart[1], "f", 1) == 1) filler += 'f';
        fcntl(uart[1], F_SETFL, 0);

        struct sigaction action = {};
        action.sa_handler = CountAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        sigaction(SIGALRM, &action, nullptr);

        // The reader takes no alarms (it starts with them blocked), so they
        // interrupt the blocked write.
        const sigset_t alarm = Signals({SIGALRM});
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        std::string received;
        std::thread reader([&] {
            usleep(300 * 1000);
            char chunk[4096];
            ssize_t n;
            while ((n = read(uart[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<size_t>(n));
        });
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        const itimerval every_20_ms = {{0, 20000}, {0, 20000}};
        setitimer(ITIMER_REAL, &every_20_ms, nullptr);

        __atomic_store_n(&gUartFd, uart[1], __ATOMIC_RELAXED);
        errno = kCallersErrno;
        LogPrintUart("interrupted %d", 1);
        const int error = errno;

        const itimerval stop = {};
        setitimer(ITIMER_REAL, &stop, nullptr);
        close(uart[1]);
        reader.join();
        problems.check(alarms > 0, "no alarm came while the write was blocked");
        problems.check(received == filler + "interrupted 1\r\n",
                       "the UART received " + std::to_string(received.size() - std::min(received.size(), filler.size())) +
                           " bytes behind the filler");
        problems.check(error == kCallersErrno, "errno changed to " + std::to_string(error));
    });
}

// ---- errno -----------------------------------------------------------------------

struct ErrnoCase {
    const char *name;
    std::function<void()> call;
    int error_after = kCallersErrno;
};

void PrintTo(const ErrnoCase &c, std::ostream *os) { *os << c.name; }

// A logger that changes errno, as the machinery behind a log call might.
void ClobberingLogger(const __android_logger_data *, const char *) { errno = EIO; }

// Every function, on inputs that make the C library, the logs or the UART
// set errno inside: the caller's errno comes back. A failed allocation
// leaves ENOMEM, as malloc does.
class CallersErrno : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(CallersErrno, IsKeptAcrossTheCall) {
    __android_log_set_logger(ClobberingLogger);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    LevelScope level(2);
    const int uart = DescriptorNotOpen();  // every UART write fails with EBADF
    __atomic_store_n(&gUartFd, uart, __ATOMIC_RELAXED);
    int error;
    {
        ClobberErrno clobber;
        errno = kCallersErrno;
        GetParam().call();
        error = errno;
    }
    __atomic_store_n(&gUartFd, -1, __ATOMIC_RELAXED);
    __android_log_set_logger(__android_log_stderr_logger);
    EXPECT_EQ(error, GetParam().error_after) << strerror(error);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFunction, CallersErrno,
    ::testing::Values(
        ErrnoCase{"LogPrintUart", [] { LogPrintUart("line %d", 1); }},
        ErrnoCase{"LogPrintUartFormattingError", [] { LogPrintUart("x%lsy", L"\x263a"); }},
        ErrnoCase{"GetLogLevel", [] { EXPECT_EQ(GetLogLevel(), 1); }},
        ErrnoCase{"CheckCommandValidateAccepted", [] { EXPECT_EQ(CheckCommandValidate("AT"), 1); }},
        ErrnoCase{"CheckCommandValidateRejected", [] { EXPECT_EQ(CheckCommandValidate("+X"), 0); }},
        ErrnoCase{"CheckCommandValidateNull", [] { EXPECT_EQ(CheckCommandValidate(nullptr), 0); }},
        ErrnoCase{"GetCommand", [] { free(GetCommand("AT+X=1")); }},
        ErrnoCase{"GetParameter", [] { free(GetParameter("AT+X=1")); }},
        ErrnoCase{"GetParameterWithoutEquals", [] { EXPECT_EQ(GetParameter("AT+X"), nullptr); }},
        ErrnoCase{"GetParam",
                  [] {
                      char field[8] = {};
                      EXPECT_EQ(::GetParam(0, "1,2", field), 1);
                  }},
        ErrnoCase{"GetParamMissing",
                  [] {
                      char field[8] = {};
                      EXPECT_EQ(::GetParam(5, "1,2", field), 0);
                  }},
        ErrnoCase{"GetRawParam",
                  [] {
                      char tail[8] = {};
                      GetRawParam("1,2", tail);
                  }},
        ErrnoCase{"GetAttr", [] { EXPECT_EQ(GetAttr("42"), 42); }},
        ErrnoCase{"GetAttrBeyondLong", [] { EXPECT_EQ(GetAttr("99999999999999999999999"), INT32_MAX); }},
        ErrnoCase{"GetAttrBelowLong", [] { EXPECT_EQ(GetAttr("-99999999999999999999999"), INT32_MIN); }},
        ErrnoCase{"MakeResponse", [] { free(MakeResponse("a", "b", "c")); }},
        ErrnoCase{"AddIndex", [] { free(AddIndex("XY", "abcdefghij")); }},
        ErrnoCase{"GetCommandFailedAllocation",
                  [] {
                      FailNextMalloc failure;
                      EXPECT_EQ(GetCommand("AT+X"), nullptr);
                  },
                  ENOMEM},
        ErrnoCase{"GetParameterFailedAllocation",
                  [] {
                      FailNextMalloc failure;
                      EXPECT_EQ(GetParameter("AT+X=1"), nullptr);
                  },
                  ENOMEM},
        ErrnoCase{"MakeResponseFailedAllocation",
                  [] {
                      FailNextMalloc failure;
                      EXPECT_EQ(MakeResponse("a", nullptr, "c"), nullptr);
                  },
                  ENOMEM},
        ErrnoCase{"AddIndexFailedAllocation",
                  [] {
                      FailNextMalloc failure;
                      EXPECT_EQ(AddIndex("XY", "abcdefghij"), nullptr);
                  },
                  ENOMEM}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
