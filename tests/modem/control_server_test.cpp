// The control channel's sockets and token file as a client and the file
// system see them: the UNIX socket's mode and lifetime, the greeting, quit,
// the clients' limit, the descriptors left behind, and which token files
// are taken. The server runs on its own Loop in a thread of the test.
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <android/log.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_server.h"
#include "folder.h"
#include "loop.h"
#include "machine.h"
#include "modem.h"
#include "process_checks.h"
#include "sockets.h"
#include "transport.h"

namespace {

using vostrel_test::OpenDescriptors;
using vostrel_test::Queued;
using vostrel_test::WithFailingCalls;

const std::string kGreeting = "vostrel-modem control channel: help lists the commands\r\nOK\r\n";
const std::string kRefusal = "KO: 4 control clients are connected already\r\n";


// Descriptor 0 closed for a while, so that the next descriptor made is 0:
// a program started with standard input closed gets it for its first one.
class DescriptorZeroFree {
  public:
    // Whether descriptor 0 is free again: the next one made is 0.
    static bool NextIsZero() {
        const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (next >= 0) close(next);
        return next == 0;
    }

  public:
    DescriptorZeroFree() : saved_(fcntl(0, F_DUPFD_CLOEXEC, 10)) { close(0); }
    ~DescriptorZeroFree() {
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        }
    }

  private:
    int saved_;
};

// A transport that never has a client: the loop serves only what it watches.
class NoClients : public modem::Transport {
  public:
    bool Admit() override { return false; }
    bool Left(bool) override { return false; }
};

void Quiet(const __android_logger_data *, const char *) {}

