// The two globals the service configures the UART mirror with, and the
// mirror itself.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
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

}  // namespace

UartLines::~UartLines() {
    if (!unblock_sigpipe_) return;
    sigset_t sigpipe = sigpipe_only();
    pthread_sigmask(SIG_UNBLOCK, &sigpipe, nullptr);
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

void UartLines::block_sigpipe() {
    sigset_t sigpipe = sigpipe_only();
    sigset_t caller_mask;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &caller_mask);
    sigpipe_blocked_ = true;
    unblock_sigpipe_ = sigismember(&caller_mask, SIGPIPE) != 1;
    // Only a thread that blocks SIGPIPE itself can have one pending.
    if (!unblock_sigpipe_) {
        sigset_t pending;
        caller_sigpipe_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
}

void UartLines::send(int fd, const char *line, size_t length) {
    if (!sigpipe_blocked_) block_sigpipe();
    // One write per line: a short write is not completed, as a second
    // write could interleave with another thread's line.
    ssize_t written;
    do {
        written = write(fd, line, length);
    } while (written < 0 && errno == EINTR);
    // A lost line is not worth a report: it would come back here.
    if (written < 0 && errno == EPIPE && !caller_sigpipe_pending_) {
        // Takes back the SIGPIPE that this write raised at the thread.
        sigset_t sigpipe = sigpipe_only();
        const timespec now = {0, 0};
        sigtimedwait(&sigpipe, nullptr, &now);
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
