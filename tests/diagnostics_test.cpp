// Reports, the UART mirror and its level, and the debug-level property.
#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "capture.h"
#include "vostrel.h"

namespace {

using namespace vostrel_test;

// Left at these values, a process gets no report on the UART: the descriptor is negative and level
// 0 mirrors neither kind.
TEST(Globals, StartWithoutUartAndAtLevelZero) {
    EXPECT_EQ(gUartFd, -1);
    EXPECT_EQ(gPrintLogLevel, 0u);
}

// Errors are mirrored from level 1 and debug reports from level 2, up to the highest unsigned
// value, so 0xFFFFFFFF must not be taken for -1.
struct LevelCase {
    uint32_t level;
    bool errors_mirrored;
    bool debug_mirrored;
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << "level " << c.level; }

class LevelScale : public ::testing::TestWithParam<LevelCase> {};

// One call of every report site at each level: every report reaches both
// logs, and the level alone decides, by the report's kind, the UART.
TEST_P(LevelScale, DecidesWhichReportKindsReachTheUart) {
    const LevelCase &c = GetParam();
    Capture capture;
    LevelScope level(c.level);
    char buffer[8] = {};
    const std::string too_long(8192, 'x');

    EXPECT_EQ(CheckCommandValidate(nullptr), 0);
    EXPECT_EQ(CheckCommandValidate("\x01"), 0);
    // The leading :: picks the library's function; plain GetParam inside a TEST_P is the fixture's
    // parameter.
    EXPECT_EQ(::GetParam(0, "a", buffer), 1);
    EXPECT_EQ(::GetParam(1, "a", buffer), 0);
    EXPECT_EQ(::GetParam(0, too_long.c_str(), buffer), 0);
    GetRawParam("a,bc", buffer);
    GetRawParam("abc", buffer);

    // The reports stand in call order, the "\x01" text giving two. Index 0 is reported as
    // "GetParam(1)", while the failed look-up names index 1 as it was passed, and "len - 2" is the
    // length of "bc", the part after the comma.
    std::vector<Report> reports = {Error("received null data", c.errors_mirrored),
                                   Error("received invalid data", c.errors_mirrored),
                                   Error("receivedCmd[0] = 01", c.errors_mirrored),
                                   Debug("GetParam(1) : a", c.debug_mirrored),
                                   Debug("GetParam cannot find idx 1", c.debug_mirrored),
                                   Debug("GetParam text too long", c.debug_mirrored),
                                   Debug("GetRawParam: len - 2", c.debug_mirrored),
                                   Debug("GetRawParam: no comma", c.debug_mirrored)};
    EXPECT_EQ(capture.records(), ExpectedRecords(reports));
    EXPECT_EQ(Escaped(capture.uart()), Escaped(ExpectedUart(reports)));
    EXPECT_EQ(gPrintLogLevel, c.level) << "the library must not store the level";
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelScale,
                         ::testing::Values(LevelCase{0, false, false}, LevelCase{1, true, false},
                                           LevelCase{2, true, true}, LevelCase{3, true, true},
                                           LevelCase{0x7FFFFFFFu, true, true},
                                           LevelCase{0xFFFFFFFFu, true, true}),
                         [](const auto &info) { return "Level" + std::to_string(info.param.level); });

// Main log, radio buffer, then UART, report by report: the records note how
// many UART bytes had been written when each was logged.
TEST(Reports, GoToMainLogThenRadioBufferThenUart) {
    Capture capture;
    LevelScope level(2);
    EXPECT_EQ(CheckCommandValidate("x\xff"), 0);

    std::vector<LogRecord> records = capture.records();
    // The last number in a record is the count of UART bytes: 0 before the first line, 23 after
    // its 21 characters and CR LF, and 44 after another 19 + 2. Both logs of a report show the
    // same count, so its UART line came after them.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0], (LogRecord{LOG_ID_MAIN, ANDROID_LOG_ERROR, "AT_Kelvor", "received invalid data", 0}));
    EXPECT_EQ(records[1], (LogRecord{LOG_ID_RADIO, ANDROID_LOG_ERROR, "ATK", "received invalid data", 0}));
    EXPECT_EQ(records[2], (LogRecord{LOG_ID_MAIN, ANDROID_LOG_ERROR, "AT_Kelvor", "receivedCmd[0] = 78", 23}));
    EXPECT_EQ(records[3], (LogRecord{LOG_ID_RADIO, ANDROID_LOG_ERROR, "ATK", "receivedCmd[0] = 78", 23}));
    EXPECT_EQ(records[4], (LogRecord{LOG_ID_MAIN, ANDROID_LOG_ERROR, "AT_Kelvor", "receivedCmd[1] = FF", 44}));
    EXPECT_EQ(records[5], (LogRecord{LOG_ID_RADIO, ANDROID_LOG_ERROR, "ATK", "receivedCmd[1] = FF", 44}));
    EXPECT_EQ(capture.uart(), "received invalid data\r\nreceivedCmd[0] = 78\r\nreceivedCmd[1] = FF\r\n");
}

// A UART whose every write() arrives as one message, so that a test sees
// how many writes a call made and what each carried.
class UartMessages {
  public:
    UartMessages() {
        // SOCK_SEQPACKET keeps message bounds, where a pipe would run writes together. The sockets
        // are non-blocking, so reading an emptied one returns -1 and a full one does not hang the
        // writer.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0) abort();
        // Room is asked for several long lines, since they wait unread until messages() is called.
        int size = 1 << 20;
        setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        __atomic_store_n(&gUartFd, fds_[1], __ATOMIC_RELAXED);
    }
    ~UartMessages() {
        // gUartFd is cleared before the close, so it does not name a closed descriptor that the
        // system could give out again.
        __atomic_store_n(&gUartFd, -1, __ATOMIC_RELAXED);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::vector<std::string> messages() {
        std::vector<std::string> messages;
        // This is larger than the longest line, 4095 bytes; on this kind of socket recv drops the
        // part of a message that does not fit.
        char message[8192];
        ssize_t n;
        while ((n = recv(fds_[0], message, sizeof message, 0)) >= 0) {
            messages.emplace_back(message, static_cast<size_t>(n));
        }
        return messages;
    }

  private:
    int fds_[2];
};

using Lines = std::vector<std::string>;

TEST(LogPrintUart, WritesTheFormattedTextAndCrLfInOneWrite) {
    UartMessages uart;
    LogPrintUart("%s=%d;%02X", "x", -7, 0xabu);
    EXPECT_EQ(uart.messages(), (Lines{"x=-7;AB\r\n"}));
}

TEST(LogPrintUart, EmptyTextWritesCrLfAlone) {
    UartMessages uart;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    LogPrintUart("");
#pragma GCC diagnostic pop
    LogPrintUart("%s", "");
    EXPECT_EQ(uart.messages(), (Lines{"\r\n", "\r\n"}));
}

TEST(LogPrintUart, TextEndsAtAFormattedNulByte) {
    UartMessages uart;
    // The formatted text is 'a', 'b', NUL, 'c', 'd', five characters by the formatter's count, yet
    // only the two before the NUL are written.
    LogPrintUart("ab%ccd", 0);
    EXPECT_EQ(uart.messages(), (Lines{"ab\r\n"}));
}

// 4093 characters fit in front of CR LF; longer texts are cut to them, so
// the line never outgrows its buffer and always ends in CR LF.
TEST(LogPrintUart, CutsTextsToFourThousandNinetyThreeCharacters) {
    const std::string fits(4093, 'f');
    const std::string text = "0123456789" + std::string(100000, 'x');
    UartMessages uart;
    // The precision cuts text to the length wanted: 4092 gives a line of 4094 bytes and 4093 one
    // of 4095, and from there on the longer texts give that same line.
    for (size_t length : {size_t{4092}, size_t{4093}, size_t{4094}, size_t{4095}, size_t{4096},
                          size_t{100010}}) {
        LogPrintUart("%.*s", static_cast<int>(length), text.c_str());
    }
    LogPrintUart("%s", fits.c_str());

    Lines messages = uart.messages();
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[0], text.substr(0, 4092) + "\r\n");
    for (size_t i = 1; i < 6; i++) {
        EXPECT_EQ(messages[i].size(), 4095u);
        EXPECT_EQ(messages[i], text.substr(0, 4093) + "\r\n") << "line " << i;
    }
    EXPECT_EQ(messages[6], fits + "\r\n");
}

// A text the C library cannot format (a wide character the locale has no
// byte for) leaves the line CR LF alone.
TEST(LogPrintUart, FormattingErrorWritesCrLfAlone) {
    UartMessages uart;
    // The 'x' in front is dropped as well: a failed format leaves no partial text in the line.
    LogPrintUart("x%lsy", L"\x263a");
    EXPECT_EQ(uart.messages(), (Lines{"\r\n"}));
}

TEST(LogPrintUart, WritesAtEveryLevelWhenCalledDirectly) {
    UartMessages uart;
    LevelScope level(0);
    LogPrintUart("direct");
    EXPECT_EQ(uart.messages(), (Lines{"direct\r\n"}));
}

// write() on a negative descriptor would fail with EBADF; none is made.
TEST(LogPrintUart, WritesNothingWithoutADescriptor) {
    for (int32_t fd : {-1, -2, INT32_MIN}) {
        __atomic_store_n(&gUartFd, fd, __ATOMIC_RELAXED);
        // errno is cleared so that a failed write would show; -2 and INT32_MIN check that every
        // negative number, not just -1, stands for no UART.
        errno = 0;
        LogPrintUart("dropped %d", fd);
        EXPECT_EQ(errno, 0) << "a write was attempted on " << fd;
    }
    __atomic_store_n(&gUartFd, -1, __ATOMIC_RELAXED);
}

// Zero is standard input, so it is saved and put back around the call, and gUartFd is reset before
// that. By the time of the read both write ends are closed, so a missing line would give end of
// file instead of a hang. The nine bytes are "on zero" and CR LF.
TEST(LogPrintUart, DescriptorZeroIsAUart) {
    int uart[2];
    ASSERT_EQ(pipe(uart), 0);
    int saved_stdin = dup(0);
    ASSERT_EQ(dup2(uart[1], 0), 0);
    __atomic_store_n(&gUartFd, 0, __ATOMIC_RELAXED);
    LogPrintUart("on zero");
    __atomic_store_n(&gUartFd, -1, __ATOMIC_RELAXED);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(uart[1]);
    char line[32] = {};
    EXPECT_EQ(read(uart[0], line, sizeof line - 1), 9);
    EXPECT_STREQ(line, "on zero\r\n");
    close(uart[0]);
}

// Sets ro.boot.debug_level for a scope (nullptr: not set).
class DebugLevelProperty {
  public:
    explicit DebugLevelProperty(const char *value) { property_set(kName, value); }
    ~DebugLevelProperty() { property_set(kName, nullptr); }