// A control socket at a new path, served until Stop.
class LocalServer {
  public:
    explicit LocalServer(const std::string &path, modem::Limits limits = {}) : loop_(modem_, nullptr, limits) {
        server_ = modem::ControlServer::Local(modem_, loop_, path, &why_);
        // Never on standard input, which the tests close at times.
        int made[2];
        if (pipe2(made, O_CLOEXEC) != 0) made[0] = made[1] = -1;
        for (int end = 0; end < 2; end++) {
            stop_[end] = fcntl(made[end], F_DUPFD_CLOEXEC, 3);
            close(made[end]);
        }
        // Each stop takes its byte, so that the loop can be started again.
        loop_.Watch(stop_[0], POLLIN, [this](short) {
            char byte;
            if (read(stop_[0], &byte, 1) != 1) ADD_FAILURE() << "no stop to take";
            loop_.Stop();
        });
    }
    ~LocalServer() {
        Stop();
        close(stop_[0]);
        close(stop_[1]);
    }
    bool made() const { return server_ != nullptr; }
    const std::string &why() const { return why_; }
    void Start() {
        thread_ = std::thread([this] { loop_.Run(transport_); });
    }
    void Stop() {
        if (!thread_.joinable()) return;
        if (write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "the loop cannot be stopped";
        thread_.join();
    }
    void Destroy() {
        Stop();
        server_.reset();
    }
    // What the loop watches besides its stop pipe, while it is stopped.
    size_t Watching() const { return loop_.Watching() - 1; }

  private:
    modem::Modem modem_;
    modem::Loop loop_;
    NoClients transport_;
    std::unique_ptr<modem::ControlServer> server_;
    std::string why_;
    int stop_[2];
    std::thread thread_;
};

int Unconnected() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool Connect(int fd, const std::string &path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// A client of the server at path that has sent text whole; -1 when it
// cannot connect or send.
int ClientThatSent(const std::string &path, const std::string &text) {
    const int client = Unconnected();
    if (!Connect(client, path) || write(client, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(client);
        return -1;
    }
    return client;
}

// Waits until the server has read all that the client wrote to it (what a
// Unix socket's sender still has queued), up to 10 s for a broken server.
bool TakenByTheServer(int client) {
    for (int tries = 0; tries < 1000; tries++) {
        int queued = 0;
        if (ioctl(client, SIOCOUTQ, &queued) != 0) return false;
        if (queued == 0) return true;
        usleep(10000);
    }
    return false;
}

// What the server sends until it has sent size bytes, or closes, or sends
// nothing for 10 s (a bound for a broken server, not a measure).
std::string Take(int fd, size_t size) {
    std::string got;
    while (got.size() < size) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) break;
        char chunk[512];
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, size - got.size()));
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

std::string FileText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the server closed the connection: the next read is its end.
bool Ended(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    char byte;
    return poll(&ready, 1, 10000) == 1 && read(fd, &byte, 1) == 0;
}

// Whether the server has closed its side already, without waiting.
bool EndedAlready(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// The calls that chmod() makes.
const std::initializer_list<long> kChmodCalls = {
#ifdef __NR_chmod
    __NR_chmod,
#endif
    __NR_fchmodat};

class ControlChannelServer : public ::testing::Test {
  protected:
    void SetUp() override { __android_log_set_logger(Quiet); }
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }
    vostrel_test::Folder dir_;
};

TEST_F(ControlChannelServer, SocketIsTheUsersAloneAndGoesWithTheServer) {
    const std::string path = dir_ / "control";
    const mode_t before = umask(022);
    auto server = std::make_unique<LocalServer>(path);
    // The program's own umask is left as it was.
    EXPECT_EQ(umask(before), 022u);
    ASSERT_TRUE(server->made()) << server->why();
    struct stat there;
    ASSERT_EQ(lstat(path.c_str(), &there), 0);
    EXPECT_TRUE(S_ISSOCK(there.st_mode));
    EXPECT_EQ(there.st_mode & 0777, 0600u);
    // A second server takes no path already there.
    LocalServer second(path);
    EXPECT_FALSE(second.made());
    EXPECT_EQ(second.why(), "exists already; the control socket takes a new name");

    server->Start();
    const int client = Unconnected();
    ASSERT_TRUE(Connect(client, path));
    EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
    server->Destroy();
    EXPECT_TRUE(EndedAlready(client)) << "a client still connected when the server goes";
    EXPECT_NE(lstat(path.c_str(), &there), 0) << "the socket file is left behind";
    close(client);
}

TEST_F(ControlChannelServer, LeavesNoDescriptorBehind) {
    const int before = OpenDescriptors();
    {
        LocalServer server(dir_ / "control");
        ASSERT_TRUE(server.made()) << server.why();
        server.Start();
        // One that quits, and one still there at the end.
        const int quitting = Unconnected(), staying = Unconnected();
        ASSERT_TRUE(Connect(quitting, dir_ / "control"));
        ASSERT_TRUE(Connect(staying, dir_ / "control"));
        EXPECT_EQ(Take(staying, kGreeting.size()), kGreeting);
        ASSERT_EQ(write(quitting, "quit\n", 5), 5);
        EXPECT_EQ(Take(quitting, kGreeting.size() + 4), kGreeting + "OK\r\n");
        EXPECT_TRUE(Ended(quitting));
        close(quitting);
        close(staying);
    }
    {
        LocalServer failing(dir_ / "no-such-dir/control");
        EXPECT_FALSE(failing.made());
        EXPECT_EQ(failing.why(), "No such file or directory");
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ControlChannelServer, TakesPathsASocketCanHave) {
    // 107 characters and the terminating NUL fill sun_path.
    const std::string base = dir_ / "";
    const sockaddr_un address = {};
    const std::string longest = base + std::string(sizeof address.sun_path - 1 - base.size(), 'x');
    const std::string overlong = longest + "y";
    LocalServer server(longest);
    EXPECT_TRUE(server.made()) << server.why();
    LocalServer refused(overlong);
    EXPECT_FALSE(refused.made());
    EXPECT_EQ(refused.why(), "not a path a socket can have (1 to 107 characters)");
    struct stat there;
    EXPECT_NE(lstat(overlong.c_str(), &there), 0);
    LocalServer empty("");
    EXPECT_FALSE(empty.made());
}

TEST_F(ControlChannelServer, ServesFourClientsAndRefusesAFifth) {
    LocalServer server(dir_ / "control");
    ASSERT_TRUE(server.made()) << server.why();
    server.Start();
    int clients[4];
    for (int &client : clients) {
        client = Unconnected();
        ASSERT_TRUE(Connect(client, dir_ / "control"));
        EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
    }
    const int fifth = Unconnected();
    ASSERT_TRUE(Connect(fifth, dir_ / "control"));
    EXPECT_EQ(Take(fifth, kRefusal.size()), kRefusal);
    EXPECT_TRUE(Ended(fifth)) << "a refused client is not let go";
    close(fifth);
    // One that leaves, by closing or by quit, frees its place.
    close(clients[0]);
    ASSERT_EQ(write(clients[1], "gsm list\nexit\n", 14), 14);
    EXPECT_EQ(Take(clients[1], 8), "OK\r\nOK\r\n");
    EXPECT_TRUE(Ended(clients[1]));
    close(clients[1]);
    for (int i = 0; i < 2; i++) {
        const int next = Unconnected();
        ASSERT_TRUE(Connect(next, dir_ / "control"));
        EXPECT_EQ(Take(next, kGreeting.size()), kGreeting) << i;
        close(next);
    }
    // A read of one byte is a line's end like any other: the first write is
    // taken whole with its answer, so the second is read alone.
    ASSERT_EQ(write(clients[2], "gsm list\ngsm list", 17), 17);
    EXPECT_EQ(Take(clients[2], 4), "OK\r\n");
    ASSERT_EQ(write(clients[2], "\n", 1), 1);
    EXPECT_EQ(Take(clients[2], 4), "OK\r\n");
    close(clients[2]);
    close(clients[3]);
}

// Standard error into a file while it lives: what the program tells of its
// clients, read back with Told().
class StandardErrorTo {
  public:
    explicit StandardErrorTo(const std::string &path) : path_(path) {
        fflush(stderr);
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, 2);
        close(file);
    }
    ~StandardErrorTo() { Restore(); }
    // Whether text has been told, waiting up to 10 s for it.
    bool Tells(const std::string &text) const {
        for (int tries = 0; tries < 1000; tries++) {
            if (FileText(path_).find(text) != std::string::npos) return true;
            usleep(10000);
        }
        return false;
    }
    // Standard error as it was, and what was written to the file meanwhile.
    std::string Told() {
        Restore();
        return FileText(path_);
    }

  private:
    void Restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// While the server runs, the tester sees each client come and go.
TEST_F(ControlChannelServer, TellsOfClientsComingAndGoing) {
    StandardErrorTo log(dir_ / "log");
    {
        LocalServer server(dir_ / "control");
        server.Start();
        const int client = Unconnected();
        if (server.made() && Connect(client, dir_ / "control")) {
            EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
            EXPECT_EQ(write(client, "quit\n", 5), 5);
            EXPECT_EQ(Take(client, 4), "OK\r\n");
            EXPECT_TRUE(Ended(client));
        }
        close(client);
    }
    EXPECT_EQ(log.Told(), "vostrel-modem: control channel on " + dir_ / "control" +
                              "\nvostrel-modem: control client connected\nvostrel-modem: control client left\n");
}

// What a new Unix socket holds for sending (the server's holds as much);
// 0 when it cannot be told.
size_t SocketRoom() {
    int room = 0;
    socklen_t size = sizeof room;
    const int probe = Unconnected();
    if (getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &room, &size) != 0) room = 0;
    close(probe);
    return static_cast<size_t>(room);
}

// "help" asked as often as it takes for more than bytes of replies.
struct HelpAsked {
    explicit HelpAsked(size_t bytes) : lines(bytes / help.size() + 1) {
        for (size_t i = 0; i < lines; i++) text += "help\n";
    }
    const std::string help = modem::Modem().Control("help");
    const size_t lines;
    std::string text;
};

// Each client is told of once as it goes, also when it goes while replies
// wait for it: it leaves, it quits and takes the rest, it stops reading and
// sends one more line, or it takes none of them for the send timeout and
// is dropped.
TEST_F(ControlChannelServer, TellsOfEachClientOnceAsItGoesWithRepliesWaiting) {
    const size_t room = SocketRoom();
    ASSERT_GT(room, 0u);
    // Replies enough to fill the socket and half what the server holds
    // beyond it (as in the test below), and then far more.
    const size_t held = modem::ControlServer::kMostHeldBytes;
    const std::string filling = HelpAsked(room + held / 2).text;
    const std::string overflowing = HelpAsked(room * 2 + held * 2).text;
    enum Then { kCloses, kTakesTheRest, kStopsReading, kWaits };
    const struct {
        const char *name;
        std::string lines;
        Then then;
        const char *told;
    } cases[] = {
        {"leaves", filling, kCloses, "left"},
        {"quits", filling + "quit\n", kTakesTheRest, "left"},
        {"stops-reading", filling, kStopsReading, "left"},
        {"dropped", overflowing, kWaits, "dropped: it took none of its replies"},
    };
    modem::Limits limits;
    limits.send_timeout_ms = 500;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / c.name;
        StandardErrorTo log(dir_ / "log");
        {
            LocalServer server(path, limits);
            ASSERT_TRUE(server.made()) << server.why();
            server.Start();
            const int client = ClientThatSent(path, c.lines);
            ASSERT_GE(client, 0);
            EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
            // Stopped once it has read every line, the loop has answered
            // them all and holds what the socket does not take; past what
            // it holds, it reads no more.
            if (c.then != kWaits) {
                ASSERT_TRUE(TakenByTheServer(client));
            }
            server.Stop();
            server.Start();
            const std::string gone = "vostrel-modem: control client " + std::string(c.told) + "\n";
            if (c.then == kTakesTheRest) {
                while (!Take(client, 65536).empty()) {
                }
            }
            if (c.then == kStopsReading) {
                // Still connected, but nothing can be sent to it any more.
                ASSERT_EQ(shutdown(client, SHUT_RD), 0);
                ASSERT_EQ(write(client, "gsm list\n", 9), 9);
                EXPECT_TRUE(log.Tells(gone)) << "a client that takes nothing more is still served";
            }
            if (c.then == kWaits) {
                EXPECT_TRUE(log.Tells(gone)) << "a client that takes nothing is still served";
            }
            close(client);
            EXPECT_TRUE(log.Tells(gone));
            server.Stop();
            EXPECT_EQ(server.Watching(), 1u) << "the client is still served, not its listener alone";
        }
        EXPECT_EQ(log.Told(), "vostrel-modem: control channel on " + path +
                                  "\nvostrel-modem: control client connected\nvostrel-modem: control client " +
                                  c.told + "\n");
    }
}

