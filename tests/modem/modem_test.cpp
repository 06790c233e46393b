// vostrel-modem: framing (what a session makes of the bytes a DTE sends)
// and the answers of each command family.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "command_line.h"
#include "modem.h"
#include "session.h"

namespace {

using vostrel_test::Escaped;

void Quiet(const __android_logger_data *, const char *) {}

class ModemTest : public ::testing::Test {
  protected:
    void SetUp() override { __android_log_set_logger(Quiet); }
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }

    // What the session sends back for the bytes, given all at once or one
    // at a time, which must be the same.
    std::string Sent(const std::string &bytes, bool lf_ends_lines = false) {
        modem::Modem whole_modem, byte_modem;
        modem::Session whole(whole_modem), bytewise(byte_modem);
        whole.lf_ends_lines = bytewise.lf_ends_lines = lf_ends_lines;
        std::string at_once = whole.Receive(bytes.data(), bytes.size());
        std::string one_by_one;
        for (char byte : bytes) one_by_one += bytewise.Receive(&byte, 1);
        EXPECT_EQ(Escaped(one_by_one), Escaped(at_once)) << "byte at a time";
        return at_once;
    }
};

// ---- Framing ------------------------------------------------------------------

struct FramingCase {
    const char *name;
    std::string received;
    std::string sent;
    bool lf_ends_lines = false;  // text from a pipe
};

void PrintTo(const FramingCase &c, std::ostream *os) { *os << c.name; }

class Framing : public ModemTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, AnswersEveryCommandLineOnce) {
    EXPECT_EQ(Escaped(Sent(GetParam().received, GetParam().lf_ends_lines)), Escaped(GetParam().sent));
}

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kPdu = "0011000B915155001011F10000AA05C8329BFD06";  // 19 octets behind its SMSC

INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    ::testing::Values(
        FramingCase{"EchoThenAnswer", "AT\r", "AT\r" + kOk},
        FramingCase{"CrLfEnding", "AT\r\n", "AT\r" + kOk},
        FramingCase{"LfIsNoLineEnd", "AT\nE0\r", "ATE0\r" + kOk},
        FramingCase{"TwoLinesInOneRead", "AT\rAT+CGMI\r", "AT\r" + kOk + "AT+CGMI\r\r\nvostrel\r\n" + kOk},
        FramingCase{"NulInsideACommand", std::string("AT+CFUN=1\0\r", 11), "AT+CFUN=1\r" + kOk},
        FramingCase{"NulSplittingAName", std::string("AT+CM\0EE=1\r", 11), "AT+CMEE=1\r" + kOk},
        FramingCase{"GarbageInFrontOfAt", "xyz\x01 AT\r", "xyz AT\r" + kOk},
        FramingCase{"EscapeThenCr", "\x1b\rAT\r", "\rAT\r" + kOk},
        FramingCase{"LineWithoutAtGetsNothing", "hello\r", "hello\r"},
        FramingCase{"EmptyLineGetsNothing", "\r\r", "\r\r"},
        FramingCase{"LowerCase", "at+cgmi\r", "at+cgmi\r\r\nvostrel\r\n" + kOk},
        FramingCase{"Backspace", "ATQ\bI\r", "ATQ\bI\r\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk},
        // A terminal's erase key sends DEL; the echo is S5's.
        FramingCase{"DeleteErasesAsS5Does", "AT+CGMX\x7f\x7fMI\r", "AT+CGMX\b\bMI\r\r\nvostrel\r\n" + kOk},
        FramingCase{"DeleteWithEchoOff", "ATE0\rATQ\x7f\x7f\x7f\x7f" "ATI\r",
                    "ATE0\r" + kOk + "\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk},
        FramingCase{"DeleteWithAnotherS5", "ATS5=21\rATQ\x7fS5?\r", "ATS5=21\r" + kOk + "ATQ\x15S5?\r\r\n021\r\n" + kOk},
        FramingCase{"RepeatLastLine", "AT+CGMI\rA/", "AT+CGMI\r\r\nvostrel\r\n" + kOk + "A/\r\nvostrel\r\n" + kOk},
        FramingCase{"RepeatOnce", "AT+CGMI\rA//\r", "AT+CGMI\r\r\nvostrel\r\n" + kOk + "A/\r\nvostrel\r\n" + kOk + "/\r"},
        FramingCase{"RepeatFailedLineOnlyIfItWasACommand", "AT+CGMM\rhello\ra/",
                    "AT+CGMM\r\r\nvostrel-modem\r\n" + kOk + "hello\ra/\r\nvostrel-modem\r\n" + kOk},
        FramingCase{"OverlongLine", "AT" + std::string(5000, 'X') + "\rAT\r",
                    "AT" + std::string(5000, 'X') + "\r" + kError + "AT\r" + kOk},
        FramingCase{"LongestLine", "AT" + std::string(4094 / 2 * 2, 'E') + "\r",
                    "AT" + std::string(4094, 'E') + "\r" + kOk},
        FramingCase{"OneByteTooLong", "AT" + std::string(4095, 'E') + "\r", "AT" + std::string(4095, 'E') + "\r" + kError},
        FramingCase{"EchoOff", "ATE0\rAT\r", "ATE0\r" + kOk + kOk},
        // The line that sets S3 is answered with the new value already.
        FramingCase{"OtherLineEnd", "ATS3=10\rAT\n", "ATS3=10\r\n\nOK\n\nAT\n\n\nOK\n\n"},
        FramingCase{"MessagePromptAndCtrlZ", "ATE0\rAT+CMGS=19\r" + kPdu + "\x1a",
                    "ATE0\r" + kOk + "\r\n> \r\n+CMGS: 0\r\n" + kOk},
        FramingCase{"MessageEchoed", "AT+CMGS=19\r" + kPdu + "\x1a",
                    "AT+CMGS=19\r\r\n> " + kPdu + "\x1a\r\n+CMGS: 0\r\n" + kOk},
        FramingCase{"SecondMessageStandsAlone", "ATE0\rAT+CMGS=19\r" + kPdu + "\x1a" "AT+CMGS=19\r" + kPdu + "\x1a",
                    "ATE0\r" + kOk + "\r\n> \r\n+CMGS: 0\r\n" + kOk + "\r\n> \r\n+CMGS: 1\r\n" + kOk},
        FramingCase{"MessageCancelledWithEscape", "ATE0\rAT+CMGS=19\r00\x1b" "AT\r",
                    "ATE0\r" + kOk + "\r\n> " + kOk + kOk},
        FramingCase{"DataModeUntilPlusPlusPlus", "ATE0\rATD*99#\rdata+x++++\rAT\r",
                    "ATE0\r" + kOk + "\r\nCONNECT\r\n" + kOk + kOk},
        FramingCase{"PlusPlusPlusInCommandState", "+++\r+++ATH\r", "+++\r+++ATH\r" + kOk},
        FramingCase{"TwoPlusesStayInDataMode", "ATE0\rATD*99#\r++x++AT\r", "ATE0\r" + kOk + "\r\nCONNECT\r\n"},
        FramingCase{"PlusPlusPlusEndsEveryCall", "ATE0\rATD*99#\r+++ATD*99#\r+++AT\r",
                    "ATE0\r" + kOk + "\r\nCONNECT\r\n" + kOk + "\r\nCONNECT\r\n" + kOk + kOk},
        FramingCase{"PlusPlusPlusAgainInALaterCall", "ATE0\rATD*99#\r+++ATD*99#\r++AT\r+++AT\r",
                    "ATE0\r" + kOk + "\r\nCONNECT\r\n" + kOk + "\r\nCONNECT\r\n" + kOk + kOk},
        // Text from a pipe: its LF ends a line, a DTE's CR LF stays one.
        FramingCase{"TextLfEndsALine", "ATI\nAT+CGMI\n", "ATI\n\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk +
                    "AT+CGMI\n\r\nvostrel\r\n" + kOk, true},
        FramingCase{"TextCrLfIsOneLineEnd", "AT\r\nATE0\r\nAT\r\n", "AT\r" + kOk + "ATE0\r" + kOk + kOk, true},
        FramingCase{"TextEmptyLines", "\n\r\n\nAT\n", "\n\r\nAT\n" + kOk, true},
        FramingCase{"TextLfAfterAnotherS3", "ATS3=35\nAT#\nAT\n", "ATS3=35\n#\nOK#\nAT##\nOK#\nAT\n#\nOK#\n", true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Command lines -----------------------------------------------------------

TEST(CommandLine, SplitsChainsAndClusters) {
    auto split = modem::SplitCommands(modem::Normalized("q0 v1 e1 s0=0 &c1 &d2 +fclass=0;+cmee=1;s7?"));
    ASSERT_TRUE(split);
    std::vector<std::string> texts;
    for (const modem::Command &command : *split) texts.push_back(command.text + (command.extended ? "(x)" : ""));
    EXPECT_EQ(texts, (std::vector<std::string>{"Q0", "V1", "E1", "S0=0", "&C1", "&D2", "+FCLASS=0(x)", "+CMEE=1(x)",
                                               "S7?"}));
}

TEST(CommandLine, KeepsQuotedTextAndDialStrings) {
    auto split = modem::SplitCommands(modem::Normalized("+cops=1,2,\"a;b c\";d 123 456;"));
    ASSERT_TRUE(split);
    ASSERT_EQ(split->size(), 2u);
    EXPECT_EQ((*split)[0].text, "+COPS=1,2,\"a;b c\"");
    EXPECT_EQ((*split)[1].text, "D123456;");
    EXPECT_FALSE(modem::SplitCommands("+COPS=\"open"));
    EXPECT_FALSE(modem::SplitCommands("1"));
}

// ---- Command families ------------------------------------------------------------

struct Exchange {
    std::string line;
    std::string answer;
};

struct FamilyCase {
    const char *name;
    std::vector<Exchange> exchanges;  // in order, on one modem, echo off
};

void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.name; }

class Commands : public ModemTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(Commands, AnswerAsTheStandardsSay) {
    modem::Modem modem;
    modem::Session session(modem);
    session.Receive("ATE0\r", 5);
    for (const Exchange &exchange : GetParam().exchanges) {
        std::string line = exchange.line + "\r";
        EXPECT_EQ(Escaped(session.Receive(line.data(), line.size())), Escaped(exchange.answer)) << exchange.line;
    }
}

std::string Info(std::initializer_list<const char *> lines, const std::string &final = kOk) {
    std::string answer;
    for (const char *line : lines) answer += std::string("\r\n") + line + "\r\n";
    return answer + final;
}

INSTANTIATE_TEST_SUITE_P(
    Families, Commands,
    ::testing::Values(
        FamilyCase{"Identification",
                   {{"AT+CGMI", Info({"vostrel"})},
                    {"AT+GMI", Info({"vostrel"})},
                    {"AT+CGMM;+CGMR", Info({"vostrel-modem", "1.0.0"})},
                    {"AT+CGSN", Info({"350000000000006"})},
                    {"AT+CIMI", Info({"001010123456789"})},
                    {"ATI", Info({"vostrel vostrel-modem 1.0.0"})},
                    {"AT+GCAP", Info({"+GCAP: +CGSM,+FCLASS,+DS"})},
                    {"AT+CGMI=?", kOk}}},
        FamilyCase{"V250Basics",
                   {{"ATV0", "0\r"},
                    {"AT+CGMI", "vostrel\r\n0\r"},
                    {"AT+NONE", "4\r"},
                    {"ATV1Q1", ""},
                    {"AT", ""},
                    {"ATZ", kOk},
                    {"AT", "AT\r" + kOk},
                    {"ATE0S7?", "ATE0S7?\r" + Info({"050"})},
                    {"ATS3?;S4?", Info({"013", "010"})},
                    {"ATS99=1", kError},
                    {"ATS3=0", kError},
                    {"ATS4=128", kError},
                    {"ATE2", kError},
                    {"AT", kOk},
                    {"AT&F", kOk},
                    {"AT&D2&C1X4", "AT&D2&C1X4\r" + kOk},
                    {"AT5", "AT5\r" + kError}}},
        FamilyCase{"Errors",
                   {{"AT+UNKNOWN", kError},
                    {"AT+CMEE=1;+UNKNOWN", "\r\n+CME ERROR: 4\r\n"},
                    {"AT+CMEE=2;+CFUN=7", "\r\n+CME ERROR: incorrect parameters\r\n"},
                    {"AT%VENDOR?", "\r\n+CME ERROR: operation not supported\r\n"},
                    {"AT^SYSINFO;*ECAM?;$QCSIMSTAT?;_OSIMOP", "\r\n+CME ERROR: operation not supported\r\n"},
                    {"AT+CMEE?;+CMEE=?", Info({"+CMEE: 2", "+CMEE: (0-2)"})},
                    {"AT+CMEE=0;+CGMI;+UNKNOWN;+CGMM", Info({"vostrel"}, kError)}}},
        FamilyCase{"FunctionalityAndSim",
                   {{"AT+CFUN?", Info({"+CFUN: 1"})},
                    {"AT+CFUN=?", Info({"+CFUN: (0,1,4),(0,1)"})},
                    {"AT+CPIN?", Info({"+CPIN: READY"})},
                    {"AT+CMEE=1;+CPIN=\"1234\"", "\r\n+CME ERROR: 3\r\n"},
                    {"AT+SIMSTATE?", Info({"+SIMSTATE: 1"})},
                    {"AT+CRSM=176,12258,0,0,10", Info({"+CRSM: 144,0,\"98000121436587092143\""})},
                    {"AT+CRSM=192,12258", Info({"+CRSM: 144,0,\"0000000A2FE2040000000001020000\""})},
                    {"AT+CRSM=176,28589,0,0,4", Info({"+CRSM: 144,0,\"00000002\""})},
                    {"AT+CRSM=178,28480,1,4,28",
                     Info({"+CRSM: 144,0,\"FFFFFFFFFFFFFFFFFFFFFFFFFFFF07915155210300F0FFFFFFFFFFFF\""})},
                    {"AT+CRSM=176,28486,0,0,17", Info({"+CRSM: 144,0,\"00566F737472656CFFFFFFFFFFFFFFFFFF\""})},
                    {"AT+CRSM=176,20000,0,0,1", Info({"+CRSM: 148,4"})},
                    {"AT+CRSM=242", Info({"+CRSM: 144,0"})}}},
        FamilyCase{"SignalAndRegistration",
                   {{"AT+CSQ", Info({"+CSQ: 20,99"})},
                    {"AT+CSQ=?", Info({"+CSQ: (0-31,99),(0-7,99)"})},
                    {"AT+CESQ", Info({"+CESQ: 99,99,255,255,30,60"})},
                    {"AT+CREG?", Info({"+CREG: 0,1"})},
                    {"AT+CREG=2;+CREG?", Info({"+CREG: 2,1,\"1A2B\",\"00C0FFEE\",7"})},
                    {"AT+CREG=3;+CREG?", Info({"+CREG: 3,1,\"1A2B\",\"00C0FFEE\",7"})},
                    {"AT+CREG=4", kError},
                    {"AT+CGREG=?;+CEREG=?", Info({"+CGREG: (0-4)", "+CEREG: (0-5)"})},
                    {"AT+CGREG=1;+CEREG=5", kOk},
                    {"AT+CGREG?;+CEREG?", Info({"+CGREG: 1,1", "+CEREG: 5,1,\"1A2B\",\"00C0FFEE\",7"})},
                    {"AT+CFUN=4", kOk + "\r\n+CREG: 0\r\n\r\n+CGREG: 0\r\n\r\n+CEREG: 0\r\n"},
                    {"AT+CREG?;+CSQ", Info({"+CREG: 3,0", "+CSQ: 99,99"})},
                    {"AT+CFUN=1", kOk + "\r\n+CREG: 1,\"1A2B\",\"00C0FFEE\",7\r\n\r\n+CGREG: 1\r\n" +
                                      "\r\n+CEREG: 1,\"1A2B\",\"00C0FFEE\",7\r\n"}}},
        FamilyCase{"Operators",
                   {{"AT+COPS?", Info({"+COPS: 0,0,\"Vostrel Test\",7"})},
                    {"AT+COPS=3,2;+COPS?", Info({"+COPS: 0,2,\"00101\",7"})},
                    {"AT+COPS=3,1;+COPS?", Info({"+COPS: 0,1,\"Vostrel\",7"})},
                    {"AT+COPS=?", Info({"+COPS: (2,\"Vostrel Test\",\"Vostrel\",\"00101\",7),,(0-4),(0-2)"})},
                    {"AT+COPS=1,2,\"00101\";+COPS?", Info({"+COPS: 1,2,\"00101\",7"})},
                    {"AT+CMEE=1;+COPS=1,2,\"99999\"", "\r\n+CME ERROR: 30\r\n"},
                    {"AT+COPS=2;+COPS?", Info({"+COPS: 2"})},
                    {"AT+COPS=0;+COPS?", Info({"+COPS: 0,2,\"00101\",7"})},
                    {"AT+CSCS?;+CSCS=?", Info({"+CSCS: \"IRA\"", "+CSCS: (\"GSM\",\"IRA\",\"UCS2\")"})},
                    {"AT+CSCS=\"GSM\";+CSCS?", Info({"+CSCS: \"GSM\""})}}},
        FamilyCase{"Calls",
                   {{"ATD+15551234;", kOk},
                    {"ATD5550000;", kOk},
                    {"AT+CLCC", Info({"+CLCC: 1,0,0,0,0,\"+15551234\",145", "+CLCC: 2,0,0,0,0,\"5550000\",129"})},
                    {"ATH", kOk},
                    {"AT+CLCC", kOk},
                    {"ATD5550000", "\r\nNO CARRIER\r\n"},
                    {"ATA", "\r\nNO CARRIER\r\n"},
                    {"AT+CLIP=1;+CLIP?", Info({"+CLIP: 1,1"})},
                    {"AT+CRC=1;+CRC?", Info({"+CRC: 1"})},
                    {"AT+CCWA=1,2", Info({"+CCWA: 1,1"})},
                    {"AT+CCWA?", Info({"+CCWA: 1"})}}},
        FamilyCase{"ShortMessages",
                   {{"AT+CSMS=?", Info({"+CSMS: (0,1)"})},
                    {"AT+CSMS=0", Info({"+CSMS: 1,1,1"})},
                    {"AT+CMGF?", Info({"+CMGF: 0"})},
                    {"AT+CPMS=\"SM\",\"SM\",\"SM\"", Info({"+CPMS: 1,20,1,20,1,20"})},
                    {"AT+CPMS?", Info({"+CPMS: \"SM\",1,20,\"SM\",1,20,\"SM\",1,20"})},
                    {"AT+CNMI=2,1,0,0,0;+CNMI?", Info({"+CNMI: 2,1,0,0,0"})},
                    {"AT+CNMI=1,,,1", kOk},
                    {"AT+CNMI?", Info({"+CNMI: 1,1,0,1,0"})},
                    {"AT+CSCA?", Info({"+CSCA: \"+15550000000\",145"})},
                    {"AT+CMGL=4", Info({"+CMGL: 1,0,,24",
                                        "07915155000000F0040B915155001011F100006221222100000005C8329BFD06"})},
                    {"AT+CMGL=0", kOk},
                    {"AT+CMGF=1;+CMGL=\"ALL\"", Info({"+CMGL: 1,\"REC READ\",\"+15550001111\",,", "Hello"})},
                    {"AT+CMGS=\"+15551234\"", "\r\n> "},
                    {"Hi\x1a", "\r\n+CMGS: 0\r\n" + kOk},
                    {"AT+CMGF=0;+CMGS=5", "\r\n> "},
                    {"00AA\x1a", "\r\n+CMS ERROR: 304\r\n"},
                    {"AT+CMGD=1;+CMGL=4", kOk}}},
        FamilyCase{"PacketData",
                   {{"AT+CGDCONT=?", Info({"+CGDCONT: (1-11),\"IP\",,,(0-2),(0-4)",
                                           "+CGDCONT: (1-11),\"IPV6\",,,(0-2),(0-4)",
                                           "+CGDCONT: (1-11),\"IPV4V6\",,,(0-2),(0-4)"})},
                    {"AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
                    {"AT+CGDCONT=2,\"IPV6\",\"ims\",,0,0", kOk},
                    {"AT+CGDCONT?", Info({"+CGDCONT: 1,\"IP\",\"internet\"", "+CGDCONT: 2,\"IPV6\",\"ims\",,0,0"})},
                    {"AT+CGATT?", Info({"+CGATT: 1"})},
                    {"AT+CGACT=1,1;+CGACT?", Info({"+CGACT: 1,1", "+CGACT: 2,0"})},
                    {"AT+CGPADDR", Info({"+CGPADDR: 1,\"10.0.0.2\""})},
                    {"AT+CGATT=0;+CGACT?", Info({"+CGACT: 1,0", "+CGACT: 2,0"})},
                    {"AT+CMEE=1;+CGACT=1,1", "\r\n+CME ERROR: 30\r\n"},
                    {"AT+CGDCONT=12,\"IP\"", "\r\n+CME ERROR: 50\r\n"},
                    {"AT+CGDCONT=3,\"IP\",\"" + std::string(3600, 'a') + "\"", "\r\n+CME ERROR: 50\r\n"}}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
