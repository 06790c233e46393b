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

sigset_t only(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

bool pending(int signal) {
    sigset_t set;
    return sigpending(&set) == 0 && sigismember(&set, signal) == 1;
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
    if (written < 0 && errno == EPIPE) take_back_sigpipe();
}

// A write that failed with EPIPE raised a SIGPIPE at this thread (a pipe,
// FIFO or stream socket) or none (a seqpacket socket). One of the thread's
// own, sent now, merges into the first or stands alone; taking one back
// then takes exactly what the write raised, or that one. The thread has
// none of the caller's pending (they are set aside), and a thread's own
// are taken before the process's, which stay untouched.
void UartLines::take_back_sigpipe() {
    syscall(SYS_tgkill, static_cast<long>(pid()), static_cast<long>(tid()), static_cast<long>(SIGPIPE));
    const sigset_t sigpipe = only(SIGPIPE);
    sigtimedwait(&sigpipe, nullptr, &kNoWait);
}

void UartLines::block_sigpipe() {
    sigset_t sigpipe = only(SIGPIPE);
    sigset_t caller_mask;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &caller_mask);
    sigpipe_blocked_ = true;
    unblock_sigpipe_ = sigismember(&caller_mask, SIGPIPE) != 1;
    // A thread that lets SIGPIPE through has none pending.
    if (unblock_sigpipe_) return;
    if (pending(SIGPIPE)) set_aside_pending_sigpipes();
}

// The caller blocks SIGPIPE and has one pending for the thread, for the
// process or for both (signals of one kind do not queue). They are taken
// until the lines are out and queued again then, each where it was. A
// wait takes a thread's own signals before the process's, and of those
// the lowest number first: with a marker pending for the thread, a
// real-time signal of the library's own, a wait for SIGPIPE or the marker
// takes the thread's SIGPIPE if it has one and the marker otherwise. The
// signal numbers tell it all; no siginfo is read, which a full queue
// drops.
void UartLines::set_aside_pending_sigpipes() {
    const sigset_t sigpipe = only(SIGPIPE);
    siginfo_t taken = {};
    ThreadMarker marker(*this);
    if (marker.sent()) {
        sigset_t sigpipe_or_marker = sigpipe;
        sigaddset(&sigpipe_or_marker, marker.signal());
        if (sigtimedwait(&sigpipe_or_marker, &taken, &kNoWait) == SIGPIPE) thread_sigpipe_ = taken;
        marker.take();
    } else if (sigtimedwait(&sigpipe, &taken, &kNoWait) == SIGPIPE) {
        // Without a marker (none free, or none that can be sent), a first SIGPIPE
        // taken was the thread's if a second is left for the process; one
        // alone goes back to the process, and any thread may take it.
        if (!pending(SIGPIPE)) {
            process_sigpipe_ = taken;
            return;
        }
        thread_sigpipe_ = taken;
    }
    // The thread has no SIGPIPE left: a pending one is the process's.
    if (pending(SIGPIPE) && sigtimedwait(&sigpipe, &taken, &kNoWait) == SIGPIPE) process_sigpipe_ = taken;
}

// The first real-time signal, from the highest down, that nothing has
// pending and that can be sent (an emulator may keep some for itself):
// blocked on this thread and sent to it while the object lives, its mask
// put back afterwards.
UartLines::ThreadMarker::ThreadMarker(UartLines &lines) {
    for (int candidate = SIGRTMAX; candidate >= SIGRTMIN && !sent_; candidate--) {
        signal_ = candidate;
        const sigset_t marker = only(signal_);
        sigset_t caller_mask;
        pthread_sigmask(SIG_BLOCK, &marker, &caller_mask);
        unblock_ = sigismember(&caller_mask, signal_) != 1;
        // Blocked, it shows if it is pending for the thread or the process.
        if (!pending(signal_)) sent_ = send(lines);
        if (!sent_) take();
    }
}

// As SI_USER it is queued even where a full queue has no room for its
// siginfo.
bool UartLines::ThreadMarker::send(UartLines &lines) const {
    siginfo_t info = {};
    info.si_signo = signal_;
    info.si_code = SI_USER;
    info.si_pid = lines.pid();
    info.si_uid = getuid();
    return syscall(SYS_rt_tgsigqueueinfo, static_cast<long>(lines.pid()), static_cast<long>(lines.tid()),
                   static_cast<long>(signal_), &info) == 0;
}

// Takes the marker back, if it is still pending, and restores the mask.
void UartLines::ThreadMarker::take() {
    if (signal_ == 0) return;
    const sigset_t marker = only(signal_);
    if (sent_) sigtimedwait(&marker, nullptr, &kNoWait);
    sent_ = false;
    if (unblock_) pthread_sigmask(SIG_UNBLOCK, &marker, nullptr);
    signal_ = 0;
}

// Queues a SIGPIPE with the given siginfo at this thread or at the whole
// process. Sent to one's own thread id, the kernel accepts a siginfo as the
// original sender wrote it; where a full queue leaves no room for it, the
// signal is still queued, without it.
void UartLines::queue_sigpipe(const siginfo_t &info, bool at_thread) {
    siginfo_t copy = info;
    if (at_thread) {
        syscall(SYS_rt_tgsigqueueinfo, static_cast<long>(pid()), static_cast<long>(tid()), static_cast<long>(SIGPIPE),
                &copy);
    } else {
        syscall(SYS_rt_sigqueueinfo, static_cast<long>(tid()), static_cast<long>(SIGPIPE), &copy);
    }
}

pid_t UartLines::pid() {
    if (pid_ == 0) pid_ = getpid();
    return pid_;
}

pid_t UartLines::tid() {
    if (tid_ == 0) tid_ = gettid();
    return tid_;
}

void UartLines::restore_sigpipe() {
    if (thread_sigpipe_) queue_sigpipe(*thread_sigpipe_, true);
    if (process_sigpipe_) queue_sigpipe(*process_sigpipe_, false);
    if (unblock_sigpipe_) {
        sigset_t sigpipe = only(SIGPIPE);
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