// Replies that do not fit in the socket at once are held and sent as the
// client takes them, without waiting for its next line.
TEST_F(ControlChannelServer, SendsHeldRepliesAsTheClientTakesThem) {
    const size_t room = SocketRoom();
    ASSERT_GT(room, 0u);
    // Half of what the server holds for a client beyond it.
    const HelpAsked asked(room + modem::ControlServer::kMostHeldBytes / 2);
    const std::string &help = asked.help;

    LocalServer server(dir_ / "control");
    ASSERT_TRUE(server.made()) << server.why();
    server.Start();
    const int client = ClientThatSent(dir_ / "control", asked.text);
    ASSERT_GE(client, 0);
    EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
    // Two answers to another client, the second asked after the first came:
    // the round of the loop that answers it comes after the one that served
    // the first client, so what it holds waits for it to take it.
    const int other = Unconnected();
    ASSERT_TRUE(Connect(other, dir_ / "control"));
    EXPECT_EQ(Take(other, kGreeting.size()), kGreeting);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(write(other, "gsm list\n", 9), 9);
        EXPECT_EQ(Take(other, 4), "OK\r\n");
    }
    close(other);
    const std::string replies = Take(client, asked.lines * help.size());
    EXPECT_EQ(replies.size(), asked.lines * help.size());
    EXPECT_EQ(replies.substr(replies.size() - help.size()), help);
    close(client);
}

