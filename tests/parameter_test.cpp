// Parameter text, fields, raw tail and decimal values.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "capture.h"
#include "seams.h"
#include "vostrel.h"

namespace {

using namespace vostrel_test;

// The tests compare caller buffers over their full size, so a stray byte far behind a result shows
// as well as a wrong one inside it.
constexpr size_t kParamBufferSize = VOSTREL_FIELD_BUFFER_SIZE;
constexpr size_t kRawBufferSize = VOSTREL_RAW_TAIL_BUFFER_SIZE;

// A caller buffer: zero-filled unless it is given earlier contents.
std::string CallerBuffer(size_t size, const std::string &contents = "") {
    // The contents overlay the front and must not be longer than size, or the string would grow
    // past it. CallerBuffer(16, "vwxyz") is five letters and eleven zero bytes. Contents may hold
    // a zero byte themselves, as the tails that start with "\0" do.
    std::string buffer(size, '\0');
    buffer.replace(0, contents.size(), contents);
    return buffer;
}

// ---- GetParameter ------------------------------------------------------------

struct ParameterCase {
    const char *line;
    const char *parameter;  // nullptr: the line holds no '='
};

// GoogleTest finds this overload by argument lookup and prints the case with it in failure
// messages; escaping keeps CR, LF and bytes above 0x7F readable there.
void PrintTo(const ParameterCase &c, std::ostream *os) { *os << '"' << Escaped(c.line) << '"'; }

class GetParameterTest : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(GetParameterTest, ReturnsTheTextBehindTheFirstEqualsSign) {
    Capture capture;
    // At this level a debug report would also be mirrored to the UART, so the two checks for
    // silence below cover both outlets.
    LevelScope level(0xFFFFFFFFu);
    const std::string line = GetParam().line;
    std::vector<size_t> sizes;
    // The allocation sizes are recorded because they are part of what callers rely on: one block
    // that fits the text and its terminator, 4 bytes for "1,2", and no block at all for a line
    // without '='.
    char *parameter = RecordMallocs([&] { return GetParameter(line.c_str()); }, &sizes);
    if (GetParam().parameter == nullptr) {
        EXPECT_EQ(parameter, nullptr);
        EXPECT_TRUE(sizes.empty());
    } else {
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(Escaped(parameter), Escaped(GetParam().parameter));
        EXPECT_EQ(sizes, (std::vector<size_t>{strlen(GetParam().parameter) + 1}));
    }
    EXPECT_EQ(line, GetParam().line);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(capture.uart(), "");
    // The caller owns the returned text. For a line without '=' this frees a null pointer, which
    // does nothing.
    free(parameter);
}

// The text starts behind the first '=', so "AT+X=1=2" gives "1=2", and ends at the first CR or LF
// after it, so "a\nb" gives "a". Line ends in front of the '=' do not count, as "\r\n=7" shows.
// Blanks and quotes are kept. An '=' with nothing behind it gives an empty text, which a caller
// must tell apart from the null pointer for no '='.
INSTANTIATE_TEST_SUITE_P(
    Lines, GetParameterTest,
    ::testing::Values(ParameterCase{"AT+CMD=1,2\r\n", "1,2"}, ParameterCase{"AT+CMD=?\r\n", "?"},
                      ParameterCase{"AT+CMD=\r\n", ""}, ParameterCase{"AT+CMD=", ""},
                      ParameterCase{"AT+CMD?\r\n", nullptr}, ParameterCase{"AT+CSQ\r", nullptr},
                      ParameterCase{"", nullptr}, ParameterCase{"AT+X=1=2\r", "1=2"},
                      ParameterCase{"AT+X==", "="}, ParameterCase{"AT+X=a\nb\r", "a"},
                      ParameterCase{"AT+X=1,2\n\r", "1,2"}, ParameterCase{"\r\n=7", "7"},
                      ParameterCase{"AT+X= 1 , 2 \r\n", " 1 , 2 "},
                      ParameterCase{"AT+X=\"a,b\",\xff", "\"a,b\",\xff"}));

TEST(GetParameter, ReturnsNullWhenTheAllocationFails) {
    FailNextMalloc failure;
    EXPECT_EQ(GetParameter("AT+CMD=1\r\n"), nullptr);
    // The line does hold an '=', and failed() confirms that an allocation was tried, so the null
    // result comes from the failure and not from the search.
    EXPECT_TRUE(failure.failed());
}

// ---- GetAttr -----------------------------------------------------------------

struct AttrCase {
    const char *text;
    int32_t value;
};

void PrintTo(const AttrCase &c, std::ostream *os) { *os << '"' << Escaped(c.text) << '"'; }

class GetAttrTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(GetAttrTest, ReadsTheDecimalValue) {
    Capture capture;
    LevelScope level(0xFFFFFFFFu);
    EXPECT_EQ(GetAttr(GetParam().text), GetParam().value);
    EXPECT_TRUE(capture.records().empty());
}

// Leading white space is skipped, then one sign is taken, then digits up to the first other byte:
// "0x10" stops at the 'x' and reads 0, and "--5" has no digit behind its first sign. Overflow
// depends on the value and not on the number of digits, so a long run of zeros before 42 still
// reads 42. The literal "\xa0" "5" is split because the hex escape would otherwise take in the 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetAttrTest,
    ::testing::Values(AttrCase{"42", 42}, AttrCase{" 42", 42}, AttrCase{"\t\n 5", 5},
                      AttrCase{"\v\f\r9", 9}, AttrCase{"-7", -7}, AttrCase{"+7", 7},
                      AttrCase{"- 5", 0}, AttrCase{"12abc", 12}, AttrCase{"3,4", 3},
                      AttrCase{"1\r\n", 1}, AttrCase{"007", 7}, AttrCase{"0x10", 0},
                      AttrCase{"abc", 0}, AttrCase{"", 0}, AttrCase{"2147483647", INT32_MAX},
                      AttrCase{"-2147483648", INT32_MIN}, AttrCase{"-2147483647", -INT32_MAX},
                      // Beyond the 32-bit range the value saturates.
                      AttrCase{"2147483648", INT32_MAX}, AttrCase{"-2147483649", INT32_MIN},
                      AttrCase{"99999999999999999999999", INT32_MAX},
                      AttrCase{"-99999999999999999999999", INT32_MIN},
                      AttrCase{"--5", 0}, AttrCase{"+-5", 0}, AttrCase{"\xa0" "5", 0},
                      AttrCase{"0000000000000000000000042", 42}));

