// Recognising AT command lines and cutting out their command names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "capture.h"
#include "seams.h"
#include "vostrel.h"

namespace {

using namespace vostrel_test;

// ---- CheckCommandValidate ------------------------------------------------

class Accepted : public ::testing::TestWithParam<const char *> {};

// The level is at its highest, where reports of both kinds would be mirrored, so an empty UART
// shows that none was made rather than that one was held back.
TEST_P(Accepted, YieldsOneAndReachesNoOutput) {
    Capture capture;
    LevelScope level(0xFFFFFFFFu);
    EXPECT_EQ(CheckCommandValidate(GetParam()), 1);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(capture.uart(), "");
}

// The pair counts in either case and anywhere in the text: "data" passes for its inner "at", and
// "aaaat" needs the last 'a' tried after three that failed. The split literal keeps the 'A' out of
// the hex escape before it.
INSTANTIATE_TEST_SUITE_P(Texts, Accepted,
                         ::testing::Values("AT", "at", "aT+cmd", "xyzAt", "data", "AT+CMD=1\r\n",
                                           "\x80\xff" "At", "aaaat", "\r\nat", "\tat"));

struct Rejected {
    std::string text;
    std::vector<const char *> dump;  // the bytes, as the dump prints them
};

// The reports of a rejected text: the fault, then one report per byte.
std::vector<Report> RejectionReports(const Rejected &c, bool mirrored) {
    // The terminator is not dumped, so an empty text gives the fault alone and a text of n bytes
    // gives n + 1 reports.
    std::vector<Report> reports = {Error("received invalid data", mirrored)};
    for (size_t i = 0; i < c.dump.size(); i++) {
        reports.push_back(Error("receivedCmd[" + std::to_string(i) + "] = " + c.dump[i], mirrored));
    }
    return reports;
}

void PrintTo(const Rejected &c, std::ostream *os) { *os << '"' << Escaped(c.text) << '"'; }

class RejectedText : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedText, YieldsZeroAfterTheFaultAndAByteDump) {
    Capture capture;
    LevelScope level(1);
    EXPECT_EQ(CheckCommandValidate(GetParam().text.c_str()), 0);
    std::vector<Report> reports = RejectionReports(GetParam(), true);
    EXPECT_EQ(capture.records(), ExpectedRecords(reports));
    EXPECT_EQ(Escaped(capture.uart()), Escaped(ExpectedUart(reports)));
}

// "A T" and "A\nT" have both letters but not side by side, and "TA" has them in the wrong order.
// C1 and D4 are 'A' and 'T' with the top bit set (41 + 80 and 54 + 80 in hex), so a comparison
// that drops that bit would wrongly accept the last text.
INSTANTIATE_TEST_SUITE_P(
    Texts, RejectedText,
    ::testing::Values(Rejected{"+CMD", {"2B", "43", "4D", "44"}},
                      Rejected{"+CMD\r\n", {"2B", "43", "4D", "44", "0D", "0A"}},
                      Rejected{"A T", {"41", "20", "54"}}, Rejected{"A\nT", {"41", "0A", "54"}},
                      Rejected{"TA", {"54", "41"}}, Rejected{"xT", {"78", "54"}}, Rejected{"\r\n", {"0D", "0A"}}, Rejected{"", {}},
                      Rejected{"\x80\xff" "A", {"80", "FF", "41"}},
                      Rejected{"\x01\x7f\xc1\xd4", {"01", "7F", "C1", "D4"}}));

TEST(CheckCommandValidate, RejectsANullPointerWithOneReport) {
    Capture capture;
    LevelScope level(1);
    EXPECT_EQ(CheckCommandValidate(nullptr), 0);
    std::vector<Report> reports = {Error("received null data")};
    EXPECT_EQ(capture.records(), ExpectedRecords(reports));
    EXPECT_EQ(capture.uart(), "received null data\r\n");
}

TEST(CheckCommandValidate, ReachesOnlyTheLogsAtLevelZero) {
    Capture capture;
    LevelScope level(0);
    Rejected c{"+X", {"2B", "58"}};
    EXPECT_EQ(CheckCommandValidate(c.text.c_str()), 0);
    EXPECT_EQ(capture.records(), ExpectedRecords(RejectionReports(c, false)));
    EXPECT_EQ(capture.uart(), "");
}