// A client that has sent its last line (shut its sending side) still gets
// every reply that waits for it, and then the end of the stream.
TEST_F(ControlChannelServer, SendsEveryHeldReplyToAClientThatSentItsLast) {
    const size_t room = SocketRoom();
    ASSERT_GT(room, 0u);
    // Half of what the server holds for a client beyond it.
    const HelpAsked asked(room + modem::ControlServer::kMostHeldBytes / 2);
    const std::string &help = asked.help;

    StandardErrorTo log(dir_ / "log");
    {
        LocalServer server(dir_ / "control");
        ASSERT_TRUE(server.made()) << server.why();
        server.Start();
        const int client = ClientThatSent(dir_ / "control", asked.text);
        ASSERT_GE(client, 0);
        ASSERT_EQ(shutdown(client, SHUT_WR), 0);
        ASSERT_TRUE(TakenByTheServer(client));
        // The end read too while replies wait: the server waits for room,
        // idle, not reading the end again and again.
        timespec before, after;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        usleep(500000);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        const double busy = static_cast<double>(after.tv_sec - before.tv_sec) +
                            static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
        EXPECT_LT(busy, 0.25) << "seconds of processor time while it waited 0.5 s";
        const std::string replies = Take(client, kGreeting.size() + asked.lines * help.size() + 1);
        EXPECT_EQ(replies.size(), kGreeting.size() + asked.lines * help.size());
        EXPECT_EQ(replies.substr(replies.size() - help.size()), help);
        pollfd end = {client, POLLIN, 0};
        char more;
        EXPECT_TRUE(poll(&end, 1, 10000) == 1 && read(client, &more, 1) == 0) << "the stream goes on";
        close(client);
    }
    EXPECT_NE(log.Told().find("vostrel-modem: control client left\n"), std::string::npos) << log.Told();
}

// A wait holds back its client's next lines and its own OK, not the loop:
// another client is answered meanwhile. A client that has sent its last
// line still gets the replies behind its wait, then the end. A wait of no
// time is over at once.
TEST_F(ControlChannelServer, WaitsHoldBackTheirClientAlone) {
    LocalServer server(dir_ / "control");
    ASSERT_TRUE(server.made()) << server.why();
    server.Start();
    const int waiting = ClientThatSent(dir_ / "control", "gsm list\nwait 0\nwait 2\nsim status\n");
    ASSERT_GE(waiting, 0);
    ASSERT_EQ(shutdown(waiting, SHUT_WR), 0);
    EXPECT_EQ(Take(waiting, kGreeting.size() + 8), kGreeting + "OK\r\nOK\r\n");
    const int other = ClientThatSent(dir_ / "control", "gsm list\n");
    ASSERT_GE(other, 0);
    EXPECT_EQ(Take(other, kGreeting.size() + 4), kGreeting + "OK\r\n");
    pollfd more = {waiting, POLLIN, 0};
    EXPECT_EQ(poll(&more, 1, 0), 0) << "the wait was over before another client was answered";
    modem::Modem fresh;
    const std::string status = fresh.Control("sim status");
    EXPECT_EQ(Take(waiting, 4 + status.size()), "OK\r\n" + status);
    EXPECT_TRUE(Ended(waiting));
    close(waiting);
    close(other);
}

// The send timeout's deadline of a client that takes its replies slowly
// comes while it waits: the replies that it took since go, and its wait
// goes on; the line behind it is taken at the wait's end, not at that
// deadline.
TEST_F(ControlChannelServer, KeepsAWaitWholeThroughADeadlineOfTheSendTimeout) {
    modem::Limits limits;
    limits.send_timeout_ms = 1000;
    LocalServer server(dir_ / "control", limits);
    ASSERT_TRUE(server.made()) << server.why();
    server.Start();
    // More replies than the socket takes, then the wait, which begins
    // once the replies before it wait too.
    const HelpAsked asked(SocketRoom() + modem::ControlServer::kMostHeldBytes * 3 / 2);
    const std::string behind = "gsm call +15551230000\n";
    const long long sent = modem::NowMs();
    const int slow = ClientThatSent(dir_ / "control", asked.text + "wait 3\n" + behind);
    ASSERT_GE(slow, 0);
    const std::string replies = kGreeting + [&asked] {
        std::string all;
        for (size_t i = 0; i < asked.lines; i++) all += asked.help;
        return all;
    }() + "OK\r\nOK\r\n";
    // 8 KiB every 100 ms: the socket takes more at the deadline, before
    // it tells of room.
    std::string taken;
    for (char chunk[8192]; modem::NowMs() - sent < 2500; usleep(100000)) {
        const ssize_t n = recv(slow, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) taken.append(chunk, static_cast<size_t>(n));
    }
    const int other = ClientThatSent(dir_ / "control", "gsm list\n");
    ASSERT_GE(other, 0);
    EXPECT_EQ(Take(other, kGreeting.size() + 4), kGreeting + "OK\r\n") << "the line behind the wait was taken early";
    taken += Take(slow, replies.size() - taken.size());
    EXPECT_EQ(taken.size(), replies.size());
    EXPECT_TRUE(taken == replies) << "replies lost or out of order";
    ASSERT_EQ(write(other, "gsm list\n", 9), 9);
    EXPECT_EQ(Take(other, 4), "1 fr") << "the line behind the wait was never taken";
    close(slow);
    close(other);
}

