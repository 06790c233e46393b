// The two globals the service configures the UART mirror with, and the
// mirror itself.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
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

}  // namespace

UartLines::~UartLines() {
    if (!sigpipe_blocked_) return;
    ErrnoKept errno_kept;  // a queue or mask call that failed must not show
    restore_sigpipe();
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
    if (!sigpipe_blocked_) block_sigpipe();
    ssize_t written;
    do {
        written = write(fd, line, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE) {
        // Takes back the write's SIGPIPE, or the probe when it raised none;
        // the thread's own pending signals are taken before the process's.
        queue_probe();
        const sigset_t sigpipe = sigpipe_only();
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
// process or both. Signals of one kind do not queue: the thread's would
// absorb the probe. Both are taken until the lines are out; the probe tells
// which is which.
void UartLines::set_aside_pending_sigpipes() {
    queue_probe();
    const sigset_t sigpipe = sigpipe_only();
    thread_sigpipe_set_aside_ =
        sigtimedwait(&sigpipe, &thread_sigpipe_, &kNoWait) == SIGPIPE && !is_probe(thread_sigpipe_);
    process_sigpipe_set_aside_ = sigtimedwait(&sigpipe, &process_sigpipe_, &kNoWait) == SIGPIPE;
}

// Queues a SIGPIPE with the given siginfo at this thread or at the whole
// process. Sent to one's own thread id, the kernel accepts a siginfo as the
// original sender wrote it.
void UartLines::queue_sigpipe(const siginfo_t &info, bool at_thread) {
    if (tid_ == 0) {
        pid_ = getpid();
        tid_ = gettid();
    }
    siginfo_t copy = info;
    if (at_thread) {
        syscall(SYS_rt_tgsigqueueinfo, static_cast<long>(pid_), static_cast<long>(tid_), static_cast<long>(SIGPIPE),
                &copy);
    } else {
        syscall(SYS_rt_sigqueueinfo, static_cast<long>(tid_), static_cast<long>(SIGPIPE), &copy);
    }
}

// A SIGPIPE at this thread that only this call can have sent: queued with
// this object's address as its value.
void UartLines::queue_probe() {
    siginfo_t probe = {};
    probe.si_signo = SIGPIPE;
    probe.si_code = SI_QUEUE;
    probe.si_value.sival_ptr = this;
    queue_sigpipe(probe, true);
}

bool UartLines::is_probe(const siginfo_t &info) const {
    return info.si_code == SI_QUEUE && info.si_value.sival_ptr == this;
}

void UartLines::restore_sigpipe() {
    if (thread_sigpipe_set_aside_) queue_sigpipe(thread_sigpipe_, true);
    if (process_sigpipe_set_aside_) queue_sigpipe(process_sigpipe_, false);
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
