// vostrel-modem under load: a client that pipelines command lines over a
// socket pair to a modem served as vostrel-modem serves a channel, the
// modem's resident memory over a million commands, and each state that a
// client can grow flooded past its limit.
//
// The library's reports go to a logger that drops them, as in the other
// benchmarks; vostrel-modem's own host runs print them on standard error.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "loop.h"
#include "modem.h"
#include "session.h"
#include "transport.h"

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

// Every state a client can grow, flooded far past its limit through a
// session: the resident size after the first ten thousand steps and after the
// last one. Each limit answers with its error once reached, so the size
// stays where the first steps left it.
struct Flood {
    const char *name;
    std::string setup;                   // command lines sent once, first
    std::function<std::string(size_t)> step;  // the bytes of one step
    bool control = false;                // a line of the control channel, not bytes of the DTE
};

const std::string kSubmitPdu = "0011000B915155001011F10000AA05C8329BFD06";  // 19 octets behind its SMSC

const Flood kFloods[] = {
    {"calls", "", [](size_t) { return std::string("ATD5551234;\r"); }},
    {"conference", "ATD1;D2;+CHLD=3\r", [](size_t) { return std::string("ATD3;+CHLD=3\r"); }},
    {"calls_dialled_list", "", [](size_t i) { return "ATD" + std::to_string(i) + ";H\r"; }},
    {"stored_messages", "", [](size_t) { return "AT+CMGW=19\r" + kSubmitPdu + "\x1a"; }},
    {"stored_messages_text", "AT+CMGF=1;+CPMS=\"ME\",\"ME\",\"ME\"\r",
     [](size_t) { return std::string("AT+CMGW=\"+15551234\"\r") + std::string(160, 'x') + "\x1a"; }},
    {"contexts", "", [](size_t i) { return "AT+CGDCONT=" + std::to_string(i % 20) + ",\"IP\",\"" + std::string(100, 'a') + "\"\r"; }},
    {"phonebook", "AT+CPBS=\"ME\"\r", [](size_t) { return std::string("AT+CPBW=,\"+15551234567\",145,\"Sixteen letters.\"\r"); }},
    {"preferred_operators", "", [](size_t i) { return "AT+CPOL=,2,\"" + std::to_string(10000 + i % 90000) + "\"\r"; }},
    {"forwarding", "", [](size_t i) { return "AT+CCFC=" + std::to_string(i % 4) + ",3,\"+1555" + std::to_string(i) + "\"\r"; }},
    {"barring", "", [](size_t i) { return "AT+CLCK=\"" + std::string(i % 2 ? "AO" : "AI") + "\",1,\"0000\"," + std::to_string(1 + i % 255) + "\r"; }},
    {"incoming_messages", "AT+CNMI=2,1\r", [](size_t i) { return "sms send +1555" + std::to_string(i) + " " + std::string(160, 'x'); }, true},
    {"incoming_calls", "ATA\r", [](size_t i) { return "gsm call +1555" + std::to_string(i) + " A Name"; }, true},
};

// Unsolicited codes that no client takes: registration and indicator
// events of the radio going off and on, kept up to their bound.
void BM_ModemUnsolicitedFlood(benchmark::State &state) {
    __android_log_set_logger(DropLog);
    for (auto _ : state) {
        modem::Modem modem;
        modem.Execute("AT+CREG=2;+CGREG=2;+CEREG=2;+CMER=3,0,0,1");
        constexpr size_t kSteps = 100000;
        size_t settled = 0;
        for (size_t i = 1; i <= kSteps; i++) {
            modem.Execute(i % 2 ? "AT+CFUN=4" : "AT+CFUN=1");
            if (i == 10000) settled = ResidentKiB();
        }
        const size_t last = ResidentKiB();
        state.counters["rss_after_10k_KiB"] = static_cast<double>(settled);
        state.counters["rss_after_last_KiB"] = static_cast<double>(last);
        state.counters["steps"] = static_cast<double>(kSteps);
        benchmark::DoNotOptimize(modem.TakeUnsolicited());
    }
}

void BM_ModemFlood(benchmark::State &state, const Flood &flood) {
    __android_log_set_logger(DropLog);
    constexpr size_t kSteps = 100000;
    for (auto _ : state) {
        modem::Modem modem;
        modem::Session session(modem);
        session.Receive("ATE0\r", 5);
        session.Receive(flood.setup.data(), flood.setup.size());
        size_t settled = 0;
        for (size_t i = 1; i <= kSteps; i++) {
            const std::string bytes = flood.step(i);
            if (flood.control) benchmark::DoNotOptimize(modem.Control(bytes) + modem.TakeUnsolicited());
            else benchmark::DoNotOptimize(session.Receive(bytes.data(), bytes.size()));
            if (i == 10000) settled = ResidentKiB();
        }
        const size_t last = ResidentKiB();
        state.counters["rss_after_10k_KiB"] = static_cast<double>(settled);
        state.counters["rss_after_last_KiB"] = static_cast<double>(last);
        state.counters["steps"] = static_cast<double>(kSteps);
    }
}

BENCHMARK(BM_ModemPipelined)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_ModemMillionCommands)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // The first read of /proc/self/statm allocates stdio's buffers and
    // locale after it has read the size; let that be before any measure.
    ResidentKiB();
    for (const Flood &flood : kFloods) {
        benchmark::RegisterBenchmark((std::string("ModemFlood/") + flood.name).c_str(), BM_ModemFlood, flood)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ModemFlood/unsolicited_codes", BM_ModemUnsolicitedFlood)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