// Each client is watched once however many replies it has had, and a
// server that goes leaves nothing of its own watched, whose handler would
// outlive it.
TEST_F(ControlChannelServer, LeavesTheLoopWatchingWhatItServesAlone) {
    LocalServer server(dir_ / "control");
    ASSERT_TRUE(server.made()) << server.why();
    EXPECT_EQ(server.Watching(), 1u) << "the listener";
    server.Start();
    const int client = Unconnected();
    ASSERT_TRUE(Connect(client, dir_ / "control"));
    EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(write(client, "gsm list\n", 9), 9);
        ASSERT_EQ(Take(client, 4), "OK\r\n");
    }
    server.Stop();
    EXPECT_EQ(server.Watching(), 2u) << "the listener and the client";
    close(client);

    server.Destroy();
    EXPECT_EQ(server.Watching(), 0u) << "a handler of the server that went";
}

// While more than kMostHeldBytes of replies wait for a client, the server
// takes no more of its lines, and the client is not dropped for it; they
// are answered once it takes its replies. What waits is all that the
// server made less what reached the client's socket, once the socket takes
// no more.
TEST_F(ControlChannelServer, TakesNoLinePastTheRepliesItMayHoldUp) {
    const size_t room = SocketRoom();
    ASSERT_GT(room, 0u);
    const size_t most = modem::ControlServer::kMostHeldBytes;
    const HelpAsked asked(room + most / 2);

    LocalServer server(dir_ / "control");
    ASSERT_TRUE(server.made()) << server.why();
    server.Start();
    const int client = ClientThatSent(dir_ / "control", asked.text);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(TakenByTheServer(client));
    server.Stop();  // after the handler that read the last line has answered it
    const int reached = Queued(client);
    ASSERT_GE(reached, 0);
    const size_t waiting = kGreeting.size() + asked.lines * asked.help.size() - static_cast<size_t>(reached);
    ASSERT_GT(waiting, 0u) << "the socket took every reply";
    ASSERT_LT(waiting, most);
    // Up to the limit exactly: a word that no command has, whose length
    // makes the rest a multiple of the 4 bytes of "gsm list"'s "OK\r\n".
    const size_t left = most - waiting;
    const size_t refused = std::string("KO: unknown command:  (help lists them)\r\n").size();
    const std::string unknown(1 + (left - refused - 1) % 4, 'x');
    ASSERT_EQ((left - refused - unknown.size()) % 4, 0u);
    std::string more = unknown + "\n";
    const size_t lists = (left - refused - unknown.size()) / 4;
    for (size_t i = 0; i < lists; i++) more += "gsm list\n";
    server.Start();
    for (size_t sent = 0; sent < more.size();) {
        const ssize_t n = write(client, more.data() + sent, more.size() - sent);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
    ASSERT_TRUE(TakenByTheServer(client));
    // At the limit: the next line is left in the socket, however many
    // rounds the loop makes.
    const std::string last = "sim status\n";
    ASSERT_EQ(write(client, last.data(), last.size()), static_cast<ssize_t>(last.size()));
    usleep(300000);
    server.Stop();
    EXPECT_EQ(server.Watching(), 2u) << "dropped for the replies it holds up";
    int unread = 0;
    ASSERT_EQ(ioctl(client, SIOCOUTQ, &unread), 0);
    EXPECT_GT(unread, 0) << "a line read past the limit";
    // Taken, they make room for it.
    server.Start();
    const std::string status = modem::Modem().Control("sim status");
    const size_t total = kGreeting.size() + asked.lines * asked.help.size() + most - waiting + status.size();
    const std::string replies = Take(client, total);
    ASSERT_EQ(replies.size(), total);
    EXPECT_EQ(replies.substr(replies.size() - status.size()), status);
    close(client);
}

// A client that takes its replies a little at a time is not dropped,
// however long it takes in all: its send timeout runs from the last of
// its replies that it took.
TEST_F(ControlChannelServer, KeepsAClientThatTakesItsRepliesSlowly) {
    modem::Limits limits;
    limits.send_timeout_ms = 500;
    // Replies for a few send timeouts at the pace below, which takes less
    // each time than the server holds: its replies never stop waiting.
    const HelpAsked asked(3 * (SocketRoom() + modem::ControlServer::kMostHeldBytes));
    const size_t total = kGreeting.size() + asked.lines * asked.help.size();
    StandardErrorTo log(dir_ / "log");
    {
        LocalServer server(dir_ / "control", limits);
        ASSERT_TRUE(server.made()) << server.why();
        server.Start();
        const int client = ClientThatSent(dir_ / "control", asked.text);
        ASSERT_GE(client, 0);
        std::string replies, slice;
        do {
            usleep(50000);
            slice = Take(client, std::min<size_t>(16384, total - replies.size()));
            replies += slice;
        } while (!slice.empty() && replies.size() < total);
        EXPECT_EQ(replies.size(), total);
        close(client);
        EXPECT_TRUE(log.Tells("vostrel-modem: control client left\n"));
    }
    EXPECT_EQ(log.Told().find("dropped"), std::string::npos) << log.Told();
}

// A client's socket filled to the brim by replies that all went, and left
// so for longer than the send timeout: the reply to its next line is held,
// and its send timeout runs from then, not from the last reply that went.
TEST_F(ControlChannelServer, TimesAStallFromTheFirstReplyHeld) {
    modem::Limits limits;
    limits.send_timeout_ms = 1000;
    const std::string ok = "OK\r\n";  // of "gsm list"
    StandardErrorTo log(dir_ / "log");
    {
        LocalServer server(dir_ / "control", limits);
        ASSERT_TRUE(server.made()) << server.why();
        server.Start();
        const int client = Unconnected();
        ASSERT_TRUE(Connect(client, dir_ / "control"));
        ASSERT_EQ(Take(client, kGreeting.size()), kGreeting);
        // One line at a time, so that each reply is a send of its own:
        // whether the one to the next line went, with waiting before it.
        const auto next_reply_went = [client, &ok](size_t waiting) {
            if (write(client, "gsm list\n", 9) != 9) return false;
            for (int tries = 0; tries < 100; tries++) {
                int unread = -1;
                if (ioctl(client, SIOCOUTQ, &unread) == 0 && unread == 0 &&
                    Queued(client) == static_cast<int>((waiting + 1) * ok.size())) {
                    return true;
                }
                usleep(1000);
            }
            return false;
        };
        // Up to the first reply held: the socket was full, with nothing
        // held, once the ones before it had gone.
        size_t went = 0;
        while (went < 10000 && next_reply_went(went)) went++;
        ASSERT_LT(went, 10000u);
        std::string replies;
        for (size_t i = 0; i <= went; i++) replies += ok;
        ASSERT_EQ(Take(client, replies.size()), replies);
        // Filled again to that point, then idle.
        for (size_t i = 0; i < went; i++) ASSERT_TRUE(next_reply_went(i)) << i;
        usleep(1500000);
        EXPECT_FALSE(next_reply_went(went)) << "the socket had room: the test shows nothing";
        usleep(300000);
        EXPECT_EQ(Take(client, replies.size()), replies) << "dropped before its send timeout";
        close(client);
        EXPECT_TRUE(log.Tells("vostrel-modem: control client left\n"));
    }
    EXPECT_EQ(log.Told().find("dropped"), std::string::npos) << log.Told();
}

// A client that takes its replies only once the server has stopped for
// them gets one for each line: the lines of a read that wait for room, and
// the lines that wait in the socket behind them.
TEST_F(ControlChannelServer, AnswersEveryLineOfAClientThatReadsLate) {
    const std::string help = modem::Modem().Control("help");
    // More lines than one read takes, whose replies fill the socket and
    // what the server holds many times over.
    const HelpAsked asked(2000 * help.size());
    ASSERT_GT(asked.text.size(), 2 * 4096u);
    ASSERT_GT(asked.lines * help.size(), 4 * (SocketRoom() + modem::ControlServer::kMostHeldBytes));

    LocalServer server(dir_ / "control");
    ASSERT_TRUE(server.made()) << server.why();
    server.Start();
    const int client = ClientThatSent(dir_ / "control", asked.text);
    ASSERT_GE(client, 0);
    usleep(300000);  // for the server to fill the socket and stop
    const size_t total = kGreeting.size() + asked.lines * help.size();
    const std::string replies = Take(client, total);
    EXPECT_EQ(replies.size(), total);
    EXPECT_EQ(replies.substr(replies.size() - help.size()), help);
    close(client);
}

// What is at the path when the server goes is removed only when it is the
// socket the server made.
TEST_F(ControlChannelServer, LeavesWhatTookTheSocketsPlace) {
    const std::string path = dir_ / "control";
    for (const bool by_socket : {false, true}) {
        SCOPED_TRACE(by_socket ? "another socket" : "a regular file");
        auto server = std::make_unique<LocalServer>(path);
        ASSERT_TRUE(server->made()) << server->why();
        // Made beside it first, so that it cannot take the socket's inode.
        const std::string beside = dir_ / "beside";
        int other = -1;
        if (by_socket) {
            other = Unconnected();
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof address.sun_path, "%s", beside.c_str());
            ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        } else {
            other = open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(other, 0);
        }
        ASSERT_EQ(rename(beside.c_str(), path.c_str()), 0);
        server.reset();
        struct stat there;
        EXPECT_EQ(lstat(path.c_str(), &there), 0) << "removed what it did not make";
        close(other);
        unlink(path.c_str());
    }
}

