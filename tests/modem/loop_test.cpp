// The loop that serves a client, in the process: descriptors that the
// program watches beside the client's, unsolicited result codes after any
// event, a client that holds its answers up, and the end of the input.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture.h"
#include "loop.h"
#include "modem.h"
#include "process_checks.h"
#include "session.h"
#include "sockets.h"
#include "stop_signals.h"
#include "transport.h"

namespace {

using vostrel_test::Escaped;
using vostrel_test::Queued;

const std::string kOk = "\r\nOK\r\n";

void Quiet(const __android_logger_data *, const char *) {}

// Reads until what was read ends with ending, for at most 20 s.
std::string ReadUntil(int fd, const std::string &ending) {
    std::string bytes;
    while (bytes.size() < ending.size() || bytes.compare(bytes.size() - ending.size(), ending.size(), ending) != 0) {
        pollfd ready = {fd, POLLIN, 0};
        char chunk[4096];
        if (poll(&ready, 1, 20000) <= 0) break;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

// A modem served on one end of a socket pair by a loop on a thread of its
// own, with a pipe that the loop watches: each byte written to it is an
// event, which the test says what to do with. The client has the other
// end.
class ModemLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        __android_log_set_logger(Quiet);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        ASSERT_EQ(pipe2(events_, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(more_, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(done_, O_CLOEXEC), 0);
    }
    void TearDown() override {
        if (server_.joinable()) {
            shutdown(ends_[0], SHUT_RDWR);
            server_.join();
        }
        for (int fd : {ends_[0], ends_[1], events_[0], events_[1], more_[0], more_[1], done_[0], done_[1]}) close(fd);
        __android_log_set_logger(__android_log_stderr_logger);
    }

    // A client that takes nothing: its lines go in at input[1], and the
    // pipe for its answers, from output[1], is full from the start.
    static void ClientThatTakesNothing(int input[2], int output[2]) {
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string filler(65536, 'x');
        while (write(output[1], filler.data(), filler.size()) > 0) {
        }
    }

    // Each watched pipe's handler takes one byte, does what it says, and
    // tells the test which byte it took.
    // The loop serves the client end of the socket pair, or the transport.
    void Start(modem::Limits limits = {}, std::unique_ptr<modem::Transport> transport = nullptr,
               modem::Trace trace = nullptr) {
        if (transport == nullptr) transport = modem::Streams(ends_[1], ends_[1]);
        server_ = std::thread([this, limits, streams = std::move(transport), trace = std::move(trace)] {
            modem::Loop loop(modem_, trace, limits);
            for (int watched : {events_[0], more_[0]}) {
                loop.Watch(watched, POLLIN, [this, &loop, watched](short) {
                    char event = 0;
                    if (read(watched, &event, 1) != 1) return;
                    if (write(done_[1], &event, 1) != 1) ADD_FAILURE() << "no word back";
                    if (event == 'f') modem_.Execute("AT+CFUN=4");  // registration lost: +CREG
                    // Circuit service lost, packet service kept: the data call stays.
                    if (event == 'v') modem_.Control("gsm voice searching");
                    if (event == 'd') modem_.Control("gsm data searching");
                    if (event == 'h') modem_.Control("gsm cancel 5551234");  // the far end hangs up
                    if (event == 'u') loop.Unwatch(events_[0]);
                    if (event == 'k') loop.Unwatch(more_[0]);
                    if (event == 's') loop.Stop();
                    if (event == 'w') usleep(300000);  // the loop busy meanwhile
                    handled_ += event;
                });
            }
            loop.Run(*streams);
        });
    }

    // Makes an event happen on a pipe and waits until the loop took it.
    bool Happen(char event, int pipe = -1) {
        if (write(pipe >= 0 ? pipe : events_[1], &event, 1) != 1) return false;
        pollfd done = {done_[0], POLLIN, 0};
        char handled = 0;
        return poll(&done, 1, 20000) == 1 && read(done_[0], &handled, 1) == 1 && handled == event;
    }

    std::string Exchange(const std::string &lines, const std::string &ending) {
        if (write(ends_[0], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return "(not sent)";
        return ReadUntil(ends_[0], ending);
    }

    modem::Modem modem_;
    int ends_[2] = {-1, -1};    // the client's, the modem's
    int events_[2] = {-1, -1};  // for the loop to watch
    int more_[2] = {-1, -1};    // a second one
    int done_[2] = {-1, -1};    // the handler's word back
    std::string handled_;       // by the loop's thread, read once it has ended
    std::thread server_;
};

TEST_F(ModemLoop, SendsUnsolicitedCodesAfterAnEventOfAnySource) {
    Start();
    EXPECT_EQ(Exchange("ATE0\rAT+CREG=1\r", kOk + kOk), "ATE0\r" + kOk + kOk);
    ASSERT_TRUE(Happen('f'));
    EXPECT_EQ(Escaped(ReadUntil(ends_[0], "+CREG: 0\r\n")), Escaped("\r\n+CREG: 0\r\n"));
}

// The DTE reads no codes in data mode, nor while it sends a message.
TEST_F(ModemLoop, KeepsCodesForAfterDataModeAndAMessagePrompt) {
    Start();
    EXPECT_EQ(Exchange("ATE0\rAT+CREG=1\rATD*99#\r", "CONNECT\r\n"), "ATE0\r" + kOk + kOk + "\r\nCONNECT\r\n");
    ASSERT_TRUE(Happen('v'));
    EXPECT_EQ(Escaped(Exchange("+++", "+CREG: 2\r\n")), Escaped(kOk + "\r\n+CREG: 2\r\n"));
    EXPECT_EQ(Exchange("ATH\r", kOk), kOk);
    EXPECT_EQ(Exchange("AT+CMGF=1;+CMGS=\"+1555\"\r", "> "), "\r\n> ");
    ASSERT_TRUE(Happen('f'));
    EXPECT_EQ(Escaped(Exchange("hi\x1b", "+CREG: 0\r\n")), Escaped(kOk + "\r\n+CREG: 0\r\n"));
}

// The client's end of a socket pair, with every write made to it kept in
// writes, and when it was made, for the test to read once the loop has
// ended.
struct Recorded {
    std::string bytes;
    std::chrono::steady_clock::time_point when;
};

class RecordingTransport : public modem::Transport {
  public:
    RecordingTransport(int fd, std::vector<Recorded> *writes) : writes_(writes) {
        in_ = out_ = fd;
        socket_ = true;
    }
    bool Admit() override { return true; }
    bool Left(bool) override { return false; }
    ssize_t Send(const char *bytes, size_t size) override {
        const ssize_t sent = Transport::Send(bytes, size);
        if (sent > 0) writes_->push_back({std::string(bytes, static_cast<size_t>(sent)), std::chrono::steady_clock::now()});
        return sent;
    }

  private:
    std::vector<Recorded> *writes_;
};

// Each final result code ends its write, and each unsolicited code that
// follows it goes in one of its own, a gap behind one of V.250, as stacks
// look for a result code at the end of what they have read. A data call
// that the network ends says NO CARRIER before the codes held in data mode.
TEST_F(ModemLoop, WritesEachResultCodeApartAndHeldCodesAfterNoCarrier) {
    std::vector<Recorded> made;
    modem::Limits limits;
    limits.code_gap_ms = 100;
    Start(limits, std::make_unique<RecordingTransport>(ends_[1], &made));
    ASSERT_EQ(Exchange("ATE0\rAT+CMER=3,0,0,1;+CGEREP=2;+CREG=1;D5551234;\r", "+CIEV: 6,1\r\n"),
              "ATE0\r" + kOk + kOk + "\r\n+CIEV: 6,1\r\n");
    ASSERT_TRUE(Happen('h'));
    EXPECT_EQ(Escaped(ReadUntil(ends_[0], "+CIEV: 6,0\r\n")), Escaped("\r\nNO CARRIER\r\n\r\n+CIEV: 6,0\r\n"));
    ASSERT_EQ(Exchange("AT+CGDCONT=1,\"IP\";D*99#\r", "CONNECT\r\n"), "\r\nCONNECT\r\n");
    ASSERT_TRUE(Happen('v'));
    ASSERT_TRUE(Happen('d'));
    EXPECT_EQ(Escaped(ReadUntil(ends_[0], "+CIEV: 3,0\r\n")),
              Escaped("\r\nNO CARRIER\r\n\r\n+CREG: 2\r\n\r\n+CGEV: NW DETACH\r\n\r\n+CIEV: 3,0\r\n"));
    // Each write, and whether it waits for a gap behind a code of V.250.
    const std::vector<std::pair<std::string, bool>> writes = {{"ATE0\r" + kOk, false},
                                                              {kOk, false},
                                                              {"\r\n+CIEV: 6,1\r\n", false},
                                                              {"\r\nNO CARRIER\r\n", false},
                                                              {"\r\n+CIEV: 6,0\r\n", true},
                                                              {"\r\nCONNECT\r\n", false},
                                                              {"\r\nNO CARRIER\r\n", false},
                                                              {"\r\n+CREG: 2\r\n", true},
                                                              {"\r\n+CGEV: NW DETACH\r\n", false},
                                                              {"\r\n+CIEV: 3,0\r\n", false}};
    ASSERT_TRUE(Happen('s'));
    server_.join();
    ASSERT_EQ(made.size(), writes.size());
    for (size_t i = 0; i < writes.size(); i++) {
        EXPECT_EQ(Escaped(made[i].bytes), Escaped(writes[i].first)) << i;
        // None comes sooner than its gap after the code before it (the loop
        // counts whole milliseconds).
        if (i > 0 && writes[i].second) {
            EXPECT_GE(made[i].when - made[i - 1].when, std::chrono::milliseconds(99)) << i;
        }
    }
}

TEST_F(ModemLoop, StopsFromAHandlerAndWatchesNoMoreWhatIsUnwatched) {
    Start();
    ASSERT_TRUE(Happen('x'));
    ASSERT_TRUE(Happen('u'));
    char event = 's';
    ASSERT_EQ(write(events_[1], &event, 1), 1);
    EXPECT_EQ(Exchange("AT\r", kOk), "AT\r" + kOk) << "the loop went on";
    EXPECT_EQ(Queued(events_[0]), 1) << "an unwatched pipe was read";
    // Its input ends it instead.
    ASSERT_EQ(shutdown(ends_[0], SHUT_WR), 0);
    server_.join();
    EXPECT_EQ(handled_, "xu");
}

// Handlers run in the order they were watched; one that is unwatched by
// an earlier handler of the same round runs no more.
TEST_F(ModemLoop, RunsTheHandlersOfEveryDescriptorStillWatched) {
    Start();
    ASSERT_TRUE(Happen('m', more_[1]));
    ASSERT_TRUE(Happen('w'));
    // Both ready in the next round, while the loop is busy with 'w'.
    const char kill = 'k', more = 'm';
    ASSERT_EQ(write(events_[1], &kill, 1), 1);
    ASSERT_EQ(write(more_[1], &more, 1), 1);
    char handled = 0;
    pollfd done = {done_[0], POLLIN, 0};
    ASSERT_TRUE(poll(&done, 1, 20000) == 1 && read(done_[0], &handled, 1) == 1 && handled == 'k');
    EXPECT_EQ(Exchange("AT\r", kOk), "AT\r" + kOk) << "the loop went on";
    EXPECT_EQ(Queued(more_[0]), 1) << "an unwatched pipe was read";
    ASSERT_EQ(shutdown(ends_[0], SHUT_WR), 0);
    server_.join();
    EXPECT_EQ(handled_, "mwk");
}

// A timer runs once, in the first round after its delay, with nothing else
// happening; one cancelled never runs, and one cancelled by an earlier
// timer of the same round neither.
TEST_F(ModemLoop, RunsEachTimerOnceAfterItsDelayUnlessCancelled) {
    int input[2], output[2];
    ASSERT_NO_FATAL_FAILURE(ClientThatTakesNothing(input, output));
    std::atomic<int> runs{0};
    server_ = std::thread([this, &runs, &input, &output] {
        modem::Loop loop(modem_, nullptr);
        const std::unique_ptr<modem::Transport> streams = modem::Streams(input[0], output[1]);
        const long long start = modem::NowMs();
        loop.After(200, [&loop, &runs, start] {
            if (modem::NowMs() - start < 200) ADD_FAILURE() << "ran before its delay";
            runs += 1;
            loop.After(0, [&loop] { loop.Stop(); });
        });
        const int cancelled = loop.After(100, [&runs] { runs += 100; });
        loop.Cancel(cancelled);
        int later = 0;
        loop.After(50, [&loop, &later] { loop.Cancel(later); });
        later = loop.After(50, [&runs] { runs += 1000; });
        loop.Run(*streams);
    });
    server_.join();
    EXPECT_EQ(runs, 1);
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
}

// Codes that come while no client is connected are told to none.
TEST_F(ModemLoop, TellsNoClientOfCodesThatCameBeforeIt) {
    std::string why;
    std::unique_ptr<modem::Transport> tcp = modem::Listener("127.0.0.1:0", &why);
    ASSERT_NE(tcp, nullptr) << why;
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(tcp->Arrivals().at(0), reinterpret_cast<sockaddr *>(&address), &length), 0);
    Start({}, std::move(tcp));
    const auto connect_client = [&address] {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? client : -1;
    };
    const int first = connect_client();
    ASSERT_GE(first, 0);
    const std::string lines = "AT+CREG=1\r";
    ASSERT_EQ(write(first, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    EXPECT_EQ(ReadUntil(first, kOk), lines + kOk);
    close(first);
    // Once the loop has seen the first go, it has no client meanwhile.
    usleep(200000);
    ASSERT_TRUE(Happen('x'));
    ASSERT_TRUE(Happen('f'));
    const int next = connect_client();
    ASSERT_GE(next, 0);
    ASSERT_EQ(write(next, "AT\r", 3), 3);
    EXPECT_EQ(Escaped(ReadUntil(next, kOk)), Escaped("AT\r" + kOk));
    close(next);
    ASSERT_TRUE(Happen('s'));
    server_.join();
}

TEST_F(ModemLoop, StopsAtTheNextRoundOnceAHandlerSaysSo) {
    Start();
    ASSERT_TRUE(Happen('s'));
    server_.join();
    EXPECT_EQ(handled_, "s");
}

// Answers go out before the loop ends with its input.
TEST_F(ModemLoop, AnswersEveryLineBeforeTheInputEnds) {
    Start();
    const std::string lines = "AT\rATI\r";
    ASSERT_EQ(write(ends_[0], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(shutdown(ends_[0], SHUT_WR), 0);
    server_.join();
    EXPECT_EQ(fcntl(ends_[1], F_GETFL) & O_NONBLOCK, 0) << "the descriptor was left non-blocking";
    // All there is to read, once the modem's end says no more.
    ASSERT_EQ(shutdown(ends_[1], SHUT_WR), 0);
    EXPECT_EQ(ReadUntil(ends_[0], "OK\r\nnever"), "AT\r" + kOk + "ATI\r\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk);
}

// While the client takes no answers, the modem stops taking its lines
// once it holds held_bytes of answers; none is lost.
TEST_F(ModemLoop, StopsReadingWhileTheClientHoldsUpItsAnswers) {
    int small = 4096;
    ASSERT_EQ(setsockopt(ends_[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    modem::Limits limits;
    limits.held_bytes = 4096;
    limits.send_timeout_ms = 600000;
    Start(limits);
    std::string lines = "ATE0\r";
    constexpr int kLines = 500;
    for (int i = 1; i < kLines; i++) lines += "AT+CGDCONT=?\r";
    ASSERT_EQ(write(ends_[0], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // Settled: no more answers for a while.
    for (int answered = -1; answered != Queued(ends_[0]);) {
        answered = Queued(ends_[0]);
        usleep(300000);
    }
    EXPECT_GT(Queued(ends_[1]), 0) << "it took every line while none of the answers was taken";
    std::string answers;
    size_t finals = 0;
    while (finals < kLines) {
        const std::string more = ReadUntil(ends_[0], kOk);
        if (more.empty()) break;
        answers += more;
        finals = 0;
        for (size_t at = 0; (at = answers.find(kOk, at)) != std::string::npos; at += kOk.size()) finals++;
    }
    EXPECT_EQ(finals, static_cast<size_t>(kLines));
}

// Lines that come while the client holds some answers up get only the
// rest of the limit, and none once it is reached, however many rounds the
// loop makes meanwhile: what waits never passes held_bytes by more than
// one line's answer.
TEST_F(ModemLoop, HoldsAnswersUpToItsLimitAndNoLineMore) {
    int input[2], output[2];
    ASSERT_NO_FATAL_FAILURE(ClientThatTakesNothing(input, output));
    modem::Limits limits;
    limits.held_bytes = 4096;
    limits.send_timeout_ms = 600000;
    std::atomic<size_t> lines_taken{0};
    Start(limits, modem::Streams(input[0], output[1]), [&lines_taken](char direction, const std::string &) {
        if (direction == '<') lines_taken++;
    });
    const std::string line = "AT\r";
    const size_t answer = (line + kOk).size();  // echoed
    const auto send_lines = [&input, &line](int count) {
        std::string lines;
        for (int i = 0; i < count; i++) lines += line;
        return write(input[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    };
    // Part of the limit taken first.
    ASSERT_TRUE(send_lines(100));
    for (int i = 0; i < 2000 && lines_taken < 100; i++) usleep(10000);
    ASSERT_EQ(lines_taken, 100u);
    ASSERT_TRUE(send_lines(1000));
    for (int round = 0; round < 12; round++) ASSERT_TRUE(Happen('x'));
    ASSERT_TRUE(Happen('s'));
    server_.join();
    EXPECT_LE(lines_taken * answer, limits.held_bytes + answer) << lines_taken << " lines taken";
    EXPECT_GE(lines_taken * answer + answer, limits.held_bytes) << lines_taken << " lines taken";
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
}

// Held up exactly at its limit, with none of its lines waiting, the modem
// reads nothing more from the client: the next line stays in its pipe.
TEST_F(ModemLoop, ReadsNothingMoreOnceItsLimitIsReachedExactly) {
    int input[2], output[2];
    ASSERT_NO_FATAL_FAILURE(ClientThatTakesNothing(input, output));
    constexpr size_t kLines = 100;
    const std::string line = "AT\r";
    modem::Limits limits;
    limits.held_bytes = kLines * (line + kOk).size();  // echoed
    limits.send_timeout_ms = 600000;
    std::atomic<size_t> lines_taken{0};
    Start(limits, modem::Streams(input[0], output[1]), [&lines_taken](char direction, const std::string &) {
        if (direction == '<') lines_taken++;
    });
    std::string lines;
    for (size_t i = 0; i < kLines; i++) lines += line;
    ASSERT_EQ(write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));  // one read
    for (int i = 0; i < 2000 && lines_taken < kLines; i++) usleep(10000);
    ASSERT_EQ(lines_taken, kLines);
    ASSERT_EQ(write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (int round = 0; round < 12; round++) ASSERT_TRUE(Happen('x'));
    EXPECT_EQ(Queued(input[0]), static_cast<int>(line.size()));
    ASSERT_TRUE(Happen('s'));
    server_.join();
    EXPECT_EQ(lines_taken, kLines);
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
}

// Bytes that come one read at a time make the same line.
TEST_F(ModemLoop, TakesALineThatComesAByteAtATime) {
    Start();
    for (char byte : std::string("AT\r")) {
        ASSERT_EQ(write(ends_[0], &byte, 1), 1);
        // Read by the loop before the next comes.
        for (int i = 0; i < 2000 && Queued(ends_[1]) != 0; i++) usleep(10000);
    }
    EXPECT_EQ(ReadUntil(ends_[0], kOk), "AT\r" + kOk);
}

// A client that goes away while answers are due to it ends the loop; it
// raises no SIGPIPE, which would end the test too.
TEST_F(ModemLoop, EndsWhenTheClientGoesAwayWithAnswersDue) {
    Start();
    std::string lines;
    for (int i = 0; i < 200; i++) lines += "AT+CGDCONT=?\r";
    ASSERT_EQ(write(ends_[0], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(close(ends_[0]), 0);
    ends_[0] = -1;
    server_.join();
}

bool WriteAll(int fd, const std::string &bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// What a client gets that first waits first_ms, then reads up to chunk
// bytes every pause_ms until nothing more comes for a second.
std::string ReadAtAPace(int fd, int first_ms, size_t chunk, int pause_ms) {
    usleep(static_cast<useconds_t>(first_ms) * 1000);
    std::string bytes;
    std::vector<char> buffer(chunk);
    for (pollfd ready = {fd, POLLIN, 0}; poll(&ready, 1, 1000) == 1; usleep(static_cast<useconds_t>(pause_ms) * 1000)) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        bytes.append(buffer.data(), static_cast<size_t>(n));
    }
    return bytes;
}

// A socket tells of room only once three quarters of what it queued are
// taken: a client that takes 1 KiB every 100 ms gets every answer, though
// the modem's socket takes more than a send timeout to tell of room, while
// one that takes nothing for longer than the timeout loses what waited.
TEST_F(ModemLoop, KeepsAClientThatTakesItsAnswersSlowlyButSteadily) {
    // 128 KiB of room, which writes of one answer each fill with some
    // 27 KiB: 20 KiB to take before it tells of room.
    int room = 65536;
    ASSERT_EQ(setsockopt(ends_[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    modem::Limits limits;
    limits.send_timeout_ms = 1000;
    Start(limits);
    const std::string line = "AT+CGDCONT=?\r";
    const std::string answer = Exchange(line, kOk);
    ASSERT_EQ(answer.rfind(line, 0), 0u) << Escaped(answer);
    constexpr int kLines = 200;  // about 32 KiB of answers
    std::string lines, answers;
    for (int i = 0; i < kLines; i++) lines += line, answers += answer;
    const struct {
        const char *name;
        int first_ms;
        bool all;
    } cases[] = {{"steady", 0, true}, {"late", 1500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(ends_[0], lines));
        const std::string taken = ReadAtAPace(ends_[0], c.first_ms, 1024, 100);
        if (c.all) {
            EXPECT_EQ(taken.size(), answers.size());
            EXPECT_TRUE(taken == answers) << "answers lost or out of order";
        } else {
            EXPECT_LT(taken.size(), answers.size()) << "not dropped at its send timeout";
        }
    }
}

// ---- Several ports ----------------------------------------------------------------

// A data path that answers each piece of data with "got:" and it, and
// leaves data mode at "+++".
class EchoingPath : public modem::DataPath {
  public:
    size_t Receive(const char *bytes, size_t size, bool *escaped) override {
        const std::string data(bytes, size);
        *escaped = data.find("+++") != std::string::npos;
        if (!*escaped && !send("got:" + data)) ADD_FAILURE() << "no room for " << data;
        return size;
    }
    int Fill(std::vector<pollfd> &, int timeout_ms) override { return timeout_ms; }
    void Serve(const pollfd *, size_t) override {}
};

// Port A a client that takes nothing, port B one in data mode and back: B
// is served all along, and A's answers dropped at its own send timeout.
TEST(ModemLoopPorts, ServeEachClientOnItsOwnAndTheDataCallOnItsPort) {
    __android_log_set_logger(Quiet);
    modem::Modem modem;
    int a_input[2], a_output[2], b[2];
    ASSERT_EQ(pipe2(a_input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(a_output, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(65536, 'x');
    while (write(a_output[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
    EchoingPath path;
    std::thread server([&] {
        modem::Loop loop(modem, nullptr, {65536, 500});
        loop.CarryData(&path);
        std::unique_ptr<modem::Transport> a = modem::Streams(a_input[0], a_output[1]);
        std::unique_ptr<modem::Transport> port_b = modem::Streams(b[1], b[1]);
        loop.Run({a.get(), port_b.get()});
    });
    ASSERT_EQ(write(a_input[1], "ATI\r", 4), 4);
    EXPECT_TRUE(WriteAll(b[0], "ATE0\rATD*99#\r"));
    EXPECT_EQ(Escaped(ReadUntil(b[0], "CONNECT\r\n")), Escaped("ATE0\r" + kOk + "\r\nCONNECT\r\n"));
    EXPECT_TRUE(WriteAll(b[0], "data"));
    EXPECT_EQ(ReadUntil(b[0], "got:data"), "got:data");
    EXPECT_TRUE(WriteAll(b[0], "+++"));
    EXPECT_EQ(Escaped(ReadUntil(b[0], kOk)), Escaped(kOk));
    // Past A's send timeout, B still answers.
    usleep(700000);
    EXPECT_TRUE(WriteAll(b[0], "AT\r"));
    EXPECT_EQ(Escaped(ReadUntil(b[0], kOk)), Escaped(kOk));
    // A's answer to ATI went; once A reads, it is served again.
    char chunk[65536];
    while (read(a_output[0], chunk, sizeof chunk) > 0) {
    }
    EXPECT_TRUE(WriteAll(a_input[1], "AT\r"));
    EXPECT_EQ(Escaped(ReadUntil(a_output[0], kOk)), Escaped("AT\r" + kOk));
    ASSERT_EQ(shutdown(b[0], SHUT_WR), 0);
    ASSERT_EQ(close(a_input[1]), 0);
    a_input[1] = -1;
    server.join();
    for (int fd : {a_input[0], a_input[1], a_output[0], a_output[1], b[0], b[1]}) close(fd);
    __android_log_set_logger(__android_log_stderr_logger);
}

// ---- The session, as the loop drives it --------------------------------------

// It takes bytes only while what goes back is below the limit: the answer
// to one line may pass it, a second line waits.
TEST(ModemSession, TakesBytesOnlyWhileItsAnswersAreBelowTheLimit) {
    modem::Modem modem;
    modem::Session session(modem);
    session.Receive("ATE0\r", 5);
    const std::string lines = "AT\rATI\r";
    modem::Writes out;
    EXPECT_EQ(session.Receive(lines.data(), lines.size(), out, kOk.size()), 3u);
    EXPECT_EQ(out.Joined(), kOk);
    out.Take();
    EXPECT_EQ(session.Receive(lines.data() + 3, 4, out, 0), 0u);
    EXPECT_EQ(session.Receive(lines.data() + 3, 4, out, 1), 4u);
    EXPECT_EQ(out.Joined(), "\r\nvostrel vostrel-modem 1.0.0\r\n" + kOk);
}

// A final result code ends its write, with the echo and the information
// text in front of it; each unsolicited code has a write of its own (one
// of V.250 marked to keep a gap behind it), and so does the OK of "+++".
// Codes held in data mode and at the prompt come behind the answer of the
// next line (the loop sends them sooner).
TEST(ModemSession, EndsAWriteWithEachResultCode) {
    modem::Modem modem;
    modem::Session session(modem);
    modem::Writes out;
    const std::string lines =
        "AT+CREG=1;+CMER=3,0,0,1;+CSQ\rATD1;\rAT+COPS=2\rAT+COPS=0;D*99#\r+++AT+CMGF=1;+CMGS=\"1\"\rhi\x1a" "AT\r";
    session.Receive(lines.data(), lines.size(), out, std::string::npos);
    const std::vector<std::pair<std::string, bool>> writes = {
        {"AT+CREG=1;+CMER=3,0,0,1;+CSQ\r\r\n+CSQ: 20,99\r\n" + kOk, false},
        {"ATD1;\r" + kOk, false},
        {"\r\n+CIEV: 6,1\r\n", false},
        {"AT+COPS=2\r" + kOk, false},
        {"\r\nNO CARRIER\r\n", true},
        {"\r\n+CREG: 0\r\n", false},
        {"\r\n+CIEV: 3,0\r\n", false},
        {"\r\n+CIEV: 6,0\r\n", false},
        {"AT+COPS=0;D*99#\r\r\nCONNECT\r\n", false},
        {kOk, false},
        {"AT+CMGF=1;+CMGS=\"1\"\r\r\n> ", false},
        {"hi\x1a\r\n+CMGS: 0\r\n" + kOk, false},
        {"AT\r" + kOk, false},
        {"\r\n+CREG: 1\r\n", false},
        {"\r\n+CIEV: 2,4\r\n", false},
        {"\r\n+CIEV: 3,1\r\n", false},
    };
    const std::vector<modem::Write> taken = out.Take();
    ASSERT_EQ(taken.size(), writes.size());
    for (size_t i = 0; i < writes.size(); i++) {
        EXPECT_EQ(Escaped(taken[i].bytes), Escaped(writes[i].first)) << i;
        EXPECT_EQ(taken[i].spaced, writes[i].second) << i;
    }
    EXPECT_EQ(out.size(), 0u);
}

// The trace: each line taken ('<'), its answer ('>'), the codes behind it
// ('*'), and a message sent after a prompt.
TEST(ModemSession, TracesLinesAnswersCodesAndMessages) {
    __android_log_set_logger(Quiet);
    modem::Modem modem;
    modem::Session session(modem);
    std::vector<std::pair<char, std::string>> traced;
    session.trace = [&traced](char direction, const std::string &text) { traced.emplace_back(direction, text); };
    const std::string bytes = "ATE0\rAT+CREG=1;+CFUN=4;+CFUN=1\rAT+CMGF=1;+CMGS=\"+1555\"\rhi\x1a";
    session.Receive(bytes.data(), bytes.size());
    const std::vector<std::pair<char, std::string>> expected = {
        {'<', "ATE0"},
        {'>', kOk},
        {'<', "AT+CREG=1;+CFUN=4;+CFUN=1"},
        {'>', kOk},
        {'*', "\r\n+CREG: 0\r\n\r\n+CREG: 1\r\n"},
        {'<', "AT+CMGF=1;+CMGS=\"+1555\""},
        {'>', "\r\n> "},
        {'<', "hi"},
        {'>', "\r\n+CMGS: 0\r\n" + kOk},
    };
    EXPECT_EQ(traced, expected);
    __android_log_set_logger(__android_log_stderr_logger);
}

// A text after a prompt keeps at most as many bytes as the longest line
// (+CPOS takes a text of any length; a message holds one message's).
TEST(ModemSession, KeepsAMessageToTheLongestLine) {
    __android_log_set_logger(Quiet);
    modem::Modem modem;
    modem::Session session(modem);
    std::string message;
    session.trace = [&message](char direction, const std::string &text) {
        if (direction == '<') message = text;
    };
    const std::string bytes = "ATE0\rAT+CPOS\r" + std::string(modem::Session::kLongestLine + 1, 'm') + "\x1a";
    EXPECT_EQ(session.Receive(bytes.data(), bytes.size()), "ATE0\r" + kOk + "\r\n> " + kOk);
    EXPECT_EQ(message, std::string(modem::Session::kLongestLine, 'm'));
    __android_log_set_logger(__android_log_stderr_logger);
}

// ---- [HOST:]PORT ----------------------------------------------------------------------

struct AddressCase {
    const char *name;
    std::string address;
    std::string host;
    std::string port;
    std::string why;  // "" when it is an address
};

void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.name; }

class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, SplitsIntoHostAndPort) {
    std::string host, port;
    EXPECT_EQ(modem::SplitAddress(GetParam().address, &host, &port), GetParam().why);
    if (GetParam().why.empty()) {
        EXPECT_EQ(host, GetParam().host);
        EXPECT_EQ(port, GetParam().port);
    }
}

const std::string kBadPort = "the port is not a number from 0 to 65535";

INSTANTIATE_TEST_SUITE_P(
    Modem, Address,
    ::testing::Values(AddressCase{"PortAlone", "5555", "127.0.0.1", "5555", ""},
                      AddressCase{"LowestPort", "0", "127.0.0.1", "0", ""},
                      AddressCase{"HighestPort", "65535", "127.0.0.1", "65535", ""},
                      AddressCase{"PortPastItsRange", "65536", "", "", kBadPort},
                      AddressCase{"PortFarPastItsRange", "99999999999999999999", "", "", kBadPort},
                      AddressCase{"NoPort", "localhost:", "", "", kBadPort},
                      AddressCase{"PortWord", "localhost:modem", "", "", kBadPort},
                      AddressCase{"NegativePort", "localhost:-1", "", "", kBadPort},
                      AddressCase{"HostName", "localhost:5555", "localhost", "5555", ""},
                      AddressCase{"Ipv4", "127.0.0.2:1", "127.0.0.2", "1", ""},
                      AddressCase{"EmptyHost", ":7", "", "7", ""},
                      AddressCase{"Ipv6", "[::1]:5555", "::1", "5555", ""},
                      AddressCase{"Ipv6WithAZone", "[fe80::1%lo]:7", "fe80::1%lo", "7", ""},
                      AddressCase{"Ipv6WithoutPort", "[::1]", "", "", "an IPv6 address needs a port: [ADDRESS]:PORT"},
                      AddressCase{"Ipv6WithoutBrackets", "::1:5555", "", "",
                                  "an IPv6 address goes in brackets: [ADDRESS]:PORT"},
                      AddressCase{"Ipv6PortPastItsRange", "[::1]:65536", "", "", kBadPort}),
    [](const auto &info) { return std::string(info.param.name); });

// An address that cannot be listened on leaves no descriptor open, and
// says why: a port taken, an address not here, and no socket to be had.
// One that can says nothing.
TEST(ModemListenTcp, SaysWhyOnlyWhenItCannotListenAndLeavesNothingOpen) {
    std::string why;
    const std::vector<int> listening = modem::ListenTcp("127.0.0.1:0", "listening", false, &why);
    EXPECT_EQ(listening.size(), 1u);
    EXPECT_EQ(why, "");
    for (int fd : listening) close(fd);

    uint16_t port = 0;
    const int taken = vostrel_test::TakePort(INADDR_LOOPBACK, &port);
    ASSERT_GE(taken, 0);
    const int before = vostrel_test::OpenDescriptors();
    EXPECT_TRUE(modem::ListenTcp("127.0.0.1:" + std::to_string(port), "listening", false, &why).empty());
    EXPECT_EQ(why, strerror(EADDRINUSE));
    EXPECT_EQ(vostrel_test::OpenDescriptors(), before);
    // An address of no interface here (TEST-NET-1), with any port.
    EXPECT_TRUE(modem::ListenTcp("192.0.2.1:0", "listening", false, &why).empty());
    EXPECT_EQ(why, strerror(EADDRNOTAVAIL));
    EXPECT_EQ(vostrel_test::OpenDescriptors(), before);
    close(taken);

    const int held = vostrel_test::WithFailingCalls({__NR_socket}, EMFILE, [] {
        std::string why;
        const bool none = modem::ListenTcp("127.0.0.1:0", "listening", false, &why).empty();
        fprintf(stderr, "listeners: %s, why: %s\n", none ? "none" : "some", why.c_str());
        return none && why == strerror(EMFILE);
    });
    if (held < 0) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(held, 1);
}

// A stop signal makes the descriptor readable, and leaves the errno of the
// code that it interrupted as it was, also when its wake-up cannot be
// written because the pipe is full.
TEST(ModemStopSignals, WakeTheLoopAndKeepErrno) {
    const int woken = modem::CatchStopSignals();
    ASSERT_GE(woken, 0);
    const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
    ASSERT_EQ(fcntl(woken, F_SETPIPE_SZ, page), page);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        errno = EDOM;
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(errno, EDOM) << strsignal(signal);
        pollfd ready = {woken, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 0), 1) << strsignal(signal);
    }
    // Full: one wake-up a byte.
    for (int i = 3; i < page; i++) ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(Queued(woken), page);
    errno = EDOM;
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(errno, EDOM) << "the failed write of a full pipe";
    EXPECT_EQ(Queued(woken), page);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) signal(stop, SIG_DFL);
}

}  // namespace
