// What the library's reports really reach: liblog's records, captured
// through its logger hook, and the bytes written to a UART pipe.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace vostrel_test {

struct LogRecord {
    int buffer;
    int priority;
    std::string tag;
    std::string message;
    // Bytes waiting in the UART pipe when the record was logged: places
    // each log write relative to the UART writes.
    size_t uart_bytes_before;

    bool operator==(const LogRecord &other) const;
};
void PrintTo(const LogRecord &record, std::ostream *os);

// One report as the library should emit it.
struct Report {
    int priority;  // ANDROID_LOG_ERROR or ANDROID_LOG_DEBUG
    std::string text;
    bool mirrored;  // whether it should reach the UART too
};
Report Error(std::string text, bool mirrored = true);
Report Debug(std::string text, bool mirrored = true);

// Captures everything logged through liblog while it lives, and mirrors
// the UART onto a pipe: gUartFd points at the pipe's write end.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    std::vector<LogRecord> records() const;
    // Drains the pipe: every byte written to the UART since the last call.
    std::string uart();
    int uart_fd() const { return write_fd_; }
    // Called after each record is taken, with the number of records so far.
    void on_record(std::function<void(size_t)> hook);

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

// The log records and the UART bytes that the given reports make.
std::vector<LogRecord> ExpectedRecords(const std::vector<Report> &reports);
std::string ExpectedUart(const std::vector<Report> &reports);

// Sets gPrintLogLevel for a scope.
class LevelScope {
  public:
    explicit LevelScope(uint32_t level);
    ~LevelScope();

  private:
    uint32_t saved_;
};

std::string Escaped(const std::string &bytes);

}  // namespace vostrel_test