// A program started with standard input closed makes its first descriptor
// 0: a socket, a client or a token file there is one like any other.
TEST_F(ControlChannelServer, TakesDescriptorZeroLikeAnyOther) {
    const std::string token_path = dir_ / "token";
    std::string why;
    std::string made, read;
    {
        DescriptorZeroFree zero;
        made = modem::ControlToken(token_path, &why);
        EXPECT_TRUE(DescriptorZeroFree::NextIsZero()) << "a descriptor of the new token file is left open";
    }
    EXPECT_EQ(made.size(), 32u) << why;
    {
        DescriptorZeroFree zero;
        read = modem::ControlToken(token_path, &why);
        EXPECT_TRUE(DescriptorZeroFree::NextIsZero()) << "the token file is left open";
    }
    EXPECT_EQ(read, made) << why;

    {
        // Its listening socket.
        const int client = Unconnected();
        DescriptorZeroFree zero;
        LocalServer server(dir_ / "listening");
        ASSERT_TRUE(server.made()) << server.why();
        server.Start();
        ASSERT_TRUE(Connect(client, dir_ / "listening"));
        EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
        server.Destroy();
        close(client);
        EXPECT_TRUE(DescriptorZeroFree::NextIsZero()) << "the listening socket is left open";
    }
    {
        // A client's.
        LocalServer server(dir_ / "serving");
        ASSERT_TRUE(server.made()) << server.why();
        server.Start();
        const int client = Unconnected();
        DescriptorZeroFree zero;
        ASSERT_TRUE(Connect(client, dir_ / "serving"));
        EXPECT_EQ(Take(client, kGreeting.size()), kGreeting);
        ASSERT_EQ(write(client, "quit\n", 5), 5);
        EXPECT_EQ(Take(client, 4), "OK\r\n");
        EXPECT_TRUE(Ended(client));
        close(client);
        server.Stop();
        EXPECT_TRUE(DescriptorZeroFree::NextIsZero()) << "the client's socket is left open";
    }
    {
        // The socket of a server not made.
        DescriptorZeroFree zero;
        LocalServer failing(dir_ / "no-such-dir/control");
        EXPECT_FALSE(failing.made());
        EXPECT_TRUE(DescriptorZeroFree::NextIsZero()) << "the socket of a server not made is left open";
    }
}

