#include "stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace modem {

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOSTREL_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOSTREL_THREAD_SANITIZER 1
#endif

// ThreadSanitizer sets up a thread's signal state at its first blocking
// call, and a signal that arrives while it does so is lost: a SIGTERM sent
// just as the loop first waits would never end the program. A first
// blocking call before any handler is installed leaves no such moment.
void SettleThreadSanitizer() {
#ifdef VOSTREL_THREAD_SANITIZER
    poll(nullptr, 0, 0);
#endif
}

int stop_signal_wake = -1;

void WakeAtStopSignal(int) {
    const int saved = errno;
    if (write(stop_signal_wake, "", 1) < 0) {
        // Full: the loop has been woken already.
    }
    errno = saved;
}

}  // namespace

int CatchStopSignals() {
    int wake[2];
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    stop_signal_wake = wake[1];
    SettleThreadSanitizer();
    struct sigaction stop = {};
    stop.sa_handler = WakeAtStopSignal;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);
    return wake[0];
}

}  // namespace modem
