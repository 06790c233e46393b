// vostrel-modem: framing (what a session makes of the bytes a DTE sends)
// and the answers of each command family.
#include <android/log.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "command_line.h"
#include "family_cases.h"
#include "library.h"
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

using modem_test::kError;
using modem_test::kOk;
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
        FramingCase{"GarbageWithAnAInFrontOfACommand", "xa AT+CGMI\r", "xa AT+CGMI\r\r\nvostrel\r\n" + kOk},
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
        // The prompt's line answered its information already.
        FramingCase{"MessageAfterInformation", "ATE0\rAT+CGMI;+CMGS=19\r" + kPdu + "\x1a" "AT+CGMI;+CMGW=19\r" + kPdu + "\x1a",
                    "ATE0\r" + kOk + "\r\nvostrel\r\n\r\n> \r\n+CMGS: 0\r\n" + kOk + "\r\nvostrel\r\n\r\n> \r\n+CMGW: 2\r\n" +
                        kOk},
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

// The texts of the commands that body splits into; "(refused)" for none.
std::vector<std::string> SplitTexts(const char *body) {
    auto split = modem::SplitCommands(body);
    if (!split) return {"(refused)"};
    std::vector<std::string> texts;
    for (const modem::Command &command : *split) texts.push_back(command.text);
    return texts;
}

// A dial string ends at the line's end, or at its ';' outside quotes, and
// the commands behind that ';' are the line's too.
TEST(CommandLine, DialStringEndsAtItsSemicolon) {
    const struct {
        const char *body;
        std::vector<std::string> commands;
    } cases[] = {
        {"D123;+CLCC", {"D123;", "+CLCC"}},
        {"DT*99#", {"DT*99#"}},
        {"D*99#;H", {"D*99#;", "H"}},
        {"D>\"A;B\";H0", {"D>\"A;B\";", "H0"}},
        {"D1;D2;", {"D1;", "D2;"}},
        {"E0D5", {"E0", "D5"}},
    };
    for (const auto &c : cases) EXPECT_EQ(SplitTexts(c.body), c.commands) << c.body;
}

// A basic command is its letter (or & and a letter) and the digits behind
// it, an S-register's with its '?' or its '=' and value: the next command
// begins right behind that, digits or none.
TEST(CommandLine, BasicCommandsEndWhereTheirDigitsDo) {
    const struct {
        const char *body;
        std::vector<std::string> commands;
    } cases[] = {
        {"HZ", {"H", "Z"}},
        {"E9Q0", {"E9", "Q0"}},
        {"&FE0", {"&F", "E0"}},
        {"&F&C1", {"&F", "&C1"}},
        {"&C19V1", {"&C19", "V1"}},
        {"S9=19S10?", {"S9=19", "S10?"}},
        {"S0=Q0", {"S0=", "Q0"}},
        {"S7H", {"S7", "H"}},
    };
    for (const auto &c : cases) EXPECT_EQ(SplitTexts(c.body), c.commands) << c.body;
    // Only an S-register is read or set so.
    for (const char *body : {"E1?", "V1=0", "Q0=", "&C1?"}) EXPECT_FALSE(modem::SplitCommands(body)) << body;
}

// A NUL in a body (a service may pass one) is no command prefix.
TEST(CommandLine, NulIsNoCommand) {
    EXPECT_FALSE(modem::SplitCommands(std::string("\0+CGMI", 6)));
    EXPECT_FALSE(modem::SplitCommands(std::string("E0\0", 3)));
}

// ---- What the library gives the modem ------------------------------------------

TEST(ModemLibrary, FieldsKeepTheirPlaces) {
    const std::string long_field(8190, 'x');
    const struct {
        std::string parameters;
        std::vector<std::string> fields;
    } cases[] = {
        {"", {}},
        {"1", {"1"}},
        {"1,2,3", {"1", "2", "3"}},
        {"1,,3", {"1", "", "3"}},
        {",1", {"", "1"}},
        {"1,", {"1", ""}},
        {"\"a,b\",c", {"\"a,b\"", "c"}},
        {"\"a\",\"b,c\",", {"\"a\"", "\"b,c\"", ""}},
        // The library takes fields of its first 8191 characters; longer
        // texts are split here.
        {long_field.substr(1) + ",y", {long_field.substr(1), "y"}},
        {long_field + ",y", {long_field, "y"}},
    };
    for (const auto &c : cases) EXPECT_EQ(modem::Fields(c.parameters), c.fields) << c.parameters.size();
}

