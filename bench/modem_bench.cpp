// vostrel-modem under load: a client that pipelines command lines over a
// socket pair to a modem served as vostrel-modem serves a channel, and the
// modem's resident memory over a million commands.
//
// The library's reports go to a logger that drops them, as in the other
// benchmarks; vostrel-modem's own host runs print them on standard error.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "channel.h"
#include "modem.h"

namespace {

void DropLog(const __android_logger_data *, const char *) {}

// What host stacks ask most, one final OK each.
const char *const kCommands[] = {"AT+CSQ\r",          "AT+CREG?\r",         "AT+COPS?\r",
                                 "AT+CGMI;+CGMM\r",   "AT+CMEE=1;+CPIN?\r", "AT+CRSM=176,12258,0,0,10\r",
                                 "AT+CGREG=2;+CGREG?\r", "AT+CNMI=2,1,0,0,0\r"};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
const std::string kFinal = "\r\nOK\r\n";

// A modem served on one end of a socket pair by a thread of its own; the
// client has the other end.
class ServedModem {
  public:
    ServedModem() {
        __android_log_set_logger(DropLog);
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends_);
        server_ = std::thread([this] {
            std::unique_ptr<modem::Transport> streams = modem::Streams(ends_[1], ends_[1]);
            modem::Loop(modem_, nullptr).Run(*streams);
        });
        Exchange("ATE0\r", 1);
    }
    ~ServedModem() {
        shutdown(ends_[0], SHUT_RDWR);
        server_.join();
        close(ends_[0]);
        close(ends_[1]);
    }

    // Sends the lines and reads until as many final results came back.
    bool Exchange(const std::string &lines, size_t answers) {
        if (write(ends_[0], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return false;
        size_t seen = 0;
        std::string pending;
        char chunk[65536];
        while (seen < answers) {
            ssize_t n = read(ends_[0], chunk, sizeof chunk);
            if (n <= 0) return false;
            pending.append(chunk, static_cast<size_t>(n));
            for (size_t at; (at = pending.find(kFinal)) != std::string::npos; pending.erase(0, at + kFinal.size())) {
                seen++;
            }
        }
        return true;
    }

  private:
    modem::Modem modem_;
    int ends_[2] = {-1, -1};
    std::thread server_;
};

// A batch of depth command lines, sent at once.
std::string Batch(size_t depth) {
    std::string batch;
    for (size_t i = 0; i < depth; i++) batch += kCommands[i % kCommandCount];
    return batch;
}

size_t ResidentKiB() {
    FILE *statm = fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (statm != nullptr) {
        if (fscanf(statm, "%lu %lu", &size, &resident) != 2) resident = 0;
        fclose(statm);
    }
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

void BM_ModemPipelined(benchmark::State &state) {
    ServedModem served;
    const size_t depth = static_cast<size_t>(state.range(0));
    const std::string batch = Batch(depth);
    for (auto _ : state) {
        if (!served.Exchange(batch, depth)) state.SkipWithError("the modem stopped answering");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * depth));
}

// A million commands in batches of 100; the resident size after the first
// ten thousand and after the last.
void BM_ModemMillionCommands(benchmark::State &state) {
    constexpr size_t kDepth = 100, kCommands = 1000000;
    for (auto _ : state) {
        ServedModem served;
        const std::string batch = Batch(kDepth);
        size_t settled = 0;
        for (size_t sent = 0; sent < kCommands; sent += kDepth) {
            if (!served.Exchange(batch, kDepth)) state.SkipWithError("the modem stopped answering");
            if (sent + kDepth == 10000) settled = ResidentKiB();
        }
        state.counters["rss_after_10k_KiB"] = static_cast<double>(settled);
        state.counters["rss_after_1M_KiB"] = static_cast<double>(ResidentKiB());
        state.SetItemsProcessed(static_cast<int64_t>(kCommands));
    }
}

BENCHMARK(BM_ModemPipelined)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_ModemMillionCommands)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