// ---- GetParam ----------------------------------------------------------------

struct FieldCase {
    int32_t idx;
    std::string text;
    bool found;
    std::string field;   // what the caller buffer reads afterwards
    std::string report;
};

void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.idx << " of \"" << Escaped(c.text) << '"';
}

std::string Digits(int count) {
    std::string text;
    // Field i reads as the number i, which makes the expected field obvious. In Digits(10) field 8
    // starts at byte 16, the first of the second sixteen-byte block; in Digits(20) field 16 starts
    // at byte 38, inside the third.
    for (int i = 0; i < count; i++) text += (i == 0 ? "" : ",") + std::to_string(i);
    return text;
}

class GetParamTest : public ::testing::TestWithParam<FieldCase> {};

// Only the field's bytes are written; the report goes to the UART at level 2.
TEST_P(GetParamTest, CopiesTheFieldIntoTheCallerBuffer) {
    const FieldCase &c = GetParam();
    Capture capture;
    LevelScope level(2);
    const std::string text = c.text;
    std::string buffer = CallerBuffer(kParamBufferSize);

    // The :: is needed: within a parameterized test the plain name finds the fixture's own
    // GetParam(), which returns the test case.
    EXPECT_EQ(::GetParam(c.idx, text.c_str(), &buffer[0]), c.found ? 1 : 0);

    // The whole buffer is compared, so bytes written behind the field would fail the test too. A
    // terminator would go unnoticed here, since the buffer starts out zeroed.
    EXPECT_EQ(Escaped(buffer), Escaped(CallerBuffer(kParamBufferSize, c.field)));
    EXPECT_EQ(text, c.text);
    std::vector<Report> reports = {Debug(c.report)};
    // One report is expected for a found field and one for a missing field, both in the records
    // and on the UART.
    EXPECT_EQ(capture.records(), ExpectedRecords(reports));
    EXPECT_EQ(Escaped(capture.uart()), Escaped(ExpectedUart(reports)));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, GetParamTest,
    ::testing::Values(
        FieldCase{0, "1,2,3", true, "1", "GetParam(1) : 1"},
        FieldCase{1, "1,2,3", true, "2", "GetParam(1) : 2"},
        FieldCase{2, "1,2,3", true, "3", "GetParam(1) : 3"},
        FieldCase{3, "1,2,3", false, "", "GetParam cannot find idx 3"},
        FieldCase{-1, "1,2,3", true, "1", "GetParam(1) : 1"},
        FieldCase{-5, "a,b", true, "a", "GetParam(1) : a"},
        FieldCase{INT32_MIN, "a,b", true, "a", "GetParam(1) : a"},
        FieldCase{INT32_MAX, "a,b", false, "", "GetParam cannot find idx 2147483647"},
        FieldCase{0, "", false, "", "GetParam cannot find idx 0"},
        FieldCase{-2, ",,,", false, "", "GetParam cannot find idx -2"},
        FieldCase{1, "1,,3,4", true, "3", "GetParam(1) : 3"},
        FieldCase{2, "1,,3,4", true, "4", "GetParam(1) : 4"},
        FieldCase{0, ",5", true, "5", "GetParam(1) : 5"},
        FieldCase{1, ",5", false, "", "GetParam cannot find idx 1"},
        FieldCase{1, "a,b,", true, "b", "GetParam(1) : b"},
        FieldCase{2, "a,b,", false, "", "GetParam cannot find idx 2"},
        FieldCase{1, "1,2\r\n", true, "2\r\n", "GetParam(3) : 2\r\n"},
        FieldCase{0, " 1 , 2", true, " 1 ", "GetParam(3) :  1 "},
        FieldCase{0, "AT+X=1,2", true, "AT+X=1", "GetParam(6) : AT+X=1"},
        // Only the comma separates, and only the terminator ends a text: an
        // HT at the start, or where the text is first measured to, does not.
        FieldCase{0, "\tA", true, "\tA", "GetParam(2) : \tA"},
        FieldCase{0, std::string(65, 'a') + "\tb", true, std::string(65, 'a') + "\tb",
                  "GetParam(67) : " + std::string(65, 'a') + "\tb"},
        FieldCase{0, "\"a,b\",c", true, "\"a", "GetParam(2) : \"a"},
        FieldCase{1, "\"a,b\",c", true, "b\"", "GetParam(2) : b\""},
        FieldCase{2, "\"a,b\",c", true, "c", "GetParam(1) : c"},
        FieldCase{8, Digits(10), true, "8", "GetParam(1) : 8"},
        FieldCase{10, Digits(10), false, "", "GetParam cannot find idx 10"},
        FieldCase{16, Digits(20), true, "16", "GetParam(2) : 16"},
        FieldCase{1, std::string(8189, 'x') + ",y", true, "y", "GetParam(1) : y"}));

