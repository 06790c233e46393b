// Joining answer texts and inserting a text into a copy of an answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "capture.h"
#include "seams.h"
#include "vostrel.h"

namespace {

using namespace vostrel_test;

// ---- MakeResponse ------------------------------------------------------------

struct JoinCase {
    const char *prefix;
    const char *body;  // may be nullptr
    const char *suffix;
    const char *response;
};

// A null body is printed as "(null)", because Escaped() needs a text to work on.
void PrintTo(const JoinCase &c, std::ostream *os) {
    *os << '"' << Escaped(c.prefix) << "\" \"" << (c.body ? Escaped(c.body) : "(null)") << "\" \""
        << Escaped(c.suffix) << '"';
}

class MakeResponseTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(MakeResponseTest, JoinsPrefixBodyAndSuffix) {
    const JoinCase &c = GetParam();
    Capture capture;
    LevelScope level(0xFFFFFFFFu);
    EXPECT_EQ(Escaped(ExactHeapString([&] { return MakeResponse(c.prefix, c.body, c.suffix); })),
              Escaped(c.response));
    EXPECT_TRUE(capture.records().empty());
}

// A null body joins like an empty one, and three empty parts still give an empty text and not a
// null pointer. Nothing is put between the parts: line ends come from the caller, so "\r\n",
// "line" and "\r\n\r\nOK\r\n" make the complete answer.
INSTANTIATE_TEST_SUITE_P(
    Texts, MakeResponseTest,
    ::testing::Values(JoinCase{"pre", "mid", "post", "premidpost"},
                      JoinCase{"pre", nullptr, "post", "prepost"},
                      JoinCase{"pre", "", "post", "prepost"}, JoinCase{"", "mid", "", "mid"},
                      JoinCase{"", "", "", ""}, JoinCase{"", nullptr, "", ""},
                      JoinCase{"\r\n", "line", "\r\n\r\nOK\r\n", "\r\nline\r\n\r\nOK\r\n"},
                      JoinCase{"+X: ", "\xff\x80", "", "+X: \xff\x80"}));

struct FailureCase {
    uint32_t level;
    // Whether the report also reaches the UART, which in these cases starts at level 2; the record
    // is expected at each level.
    bool mirrored;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << "level " << c.level; }

class MakeResponseFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MakeResponseFailure, ReturnsNullAfterOneDebugReport) {
    Capture capture;
    LevelScope level(GetParam().level);
    std::vector<size_t> sizes;
    {
        // The recorder and the armed failure live in a block of their own, so the strings and
        // vectors that the checks below build neither fail nor get counted. The sizes are copied
        // out before the block ends.
        MallocRecorder recorder;
        FailNextMalloc failure;
        EXPECT_EQ(MakeResponse("\r\n", "body", "\r\nOK\r\n"), nullptr);
        EXPECT_TRUE(failure.failed());
        sizes = recorder.sizes();
    }
    EXPECT_TRUE(sizes.empty()) << "allocated again after the failure";
    // A failed join leaves one report, which must itself get by without allocating, as the empty
    // list of sizes shows.
    std::vector<Report> reports = {Debug("can't allocate", GetParam().mirrored)};
    EXPECT_EQ(capture.records(), ExpectedRecords(reports));
    EXPECT_EQ(capture.uart(), ExpectedUart(reports));
}

INSTANTIATE_TEST_SUITE_P(Levels, MakeResponseFailure,
                         ::testing::Values(FailureCase{0, false}, FailureCase{1, false},
                                           FailureCase{2, true}, FailureCase{0xFFFFFFFFu, true}),
                         [](const auto &info) { return "Level" + std::to_string(info.param.level); });

// ---- AddIndex ----------------------------------------------------------------

struct InsertCase {
    const char *insertion;
    const char *base;
    const char *result;
};

void PrintTo(const InsertCase &c, std::ostream *os) {
    *os << '"' << Escaped(c.insertion) << "\" into \"" << Escaped(c.base) << '"';
}

class AddIndexTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(AddIndexTest, InsertsBehindTheLastTextInFrontOfTheLastSeven) {
    const InsertCase &c = GetParam();
    Capture capture;
    LevelScope level(0xFFFFFFFFu);
    const std::string insertion = c.insertion, base = c.base;
    // The search starts at the byte in front of the last seven and goes back over CR and LF; the
    // insertion goes behind the first other byte it meets. "line\r\n\r\nOK\r\n" has 12 bytes, so
    // it starts at byte 4, a CR, steps back to the 'e' at byte 3 and inserts at 4.
    EXPECT_EQ(Escaped(ExactHeapString([&] { return AddIndex(insertion.c_str(), base.c_str()); })),
              Escaped(c.result));
    EXPECT_EQ(insertion, c.insertion);
    EXPECT_EQ(base, c.base);
    EXPECT_TRUE(capture.records().empty());
}