// A socket that cannot be made the user's alone is not left at its path,
// nor its descriptor open.
TEST_F(ControlChannelServer, LeavesNothingOfASocketThatCannotBeMadeTheUsersAlone) {
    const std::string path = dir_ / "control";
    const int held = WithFailingCalls(kChmodCalls, EPERM, [&path] {
        DescriptorZeroFree zero;
        LocalServer server(path);
        struct stat there;
        const bool left = lstat(path.c_str(), &there) == 0, open = !DescriptorZeroFree::NextIsZero();
        fprintf(stderr, "made: %d, why: %s, left at its path: %d, left open: %d\n", server.made(),
                server.why().c_str(), left, open);
        return !server.made() && server.why() == strerror(EPERM) && !left && !open;
    });
    if (held < 0) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(held, 1);
}

// The socket is the user's alone from the moment it is made, before its
// mode is set: with chmod() doing nothing, no one else may use it.
TEST_F(ControlChannelServer, IsTheUsersAloneBeforeItsModeIsSet) {
    const std::string path = dir_ / "control";
    const int held = WithFailingCalls(kChmodCalls, 0, [&path] {
        LocalServer server(path);
        struct stat there;
        const bool alone = lstat(path.c_str(), &there) == 0 && (there.st_mode & 077) == 0;
        fprintf(stderr, "made: %d, mode %o\n", server.made(), there.st_mode & 0777);
        return server.made() && alone;
    });
    if (held < 0) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(held, 1);
}

// While no descriptor is to be had for a client, the server makes none up:
// nobody is told of, or served as, a client that was never accepted.
TEST_F(ControlChannelServer, ServesNoClientThatItCouldNotAccept) {
    const std::string path = dir_ / "control", log_path = dir_ / "log";
    const int held = WithFailingCalls({__NR_accept4}, EMFILE, [&path, &log_path] {
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        dup2(log, 2);
        LocalServer server(path);
        const int client = Unconnected();
        server.Start();
        const bool connected = server.made() && Connect(client, path);
        usleep(200000);
        server.Stop();
        close(client);
        const std::string told = FileText(log_path);
        return connected && told == "vostrel-modem: control channel on " + path + "\n";
    });
    if (held < 0) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(held, 1) << FileText(log_path);
}

struct TokenCase {
    const char *name;
    std::string content;
    mode_t mode;
    std::string token;  // "" when refused
    std::string why;
};

void PrintTo(const TokenCase &c, std::ostream *os) { *os << c.name; }

class ControlChannelToken : public ::testing::TestWithParam<TokenCase> {
  protected:
    vostrel_test::Folder dir_;
};

TEST_P(ControlChannelToken, TakesOneWordFromTheUsersOwnFile) {
    const TokenCase &c = GetParam();
    const std::string path = dir_ / "token";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::string why;
    // An errno left from before does not tell that the file is absent.
    errno = ENOENT;
    EXPECT_EQ(modem::ControlToken(path, &why), c.token);
    EXPECT_EQ(why, c.why);
}

const std::string kNoToken = "holds no token: one word of 32 to 256 characters on its first line";
const std::string kToken = "0123456789abcdef0123456789ABCDEF";  // as long as one may be short

