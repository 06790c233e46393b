// Timing of every function next to the C library work it cannot avoid
// (its "floor"): the C library's calls that read only what the function's
// answer needs, copy its result and make its log calls. On short command
// lines (16 to 64 bytes) and long ones (about 4 KiB and 16 KiB, to show
// growth), the whole road of a line, and the report path at levels 0 and
// 2. A benchmark named X_floor is the floor of X; scripts/bench.sh sets
// each figure beside its floor. The worst cases, whose answer needs the
// whole text, are held against strlen.
//
// Logging: a logger that drops messages is installed and every priority is
// let through, so liblog formats each report as it would on a device; rows
// named _dropped (and the worst cases of GetParam, and GetParam_field1)
// set the log's minimum priority above their reports instead, which drops
// them at liblog's priority check, as a device whose tags are set higher
// does. The UART, when mirrored, is /dev/null, a regular file or a terminal.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "vostrel.h"

namespace {

// ---- Inputs ------------------------------------------------------------------

const std::vector<int64_t> kSizes = {16, 64, 4100, 16400};
// GetParam takes texts of up to 8191 characters.
const std::vector<int64_t> kFieldTextSizes = {16, 64, 4100, 8191};
// GetRawParam copies tails of up to 3583 characters.
const std::vector<int64_t> kTailSizes = {16, 64, 3583};
// The short texts of the rows whose reports are dropped.
const std::vector<int64_t> kShortSizes = {16, 64};
// Texts of two-digit fields: shorter than a word ("1,2" to "12,34,5"),
// "12,34,56" and longer.
const std::vector<int64_t> kFewFieldSizes = {3, 4, 5, 7, 8, 16, 32};

// A parameter text of about size bytes: fields of up to 15 digits.
std::string Parameters(size_t size) {
    std::string text;
    while (text.size() < size) {
        if (!text.empty()) text += ',';
        text += std::to_string(100000000000000ULL + text.size()).substr(0, std::min<size_t>(15, size - text.size()));
    }
    return text.substr(0, size);
}

// "AT+CMD=<parameters>\r\n", size bytes in all.
std::string Line(size_t size) { return "AT+CMD=" + Parameters(size > 9 ? size - 9 : 1) + "\r\n"; }

// A command name as long as the line: "AT+NNN...\r\n".
std::string LongNameLine(size_t size) { return "AT+" + std::string(size > 5 ? size - 5 : 1, 'N') + "\r\n"; }

// "12,34,56,78,...", size bytes; three bytes, too few for a second field
// of it, are "1,2".
std::string TwoDigitFields(size_t size) {
    if (size == 3) return "1,2";
    std::string text;
    while (text.size() < size) text += "12,34,56,78,90,";
    return text.substr(0, size);
}

// A text whose only "AT" stands at its end.
std::string LateAt(size_t size) { return std::string(size - 2, 'x') + "at"; }

// An input kept 2 KiB (mod 4 KiB) away from where its copy goes: a copy
// whose source and destination lie about a multiple of 4 KiB apart stalls
// on many x86 cores (4K aliasing), which would time the cache, not the code.
class Placed {
  public:
    Placed(const std::string &text, uintptr_t destination) : storage_(text.size() + 1 + 2 * 4096) {
        uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
        uintptr_t start = base + ((destination - 2048 - base) & 4095);
        memcpy(reinterpret_cast<char *>(start), text.c_str(), text.size() + 1);
        text_ = reinterpret_cast<const char *>(start);
    }
    const char *c_str() const { return text_; }

