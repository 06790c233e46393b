// Every function called from many threads at once while another thread,
// as the service may, keeps changing the level and the UART descriptor.
// Run under ThreadSanitizer too; every result is checked.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vostrel.h"

namespace {

std::atomic<long> log_records{0};

void CountRecord(const __android_logger_data *, const char *) { log_records.fetch_add(1, std::memory_order_relaxed); }

bool IsReportLine(const std::string &line) {
    static const char *const kReports[] = {"received invalid data", "receivedCmd[", "GetParam(",
                                           "GetParam cannot find idx ", "GetRawParam: len - ", "direct "};
    for (const char *report : kReports) {
        if (line.compare(0, strlen(report), report) == 0) return true;
    }
    return false;
}

// One round of a worker's calls; returns how many results were wrong.
int CallEverything(int worker, int round) {
    int wrong = 0;
    auto check = [&wrong](bool ok) { wrong += ok ? 0 : 1; };
    const std::string id = std::to_string(worker);
    const std::string value = std::to_string(round);
    const std::string line = "AT+T" + id + "=" + value + ",\"q," + id + "\"\r\n";

    check(CheckCommandValidate(line.c_str()) == 1);
    check(CheckCommandValidate("+X") == 0);

    char *name = GetCommand(line.c_str());
    check(name != nullptr && name == "+T" + id);
    char *parameters = GetParameter(line.c_str());
    check(parameters != nullptr && parameters == value + ",\"q," + id + "\"");
    if (parameters != nullptr) {
        char field[64] = {};
        check(GetParam(0, parameters, field) == 1 && field == value);
        check(GetAttr(field) == round);
        char quoted[64] = {};
        check(GetParam(2, parameters, quoted) == 1 && quoted == id + "\"");
        check(GetParam(3, parameters, quoted) == 0);
        char tail[64] = {};
        GetRawParam(parameters, tail);
        check(tail == "\"q," + id + "\"");
    }

    char *answer = MakeResponse("\r\n", name, "\r\n\r\nOK\r\n");
    check(answer != nullptr && answer == "\r\n+T" + id + "\r\n\r\nOK\r\n");
    char *tagged = answer != nullptr ? AddIndex(": 1", answer) : nullptr;
    check(tagged != nullptr && tagged == "\r\n+T" + id + ": 1\r\n\r\nOK\r\n");
    check(GetLogLevel() == 1);
    LogPrintUart("direct %d", worker);

    free(tagged);
    free(answer);
    free(parameters);
    free(name);
    return wrong;
}

// The workers call everything, round after round, while the service keeps
// changing the level and the descriptor (between two of the same UART, so
// that every direct line arrives). Nothing asserted depends on how the
// threads are scheduled: every result, every record, every line is
// counted.
TEST(Stress, AllFunctionsAtOnceWhileTheServiceChangesLevelAndUart) {
    __android_log_set_logger(CountRecord);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    int uart[2];
    ASSERT_EQ(pipe2(uart, O_CLOEXEC), 0);
    const int uarts[] = {uart[1], dup(uart[1])};
    ASSERT_GE(uarts[1], 0);

    constexpr int kWorkers = 8;
    constexpr int kRounds = 2000;
    std::atomic<long> direct_lines{0};
    std::vector<std::string> bad_lines;
    // Drains the UART until its writers close it; each line is one write of
    // less than PIPE_BUF bytes, so lines never mix, however many threads
    // write.
    std::thread reader([&] {
        std::string pending;
        char chunk[4096];
        ssize_t n;
        while ((n = read(uart[0], chunk, sizeof chunk)) > 0) {
            pending.append(chunk, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                std::string line = pending.substr(0, end);
                if (!IsReportLine(line) && bad_lines.size() < 10) bad_lines.push_back(line);
                if (line.compare(0, 7, "direct ") == 0) direct_lines.fetch_add(1);
                pending.erase(0, end + 2);
            }
        }
        if (!pending.empty()) bad_lines.push_back(pending);
    });

    __atomic_store_n(&gUartFd, uarts[0], __ATOMIC_RELAXED);
    std::atomic<int> working{kWorkers};
    std::vector<int> wrong(kWorkers, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; round++) wrong[w] += CallEverything(w, round);
            working.fetch_sub(1);
        });
    }
    const uint32_t levels[] = {0, 1, 2, 0xFFFFFFFFu};
    for (unsigned i = 0; working.load() > 0; i++) {
        __atomic_store_n(&gPrintLogLevel, levels[i % 4], __ATOMIC_RELAXED);
        __atomic_store_n(&gUartFd, uarts[i % 2], __ATOMIC_RELAXED);
        // A sleep, not a yield: a scheduler that runs one thread at a time
        // (Valgrind's) moves on to the workers then.
        usleep(20);
    }
    for (std::thread &worker : workers) worker.join();
    __atomic_store_n(&gUartFd, -1, __ATOMIC_RELAXED);
    __atomic_store_n(&gPrintLogLevel, 0u, __ATOMIC_RELAXED);
    close(uarts[0]);
    close(uarts[1]);
    reader.join();
    close(uart[0]);

    for (int w = 0; w < kWorkers; w++) EXPECT_EQ(wrong[w], 0) << "worker " << w;
    EXPECT_TRUE(bad_lines.empty()) << bad_lines.front();
    // Per round: three rejection reports and four field reports, two
    // records each, and one direct line, which goes out at every level.
    EXPECT_EQ(log_records.load(), long{kWorkers} * kRounds * 7 * 2);
    EXPECT_EQ(direct_lines.load(), long{kWorkers} * kRounds);
}

}  // namespace
