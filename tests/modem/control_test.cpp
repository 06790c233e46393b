// The control channel's clients (ControlSession) and scenarios
// (Scenario), without sockets: a token, lines in any chunks, quit, and
// the first failing line of a scenario.
#include <android/log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "control.h"
#include "modem.h"

namespace {

using vostrel_test::Escaped;

// Discards every record handed to it. The fixtures install it so that whatever the modem logs
// stays out of the test output; the plain TESTs leave the logger as it is.
void Quiet(const __android_logger_data *, const char *) {}

// The exchanges of a case run in order on one session, so a reply can depend on the ones before
// it, as after a right or wrong token. The finished flag is compared once, after the last
// exchange.
struct SessionCase {
    const char *name;
    const char *token;  // nullptr: none asked for
    std::vector<std::pair<std::string, std::string>> exchanges;  // bytes sent, replies
    bool finished;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type. Failures and test listings then show the case's name instead of the struct's raw bytes.
void PrintTo(const SessionCase &c, std::ostream *os) { *os << c.name; }

class ControlChannel : public ::testing::TestWithParam<SessionCase> {
  protected:
    void SetUp() override { __android_log_set_logger(Quiet); }
    // The logger is process-wide, so Quiet would otherwise stay in force for the tests that
    // follow. The stderr logger is set outright; no earlier logger is saved and put back.
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }
};

TEST_P(ControlChannel, RepliesToEveryLine) {
    const SessionCase &c = GetParam();
    modem::Modem modem;
    // The null check has to come first, as building a std::string from a null pointer is
    // undefined. An empty optional means that no token is asked for, which differs from an empty
    // token.
    modem::ControlSession session(modem, c.token ? std::optional<std::string>(c.token) : std::nullopt);
    for (const auto &exchange : c.exchanges) {
        // Bytes go in with their length, so a chunk may stop in mid-line or hold several lines.
        // Escaped on both sides lets a failure show the CR and LF that would otherwise be
        // invisible.
        EXPECT_EQ(Escaped(session.Receive(exchange.first.data(), exchange.first.size())), Escaped(exchange.second))
            << Escaped(exchange.first);
    }
    EXPECT_EQ(session.Finished(), c.finished);
}

const std::string kOk = "OK\r\n";

// Some limits meet here. Three wrong tokens in one chunk and one in the next make four; the bare
// "auth" is the fifth, and the right token behind it in the same chunk goes unanswered. In
// LinesInChunks "gsm li", "st\r" and "\n" join into one line, so its OK comes only with the third
// chunk. 4096 blanks are a blank line and get OK, while 4097 are refused for length alone. "exit"
// works before a token is given, "help" does not. The lambda's names must stay alphanumeric, or
// GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(
    Clients, ControlChannel,
    ::testing::Values(
        SessionCase{"NoTokenAsked", nullptr, {{"gsm list\n", kOk}, {"auth anything\n", kOk}}, false},
        SessionCase{"TokenFirst",
                    "s3cret",
                    {{"gsm list\n", "KO: authentication required: auth TOKEN\r\n"},
                     {"auth s3cre\n", "KO: authentication failed\r\n"},
                     {"auth s3cretx\n", "KO: authentication failed\r\n"},
                     // Every byte counts, the first and the last.
                     {"auth x3cret\n", "KO: authentication failed\r\n"},
                     {"auth s3creT\n", "KO: authentication failed\r\n"},
                     {"help\n", "KO: authentication required: auth TOKEN\r\n"},
                     {"auth s3cret\n", kOk},
                     {"gsm list\n", kOk},
                     {"auth other\n", kOk}},
                    false},
        // The fifth wrong token ends the client, whatever it sends after it.
        SessionCase{"FiveWrongTokens",
                    "s3cret",
                    {{"auth a\nauth b\nauth c\n", "KO: authentication failed\r\nKO: authentication failed\r\n"
                                                   "KO: authentication failed\r\n"},
                     {"auth d\n", "KO: authentication failed\r\n"},
                     {"auth\nauth s3cret\ngsm list\n", "KO: authentication failed 5 times; goodbye\r\n"},
                     {"auth s3cret\n", ""}},
                    true},
        SessionCase{"LinesInChunks",
                    nullptr,
                    {{"gsm li", ""}, {"st\r", ""}, {"\ngsm signal 9\r\ngsm", kOk + kOk}, {" fly\n", "KO: unknown command: gsm fly\r\n"}},
                    false},
        SessionCase{"OverlongLine",
                    nullptr,
                    {{std::string(5000, 'x') + "\n", "KO: a line holds 4096 characters\r\n"},
                     {std::string(4096, ' ') + "\n", kOk},
                     {std::string(4097, ' ') + "\n", "KO: a line holds 4096 characters\r\n"}},
                    false},
        SessionCase{"Quit", nullptr, {{"gsm list\nquit\ngsm list\n", kOk + kOk}, {"gsm list\n", ""}}, true},
        SessionCase{"ExitBeforeAuth", "t", {{"exit\n", kOk}}, true},
        // Without a clock to take, a wait takes no time here; the lines
        // behind it still wait for its OK. A token goes first.
        SessionCase{"Waits",
                    "t",
                    {{"wait 1\n", "KO: authentication required: auth TOKEN\r\n"},
                     {"auth t\nwait 0.25\ngsm signal 9\nwait 3601\n",
                      kOk + kOk + kOk + "KO: wait takes SECONDS, 0 to 3600 to the millisecond: 3601\r\n"}},
                    false}),
    [](const auto &info) { return std::string(info.param.name); });