// Fields of a long text are counted sixteen bytes at a time: every field
// is found, whatever the runs of commas around it and the block edges.
TEST(GetParam, FindsEveryFieldOfALongText) {
    Capture capture;
    std::string text = ",,";
    std::vector<std::string> fields;
    for (int i = 0; i < 120; i++) {
        // Lengths and gaps vary on different cycles so that fields and commas fall on many
        // positions within a block. Every fifth field gets up to 22 dashes: field 20 is "f140" and
        // 20 dashes, longer than a block. The gaps run from one to four commas.
        fields.push_back("f" + std::to_string(i * 7) + (i % 5 == 0 ? std::string(i % 23, '-') : ""));
        text += fields.back() + std::string(1 + i % 4, ',');
    }
    // The last round asks for index 120, one past the 120 fields, so the end of the text is tested
    // along with the fields.
    for (int32_t idx = 0; idx < 121; idx++) {
        std::string buffer = CallerBuffer(256);
        bool exists = static_cast<size_t>(idx) < fields.size();
        EXPECT_EQ(GetParam(idx, text.c_str(), &buffer[0]), exists ? 1 : 0) << idx;
        EXPECT_EQ(buffer, CallerBuffer(256, exists ? fields[static_cast<size_t>(idx)] : "")) << idx;
    }
}

