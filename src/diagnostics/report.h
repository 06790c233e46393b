// Error and debug reports: each goes to the main log, then to the radio log
// buffer, then (when the level in gPrintLogLevel allows) to the UART mirror,
// always with the report's own format and arguments.
#pragma once

#include <android/log.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>

#include <optional>

#include "vostrel.h"

namespace vostrel {

constexpr const char kMainLogTag[] = "AT_Kelvor";
constexpr const char kRadioLogTag[] = "ATK";

// The service may store the level from another thread at any time.
inline uint32_t current_level() { return __atomic_load_n(&gPrintLogLevel, __ATOMIC_RELAXED); }

inline bool error_reports_mirrored() { return current_level() != 0; }
inline bool debug_reports_mirrored() { return current_level() >= 2; }

// The UART lines of one library call, each built as LogPrintUart documents
// and sent with one write() (made again only when a signal interrupted it
// before it wrote anything). A line to a pipe or socket whose reader has
// gone must not raise a SIGPIPE in the service, nor cost the service one of
// its own. From the first line until this object goes, SIGPIPE is blocked
// on the calling thread. A write that fails with EPIPE raised a SIGPIPE at
// this thread (a pipe, FIFO or stream socket) or none (a seqpacket socket):
// one more sent to the thread merges into the first and stands alone
// otherwise, so taking one back takes exactly what the write raised. A
// SIGPIPE that the caller had pending (it blocks SIGPIPE) would take part,
// so it is set aside while the lines go out and queued again afterwards.
// Nothing here reads a signal's siginfo to tell the library's signals from
// the caller's, as a full signal queue drops it. The whole process's signal
// handling is never touched, and lines that find no descriptor cost no
// system call.
class UartLines {
  public:
    // Not defaulted, which would clear the whole object where one is made
    // for a report: its siginfos are filled in only when taken.
    UartLines() {}
    ~UartLines();
    UartLines(const UartLines &) = delete;
    UartLines &operator=(const UartLines &) = delete;

    void print(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void vprint(const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));

  private:
    // A real-time signal pending for the calling thread alone.
    class ThreadMarker {
      public:
        explicit ThreadMarker(UartLines &lines);
        ~ThreadMarker() { take(); }
        ThreadMarker(const ThreadMarker &) = delete;
        ThreadMarker &operator=(const ThreadMarker &) = delete;
        bool sent() const { return sent_; }
        int signal() const { return signal_; }
        void take();

      private:
        bool send(UartLines &lines) const;

        int signal_ = 0;
        bool unblock_ = false;
        bool sent_ = false;
    };

    void send(int fd, const char *line, size_t length);
    void take_back_sigpipe();
    void block_sigpipe();
    void set_aside_pending_sigpipes();
    void queue_sigpipe(const siginfo_t &info, bool at_thread);
    pid_t pid();
    pid_t tid();
    void restore_sigpipe();

    bool sigpipe_blocked_ = false;
    // The calling process and thread, asked for when a signal is sent first.
    pid_t pid_ = 0;
    pid_t tid_ = 0;
    // Whether the caller had SIGPIPE unblocked, so that it is unblocked again.
    bool unblock_sigpipe_ = false;
    // The caller's pending SIGPIPEs, set aside: at most one of each kind.
    // Empty until one is taken, so that the object, made for each report,
    // does not clear two siginfos each time.
    std::optional<siginfo_t> thread_sigpipe_;
    std::optional<siginfo_t> process_sigpipe_;
};

}  // namespace vostrel

// Macros, because the three outputs each take the variadic arguments
// unchanged and liblog has no va_list form of __android_log_buf_print.
// liblog keeps errno itself; the UART lines keep it too.
#define VOSTREL_REPORT(priority, mirrored, uart, ...)                                     \
    do {                                                                                 \
        __android_log_print((priority), vostrel::kMainLogTag, __VA_ARGS__);              \
        __android_log_buf_print(LOG_ID_RADIO, (priority), vostrel::kRadioLogTag, __VA_ARGS__); \
        if (mirrored) (uart).print(__VA_ARGS__);                                         \
    } while (0)

// A report whose UART line, if any, goes out through the caller's
// UartLines: a series of reports then changes the signal mask once.
#define VOSTREL_ERROR_REPORT_ON(uart, ...) \
    VOSTREL_REPORT(ANDROID_LOG_ERROR, vostrel::error_reports_mirrored(), uart, __VA_ARGS__)
#define VOSTREL_ERROR_REPORT(...) VOSTREL_ERROR_REPORT_ON(vostrel::UartLines(), __VA_ARGS__)
#define VOSTREL_DEBUG_REPORT(...) \
    VOSTREL_REPORT(ANDROID_LOG_DEBUG, vostrel::debug_reports_mirrored(), vostrel::UartLines(), __VA_ARGS__)