// A wait's seconds as milliseconds; -1 for a line that is no wait, or a
// wrong one.
TEST(ControlChannelWait, TakesSecondsToTheMillisecond) {
    // Since 0 is a valid wait, failure needs a value below it. Leading zeros, capitals, and blanks
    // or tabs around the words are accepted; 3600.001 is one millisecond past the top, and 0.0005
    // is finer than a millisecond.
    const struct {
        const char *line;
        long long ms;
    } cases[] = {{"wait 0", 0},           {"wait 0.3", 300},      {"wait 0.25", 250},    {"wait 2.125", 2125},
                 {"wait 007.5", 7500},    {"wait 3600", 3600000}, {" WAIT\t1 ", 1000},   {"wait 3600.001", -1},
                 {"wait 0.0005", -1},     {"wait", -1},           {"wait 1 2", -1},      {"gsm signal 9", -1}};
    for (const auto &c : cases) EXPECT_EQ(modem::WaitOf(c.line), c.ms) << c.line;
}

// Behind a wait, no more lines are taken until its time has passed: the
// wait's milliseconds, then its OK.
TEST(ControlChannelWait, HoldsBackTheLinesBehindIt) {
    modem::Modem modem;
    modem::ControlSession session(modem, std::nullopt);
    // The last line is out of range on purpose: its KO cannot be mistaken for the OK of the signal
    // line or of the wait, so it shows exactly when that line ran.
    const std::string lines = "gsm signal 3\nWAIT 2.5\ngsm signal 50\n";
    std::string replies;
    const size_t taken = session.Receive(lines.data(), lines.size(), replies, std::string::npos);
    // The wait line itself counts as taken: 13 bytes for "gsm signal 3" and 9 for "WAIT 2.5", each
    // with its LF, make 22. Its OK is still owed, so replies holds just the first line's.
    EXPECT_EQ(taken, lines.find("gsm signal 50"));
    EXPECT_EQ(replies, kOk);
    EXPECT_EQ(session.Waiting(), 2500);
    // While a wait is pending the session takes nothing and returns 0. The caller keeps the bytes
    // from taken onwards and has to offer them again later.
    EXPECT_EQ(session.Receive(lines.data() + taken, lines.size() - taken, replies, std::string::npos), 0u);
    // The session does not measure the time here: the caller says that it has passed, gets the
    // wait's OK to send on, and Waiting falls back to -1.
    EXPECT_EQ(session.WaitOver(), kOk);
    EXPECT_EQ(session.Waiting(), -1);
    // The same bytes that were turned away above now run.
    EXPECT_EQ(session.Receive(lines.data() + taken, lines.size() - taken),
              "KO: gsm signal takes RSSI 0-31 or 99, and BER 0-7 or 99\r\n");
}