// The level is read at every report of the dump: switched off after the
// second report's logs, the rest stays off the UART.
TEST(CheckCommandValidate, ReadsTheLevelAfreshForEveryReport) {
    Capture capture;
    LevelScope level(1);
    // A report makes two log records before it reaches the UART, so record 4 is the second log of
    // "receivedCmd[0] = 78" and the level drops just before that line would be mirrored. The eight
    // records are the fault and three bytes, twice each.
    capture.on_record([](size_t records) {
        if (records == 4) __atomic_store_n(&gPrintLogLevel, 0u, __ATOMIC_RELAXED);
    });
    EXPECT_EQ(CheckCommandValidate("xyz"), 0);
    EXPECT_EQ(capture.uart(), "received invalid data\r\n");
    EXPECT_EQ(capture.records().size(), 8u);
}

TEST(CheckCommandValidate, DumpsBytesUpToTheTerminatorOnly) {
    Capture capture;
    LevelScope level(1);
    // The array goes on after its first NUL, so a search that ran past the terminator would find
    // "AT" and return 1.
    const char text[] = "ab\0AT";
    EXPECT_EQ(CheckCommandValidate(text), 0);
    EXPECT_EQ(capture.uart(), "received invalid data\r\nreceivedCmd[0] = 61\r\nreceivedCmd[1] = 62\r\n");
}

// Long texts are searched sixteen bytes at a time: the pair is found at
// every position, across block edges too, and a lone 'a' before the end
// or a 't' at the start are no pair.
TEST(CheckCommandValidate, FindsThePairAtEveryPositionOfALongText) {
    Capture capture;
    // The lengths lie on and around block edges; at 17, a pair at position 15 has one letter on
    // either side of the first edge.
    for (size_t length : {size_t{17}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{100}}) {
        for (size_t at = 0; at + 1 < length; at++) {
            std::string text(length, 'x');
            // The two remainders mix the cases: positions 0 to 3 hold "AT", "at", "At" and "aT".
            text[at] = at % 2 ? 'a' : 'A';
            text[at + 1] = at % 3 ? 't' : 'T';
            EXPECT_EQ(CheckCommandValidate(text.c_str()), 1) << length << " " << at;
        }
        std::string no_pair(length, 'x');
        no_pair[0] = 't';
        no_pair[length - 1] = 'a';
        EXPECT_EQ(CheckCommandValidate(no_pair.c_str()), 0) << length;
    }
}

TEST(CheckCommandValidate, AllocatesNothing) {
    Capture capture;
    MallocRecorder recorder;
    EXPECT_EQ(CheckCommandValidate("xat"), 1);
    EXPECT_TRUE(recorder.sizes().empty());
}

// ---- GetCommand ------------------------------------------------------------

struct CommandCase {
    const char *line;
    const char *name;
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << '"' << Escaped(c.line) << '"'; }

class GetCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(GetCommandTest, ReturnsTheNameInAnExactHeapString) {
    Capture capture;
    LevelScope level(0xFFFFFFFFu);
    const std::string line = GetParam().line;
    std::vector<size_t> sizes;
    // Only the call itself is recorded, so the allocations for line and for the checks stay out of
    // sizes. One malloc is expected, as long as the name and its terminator: 5 bytes for "+CMD".
    char *name = RecordMallocs([&] { return GetCommand(line.c_str()); }, &sizes);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Escaped(name), Escaped(GetParam().name));
    EXPECT_EQ(sizes, (std::vector<size_t>{strlen(GetParam().name) + 1}));
    EXPECT_EQ(line, GetParam().line);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(capture.uart(), "");
    free(name);
}