  private:
    std::vector<char> storage_;
    const char *text_;
};

// Where malloc puts the next block of size bytes (the block freed last).
uintptr_t NextHeapBlock(size_t size) {
    void *block = malloc(size);
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    free(block);
    return address;
}

Placed ForHeapCopy(const std::string &text) { return Placed(text, NextHeapBlock(text.size() + 16)); }

Placed ForBuffer(const std::string &text, const char *buffer) {
    return Placed(text, reinterpret_cast<uintptr_t>(buffer));
}

// ---- Functions and their floors ----------------------------------------------

void DropLog(const __android_logger_data *, const char *) {}

// Whether the log lets the reports through to its logger, which formats
// them, or drops them at its priority check, as a device whose tags are
// set above debug (or above error) does.
enum class Logged { kYes, kDropped };

void Quiet(Logged logged = Logged::kYes) {
    __android_log_set_logger(DropLog);
    __android_log_set_minimum_priority(logged == Logged::kYes ? ANDROID_LOG_VERBOSE : ANDROID_LOG_FATAL);
    gPrintLogLevel = 0;
    gUartFd = -1;
}

// A command line, "AT..." (decided at its first two bytes; the floor is
// the C library's own search for "at" in either case), and the worst case:
// a text whose only "at" stands at its end, against strlen.
enum class Check { kLibrary, kSearch, kLength };

void CheckCommandValidatePath(benchmark::State &state, const std::string &text, Check check) {
    Quiet();
    for (auto _ : state) {
        switch (check) {
            case Check::kLibrary: benchmark::DoNotOptimize(CheckCommandValidate(text.c_str())); break;
            case Check::kSearch: benchmark::DoNotOptimize(strcasestr(text.c_str(), "at")); break;
            case Check::kLength: benchmark::DoNotOptimize(strlen(text.c_str())); break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CheckCommandValidate(benchmark::State &state) {
    CheckCommandValidatePath(state, Line(static_cast<size_t>(state.range(0))), Check::kLibrary);
}
void BM_CheckCommandValidate_floor(benchmark::State &state) {
    CheckCommandValidatePath(state, Line(static_cast<size_t>(state.range(0))), Check::kSearch);
}
void BM_CheckCommandValidate_worst(benchmark::State &state) {
    CheckCommandValidatePath(state, LateAt(static_cast<size_t>(state.range(0))), Check::kLibrary);
}
void BM_CheckCommandValidate_worst_floor(benchmark::State &state) {
    CheckCommandValidatePath(state, LateAt(static_cast<size_t>(state.range(0))), Check::kLength);
}

// A heap string of the n bytes at text, freed again: what every function
// that returns one cannot avoid beyond finding the bytes.
void HeapCopyFloor(const char *text, size_t n) {
    char *copy = static_cast<char *>(malloc(n + 1));
    memcpy(copy, text, n);
    copy[n] = '\0';
    benchmark::DoNotOptimize(copy);
    free(copy);
}

// A name as long as the line, and a short one ("+CMD") in front of long
// parameters. The floor finds the '+' and the name's end with the C
// library and copies the name.
void GetCommandPath(benchmark::State &state, const std::string &text, bool floor) {
    const Placed line = ForHeapCopy(text);
    for (auto _ : state) {
        if (!floor) {
            free(GetCommand(line.c_str()));
            continue;
        }
        const char *plus = strchr(line.c_str(), '+');
        HeapCopyFloor(plus, strcspn(plus, "=?\r\n"));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_GetCommand(benchmark::State &state) {
    GetCommandPath(state, LongNameLine(static_cast<size_t>(state.range(0))), false);
}
void BM_GetCommand_floor(benchmark::State &state) {
    GetCommandPath(state, LongNameLine(static_cast<size_t>(state.range(0))), true);
}
void BM_GetCommand_short(benchmark::State &state) {
    GetCommandPath(state, Line(static_cast<size_t>(state.range(0))), false);
}
void BM_GetCommand_short_floor(benchmark::State &state) {
    GetCommandPath(state, Line(static_cast<size_t>(state.range(0))), true);
}

// The floor finds the '=' and the line's end with the C library and copies
// the parameters.
void BM_GetParameter(benchmark::State &state) {
    const Placed line = ForHeapCopy(Line(static_cast<size_t>(state.range(0))));
    for (auto _ : state) free(GetParameter(line.c_str()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_GetParameter_floor(benchmark::State &state) {
    const Placed line = ForHeapCopy(Line(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        const char *parameters = strchr(line.c_str(), '=') + 1;
        HeapCopyFloor(parameters, strcspn(parameters, "\r\n"));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The number of fields of a text of fields.
int32_t FieldCount(const std::string &text) {
    int32_t commas = 0;
    for (char c : text) commas += c == ',';
    return commas + 1;
}

// A field of fields of 15 bytes: the middle one, its reports logged or
// dropped, or, in the worst case, the last, its reports dropped, which
// leaves the scan of the whole text. The floor reads the text up to the
// field's end, copies the field and makes the report's two log calls; in
// the worst case it is strlen and the copy.
enum class Field { kMiddle, kLast };

void GetParamPath(benchmark::State &state, Field which, Logged logged, bool floor) {
    Quiet(logged);
    const std::string text = Parameters(static_cast<size_t>(state.range(0)));
    const int32_t idx = which == Field::kLast ? FieldCount(text) - 1 : FieldCount(text) / 2;
    size_t start = 0;
    for (int32_t i = 0; i < idx; i++) start = text.find(',', start) + 1;
    const size_t end = std::min(text.find(',', start), text.size());
    const size_t length = end - start;
    static char field[VOSTREL_FIELD_BUFFER_SIZE];
    // Zero-filled, as a caller hands it over: a longer field left by a row
    // run before would make the report count the bytes behind this one.
    memset(field, 0, sizeof field);
    for (auto _ : state) {
        if (!floor) {
            benchmark::DoNotOptimize(GetParam(idx, text.c_str(), field));
            continue;
        }
        benchmark::DoNotOptimize(which == Field::kLast ? strlen(text.c_str()) : strnlen(text.c_str(), end));
        memcpy(field, text.c_str() + start, length);
        __android_log_print(ANDROID_LOG_DEBUG, "AT_Kelvor", "GetParam(%d) : %s", static_cast<int>(length), field);
        __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_DEBUG, "ATK", "GetParam(%d) : %s", static_cast<int>(length), field);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_GetParam(benchmark::State &state) { GetParamPath(state, Field::kMiddle, Logged::kYes, false); }
void BM_GetParam_floor(benchmark::State &state) { GetParamPath(state, Field::kMiddle, Logged::kYes, true); }
void BM_GetParam_dropped(benchmark::State &state) { GetParamPath(state, Field::kMiddle, Logged::kDropped, false); }
void BM_GetParam_dropped_floor(benchmark::State &state) {
    GetParamPath(state, Field::kMiddle, Logged::kDropped, true);
}
void BM_GetParam_worst(benchmark::State &state) { GetParamPath(state, Field::kLast, Logged::kDropped, false); }
void BM_GetParam_worst_floor(benchmark::State &state) { GetParamPath(state, Field::kLast, Logged::kDropped, true); }

// Field 1 of texts of two-digit fields, from "1,2" to 32 bytes, its
// reports dropped: a longer text costs no less, and a shorter no more. The floor finds the
// field's start and end with the C library, copies it and makes the
// report's two log calls.
void GetParamFieldOnePath(benchmark::State &state, bool floor) {
    Quiet(Logged::kDropped);
    const std::string text = TwoDigitFields(static_cast<size_t>(state.range(0)));
    static char field[VOSTREL_FIELD_BUFFER_SIZE];
    // Zero-filled, as a caller hands it over: a longer field left by a row
    // run before would make the report count the bytes behind this one.
    memset(field, 0, sizeof field);
    for (auto _ : state) {
        if (!floor) {
            benchmark::DoNotOptimize(GetParam(1, text.c_str(), field));
            continue;
        }
        const char *start = strchr(text.c_str(), ',') + 1;
        const size_t length = strcspn(start, ",");
        memcpy(field, start, length);
        __android_log_print(ANDROID_LOG_DEBUG, "AT_Kelvor", "GetParam(%d) : %s", static_cast<int>(length), field);
        __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_DEBUG, "ATK", "GetParam(%d) : %s", static_cast<int>(length), field);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_GetParam_field1(benchmark::State &state) { GetParamFieldOnePath(state, false); }
void BM_GetParam_field1_floor(benchmark::State &state) { GetParamFieldOnePath(state, true); }

static char raw_tail[3584];

// The floor: strlen of the tail, the copy and the report's two log calls.
void GetRawParamPath(benchmark::State &state, Logged logged, bool floor) {
    Quiet(logged);
    const std::string input = "1," + Parameters(static_cast<size_t>(state.range(0)));
    const Placed text = ForBuffer(input, raw_tail);
    for (auto _ : state) {
        if (!floor) {
            GetRawParam(text.c_str(), raw_tail);
            benchmark::ClobberMemory();
            continue;
        }
        size_t length = strlen(text.c_str() + 2);
        memcpy(raw_tail, text.c_str() + 2, length);
        __android_log_print(ANDROID_LOG_DEBUG, "AT_Kelvor", "GetRawParam: len - %d", static_cast<int>(length));
        __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_DEBUG, "ATK", "GetRawParam: len - %d", static_cast<int>(length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void BM_GetRawParam(benchmark::State &state) { GetRawParamPath(state, Logged::kYes, false); }
void BM_GetRawParam_floor(benchmark::State &state) { GetRawParamPath(state, Logged::kYes, true); }
void BM_GetRawParam_dropped(benchmark::State &state) { GetRawParamPath(state, Logged::kDropped, false); }
void BM_GetRawParam_dropped_floor(benchmark::State &state) { GetRawParamPath(state, Logged::kDropped, true); }

void BM_GetAttr(benchmark::State &state) {
    const char *value = " -123456789";
    for (auto _ : state) benchmark::DoNotOptimize(GetAttr(value));
}

void BM_GetAttr_floor(benchmark::State &state) {
    const char *value = " -123456789";
    for (auto _ : state) benchmark::DoNotOptimize(atoi(value));
}

// The floors of the two builders: each text's length, one allocation, and
// the copies that put the result together.
const char kPrefix[] = "\r\n+CMD: ";
const char kSuffix[] = "\r\n\r\nOK\r\n";

void BM_MakeResponse(benchmark::State &state) {
    const Placed body = ForHeapCopy(Parameters(static_cast<size_t>(state.range(0))));
    for (auto _ : state) free(MakeResponse(kPrefix, body.c_str(), kSuffix));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_MakeResponse_floor(benchmark::State &state) {
    const Placed body = ForHeapCopy(Parameters(static_cast<size_t>(state.range(0))));
    const char *prefix = kPrefix, *suffix = kSuffix;
    for (auto _ : state) {
        benchmark::DoNotOptimize(prefix);
        benchmark::DoNotOptimize(suffix);
        size_t p = strlen(prefix), b = strlen(body.c_str()), s = strlen(suffix);
        char *joined = static_cast<char *>(malloc(p + b + s + 1));
        memcpy(joined, prefix, p);
        memcpy(joined + p, body.c_str(), b);
        memcpy(joined + p + b, suffix, s + 1);
        benchmark::DoNotOptimize(joined);
        free(joined);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

std::string AnswerOf(size_t size) { return kPrefix + Parameters(size) + kSuffix; }

void BM_AddIndex(benchmark::State &state) {
    const Placed base = ForHeapCopy(AnswerOf(static_cast<size_t>(state.range(0))));
    for (auto _ : state) free(AddIndex(",7", base.c_str()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_AddIndex_floor(benchmark::State &state) {
    const Placed base = ForHeapCopy(AnswerOf(static_cast<size_t>(state.range(0))));
    const char *insertion = ",7";
    for (auto _ : state) {
        benchmark::DoNotOptimize(insertion);
        size_t i = strlen(insertion), l = strlen(base.c_str());
        size_t point = l - 8;  // in front of the suffix, as AddIndex finds it
        char *result = static_cast<char *>(malloc(i + l + 1));
        memcpy(result, base.c_str(), point);
        memcpy(result + point, insertion, i);
        memcpy(result + point + i, base.c_str() + point, l - point + 1);
        benchmark::DoNotOptimize(result);
        free(result);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- The whole road of a line ------------------------------------------------

void BM_Road(benchmark::State &state) {
    Quiet();
    const std::string line = Line(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        int32_t valid = CheckCommandValidate(line.c_str());
        char *name = GetCommand(line.c_str());
        char *parameters = GetParameter(line.c_str());
        char first[8192] = {}, second[8192] = {};
        GetParam(0, parameters, first);
        GetParam(1, parameters, second);
        char body[64];
        snprintf(body, sizeof body, "%s: %d", name, GetAttr(first) + GetAttr(second) + valid);
        char *answer = MakeResponse("\r\n", body, "\r\n\r\nOK\r\n");
        char *tagged = AddIndex(",1", answer);
        benchmark::DoNotOptimize(tagged);
        free(tagged);
        free(answer);
        free(parameters);
        free(name);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- The report path ---------------------------------------------------------

// The UART of the report path: /dev/null, a regular file, or a terminal
// (a pseudo-terminal in raw mode that a thread drains).
enum class Uart { kDevNull, kFile, kTerminal };

class BenchUart {
  public:
    explicit BenchUart(Uart kind) {
        if (kind == Uart::kDevNull) fd_ = open("/dev/null", O_WRONLY);
        if (kind == Uart::kFile) fd_ = dup(fileno(file_ = tmpfile()));
        if (kind == Uart::kTerminal) {
            master_ = posix_openpt(O_RDWR | O_NOCTTY);
            grantpt(master_);
            unlockpt(master_);
            fd_ = open(ptsname(master_), O_WRONLY | O_NOCTTY);
            termios raw;
            tcgetattr(fd_, &raw);
            cfmakeraw(&raw);
            tcsetattr(fd_, TCSANOW, &raw);
            drain_ = std::thread([this] {
                char chunk[4096];
                while (read(master_, chunk, sizeof chunk) > 0) {
                }
            });
        }
    }
    ~BenchUart() {
        close(fd_);  // the drain ends when the terminal's last user goes
        if (drain_.joinable()) drain_.join();
        if (master_ >= 0) close(master_);
        if (file_ != nullptr) fclose(file_);
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    int master_ = -1;
    FILE *file_ = nullptr;
    std::thread drain_;
};

// Three error reports ("+X" is rejected) at a level; the floor is the same
// log writes, and at level 2 the same formatting and UART writes.
void ReportPath(benchmark::State &state, uint32_t level, Uart kind, bool floor, Logged logged = Logged::kYes) {
    Quiet(logged);
    BenchUart uart(kind);
    gUartFd = uart.fd();
    gPrintLogLevel = level;
    const char *kText = "+X";
    for (auto _ : state) {
        if (!floor) {
            benchmark::DoNotOptimize(CheckCommandValidate(kText));
            continue;
        }
        char line[4096];
        __android_log_print(ANDROID_LOG_ERROR, "AT_Kelvor", "received invalid data");
        __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "ATK", "received invalid data");
        if (level != 0) benchmark::DoNotOptimize(write(uart.fd(), "received invalid data\r\n", 23));
        for (int i = 0; i < 2; i++) {
            unsigned byte = static_cast<unsigned char>(kText[i]);
            __android_log_print(ANDROID_LOG_ERROR, "AT_Kelvor", "receivedCmd[%d] = %02X", i, byte);
            __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "ATK", "receivedCmd[%d] = %02X", i, byte);
            if (level != 0) {
                int n = snprintf(line, sizeof line, "receivedCmd[%d] = %02X\r\n", i, byte);
                benchmark::DoNotOptimize(write(uart.fd(), line, static_cast<size_t>(n)));
            }
        }
    }
    gUartFd = -1;
    gPrintLogLevel = 0;
}

void BM_Reports_level0(benchmark::State &state) { ReportPath(state, 0, Uart::kDevNull, false); }
void BM_Reports_level0_floor(benchmark::State &state) { ReportPath(state, 0, Uart::kDevNull, true); }
// The reports dropped at the log's priority check: what is left is the
// check, and the rejection's own cost.
void BM_Reports_level0_dropped(benchmark::State &state) {
    ReportPath(state, 0, Uart::kDevNull, false, Logged::kDropped);
}
void BM_Reports_level0_dropped_floor(benchmark::State &state) {
    ReportPath(state, 0, Uart::kDevNull, true, Logged::kDropped);
}
void BM_Reports_level2(benchmark::State &state) { ReportPath(state, 2, Uart::kDevNull, false); }
void BM_Reports_level2_floor(benchmark::State &state) { ReportPath(state, 2, Uart::kDevNull, true); }
void BM_Reports_level2_file(benchmark::State &state) { ReportPath(state, 2, Uart::kFile, false); }
void BM_Reports_level2_file_floor(benchmark::State &state) { ReportPath(state, 2, Uart::kFile, true); }
void BM_Reports_level2_terminal(benchmark::State &state) { ReportPath(state, 2, Uart::kTerminal, false); }
void BM_Reports_level2_terminal_floor(benchmark::State &state) { ReportPath(state, 2, Uart::kTerminal, true); }

#define SIZED(function) BENCHMARK(function)->ArgsProduct({kSizes})
SIZED(BM_CheckCommandValidate);
SIZED(BM_CheckCommandValidate_floor);
SIZED(BM_CheckCommandValidate_worst);
SIZED(BM_CheckCommandValidate_worst_floor);
SIZED(BM_GetCommand);
SIZED(BM_GetCommand_floor);
SIZED(BM_GetCommand_short);
SIZED(BM_GetCommand_short_floor);
SIZED(BM_GetParameter);
SIZED(BM_GetParameter_floor);
BENCHMARK(BM_GetParam)->ArgsProduct({kFieldTextSizes});
BENCHMARK(BM_GetParam_floor)->ArgsProduct({kFieldTextSizes});
BENCHMARK(BM_GetParam_dropped)->ArgsProduct({kShortSizes});
BENCHMARK(BM_GetParam_dropped_floor)->ArgsProduct({kShortSizes});
BENCHMARK(BM_GetParam_field1)->ArgsProduct({kFewFieldSizes});
BENCHMARK(BM_GetParam_field1_floor)->ArgsProduct({kFewFieldSizes});
BENCHMARK(BM_GetParam_worst)->ArgsProduct({kFieldTextSizes});
BENCHMARK(BM_GetParam_worst_floor)->ArgsProduct({kFieldTextSizes});
BENCHMARK(BM_GetRawParam)->ArgsProduct({kTailSizes});
BENCHMARK(BM_GetRawParam_floor)->ArgsProduct({kTailSizes});
BENCHMARK(BM_GetRawParam_dropped)->ArgsProduct({kShortSizes});
BENCHMARK(BM_GetRawParam_dropped_floor)->ArgsProduct({kShortSizes});
BENCHMARK(BM_GetAttr);
BENCHMARK(BM_GetAttr_floor);
SIZED(BM_MakeResponse);
SIZED(BM_MakeResponse_floor);
SIZED(BM_AddIndex);
SIZED(BM_AddIndex_floor);
SIZED(BM_Road);
BENCHMARK(BM_Reports_level0);
BENCHMARK(BM_Reports_level0_floor);
BENCHMARK(BM_Reports_level0_dropped);
BENCHMARK(BM_Reports_level0_dropped_floor);
BENCHMARK(BM_Reports_level2);
BENCHMARK(BM_Reports_level2_floor);
BENCHMARK(BM_Reports_level2_file);
BENCHMARK(BM_Reports_level2_file_floor);
BENCHMARK(BM_Reports_level2_terminal);
BENCHMARK(BM_Reports_level2_terminal_floor);

}  // namespace

int main(int argc, char **argv) {
    // Keep the heap from going back to the system between iterations, which
    // would time system calls instead of the functions.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