  private:
    static constexpr const char *kName = "ro.boot.debug_level";
};

struct PropertyCase {
    const char *value;
    int32_t level;
};

void PrintTo(const PropertyCase &c, std::ostream *os) {
    *os << (c.value != nullptr ? '"' + Escaped(c.value) + '"' : std::string("not set"));
}

class GetLogLevelTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(GetLogLevelTest, NamesTheLevelOfTheProperty) {
    DebugLevelProperty property(GetParam().value);
    // 7 is outside the levels GetLogLevel is expected to return, so a store of its result would be
    // seen.
    LevelScope level(7);
    EXPECT_EQ(GetLogLevel(), GetParam().level);
    EXPECT_EQ(gPrintLogLevel, 7u) << "GetLogLevel must not store the level";
}

// The value is compared as text, whole and with case: "0x4F4C" is the same number as "0x4f4c" but
// not the same text, and like the padded and shortened ones it gives level 1, the answer for an
// unset property too.
INSTANTIATE_TEST_SUITE_P(Values, GetLogLevelTest,
                         ::testing::Values(PropertyCase{nullptr, 1}, PropertyCase{"0x4f4c", 0},
                                           PropertyCase{"0x494d", 1}, PropertyCase{"0x4948", 2},
                                           PropertyCase{"0x4F4C", 1}, PropertyCase{"0x4948 ", 1},
                                           PropertyCase{" 0x4f4c", 1}, PropertyCase{"0x4f4", 1},
                                           PropertyCase{"2", 1}, PropertyCase{"high", 1}));

// The inner block ends the first property's scope, so the three calls see a set value, an unset
// one and another value.
TEST(GetLogLevel, ReadsThePropertyAfreshAtEveryCall) {
    {
        DebugLevelProperty property("0x4948");
        EXPECT_EQ(GetLogLevel(), 2);
    }
    EXPECT_EQ(GetLogLevel(), 1);
    DebugLevelProperty property("0x4f4c");
    EXPECT_EQ(GetLogLevel(), 0);
}

}  // namespace