// Short texts are taken apart in blocks, a word, or in one put together
// from their first and last bytes: on every length up to past 64 bytes and
// with fields and runs of commas at every place, each field is the one
// that strtok() gives.
TEST(GetParam, FindsTheFieldsThatStrtokFindsInTextsOfEveryLength) {
    Capture capture;
    const char *const patterns[] = {",", "a", "a,", ",,b", "ab,", "a,,b,", "1,22,333,", "xxxxxxxxxxxxxxx,"};
    int mismatches = 0;
    for (size_t length = 0; length <= 90; length++) {
        for (const std::string pattern : patterns) {
            for (size_t rotation = 0; rotation < pattern.size(); rotation++) {
                std::string text;
                while (text.size() < length + rotation) text += pattern;
                text = text.substr(rotation, length);
                for (int32_t idx = -1; idx <= static_cast<int32_t>(length / 2) + 1; idx++) {
                    std::string copy = text;
                    char *rest = nullptr;
                    const char *expected = strtok_r(&copy[0], ",", &rest);
                    for (int32_t i = 0; i < idx && expected != nullptr; i++) expected = strtok_r(nullptr, ",", &rest);
                    std::string buffer = CallerBuffer(128);
                    const int32_t found = GetParam(idx, text.c_str(), &buffer[0]);
                    if (found != (expected != nullptr ? 1 : 0) ||
                        buffer != CallerBuffer(128, expected != nullptr ? expected : "")) {
                        if (mismatches++ < 5) ADD_FAILURE() << "field " << idx << " of \"" << Escaped(text) << '"';
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The report counts what the buffer reads as, earlier bytes behind the
// field included; only the field's two bytes are written.
TEST(GetParam, WritesOnlyTheFieldsBytes) {
    Capture capture;
    LevelScope level(2);
    std::string buffer = CallerBuffer(16, "vwxyz");
    EXPECT_EQ(GetParam(0, "ab,cd", &buffer[0]), 1);
    // No terminator is written, so "ab" over "vwxyz" reads as "abxyz". A caller has to zero the
    // buffer before each call, or the rest of an earlier field stays attached to the new one.
    EXPECT_EQ(buffer, CallerBuffer(16, "abxyz"));
    EXPECT_EQ(capture.uart(), "GetParam(5) : abxyz\r\n");
}

// Of a text longer than the 8191 characters that GetParam takes apart, a
// field that lies wholly within them is delivered; one that the limit
// would cut short, or that may lie behind it, is refused.
struct LongTextCase {
    // Becomes part of the test's name, so it may hold letters and digits only.
    const char *name;
    std::string text;
    int32_t idx;
    std::string field;  // empty: refused
};

void PrintTo(const LongTextCase &c, std::ostream *os) { *os << c.name; }

class GetParamOfLongTexts : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(GetParamOfLongTexts, DeliversOnlyWholeFieldsWithinTheLimit) {
    const LongTextCase &c = GetParam();
    Capture capture;
    LevelScope level(2);
    std::string buffer = CallerBuffer(kParamBufferSize);
    EXPECT_EQ(::GetParam(c.idx, c.text.c_str(), &buffer[0]), c.field.empty() ? 0 : 1);
    EXPECT_EQ(buffer, CallerBuffer(kParamBufferSize, c.field));
    // The length in the report is that of the full field even when the line is cut. substr()
    // leaves shorter reports as they are, so one expression serves both kinds.
    const std::string report = "GetParam(" + std::to_string(c.field.size()) + ") : " + c.field;
    EXPECT_EQ(capture.uart(), (c.field.empty() ? "GetParam text too long" : report.substr(0, 4093)) + "\r\n");
}

// "a," and 8190 letters make 8192 characters, one too many: field 0 is still delivered, field 1 is
// refused. A field of 8191 characters is whole because the comma right behind the limit ends it.
// An index that is not found within the limit is reported as a text too long and not as a missing
// index, since the field might lie further on. The last case has 2 + 8189 = 8191 characters and so
// is not over the limit.
INSTANTIATE_TEST_SUITE_P(
    Limit, GetParamOfLongTexts,
    ::testing::Values(
        LongTextCase{"FirstFieldOf8192", "a," + std::string(8190, 'b'), 0, "a"},
        LongTextCase{"FirstFieldOf100000", "a," + std::string(99998, 'b'), 0, "a"},
        LongTextCase{"FieldCutByTheLimit", "a," + std::string(8190, 'b'), 1, ""},
        LongTextCase{"FieldBehindTheLimit", std::string(8190, 'x') + ",y", 1, ""},
        LongTextCase{"NoFieldWithinTheLimit", std::string(8191, ',') + "y", 0, ""},
        LongTextCase{"IndexBeyondTheFieldsWithinTheLimit", "a," + std::string(8190, 'b'), 5, ""},
        LongTextCase{"FieldEndingAtTheLimit", std::string(8191, 'x') + ",y", 0, std::string(8191, 'x')},
        LongTextCase{"FieldBehindACommaAtTheLimit", "a," + std::string(8189, 'b') + ",y", 2, ""},
        LongTextCase{"LastFieldEndingWithTheText", "y," + std::string(8189, 'x'), 1, std::string(8189, 'x')}),
    [](const auto &info) { return std::string(info.param.name); });

// A field too long for one UART line reaches the UART cut to 4093
// characters; the longest text accepted gives the longest field.
TEST(GetParam, MirrorsAVeryLongFieldCutToOneLine) {
    Capture capture;
    LevelScope level(2);
    const std::string field(8191, 'f');
    std::string buffer = CallerBuffer(kParamBufferSize);
    EXPECT_EQ(GetParam(0, field.c_str(), &buffer[0]), 1);
    EXPECT_EQ(buffer, CallerBuffer(kParamBufferSize, field));
    // This prefix is 17 characters long, so 4093 - 17 = 4076 characters of the field reach the
    // UART, while the buffer gets all 8191.
    const std::string report = "GetParam(8191) : " + field;
    EXPECT_EQ(capture.uart(), report.substr(0, 4093) + "\r\n");
}

// A caller's own strtok() sequence carries on across GetParam calls.
TEST(GetParam, LeavesTheCallersStrtokSequenceAlone) {
    // An array and not a pointer to a literal, because strtok() writes terminators into the text
    // it splits.
    char own[] = "p;q;r";
    std::string buffer = CallerBuffer(16);
    EXPECT_STREQ(strtok(own, ";"), "p");
    // strtok() keeps its position in hidden state. If GetParam used it as well, the next
    // strtok(nullptr, ";") would go on in this text instead of returning "q". The semicolons here
    // must come through as plain characters, and the call with index 5 below repeats the test for
    // a field that is missing.
    EXPECT_EQ(GetParam(1, "a;b,c;d", &buffer[0]), 1);
    EXPECT_STREQ(strtok(nullptr, ";"), "q");
    EXPECT_EQ(GetParam(5, "x,y", &buffer[0]), 0);
    EXPECT_STREQ(strtok(nullptr, ";"), "r");
    EXPECT_EQ(strtok(nullptr, ";"), nullptr);
    EXPECT_EQ(buffer, CallerBuffer(16, "c;d"));
}

TEST(GetParam, ThreadsGetTheirOwnFields) {
    Capture capture;
    constexpr int kThreads = 8;
    // Each thread counts in its own element, so the counters need no lock; they are read only
    // after the joins.
    int wrong[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &wrong] {
            // Thread 3 reads "t3,,f3,end": field 0 is "t3" and field 1 is "f3", because the empty
            // field between them takes no number. A field mixed up between threads would carry the
            // wrong digit.
            const std::string text = "t" + std::to_string(t) + ",,f" + std::to_string(t) + ",end";
            for (int i = 0; i < 500; i++) {
                // Zeroed anew in each round, since GetParam leaves the terminator to the caller.
                char field[32] = {};
                if (GetParam(i % 2, text.c_str(), field) != 1) wrong[t]++;
                const std::string expected = i % 2 ? "f" + std::to_string(t) : "t" + std::to_string(t);
                if (expected != field) wrong[t]++;
            }
        });
    }
    // The threads refer to wrong and report while capture is active, so they must end before
    // either goes out of scope.
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(GetParam, AllocatesNothing) {
    Capture capture;
    std::string buffer = CallerBuffer(16);
    // Created after the buffer, so that only what GetParam allocates is counted.
    MallocRecorder recorder;
    GetParam(1, "a,b", &buffer[0]);
    EXPECT_TRUE(recorder.sizes().empty());
}

// ---- GetRawParam -------------------------------------------------------------

struct TailCase {
    std::string text;
    std::string before;  // the caller buffer's earlier contents
    // Where the first byte is cleared, the expected text is built with an explicit length, because
    // a plain literal would end at its leading zero byte.
    std::string after;
    std::string report;
};

void PrintTo(const TailCase &c, std::ostream *os) { *os << '"' << Escaped(c.text) << '"'; }

class GetRawParamTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(GetRawParamTest, CopiesEverythingBehindTheFirstComma) {
    const TailCase &c = GetParam();
    Capture capture;
    LevelScope level(2);
    const std::string text = c.text;
    std::string buffer = CallerBuffer(kRawBufferSize, c.before);

    // The tail is copied without a terminator, as "bc" over "OLDTEXT" giving "bcDTEXT" shows.
    GetRawParam(text.c_str(), &buffer[0]);

    EXPECT_EQ(Escaped(buffer), Escaped(CallerBuffer(kRawBufferSize, c.after)));
    EXPECT_EQ(text, c.text);
    std::vector<Report> reports = {Debug(c.report)};
    EXPECT_EQ(capture.records(), ExpectedRecords(reports));
    EXPECT_EQ(capture.uart(), ExpectedUart(reports));
}

const std::string kLongestTail(3583, 't');
// One character past the longest tail: it is refused as a whole and not cut, its full length is
// still reported, and the buffer's first byte is cleared.
const std::string kRefusedTail(3584, 'r');

// Only the first comma splits, so later commas, quotes and line ends belong to the tail. An empty
// tail and a missing comma differ: "a," leaves "OLDTEXT" untouched, while "abc" clears its first
// byte. A caller that reuses a buffer without zeroing it therefore still reads the old text after
// an empty tail.
INSTANTIATE_TEST_SUITE_P(
    Tails, GetRawParamTest,
    ::testing::Values(
        TailCase{"1,2,3", "", "2,3", "GetRawParam: len - 3"},
        TailCase{"1,2,3\r\n", "", "2,3\r\n", "GetRawParam: len - 5"},
        TailCase{"AT+X=1,\"a,b\"\r\n", "", "\"a,b\"\r\n", "GetRawParam: len - 7"},
        TailCase{",abc", "", "abc", "GetRawParam: len - 3"},
        TailCase{"a,", "", "", "GetRawParam: len - 0"},
        TailCase{",", "", "", "GetRawParam: len - 0"},
        TailCase{"x," + kLongestTail, "", kLongestTail, "GetRawParam: len - 3583"},
        TailCase{"x," + kRefusedTail, "", "", "GetRawParam: len - 3584"},
        TailCase{"a,bc", "OLDTEXT", "bcDTEXT", "GetRawParam: len - 2"},
        TailCase{"a,", "OLDTEXT", "OLDTEXT", "GetRawParam: len - 0"},
        TailCase{"x," + kRefusedTail, "OLDTEXT", std::string("\0LDTEXT", 7), "GetRawParam: len - 3584"},
        // Without a comma the buffer is made to read as an empty text.
        TailCase{"abc", "OLDTEXT", std::string("\0LDTEXT", 7), "GetRawParam: no comma"},
        TailCase{"", "OLDTEXT", std::string("\0LDTEXT", 7), "GetRawParam: no comma"}));

// ---- The road of one line ----------------------------------------------------

// ---- Null pointers -------------------------------------------------------------

// A null text reads as the empty text, and a null buffer is nowhere to
// deliver a field: each call gives the empty text's result and report, as
// when a service hands on GetParameter's NULL unchecked.
TEST(ParameterAccess, TakesNullPointersForEmptyTexts) {
    Capture capture;
    LevelScope level(2);
    EXPECT_EQ(GetParameter(nullptr), nullptr);
    EXPECT_EQ(GetAttr(nullptr), 0);
    std::string buffer = CallerBuffer(8, "OLD");
    EXPECT_EQ(GetParam(0, nullptr, &buffer[0]), 0);
    // Field 1 exists here, but without a buffer the call reports it as not found.
    EXPECT_EQ(GetParam(1, "a,b", nullptr), 0);
    GetRawParam(nullptr, &buffer[0]);
    GetRawParam("a,bc", nullptr);
    // The failed GetParam call left "OLD" alone; the cleared first byte comes from GetRawParam
    // with its null text.
    EXPECT_EQ(buffer, CallerBuffer(8, std::string("\0LD", 3)));
    EXPECT_EQ(capture.uart(),
              "GetParam cannot find idx 0\r\nGetParam cannot find idx 1\r\nGetRawParam: no comma\r\n"
              "GetRawParam: len - 2\r\n");
}

// Parameter texts, fields and raw tails of up to 64 bytes are copied a word
// from each end: every length up to past that comes out whole, and nothing
// more.
TEST(ParameterAccess, CopiesTextsOfEveryLengthWhole) {
    std::string field;
    for (size_t length = 0; length <= 140; length++) {
        const std::string line = "AT+X=" + field + "\r\n";
        EXPECT_EQ(ExactHeapString([&] { return GetParameter(line.c_str()); }), field);
        // An empty field takes no number: field 1 is then "b".
        const std::string text = "a," + field + ",b";
        std::string buffer = CallerBuffer(256);
        EXPECT_EQ(GetParam(1, text.c_str(), &buffer[0]), 1);
        EXPECT_EQ(buffer, CallerBuffer(256, length > 0 ? field : "b")) << length;
        std::string tail = CallerBuffer(256);
        GetRawParam(("1," + field).c_str(), &tail[0]);
        EXPECT_EQ(tail, CallerBuffer(256, field)) << length;
        // The letters run from A to Z and start over, without commas or line ends that would split
        // the field. Neighbouring bytes differ, so a word copied to the wrong place shows.
        field += static_cast<char>('A' + length % 26);
    }
}

TEST(ParameterAccess, TakesALineFromReceiptToFields) {
    Capture capture;
    LevelScope level(2);
    const char line[] = "AT+CMD=1,\"a,b\",3\r\n";
    char *parameters = GetParameter(line);
    ASSERT_NE(parameters, nullptr);
    EXPECT_STREQ(parameters, "1,\"a,b\",3");

    char fields[4][kParamBufferSize] = {};
    // The line has three parameters but gives four fields, since the comma within the quotes
    // splits too. Each field gets its own zeroed row.
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(GetParam(i, parameters, fields[i]), 1);
    EXPECT_STREQ(fields[0], "1");
    EXPECT_STREQ(fields[1], "\"a");
    EXPECT_STREQ(fields[2], "b\"");
    EXPECT_STREQ(fields[3], "3");
    EXPECT_EQ(GetAttr(fields[0]) + GetAttr(fields[3]), 4);

    char tail[kRawBufferSize] = {};
    // The raw tail is how a quoted text with commas comes through in one piece. It is read from
    // parameters, which must not be freed before this call.
    GetRawParam(parameters, tail);
    EXPECT_STREQ(tail, "\"a,b\",3");
    free(parameters);
    EXPECT_EQ(capture.uart(), "GetParam(1) : 1\r\nGetParam(2) : \"a\r\nGetParam(2) : b\"\r\n"
                              "GetParam(1) : 3\r\nGetRawParam: len - 7\r\n");
}

}  // namespace

// The header's buffer sizes hold the longest results with their
// terminator: the longest field of the longest text GetParam takes, and the
// longest raw tail GetRawParam copies. Each buffer is exactly that size, on
// the heap, where the sanitizer and Valgrind builds see a byte beyond it.
TEST(ParameterAccess, HeaderBufferSizesHoldTheLongestResults) {
    Capture capture;
    const std::string longest_field(VOSTREL_FIELD_BUFFER_SIZE - 1, 'f');
    const std::string longest_tail = "x," + std::string(VOSTREL_RAW_TAIL_BUFFER_SIZE - 1, 't');
    // Zeroed memory supplies the terminator in the last byte, which the copied text leaves
    // untouched.
    char *field = static_cast<char *>(calloc(VOSTREL_FIELD_BUFFER_SIZE, 1));
    char *tail = static_cast<char *>(calloc(VOSTREL_RAW_TAIL_BUFFER_SIZE, 1));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(GetParam(0, longest_field.c_str(), field), 1);
    GetRawParam(longest_tail.c_str(), tail);
    // strnlen() stops at the buffer's size, so a lost terminator fails the comparison instead of
    // causing a read beyond the block.
    EXPECT_EQ(strnlen(field, VOSTREL_FIELD_BUFFER_SIZE), size_t{VOSTREL_FIELD_BUFFER_SIZE - 1});
    EXPECT_EQ(strnlen(tail, VOSTREL_RAW_TAIL_BUFFER_SIZE), size_t{VOSTREL_RAW_TAIL_BUFFER_SIZE - 1});
    free(field);
    free(tail);
}
