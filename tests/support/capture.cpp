/*
 * Collects liblog records and UART bytes in memory and builds the values that tests compare them
 * with. While a Capture lives, Record appends each log call to one shared list, along with the
 * number of bytes then waiting in the UART pipe, which shows the order of log and UART writes.
 * ExpectedRecords and ExpectedUart derive the same two views from a list of reports. The list, the
 * pipe's read end and the hook are globals, so only one Capture may live at a time; the mutex
 * guards the first two.
 */
#include "capture.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <ostream>

#include "seams.h"
#include "vostrel.h"

namespace vostrel_test {
namespace {

std::mutex records_mutex;
std::vector<LogRecord> *active_records = nullptr;
int active_uart_read_fd = -1;
std::function<void(size_t)> record_hook;

size_t PendingBytes(int fd) {
    int pending = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &pending) != 0) return 0;
    return static_cast<size_t>(pending);
}

void Record(const __android_logger_data *data, const char *message) {
    // Copying the strings and growing the list allocate; this keeps those sizes out of a
    // MallocRecorder on the same thread.
    UnrecordedScope unrecorded;
    size_t count;
    {
        std::lock_guard<std::mutex> lock(records_mutex);
        // The logger stays installed after a Capture ends, so later records are dropped here.
        if (active_records == nullptr) return;
        active_records->push_back(LogRecord{data->buffer_id, data->priority, data->tag, message,
                                            PendingBytes(active_uart_read_fd)});
        count = active_records->size();
    }
    // Runs after the lock is released, so a hook may call records(), which takes the same
    // non-recursive mutex.
    if (record_hook) record_hook(count);
}

std::vector<LogRecord> captured;

}  // namespace

bool LogRecord::operator==(const LogRecord &other) const {
    return buffer == other.buffer && priority == other.priority && tag == other.tag &&
           message == other.message && uart_bytes_before == other.uart_bytes_before;
}

void PrintTo(const LogRecord &record, std::ostream *os) {
    *os << "{buffer " << record.buffer << ", priority " << record.priority << ", " << record.tag
        << ", \"" << Escaped(record.message) << "\", uart at " << record.uart_bytes_before << "}";
}

Capture::Capture() {
    int fds[2];
    // Non-blocking, because uart() reads until the pipe is empty while the write end is still
    // open; a blocking read would hang there.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) abort();
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    fcntl(read_fd_, F_SETPIPE_SZ, 1 << 20);
    __android_log_set_logger(Record);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    std::lock_guard<std::mutex> lock(records_mutex);
    captured.clear();
    active_records = &captured;
    active_uart_read_fd = read_fd_;
    __atomic_store_n(&gUartFd, write_fd_, __ATOMIC_RELAXED);
}

Capture::~Capture() {
    // Detaches the UART before its descriptor is closed, as the number may be reused for another
    // file.
    __atomic_store_n(&gUartFd, -1, __ATOMIC_RELAXED);
    {
        std::lock_guard<std::mutex> lock(records_mutex);
        active_records = nullptr;
        active_uart_read_fd = -1;
    }
    record_hook = nullptr;
    close(read_fd_);
    close(write_fd_);
}

void Capture::on_record(std::function<void(size_t)> hook) { record_hook = std::move(hook); }

std::vector<LogRecord> Capture::records() const {
    std::lock_guard<std::mutex> lock(records_mutex);
    return captured;
}

// Draining also restarts the count in later records' uart_bytes_before at zero.
std::string Capture::uart() {
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    while ((n = read(read_fd_, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

Report Error(std::string text, bool mirrored) { return {ANDROID_LOG_ERROR, std::move(text), mirrored}; }

Report Debug(std::string text, bool mirrored) { return {ANDROID_LOG_DEBUG, std::move(text), mirrored}; }

std::vector<LogRecord> ExpectedRecords(const std::vector<Report> &reports) {
    std::vector<LogRecord> records;
    size_t uart_bytes = 0;
    for (const Report &report : reports) {
        records.push_back({LOG_ID_MAIN, report.priority, "AT_Kelvor", report.text, uart_bytes});
        records.push_back({LOG_ID_RADIO, report.priority, "ATK", report.text, uart_bytes});
        // Both records precede the report's own line, so only later reports see its bytes:
        // mirrored "ab" then "c" give 0, 0, 4, 4, with 2 for "\r\n".
        if (report.mirrored) uart_bytes += report.text.size() + 2;
    }
    return records;
}

std::string ExpectedUart(const std::vector<Report> &reports) {
    std::string bytes;
    for (const Report &report : reports) {
        if (report.mirrored) bytes += report.text + "\r\n";
    }
    return bytes;
}

LevelScope::LevelScope(uint32_t level) : saved_(gPrintLogLevel) {
    __atomic_store_n(&gPrintLogLevel, level, __ATOMIC_RELAXED);
}

LevelScope::~LevelScope() { __atomic_store_n(&gPrintLogLevel, saved_, __ATOMIC_RELAXED); }

std::string Escaped(const std::string &bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Unsigned, so that bytes from 0x80 up give an index within kHex: 0xE2 becomes \xE2 from
    // entries 14 and 2.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

}  // namespace vostrel_test
