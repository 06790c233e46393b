// The two globals the service configures the UART mirror with, and the
// mirror itself.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "../caller_errno.h"
#include "report.h"
#include "vostrel.h"

extern "C" {

uint32_t gPrintLogLevel = 0;
int32_t gUartFd = -1;

}  // extern "C"

namespace vostrel {
namespace {

constexpr size_t kLineSize = 4096;
// Room for CR, LF and the terminator behind the text.
constexpr size_t kMaxTextLength = kLineSize - 3;

sigset_t sigpipe_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

constexpr timespec kNoWait = {0, 0};

enum class Target { kThread, kProcess };

// Queues a SIGPIPE with the given siginfo at this thread or at the whole
// process. Sent to one's own thread id, the kernel accepts a siginfo as the
// original sender wrote it.
void queue_sigpipe(const siginfo_t &info, Target target) {
    siginfo_t copy = info;
    const long tid = gettid();
    if (target == Target::kThread) {
        syscall(SYS_rt_tgsigqueueinfo, static_cast<long>(getpid()), tid, static_cast<long>(SIGPIPE), &copy);
    } else {
        syscall(SYS_rt_sigqueueinfo, tid, static_cast<long>(SIGPIPE), &copy);
    }
}

}  // namespace

UartLines::~UartLines() {
    if (sigpipe_blocked_) restore_sigpipe();
}

// A report's printf-style arguments, passed on as liblog takes them.
void UartLines::print(const char *fmt, ...) {  // NOLINT(cert-dcl50-cpp)
    va_list args;
    va_start(args, fmt);
    vprint(fmt, args);
    va_end(args);
}

void UartLines::vprint(const char *fmt, va_list args) {
    ErrnoKept errno_kept;
    char line[kLineSize];
    // The analyzer loses track of a va_list that a caller started.
    int formatted = vsnprintf(line, kMaxTextLength + 1, fmt, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    if (formatted < 0) line[0] = '\0';

    // The text ends at its first NUL, which a "%c" of 0 may put early.
    size_t length = strlen(line);
    line[length++] = '\r';
    line[length++] = '\n';

    int fd = __atomic_load_n(&gUartFd, __ATOMIC_RELAXED);
    if (fd < 0) return;
    send(fd, line, length);
}

// One write per line: a short write is not completed, as a second write
// could interleave with another thread's line. A lost line is not worth a
// report: it would come back here.
void UartLines::send(int fd, const char *line, size_t length) {
    if (fd != non_socket_fd_) {
        ssize_t sent;
        do {
            sent = ::send(fd, line, length, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0 || errno != ENOTSOCK) return;
        non_socket_fd_ = fd;
    }
    write_blocking_sigpipe(fd, line, length);
}

void UartLines::write_blocking_sigpipe(int fd, const char *line, size_t length) {
    if (!sigpipe_blocked_) block_sigpipe();
    ssize_t written;
    do {
        written = write(fd, line, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE) {
        // The pipe raised SIGPIPE at this thread, which has none of the
        // caller's pending now: the first one taken is that one.
        sigset_t sigpipe = sigpipe_only();
        sigtimedwait(&sigpipe, nullptr, &kNoWait);
    }
}

void UartLines::block_sigpipe() {
    sigset_t sigpipe = sigpipe_only();
    sigset_t caller_mask;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &caller_mask);
    sigpipe_blocked_ = true;
    unblock_sigpipe_ = sigismember(&caller_mask, SIGPIPE) != 1;
    // A thread that lets SIGPIPE through has none pending.
    if (unblock_sigpipe_) return;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) set_aside_pending_sigpipes();
}

// The caller blocks SIGPIPE and has one pending for the thread, for the
// process or both. Signals of one kind do not queue, so a write's SIGPIPE
// would merge into the thread's: both are taken until the lines are out.
// Which is which: a probe queued at the thread merges into the thread's
// own if there is one, and a thread's own is always taken before the
// process's.
void UartLines::set_aside_pending_sigpipes() {
    siginfo_t probe = {};
    probe.si_signo = SIGPIPE;
    probe.si_code = SI_QUEUE;
    probe.si_pid = getpid();
    probe.si_uid = getuid();
    probe.si_value.sival_ptr = this;
    queue_sigpipe(probe, Target::kThread);

    const sigset_t sigpipe = sigpipe_only();
    thread_sigpipe_set_aside_ = sigtimedwait(&sigpipe, &thread_sigpipe_, &kNoWait) == SIGPIPE &&
                                !(thread_sigpipe_.si_code == SI_QUEUE && thread_sigpipe_.si_value.sival_ptr == this);
    process_sigpipe_set_aside_ = sigtimedwait(&sigpipe, &process_sigpipe_, &kNoWait) == SIGPIPE;
}

void UartLines::restore_sigpipe() {
    if (thread_sigpipe_set_aside_) queue_sigpipe(thread_sigpipe_, Target::kThread);
    if (process_sigpipe_set_aside_) queue_sigpipe(process_sigpipe_, Target::kProcess);
    if (unblock_sigpipe_) {
        sigset_t sigpipe = sigpipe_only();
        pthread_sigmask(SIG_UNBLOCK, &sigpipe, nullptr);
    }
}

}  // namespace vostrel

extern "C" void LogPrintUart(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vostrel::UartLines lines;
    lines.vprint(fmt, args);
    va_end(args);
}