// A scenario's wait is a step of its own, which leaves the lines behind it
// to the caller's next steps.
TEST(ScenarioWait, IsAStepOfItsOwn) {
    modem::Modem modem;
    modem::Scenario scenario("gsm signal 7\nwait 1.5\n# then\ngsm signal 9\nwait 0\nwait 1,5\ngsm signal 1\n");
    using Step = modem::Scenario::Step;
    EXPECT_EQ(scenario.Next(modem), Step::kRan);
    EXPECT_EQ(scenario.Next(modem), Step::kWait);
    EXPECT_EQ(scenario.wait_ms(), 1500);
    EXPECT_EQ(scenario.line(), 2);
    EXPECT_EQ(Escaped(modem.Execute("AT+CSQ")), Escaped("\r\n+CSQ: 7,99\r\n\r\nOK\r\n"));
    EXPECT_EQ(scenario.Next(modem), Step::kRan);
    EXPECT_EQ(scenario.Next(modem), Step::kRan);
    EXPECT_EQ(Escaped(modem.Execute("AT+CSQ")), Escaped("\r\n+CSQ: 9,99\r\n\r\nOK\r\n"));
    // A wait of 0 is still reported as a wait, not as a line that ran.
    EXPECT_EQ(scenario.Next(modem), Step::kWait);
    EXPECT_EQ(scenario.wait_ms(), 0);
    EXPECT_EQ(scenario.Next(modem), Step::kFailed);
    EXPECT_EQ(scenario.line(), 6);
    EXPECT_EQ(scenario.why(), "wait takes SECONDS, 0 to 3600 to the millisecond: 1,5");
    // Nothing runs after the line that failed.
    EXPECT_EQ(scenario.Next(modem), Step::kEnd);
    EXPECT_EQ(Escaped(modem.Execute("AT+CSQ")), Escaped("\r\n+CSQ: 9,99\r\n\r\nOK\r\n"));
}

// Both greetings close with OK, as a command's reply does, so a client can read up to it in the
// same way whether or not a token is asked for.
TEST(ControlChannelGreeting, SaysWhetherATokenIsAsked) {
    modem::Modem modem;
    EXPECT_EQ(modem::ControlSession(modem, std::nullopt).Greeting(),
              "vostrel-modem control channel: help lists the commands\r\nOK\r\n");
    EXPECT_EQ(modem::ControlSession(modem, std::string("t")).Greeting(),
              "vostrel-modem control channel: help lists the commands\r\nauthentication required: auth TOKEN\r\nOK\r\n");
}