// The seven bytes fit an answer that ends in an empty line and OK. With a single line end, as in
// "line\r\nOK\r\n", the last seven begin at the 'e', so the insertion lands inside the word:
// "linXYe".
INSTANTIATE_TEST_SUITE_P(
    Texts, AddIndexTest,
    ::testing::Values(
        InsertCase{"XY", "line\r\n\r\nOK\r\n", "lineXY\r\n\r\nOK\r\n"},
        InsertCase{"XY", "line\r\nOK\r\n", "linXYe\r\nOK\r\n"},
        InsertCase{"XY", "abcdefghij", "abcXYdefghij"},
        InsertCase{"XY", "abcdefgh", "aXYbcdefgh"},
        InsertCase{"XY", "ab\r\r\n\nqrstuvw", "abXY\r\r\n\nqrstuvw"},
        InsertCase{"XY", "ab \t\r\n\r\nOK\r\n", "ab \tXY\r\n\r\nOK\r\n"},
        InsertCase{"XY", "a\r\n\r\n\r\n\r\n", "aXY\r\n\r\n\r\n\r\n"},
        InsertCase{"", "line\r\n\r\nOK\r\n", "line\r\n\r\nOK\r\n"},
        InsertCase{"1\r\n2", "line\r\n\r\nOK\r\n", "line1\r\n2\r\n\r\nOK\r\n"},
        // Any byte other than CR and LF ends the scan.
        InsertCase{"XY", "ab \r\n\r\nOK\r\n", "ab XY\r\n\r\nOK\r\n"},
        InsertCase{"XY", "ab\x80\r\n\r\nOK\r\n", "ab\x80XY\r\n\r\nOK\r\n"},
        InsertCase{"XY", "ab\xff\n\n\n\nOK\r\n", "ab\xffXY\n\n\n\nOK\r\n"},
        InsertCase{"XY", "\r\nOK\r\n\r\nOK\r\n", "\r\nOKXY\r\n\r\nOK\r\n"},
        // Without text at or in front of the scan start the insertion
        // goes at the start.
        InsertCase{"XY", "abcdefg", "XYabcdefg"}, InsertCase{"XY", "", "XY"},
        InsertCase{"", "", ""}, InsertCase{"XY", "\r\n\r\n\r\n\r\n", "XY\r\n\r\n\r\n\r\n"},
        InsertCase{"XY", "\r\n\r\n\r\n\r\nOK", "XY\r\n\r\n\r\n\r\nOK"}));

// Texts of up to 64 bytes are copied a word from each end: every length up
// to past that comes out whole, wherever it goes in the result.
TEST(ResponseBuilding, CopiesTextsOfEveryLengthWhole) {
    std::string text;
    for (size_t length = 0; length <= 140; length++) {
        // The expected split point: a text of 10 bytes is cut into 3 and 7, and one of up to 7
        // bytes has an empty start, so the insertion goes in front.
        const std::string start = text.substr(0, length > 7 ? length - 7 : 0);
        const std::string end = text.substr(start.size());
        EXPECT_EQ(ExactHeapString([&] { return MakeResponse("<", text.c_str(), ">"); }), "<" + text + ">");
        EXPECT_EQ(ExactHeapString([&] { return MakeResponse(text.c_str(), "", text.c_str()); }), text + text);
        EXPECT_EQ(ExactHeapString([&] { return AddIndex(text.c_str(), "0123456789"); }), "012" + text + "3456789");
        EXPECT_EQ(ExactHeapString([&] { return AddIndex("XY", text.c_str()); }), start + "XY" + end);
        // The characters run from '!' to 'z' and hold no CR or LF, so AddIndex stops at the first
        // byte it looks at and the split above is exact.
        text += static_cast<char>('!' + length % 90);
    }
}

// Required texts that are null pointers read as empty texts.
TEST(ResponseBuilding, TakesNullTextsForEmptyOnes) {
    EXPECT_EQ(ExactHeapString([] { return MakeResponse(nullptr, "mid", nullptr); }), "mid");
    EXPECT_EQ(ExactHeapString([] { return MakeResponse(nullptr, nullptr, nullptr); }), "");
    // With no insertion the result is a plain copy of the base.
    EXPECT_EQ(ExactHeapString([] { return AddIndex(nullptr, "abcdefghij"); }), "abcdefghij");
    EXPECT_EQ(ExactHeapString([] { return AddIndex("XY", nullptr); }), "XY");
}

TEST(AddIndex, ReturnsNullWithoutAReportWhenTheAllocationFails) {
    Capture capture;
    LevelScope level(0xFFFFFFFFu);
    // Armed last, so that the failure meets the allocation in AddIndex and not one made while
    // setting up the capture.
    FailNextMalloc failure;
    EXPECT_EQ(AddIndex("XY", "line\r\n\r\nOK\r\n"), nullptr);
    EXPECT_TRUE(failure.failed());
    // MakeResponse reports a failed allocation but AddIndex stays silent, so the null pointer is
    // the caller's one sign of it.
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(capture.uart(), "");
}

}  // namespace
