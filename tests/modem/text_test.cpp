// vostrel-modem: the conversions between the forms texts take, UTF-8,
// hexadecimal, UCS2 and the GSM 7-bit default alphabet, each both ways.
#include <gtest/gtest.h>

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "text.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vostrel_test::Escaped;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ModemText, HexDigitsOfEitherCaseInPairs) {
    const struct {
        std::string hex;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"", Bytes{}},
        {"0123456789abcdefABCDEF", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
        {"0f", Bytes{0x0F}},
        {"a0", Bytes{0xA0}},
        {"ABC", std::nullopt},
        {"3:", std::nullopt},  // the characters between '9' and 'A'
        {"@0", std::nullopt},
        {"0G", std::nullopt},
        {"`0", std::nullopt},  // and those around 'a' to 'f'
        {"0g", std::nullopt},
        {"0 ", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(modem::FromHex(c.hex), c.bytes);
    }
    EXPECT_EQ(modem::Hex({0x00, 0x09, 0x7F, 0xA0, 0xFF}), "00097FA0FF");
}

TEST(ModemText, Utf8OfEachLength) {
    // Both ends of each encoded length, and characters whose every bit
    // group differs.
    const struct {
        std::string utf8;
        std::vector<uint32_t> code_points;
    } cases[] = {
        {std::string("\0A\x7F", 3), {0x00, 0x41, 0x7F}},
        {"\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
        {"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", {0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFF}},
        {"\xF0\x90\x80\x80\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF", {0x10000, 0x1D11E, 0x10FFFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Escaped(c.utf8));
        EXPECT_EQ(modem::CodePoints(c.utf8), c.code_points);
        EXPECT_EQ(modem::Utf8(c.code_points), c.utf8);
    }
    EXPECT_EQ(modem::Utf8({0x110000, 0x41}), kReplacement + "A");
}

TEST(ModemText, BytesThatAreNoUtf8ReadAsReplacements) {
    constexpr uint32_t kR = 0xFFFD;
    const struct {
        std::string utf8;
        std::vector<uint32_t> code_points;
    } cases[] = {
        {"\x80", {kR}},
        {"\x80" "A", {kR, 0x41}},
        {"\x80\x80\x80\x80", {kR, kR, kR, kR}},
        {"\xC3(", {kR, 0x28}},            // no continuation
        {"\xE2\x82", {kR, kR}},           // cut short
        {"\xF0\x9D\x84", {kR, kR, kR}},
        {"\xF8\x88\x80\x80\x80", {kR, kR, kR, kR, kR}},  // no lead byte of five
        {"\xC0\xAF", {kR, kR}},  // longer forms than needed
        {"\xE0\x9F\xBF", {kR, kR, kR}},
        {"\xF0\x8F\xBF\xBF", {kR, kR, kR, kR}},
        {"\xED\xA0\x80\xED\xBF\xBF", {kR, kR, kR, kR, kR, kR}},  // surrogates
        {"\xF4\x90\x80\x80", {kR, kR, kR, kR}},                    // past U+10FFFF
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Escaped(c.utf8));
        EXPECT_EQ(modem::CodePoints(c.utf8), c.code_points);
    }
}

// Printable ASCII stays; the backslash that escapes is doubled, and every
// other byte, control bytes and DEL and UTF-8 alike, is escaped.
TEST(ModemText, PrintableEscapesEveryOtherByte) {
    EXPECT_EQ(modem::Printable(std::string("a ~\\\x1b[\x00\x07\r\x7f\xc3\xa9\xff", 13)),
              "a ~\\\\\\x1b[\\x00\\x07\\x0d\\x7f\\xc3\\xa9\\xff");
}

TEST(ModemText, AsciiMarksTheRest) { EXPECT_EQ(modem::Ascii("a\x7F\xC2\x80\xE2\x82\xAC\x80"), "a\x7F???"); }

TEST(ModemText, Ucs2BothWays) {
    const struct {
        std::string utf8, hex;
    } cases[] = {
        {"", ""},
        {"A\xE2\x82\xAC\xEE\x80\x80", "004120ACE000"},
        {"\xF0\x90\x80\x80", "D800DC00"},
        {"\xF0\x9D\x84\x9E", "D834DD1E"},
        {"\xF4\x8F\xBF\xBF", "DBFFDFFF"},
        {"AB\xF0\x9D\x84\x9E" "A", "00410042D834DD1E0041"},  // a pair amid other units
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(modem::Ucs2Hex(c.utf8), c.hex);
        EXPECT_EQ(modem::FromUcs2Hex(c.hex), c.utf8);
    }
}

TEST(ModemText, Ucs2UnpairedSurrogatesReadAsReplacements) {
    const struct {
        std::string hex;
        std::optional<std::string> utf8;
    } cases[] = {
        {"D800", kReplacement},
        {"DFFF0041", kReplacement + "A"},
        {"DC00DC00", kReplacement + kReplacement},
        {"D83D0041", kReplacement + "A"},
        {"D800E000", kReplacement + "\xEE\x80\x80"},
        {"0041DC000042", "A" + kReplacement + "B"},
        {"004", std::nullopt},
        {"004100", std::nullopt},  // half a unit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(modem::FromUcs2Hex(c.hex), c.utf8);
    }
}

TEST(ModemText, Ucs2ReadsOnlyTheBytesCounted) {
    // A message's user data may end in an odd byte, or within a pair.
    const Bytes letters{0x00, 0x41, 0x00, 0x42}, pair{0xD8, 0x34, 0xDD, 0x1E};
    EXPECT_EQ(modem::FromUcs2Bytes(letters.data(), 3), "A");
    EXPECT_EQ(modem::FromUcs2Bytes(pair.data(), 3), kReplacement);
    EXPECT_EQ(modem::FromUcs2Bytes(pair.data(), 4), "\xF0\x9D\x84\x9E");
}

TEST(ModemText, GsmSeptetsBothWays) {
    const struct {
        std::string utf8;
        Bytes septets;
    } cases[] = {
        {"@A\xC3\xA0", {0x00, 0x41, 0x7F}},  // the first and last of the alphabet
        {"^{}\\[~]|\xE2\x82\xAC\f",
         {0x1B, 0x14, 0x1B, 0x28, 0x1B, 0x29, 0x1B, 0x2F, 0x1B, 0x3C, 0x1B, 0x3D, 0x1B, 0x3E, 0x1B, 0x40, 0x1B, 0x65,
          0x1B, 0x0A}},
        {"A\xE2\x82\xAC", {0x41, 0x1B, 0x65}},
        {"\xE2\x82\xAC" "A", {0x1B, 0x65, 0x41}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Escaped(c.utf8));
        EXPECT_EQ(modem::GsmSeptets(c.utf8), c.septets);
        EXPECT_EQ(modem::FromGsmSeptets(c.septets), c.utf8);
    }
    for (const std::string utf8 : {"\t", "A`", "\xE4\xB8\xAD"}) {
        SCOPED_TRACE(Escaped(utf8));
        EXPECT_EQ(modem::GsmSeptets(utf8), std::nullopt);
    }
}

TEST(ModemText, GsmEscapesOutsideTheExtensionTable) {
    // A septet the extension table lacks reads as in the alphabet; an escape
    // of an escape, or one at the end, as a space.
    const struct {
        Bytes septets;
        std::string utf8;
    } cases[] = {
        {{0x1B, 0x41, 0x42}, "AB"},
        {{0x41, 0x1B}, "A "},
        {{0x1B, 0x1B, 0x41}, " A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(modem::FromGsmSeptets(c.septets), c.utf8);
    }
}

TEST(ModemText, SeptetsPackedBehindFillBits) {
    const struct {
        Bytes septets;
        int fill_bits;
        Bytes octets;
    } cases[] = {
        {{'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'}, 0, {0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9, 0xEC, 0x37}},
        // behind a six-octet header: its fill bit takes an octet of its own
        {{'A', 'B', 'C', 'D', 'E', 'F', 0x00}, 1, {0x82, 0xC2, 0x21, 0xB1, 0x68, 0x04, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fill_bits);
        EXPECT_EQ(modem::PackSeptets(c.septets, c.fill_bits), c.octets);
        EXPECT_EQ(modem::UnpackSeptets(c.octets.data(), c.octets.size(), c.septets.size(), c.fill_bits), c.septets);
    }
}

TEST(ModemText, UnpackStopsAtTheLastWholeSeptet) {
    // "ABCDEFGH" behind one fill bit takes eight octets; seven hold only
    // seven septets, whatever follows them.
    const Bytes octets{0x82, 0xC2, 0x21, 0xB1, 0x68, 0x3C, 0x22, 0x01};
    EXPECT_EQ(modem::UnpackSeptets(octets.data(), 8, 8, 1), (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
    EXPECT_EQ(modem::UnpackSeptets(octets.data(), 7, 8, 1), (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G'}));
    EXPECT_EQ(modem::UnpackSeptets(octets.data(), 1, 1, 2), Bytes{});
}

}  // namespace