// The name starts at the first '+', even past a line end ("AT\r\n+X"), and stops at '=', CR or LF.
// A '?' ends it only as the last character before the line end or the end of the text, so
// "AT+CMD?=1" keeps it. Without a '+', the text up to the line end is returned whole, as "ATS0=1".
INSTANTIATE_TEST_SUITE_P(
    Lines, GetCommandTest,
    ::testing::Values(CommandCase{"AT+CMD=1\r\n", "+CMD"}, CommandCase{"AT+CMD?\r\n", "+CMD"},
                      CommandCase{"AT+CMD=?\r\n", "+CMD"}, CommandCase{"AT+CMD\r\n", "+CMD"},
                      CommandCase{"AT+CMD", "+CMD"}, CommandCase{"AT+CMD?=1", "+CMD?"},
                      CommandCase{"AT+CMD?x\ny=1", "+CMD?x"}, CommandCase{"AT+CMD=1?", "+CMD"},
                      CommandCase{"at+cmd=1", "+cmd"},
                      CommandCase{"AT+A+B=1", "+A+B"}, CommandCase{"AT+=", "+"},
                      CommandCase{"AT+?", "+"}, CommandCase{"+", "+"},
                      CommandCase{"AT+CMD\r\n=1", "+CMD"}, CommandCase{"AT+CMD\n?", "+CMD"},
                      CommandCase{"AT+CM\nD?", "+CM"}, CommandCase{"AT+X\rYZ=1", "+X"},
                      CommandCase{"AT\r\n+X", "+X"}, CommandCase{"ATS=+X", "+X"},
                      CommandCase{"ATS?+X=1", "+X"}, CommandCase{"AT\r\n", "AT"},
                      CommandCase{"ATE0;\r", "ATE0;"}, CommandCase{"ATS0=1\r", "ATS0=1"},
                      CommandCase{"AT?", "AT?"}, CommandCase{"\r\n", ""}, CommandCase{"\n", ""},
                      CommandCase{"", ""}, CommandCase{"AT+\xe9\xff=1", "+\xe9\xff"},
                      // Bytes beside the delimiters stay in the name: '@' is 64.
                      CommandCase{"AT+C;>@X=1", "+C;>@X"},
                      CommandCase{"AT+X=\r\n", "+X"}));

// Long names are scanned 64 bytes at a time: each delimiter ends the name at
// every position, across block and stride edges, and other control bytes
// (which the scan looks at twice) stay in the name.
TEST(GetCommand, EndsLongNamesAtEveryPosition) {
    struct Ending {
        const char *delimiter;
        const char *rest;
        bool delimiter_in_name;
    };
    // A '?' followed by "=1" belongs to the name, so that row alone expects its delimiter back;
    // the same '?' at the end of the text is dropped. The "=1" after CR shows that nothing past a
    // line end is taken.
    const Ending kEndings[] = {{"=", "1,2", false}, {"?", "", false}, {"?", "=1", true}, {"\r", "=1", false},
                               {"\n", "", false},  {"", "", false}};
    for (size_t length : {size_t{13}, size_t{14}, size_t{15}, size_t{16}, size_t{62}, size_t{63}, size_t{64},
                          size_t{65}, size_t{127}, size_t{200}}) {
        for (const Ending &ending : kEndings) {
            std::string name = "+";
            // Multiples of 9 hold a tab and other multiples of 13 the byte 1, control bytes that
            // lie near CR and LF without ending the name.
            for (size_t i = 1; i < length; i++) name += i % 9 == 0 ? '\t' : i % 13 == 0 ? '\x01' : 'N';
            const std::string line = "AT" + name + ending.delimiter + ending.rest;
            const std::string expected = ending.delimiter_in_name ? name + ending.delimiter : name;
            EXPECT_EQ(Escaped(ExactHeapString([&] { return GetCommand(line.c_str()); })), Escaped(expected))
                << Escaped(line);
        }
    }
}

// Null is treated as a text and gives an empty heap string; a null result is kept for a failed
// allocation, as the next test shows.
TEST(GetCommand, TakesANullLineForTheEmptyText) {
    EXPECT_EQ(ExactHeapString([] { return GetCommand(nullptr); }), "");
}

TEST(GetCommand, ReturnsNullWhenTheAllocationFails) {
    FailNextMalloc failure;
    EXPECT_EQ(GetCommand("AT+CMD=1\r\n"), nullptr);
    EXPECT_TRUE(failure.failed());
}

}  // namespace