TEST(ModemLibrary, NumbersAreDigitsOnly) {
    const struct {
        const char *field;
        std::optional<int32_t> number;
    } cases[] = {
        {"0", 0}, {"42", 42}, {"007", 7}, {"2147483647", 2147483647}, {"99999999999", 2147483647},
        {"", std::nullopt}, {"+1", std::nullopt}, {"-1", std::nullopt}, {"1a", std::nullopt}, {"a1", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"/", std::nullopt}, {":", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(modem::Number(c.field), c.number) << c.field;
}

TEST(ModemLibrary, UnquotedTakesOnlyAPairOfQuotes) {
    const std::pair<const char *, const char *> cases[] = {
        {"\"ab\"", "ab"}, {"\"\"", ""}, {"\"", "\""}, {"\"ab", "\"ab"}, {"ab\"", "ab\""}, {"ab", "ab"}, {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(modem::Unquoted(c.first), c.second) << c.first;
}

TEST(ModemLibrary, RawTailIsAllBehindTheFirstComma) {
    EXPECT_EQ(modem::RawTail("1,\"IP\",\"x\""), "\"IP\",\"x\"");
    EXPECT_EQ(modem::RawTail("1"), "");
    EXPECT_EQ(modem::RawTail("1," + std::string(3583, 't')), std::string(3583, 't'));
    EXPECT_EQ(modem::RawTail("1," + std::string(3584, 't')), "");
}

// ---- Limits ----------------------------------------------------------------------

class Limits : public ModemTest {};

// Unsolicited codes that no DTE takes are kept up to their bound: whole
// codes, the newest ones.
TEST_F(Limits, UnsolicitedCodesKeepTheNewest) {
    modem::Modem modem;
    modem.Execute("AT+CREG=1");
    for (int i = 0; i < 6000; i++) modem.Execute(i % 2 ? "AT+CFUN=1" : "AT+CFUN=4");
    const std::string codes = modem.TakeUnsolicited();
    const std::string back = "\r\n+CREG: 1\r\n", lost = "\r\n+CREG: 0\r\n";
    EXPECT_LE(codes.size(), modem::Core::kMostUnsolicited);
    EXPECT_GT(codes.size(), modem::Core::kMostUnsolicited - back.size());
    ASSERT_GE(codes.size(), back.size());
    EXPECT_EQ(codes.substr(codes.size() - back.size()), back);
    EXPECT_EQ(codes.substr(0, 9), "\r\n+CREG: ");
    EXPECT_EQ(codes.find(lost + lost), std::string::npos) << "codes in order, none cut";
    EXPECT_EQ(modem.TakeUnsolicited(), "");
}

// Codes of exactly the bound are all kept, again once they were taken; a
// byte more and the oldest goes.
TEST_F(Limits, UnsolicitedCodesFillTheirBoundExactly) {
    modem::Core core;
    const std::string whole = std::string(modem::Core::kMostUnsolicited - 4, 'x');  // framed in CR LF twice
    for (int round = 0; round < 2; round++) {
        core.Unsolicited(whole);
        EXPECT_EQ(core.TakeUnsolicited().size(), modem::Core::kMostUnsolicited) << round;
    }
    core.Unsolicited(whole);
    core.Unsolicited("y");
    EXPECT_EQ(Escaped(core.TakeUnsolicited()), "\\r\\ny\\r\\n");
}

// ---- Final result codes ----------------------------------------------------------

// +CMEE=2's texts, as 27.007 and 27.005 name the errors; "unknown" for
// one without its own.
TEST(ModemResultCodes, VerboseErrorsAsTheStandardsNameThem) {
    modem::Core core;
    core.v250.cmee = 2;
    const std::pair<int, const char *> cme[] = {
        {0, "phone failure"},       {3, "operation not allowed"}, {4, "operation not supported"},
        {11, "SIM PIN required"},   {12, "SIM PUK required"},     {13, "SIM failure"},
        {16, "incorrect password"}, {17, "SIM PIN2 required"},    {18, "SIM PUK2 required"},
        {20, "memory full"},        {21, "invalid index"},        {22, "not found"},
        {24, "text string too long"}, {26, "dial string too long"}, {30, "no network service"},
        {50, "incorrect parameters"}, {100, "unknown"},
    };
    for (const auto &c : cme) {
        EXPECT_EQ(core.FinalCode(modem::Result::Cme(c.first)), "\r\n+CME ERROR: " + std::string(c.second) + "\r\n");
    }
    const std::pair<int, const char *> cms[] = {
        {302, "operation not allowed"}, {303, "operation not supported"}, {304, "invalid PDU mode parameter"},
        {305, "invalid text mode parameter"}, {311, "SIM PIN required"}, {313, "SIM failure"},
        {316, "SIM PUK required"}, {321, "invalid memory index"}, {322, "memory full"},
        {331, "no network service"}, {500, "unknown error"},
    };
    for (const auto &c : cms) {
        EXPECT_EQ(core.FinalCode(modem::Result::Cms(c.first)), "\r\n+CMS ERROR: " + std::string(c.second) + "\r\n");
    }
}

// With V0 an error code keeps its text, ended by S3 alone as a number is.
TEST(ModemResultCodes, NumericErrorsKeepTheirText) {
    modem::Core core;
    core.v250.cmee = 1;
    core.v250.verbose = false;
    EXPECT_EQ(Escaped(core.FinalCode(modem::Result::Cme(50))), "+CME ERROR: 50\\r");
    EXPECT_EQ(Escaped(core.FinalCode(modem::Result::Cms(321))), "+CMS ERROR: 321\\r");
}

// ---- Events beside command lines ---------------------------------------------

class ModemEvents : public ModemTest {};

// The text taken after a prompt is the line's work still: the codes of
// what it changed are due with its answer, not with the next line's.
TEST_F(ModemEvents, WrittenMessageTellsOfTheFullStoreAtOnce) {
    modem::Modem modem;
    modem.Execute("AT+CMER=3,0,0,1");
    // The SIM holds one of its twenty at the start.
    for (int index = 2; index <= 20; index++) {
        EXPECT_EQ(Escaped(modem.TakeUnsolicited()), "") << index;
        EXPECT_EQ(Escaped(modem.Execute("AT+CMGW=19")), Escaped("\r\n> ")) << index;
        EXPECT_EQ(Escaped(modem.SendMessage(kPdu)), Escaped("\r\n+CMGW: " + std::to_string(index) + "\r\n" + kOk));
    }
    EXPECT_EQ(Escaped(modem.TakeUnsolicited()), Escaped("\r\n+CIEV: 8,1\r\n"));
}

// A DTE that goes away takes its codes with it, and the next one hears
// nothing of the call that ended with it.
TEST_F(ModemEvents, DisconnectedLeavesNoCodesForTheNextDte) {
    modem::Modem modem;
    EXPECT_EQ(Escaped(modem.Execute("AT+CMER=3,0,0,1;D123;")), Escaped(kOk));
    EXPECT_EQ(Escaped(modem.TakeUnsolicited()), Escaped("\r\n+CIEV: 6,1\r\n"));
    EXPECT_EQ(modem.Control("gsm signal 5"), "OK\r\n");
    modem.Disconnected();
    EXPECT_EQ(Escaped(modem.TakeUnsolicited()), "");
    const std::string answer = modem.Execute("AT+CLCC");
    EXPECT_EQ(Escaped(answer + modem.TakeUnsolicited()), Escaped(kOk));
}

// ---- Terminals: the ports of one modem ------------------------------------------

// Two sessions of one modem, as two ports have them.
class Terminals : public ModemTest {
  protected:
    Terminals() { b.terminal = modem.AddTerminal(); }
    std::string To(modem::Session &session, const std::string &line) {
        const std::string bytes = line + "\r";
        return session.Receive(bytes.data(), bytes.size());
    }
    // The codes the session's terminal is told, as one text.
    static std::string Heard(modem::Session &session) {
        std::string heard;
        for (const modem::QueuedCode &code : session.Unsolicited()) heard += code.text;
        return heard;
    }

    modem::Modem modem;
    modem::Session a{modem}, b{modem};
};

TEST_F(Terminals, KeepSettingsOfTheirOwn) {
    EXPECT_EQ(Escaped(To(a, "ATE0;+CMEE=2;V0")), "ATE0;+CMEE=2;V0\\r0\\r");
    EXPECT_EQ(Escaped(To(b, "AT+CFUN=9")), Escaped("AT+CFUN=9\r\r\nERROR\r\n"));
    EXPECT_EQ(Escaped(To(a, "AT+CFUN=9")), Escaped("+CME ERROR: incorrect parameters\r"));
    // Z puts back the settings of the terminal that asks.
    EXPECT_EQ(Escaped(To(b, "ATZ")), Escaped("ATZ\r" + kOk));
    EXPECT_EQ(Escaped(To(a, "AT")), "0\\r");
}

TEST_F(Terminals, HearOfChangesAsEachAsked) {
    To(a, "ATE0;+CREG=2");
    To(b, "ATE0;+CREG=1;+CMER=3,0,0,1");
    EXPECT_EQ(modem.Control("network cell 4e20 12ab"), "OK\r\n");
    EXPECT_EQ(Escaped(Heard(a)), Escaped("\r\n+CREG: 1,\"4E20\",\"000012AB\",7\r\n"));
    EXPECT_EQ(Escaped(Heard(b)), "") << "+CREG=1 tells no move";
    EXPECT_EQ(modem.Control("gsm signal 5"), "OK\r\n");
    EXPECT_EQ(Escaped(Heard(a)), "");
    EXPECT_EQ(Escaped(Heard(b)), Escaped("\r\n+CIEV: 2,1\r\n"));
    // What an event itself says goes to the first terminal.
    To(b, "AT+CLIP=1");
    EXPECT_EQ(modem.Control("gsm call 5551234"), "OK\r\n");
    EXPECT_EQ(Escaped(Heard(a)), Escaped("\r\nRING\r\n"));
    EXPECT_EQ(Escaped(Heard(b)), Escaped("\r\n+CIEV: 4,1\r\n"));
}

TEST_F(Terminals, LeaveTheDataCallToTheOneThatMadeIt) {
    To(a, "ATE0");
    To(b, "ATE0");
    EXPECT_EQ(Escaped(To(b, "ATD*99#")), Escaped("\r\nCONNECT\r\n"));
    EXPECT_TRUE(Heard(b).empty());
    // The other answers AT, and cannot take the call for itself.
    EXPECT_EQ(Escaped(To(a, "AT+CGATT?")), Escaped("\r\n+CGATT: 1\r\n" + kOk));
    EXPECT_EQ(Escaped(To(a, "ATO")), Escaped("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(Escaped(To(a, "ATD*99#")), Escaped("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(modem.DataTerminal(), 1);
    // Its bytes are still data: "+++" is.
    EXPECT_EQ(Escaped(b.Receive("AT\r+++", 6)), Escaped(kOk));
    EXPECT_EQ(Escaped(To(b, "ATO")), Escaped("\r\nCONNECT\r\n"));
    // Hung up on the other: the one in data mode hears NO CARRIER.
    EXPECT_EQ(Escaped(To(a, "ATH")), Escaped(kOk));
    EXPECT_EQ(modem.DataTerminal(), -1);
    EXPECT_EQ(Escaped(Heard(b)), Escaped("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(Escaped(Heard(a)), "");
    // Ended on one line, the next call is the other's own.
    EXPECT_EQ(Escaped(To(b, "ATD*99#")), Escaped("\r\nCONNECT\r\n"));
    EXPECT_EQ(Escaped(To(a, "ATH;D*99#")), Escaped("\r\nCONNECT\r\n"));
    EXPECT_EQ(modem.DataTerminal(), 0);
    EXPECT_TRUE(modem.InDataMode());
    EXPECT_EQ(Escaped(Heard(b)), Escaped("\r\nNO CARRIER\r\n"));
}

TEST_F(Terminals, TellTheNetworksEndOfTheContextToEach) {
    To(a, "ATE0;+CGREG=1;+CGEREP=2");
    To(b, "ATE0");
    EXPECT_EQ(Escaped(To(b, "ATD*99#")), Escaped("\r\nCONNECT\r\n"));
    EXPECT_EQ(modem.Control("gsm data searching"), "OK\r\n");
    EXPECT_EQ(Escaped(Heard(b)), Escaped("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(Escaped(Heard(a)), Escaped("\r\n+CGEV: NW DETACH\r\n\r\n+CGREG: 2\r\n"));
}

TEST_F(Terminals, TellTheEndOfOneContextToTheOneInDataModeOnIt) {
    To(a, "ATE0;+CGEREP=2");
    To(b, "ATE0;+CGDCONT=1,\"IP\",\"internet\"");
    EXPECT_EQ(Escaped(To(b, "ATD*99***1#")), Escaped("\r\nCONNECT\r\n"));
    EXPECT_EQ(modem.Control("gsm data deactivate 1"), "OK\r\n");
    EXPECT_EQ(Escaped(Heard(b)), Escaped("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(Escaped(Heard(a)), Escaped("\r\n+CGEV: NW PDN DEACT 1\r\n"));
}

TEST_F(Terminals, GoingAwayEndsOnlyWhatIsTheirs) {
    To(a, "ATE0;D5550000;");
    To(b, "ATE0");
    EXPECT_EQ(Escaped(To(b, "ATD*99#")), Escaped("\r\nCONNECT\r\n"));
    modem.Use(a.terminal);
    modem.Disconnected(true);
    EXPECT_EQ(modem.DataTerminal(), 1) << "the other's data call ended";
    EXPECT_NE(To(a, "AT+CLCC").find("+CLCC: 1,0,0,0,0"), std::string::npos) << "a call ended with DTEs left";
    modem.Use(b.terminal);
    EXPECT_EQ(Escaped(modem.CarrierLost(true)), Escaped("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(modem.DataTerminal(), -1);
    modem.Disconnected(false);
    EXPECT_EQ(Escaped(To(a, "AT+CLCC")), Escaped(kOk)) << "the last DTE gone leaves a call";
}

// ---- Command families ------------------------------------------------------------

using modem_test::Exchange;
using modem_test::FamilyCase;

std::vector<FamilyCase> AllCases() {
    std::vector<FamilyCase> cases;
    for (auto area : {modem_test::IdentificationCases, modem_test::NetworkCases, modem_test::SimCases,
                      modem_test::CallCases, modem_test::MessageCases, modem_test::PacketCases,
                      modem_test::SupplementaryCases, modem_test::ControlCases}) {
        for (FamilyCase &c : area()) cases.push_back(std::move(c));
    }
    return cases;
}

class Commands : public ModemTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(Commands, AnswerAsTheStandardsSay) {
    modem::Modem modem;
    modem.SetClock([] { return static_cast<time_t>(modem_test::kNetworkTime); });
    modem::Session session(modem);
    session.Receive("ATE0\r", 5);
    for (const Exchange &exchange : GetParam().exchanges) {
        if (!exchange.line.empty() && exchange.line[0] == '!') {
            const std::string reply = modem.Control(exchange.line.substr(1));
            EXPECT_EQ(Escaped(reply + modem.TakeUnsolicited()), Escaped(exchange.answer)) << exchange.line;
            continue;
        }
        std::string line = exchange.line + "\r";
        EXPECT_EQ(Escaped(session.Receive(line.data(), line.size())), Escaped(exchange.answer)) << exchange.line;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Commands, ::testing::ValuesIn(AllCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A message the network brings is stamped with its time, each field in two
// semi-octets: a clock other than the tables' one, with tens and nines in
// every place.
TEST_F(ModemTest, MessagesCarryTheNetworksTime) {
    modem::Modem modem;
    modem.SetClock([] { return static_cast<time_t>(1256066290); });  // 2009-10-20 19:18:10 UTC
    modem::Session session(modem);
    for (const std::string line : {"ATE0\r", "AT+CMGF=1;+CNMI=2,2\r"}) session.Receive(line.data(), line.size());
    EXPECT_EQ(modem.Control("sms send 1234 x"), "OK\r\n");
    EXPECT_EQ(Escaped(modem.TakeUnsolicited()), Escaped("\r\n+CMT: \"1234\",,\"09/10/20,19:18:10+00\"\r\nx\r\n"));
}

}  // namespace