INSTANTIATE_TEST_SUITE_P(
    ControlChannelFiles, ControlChannelToken,
    ::testing::Values(TokenCase{"FirstLine", kToken + "\r\nnext line\n", 0600, kToken, ""},
                      TokenCase{"OneShortOfTheShortest", kToken.substr(1) + "\n", 0600, "",
                                "holds a token of 31 characters, too short to keep others out: 32 at least (16 "
                                "random bytes in hexadecimal, as one made anew)"},
                      TokenCase{"Short", "s3cret\n", 0600, "",
                                "holds a token of 6 characters, too short to keep others out: 32 at least (16 "
                                "random bytes in hexadecimal, as one made anew)"},
                      TokenCase{"Longest", std::string(255, 'a') + "z\n", 0600, std::string(255, 'a') + "z", ""},
                      TokenCase{"LongestWithoutLineEnd", std::string(256, 'b'), 0600, std::string(256, 'b'), ""},
                      TokenCase{"Overlong", std::string(257, 'c') + "\n", 0600, "", kNoToken},
                      TokenCase{"OverlongWithoutLineEnd", std::string(300, 'd'), 0600, "", kNoToken},
                      TokenCase{"EmptyFile", "", 0600, "", kNoToken},
                      TokenCase{"EmptyFirstLine", "\nsecond\n", 0600, "", kNoToken},
                      TokenCase{"TwoWords", "two words\n", 0600, "", kNoToken},
                      TokenCase{"OthersMayRead", kToken + "\n", 0640, "", "must be the user's own, of mode 0600 (chmod 600 it)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ControlChannelTokenFile, IsMadeWhenAbsentAndRefusedWhenNotAFile) {
    vostrel_test::Folder dir;
    const std::string path = dir / "token";
    std::string why;
    const int before = OpenDescriptors();
    const std::string token = modem::ControlToken(path, &why);
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor of the new token file is left open";
    EXPECT_EQ(token.size(), 32u) << why;
    EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token;
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(file.st_size, 33);
    EXPECT_EQ(modem::ControlToken(path, &why), token) << why;
    EXPECT_EQ(OpenDescriptors(), before) << "the token file is left open";
    // Each new one is drawn anew.
    EXPECT_NE(modem::ControlToken(dir / "another", &why), token) << why;

    const std::string directory = dir / "directory";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    EXPECT_EQ(modem::ControlToken(directory, &why), "");
    EXPECT_EQ(why, "not a regular file");
    EXPECT_EQ(OpenDescriptors(), before) << "the refused directory is left open";
}

// A FIFO is refused at once, with or without a writer, and what a writer
// put in it is left there for its reader.
TEST(ControlChannelTokenFile, LeavesAFifoUnread) {
    vostrel_test::Folder dir;
    const std::string path = dir / "fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string why;
    EXPECT_EQ(modem::ControlToken(path, &why), "") << "no writer";
    EXPECT_EQ(why, "not a regular file");

    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "sesame\n", 7), 7);
    why.clear();
    EXPECT_EQ(modem::ControlToken(path, &why), "") << "a writer";
    EXPECT_EQ(why, "not a regular file");
    EXPECT_EQ(Queued(reader), 7);
    close(writer);
    close(reader);
}

// A token file that cannot be read is told as such, not taken for no file.
TEST(ControlChannelTokenFile, SaysWhyItCannotBeRead) {
    vostrel_test::Folder dir;
    const std::string path = dir / "token";
    std::ofstream(path) << kToken << "\n";
    chmod(path.c_str(), 0600);
    const int told = WithFailingCalls({__NR_read}, EIO, [&path] {
        std::string why;
        return modem::ControlToken(path, &why) == "" && why == strerror(EIO);
    });
    if (told < 0) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(told, 1);
}

// A new token that cannot be written leaves no file behind, which would
// hold no token the next time, and says why.
TEST(ControlChannelTokenFile, LeavesNoFileWhoseTokenCouldNotBeWritten) {
    vostrel_test::Folder dir;
    const std::string path = dir / "token";
    const int told = WithFailingCalls({__NR_write}, ENOSPC, [&path] {
        std::string why;
        return modem::ControlToken(path, &why) == "" && why == strerror(ENOSPC) && access(path.c_str(), F_OK) != 0;
    });
    if (told < 0) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(told, 1);
}

// A new token is the bytes that /dev/urandom gives, in hexadecimal; without
// them none is made: no file, and nothing written to a descriptor that the
// file would have had. /dev/urandom is stood in for in a mount namespace of
// a child's, whose descriptor 0 takes what is written to it.
TEST(ControlChannelTokenFile, IsDrawnFromTheSystemsRandomBytes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const std::string lacking = vostrel_test::Lacking({vostrel_test::Need::kPrivateMounts});
    if (!lacking.empty()) GTEST_SKIP() << lacking;
    vostrel_test::Folder dir;
    const std::string bytes = dir / "bytes";
    std::ofstream(bytes) << std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xAB\xCD\xEF\xFE\x7F\x80", 16);
    const struct {
        std::string source;
        std::string token, why;
    } cases[] = {
        {bytes, "00010203040506070809ABCDEFFE7F80", ""},
        {"/dev/null", "", "no random token could be drawn"},
    };
    for (const auto &c : cases) {
        const std::string path = dir / "token";
        unlink(path.c_str());
        EXPECT_EXIT(
            {
                const bool private_mounts = unshare(CLONE_NEWNS) == 0 &&
                                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                            mount(c.source.c_str(), "/dev/urandom", nullptr, MS_BIND, nullptr) == 0;
                int sink[2];
                const bool piped = pipe2(sink, O_CLOEXEC | O_NONBLOCK) == 0 && dup2(sink[1], 0) == 0;
                std::string why;
                const std::string token = modem::ControlToken(path, &why);
                char byte;
                const bool written = piped && read(sink[0], &byte, 1) == 1;
                const std::string file = FileText(path);
                fprintf(stderr, "token: '%s', why: '%s', written to descriptor 0: %d, file: '%s'\n", token.c_str(),
                        why.c_str(), written, file.c_str());
                const bool right = token == c.token && why == c.why && !written &&
                                   file == (c.token.empty() ? "" : c.token + "\n");
                _exit(private_mounts && piped && right ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.source;
    }
}

}  // namespace