TEST(ControlChannelHelp, ListsEveryTopic) {
    modem::Modem modem;
    const std::string help = modem.Control("help");
    for (const char *command : {"gsm call NUMBER", "gsm call withheld|unknown", "gsm accept", "gsm busy", "gsm hold", "gsm cancel", "gsm answer",
                                "gsm list", "gsm voice", "gsm data", "gsm data activate CID", "gsm data deactivate CID", "gsm signal", "gsm status", "gsm refuse CAUSE", "sms send", "sms pdu", "sms refuse CAUSE", "sms status-report STATUS", "wait SECONDS",
                                "cbs send [--id N] [--dcs N] TEXT", "network lost", "network back", "network technology", "network cell", "network time", "network operator add MCCMNC NAME", "network operator remove MCCMNC", "power capacity N", "power ac on|off", "power status charging|discharging|not-charging|full", "ussd reply",
                                "ussd notify", "ussd request", "ussd end", "sim lock", "sim block [PUK]", "sim remove", "sim insert", "sim status", "quit"}) {
        EXPECT_NE(help.find(command), std::string::npos) << command;
    }
    // The ranges and options it gives are the ones the commands take.
    for (const char *line : {"gsm signal RSSI [BER]         the signal, 0-31 or 99, and the bit error rate, 0-7 or 99\r\n",
                             "network cell LAC CELL         the location: 4 and up to 8 hexadecimal digits\r\n",
                             "ussd reply [--more] TEXT      the network's answer to the next request (--more: it asks back)\r\n"}) {
        // These lines are matched whole, with their column spacing and CR LF, so a change to the
        // help's wording or alignment has to be made here as well.
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(help.substr(help.size() - 4), kOk);
    // With a word behind it, "help" is no longer the command, and the message names the first word
    // only.
    EXPECT_EQ(modem.Control("help me"), "KO: unknown command: help (help lists them)\r\n");
}

// Without a zone, "network time" takes the machine's, and its daylight
// saving time: TZ names a zone of 5:45 without one, and one of -5:00 with
// an hour of it in July.
TEST(ControlChannelNetworkTime, TakesTheMachinesZone) {
    const char *saved = getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards
    // saved serves only to tell whether TZ was set at all.
    const std::string before = saved != nullptr ? saved : "";
    struct Case {
        const char *tz;
        long clock;
        const char *code;
    };
    // Both clocks are noon UTC. A POSIX TZ counts west as positive, so "NPT-5:45" lies east: 345
    // minutes are 23 quarters of an hour, and local time is 17:45. July in the second zone is at
    // -4:00, which gives -16 quarters, a daylight saving flag of 1 and 08:00.
    for (const Case &c : {Case{"NPT-5:45", 1797940800, "\r\n+CTZE: +23,0,\"2026/12/22,17:45:00\"\r\n"},
                          Case{"EST5EDT,M3.2.0,M11.1.0", 1814443200, "\r\n+CTZE: -16,1,\"2027/07/01,08:00:00\"\r\n"}}) {
        setenv("TZ", c.tz, 1);
        // Changing the environment alone need not reach the C library's zone data; tzset makes it
        // read TZ again.
        tzset();
        modem::Modem modem;
        // The lambda holds c by reference, which is fine as the modem is gone before the loop
        // moves to the next case.
        modem.SetClock([&c] { return static_cast<time_t>(c.clock); });
        modem.Execute("AT+CTZR=2");
        EXPECT_EQ(modem.Control("network time"), "OK\r\n") << c.tz;
        EXPECT_EQ(Escaped(modem.TakeUnsolicited()), Escaped(c.code)) << c.tz;
    }
    // An unset TZ and an empty one both leave before empty, so the pointer decides whether to set
    // the old value or remove the variable.
    if (saved != nullptr) setenv("TZ", before.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

struct ScenarioCase {
    const char *name;
    std::string scenario;
    // Takes the form "3: reason", with lines counted from 1, or "0" when the scenario runs to its
    // end.
    std::string error;                     // the line RunScenario stops at, and why
    // Paired by index with answers, so both need the same length; the loop runs over this one.
    std::vector<std::string> lines;        // AT lines after it,
    std::vector<std::string> answers;      // and their answers
};

void PrintTo(const ScenarioCase &c, std::ostream *os) { *os << c.name; }

// The fixture shares its name with the class under test, so the tests have to write
// modem::Scenario in full.
class Scenario : public ::testing::TestWithParam<ScenarioCase> {
  protected:
    void SetUp() override { __android_log_set_logger(Quiet); }
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }
};

TEST_P(Scenario, RunsUpToItsFirstFailingLine) {
    const ScenarioCase &c = GetParam();
    modem::Modem modem;
    modem::Scenario scenario(c.scenario);
    modem::Scenario::Step step;
    // Waits are passed over without sleeping, so a scenario takes no real time here. The loop ends
    // on kFailed or kEnd, and step keeps which of the two it was.
    while ((step = scenario.Next(modem)) == modem::Scenario::Step::kRan || step == modem::Scenario::Step::kWait) {
    }
    EXPECT_EQ(step == modem::Scenario::Step::kFailed ? std::to_string(scenario.line()) + ": " + scenario.why() : "0",
              c.error);
    // Takes and drops the unsolicited codes the scenario left behind, before the answers are
    // compared.
    modem.TakeUnsolicited();
    // The lines go to the modem the scenario ran on, and in order, so they see its state and that
    // of the lines before: a PIN entered by one counts for the next.
    for (size_t i = 0; i < c.lines.size(); i++) EXPECT_EQ(Escaped(modem.Execute(c.lines[i])), Escaped(c.answers[i])) << c.lines[i];
}

INSTANTIATE_TEST_SUITE_P(
    Files, Scenario,
    ::testing::Values(
        ScenarioCase{"CommentsBlanksAndCrLf",
                     "# a locked SIM and a weak signal\n\n   \r\nsim lock 1111\r\n  gsm signal 7\n#gsm signal 30\n",
                     "0",
                     {"AT+CPIN?", "AT+CPIN=\"1111\";+CSQ"},
                     {"\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "\r\n+CSQ: 7,99\r\n\r\nOK\r\n"}},
        ScenarioCase{"MessageWaitingAtStart",
                     "sms send +15557654321 Welcome\n",
                     "0",
                     {"AT+CPMS?"},
                     {"\r\n+CPMS: \"SM\",2,20,\"SM\",2,20,\"SM\",2,20\r\n\r\nOK\r\n"}},
        ScenarioCase{"FirstFailureEndsIt",
                     "gsm signal 9\nnetwork lost\ngsm signal 50\ngsm signal 3\n",
                     "3: gsm signal takes RSSI 0-31 or 99, and BER 0-7 or 99",
                     {"AT+CSQ;+CREG?"},
                     {"\r\n+CSQ: 9,99\r\n\r\n+CREG: 0,2\r\n\r\nOK\r\n"}},
        ScenarioCase{"UnknownCommand", "\n\nfly away\n", "3: unknown command: fly (help lists them)", {}, {}},
        ScenarioCase{"LongestLine", "gsm signal 7" + std::string(4096 - 12, ' ') + "\n", "0", {"AT+CSQ"},
                     {"\r\n+CSQ: 7,99\r\n\r\nOK\r\n"}},
        ScenarioCase{"OverlongLine", "gsm list\n" + std::string(4097, ' ') + "\n",
                     "2: the line is too long", {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
