// A data call that carries packets, end to end in the process: a modem
// served by its loop on one end of a socket pair, a host written here on
// the other that dials, speaks PPP with the modem's framing, and sends a
// UDP datagram through libslirp to an echo server of the test's own on
// 127.0.0.1, which the device reaches as 10.0.2.2.
#include <android/log.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "data_call.h"
#include "link_shaper.h"
#include "loop.h"
#include "modem.h"
#include "ppp_framing.h"
#include "ppp_host.h"
#include "session.h"
#include "sockets.h"
#include "transport.h"

namespace {

namespace ppp = modem::ppp;
using vostrel_test::Big;
using vostrel_test::Bytes;
using vostrel_test::EchoServer;
using vostrel_test::Frame;
using vostrel_test::Option;
using vostrel_test::Packet;
using vostrel_test::PppHost;
using vostrel_test::UdpDatagram;

void Quiet(const __android_logger_data *, const char *) {}

// A UDP port of the machine's loopback (::1 for AF_INET6) that no one
// listens on: free when asked, closed at once.
uint16_t ClosedPort(int family = AF_INET) {
    EchoServer gone(family);
    return gone.port();
}

// An IPv4 TCP segment with SYN alone, its checksums made (RFC 793 3.1).
std::string TcpSyn(uint32_t from, uint16_t from_port, uint32_t to, uint16_t to_port) {
    std::string segment = Big(from_port, 2) + Big(to_port, 2) + Big(1, 4) + Big(0, 4) + Bytes({5 << 4, 0x02}) +
                          Big(65535, 2) + Big(0, 4);
    segment.replace(16, 2, Big(vostrel_test::Checksum(Big(from, 4) + Big(to, 4) + Bytes({0, 6, 0, 20}) + segment), 2));
    std::string header = Bytes({0x45, 0}) + Big(40, 2) + Big(1, 2) + Bytes({0x40, 0, 64, 6, 0, 0}) + Big(from, 4) +
                         Big(to, 4);
    header.replace(10, 2, Big(vostrel_test::Checksum(header), 2));
    return header + segment;
}

// What came back to the device's port, seen on the way: the payloads of
// the device's datagrams that ICMP's "port unreachable" told of, and
// whether it was told that its network is unreachable (ICMPv6's "no route").
struct Refusals {
    std::vector<std::string> ports_unreachable;
    bool network_unreachable = false;
};

// IP packets that come to the host until one from port (of the machine's
// loopback) of protocol reaches device_port: its payload behind the
// protocol's 8 bytes (UDP's header), or "" (and the test failed) when none
// came; the ICMP errors on the way in refusals.
std::string TakeFrom(PppHost &host, bool ipv6, uint8_t protocol, uint16_t port, uint16_t device_port,
                     Refusals *refusals) {
    const size_t header = ipv6 ? 40 : 20;
    for (;;) {
        const std::string packet = host.Take(ipv6 ? ppp::kIpv6 : ppp::kIpv4).information;
        if (packet.size() < header + 8) return "";
        const auto at = [&packet](size_t i) { return static_cast<uint8_t>(packet[i]); };
        const uint8_t next = at(ipv6 ? 6 : 9);
        if (next == protocol && packet.substr(header, 4) == Big(port, 2) + Big(device_port, 2)) {
            return packet.substr(header + 8);
        }
        if (next != (ipv6 ? 58 : 1) || at(header) != (ipv6 ? 1 : 3)) continue;
        refusals->network_unreachable = refusals->network_unreachable || at(header + 1) == 0;
        // The datagram quoted behind the ICMP header: its UDP payload.
        if (at(header + 1) == (ipv6 ? 4 : 3) && packet.size() >= 2 * (header + 8)) {
            refusals->ports_unreachable.push_back(packet.substr(2 * (header + 8)));
        }
    }
}

// A modem whose loop serves one end of a socket pair on a thread of its
// own, with data calls carried; the test is the host on the other end. A
// line written to the control pipe is a control command, run on the
// loop's thread.
class DataCallEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        __android_log_set_logger(Quiet);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        for (int *ends : {control_, stop_}) ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        server_ = std::thread([this] {
            modem::Modem modem;
            modem::DataCall data(modem, modem::NetworkPlan(), {});
            modem::Loop loop(modem, nullptr);
            loop.CarryData(&data);
            loop.Watch(stop_[0], POLLIN, [&loop](short) { loop.Stop(); });
            loop.Watch(control_[0], POLLIN, [this, &modem](short) {
                char line[256];
                const ssize_t n = read(control_[0], line, sizeof line);
                if (n > 0) modem.Control(std::string(line, static_cast<size_t>(n)));
            });
            std::unique_ptr<modem::Transport> transport = modem::Streams(ends_[0], ends_[0]);
            loop.Run(*transport);
        });
        host_.write = [this](const std::string &bytes) { Write(bytes); };
        host_.read_more = [this](int ms, std::string *bytes) {
            pollfd ready = {ends_[1], POLLIN, 0};
            if (poll(&ready, 1, ms) <= 0) return false;
            char chunk[4096];
            const ssize_t n = read(ends_[1], chunk, sizeof chunk);
            if (n <= 0) return false;
            bytes->assign(chunk, static_cast<size_t>(n));
            return true;
        };
    }
    void TearDown() override {
        EXPECT_EQ(write(stop_[1], "", 1), 1);
        server_.join();
        for (int fd : {ends_[0], ends_[1], control_[0], control_[1], stop_[0], stop_[1]}) close(fd);
        __android_log_set_logger(__android_log_stderr_logger);
    }

    void Write(const std::string &bytes) {
        ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    void Connect() {
        Write("AT+CGDCONT=1,\"IP\",\"internet\"\rATD*99***1#\r");
        ASSERT_TRUE(host_.Text("CONNECT\r\n"));
        host_.Negotiate();
    }

    int ends_[2] = {-1, -1};
    int control_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::thread server_;
    PppHost host_;
    EchoServer echo_;
};

TEST_F(DataCallEndToEnd, UdpReachesTheMachinesLoopbackAndTheLinkOutlivesPlusPlusPlus) {
    Connect();
    EXPECT_EQ(vostrel_test::Echo(host_, echo_, "first"), "echo first");
    // In the command state the link is kept, and its addresses are told.
    Write("+++");
    ASSERT_TRUE(host_.Text("\r\nOK\r\n"));
    Write("AT+CGPADDR=1;+CGCONTRDP=1\r");
    ASSERT_TRUE(host_.Text("+CGPADDR: 1,\"10.0.2.15\"\r\n"));
    ASSERT_TRUE(host_.Text("+CGCONTRDP: 1,5,\"internet\",\"10.0.2.15.255.255.255.255\",\"10.0.2.2\",\"10.0.2.3\"\r\n"));
    Write("ATO\r");
    ASSERT_TRUE(host_.Text("CONNECT\r\n"));
    EXPECT_EQ(vostrel_test::Echo(host_, echo_, "again"), "echo again");
    // The host ends the link: its Terminate is acked, then NO CARRIER.
    host_.SendFrame(ppp::kLcp, Packet(5, 7, ""));
    EXPECT_EQ(host_.Take(ppp::kLcp, 6).id(), 7);
    ASSERT_TRUE(host_.Text("\r\nNO CARRIER\r\n"));
    Write("AT+CGACT?;+CGPADDR=1\r");
    ASSERT_TRUE(host_.Text("+CGACT: 1,0\r\n"));
    ASSERT_TRUE(host_.Text("+CGPADDR: 1\r\n"));
}

// Through the loop, which serves slirp's sockets between its reads: a
// datagram to a closed port and one to a server in the same read, the
// refusal still on slirp's socket as the second goes.
TEST_F(DataCallEndToEnd, ADatagramRightBehindOneToAClosedPortReachesItsServer) {
    Connect();
    EchoServer server;
    std::string frames;
    ppp::AppendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, 41000, 0x0A000202, ClosedPort(), "refused"), {}, &frames);
    ppp::AppendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, 41000, 0x0A000202, server.port(), "again"), {}, &frames);
    Write(frames);
    ASSERT_TRUE(server.Answer()) << "the server got nothing";
    Refusals refusals;
    EXPECT_EQ(TakeFrom(host_, false, 17, server.port(), 41000, &refusals), "echo again");
    EXPECT_FALSE(refusals.network_unreachable);
}

TEST_F(DataCallEndToEnd, TheNetworkLostEndsTheLinkWithATerminateThenNoCarrier) {
    Connect();
    const std::string lost = "network lost";
    ASSERT_EQ(write(control_[1], lost.data(), lost.size()), static_cast<ssize_t>(lost.size()));
    const Frame terminate = host_.Take(ppp::kLcp, 5);
    // The ack, and a command right behind it: NO CARRIER comes once the
    // ack is in, and the command is answered as one.
    std::string ack;
    ppp::AppendFrame(ppp::kLcp, Packet(6, terminate.id(), ""), {}, &ack);
    Write(ack + "AT\r");
    ASSERT_TRUE(host_.Text("\r\nNO CARRIER\r\nAT\r\r\nOK\r\n"));
    Write("ATD*99#\r");
    ASSERT_TRUE(host_.Text("\r\nNO CARRIER\r\n"));
}

// A host that missed the network's Terminate gets it again a restart
// timer later: the link that says goodbye is still its port's.
TEST_F(DataCallEndToEnd, TheNetworksTerminateComesAgainToAHostThatDidNotAckIt) {
    Connect();
    const std::string lost = "network lost";
    ASSERT_EQ(write(control_[1], lost.data(), lost.size()), static_cast<ssize_t>(lost.size()));
    host_.Take(ppp::kLcp, 5);
    const Frame again = host_.Take(ppp::kLcp, 5);
    ASSERT_EQ(again.code(), 5);
    host_.SendFrame(ppp::kLcp, Packet(6, again.id(), ""));
    ASSERT_TRUE(host_.Text("\r\nNO CARRIER\r\n"));
}

TEST_F(DataCallEndToEnd, WrongCredentialsEndTheCall) {
    Write("AT+CGDCONT=1,\"IP\",\"internet\";+CGAUTH=1,1,\"user\",\"secret\"\rATD*99***1#\r");
    ASSERT_TRUE(host_.Text("CONNECT\r\n"));
    host_.SendFrame(ppp::kLcp, Packet(1, 1, ""));
    const Frame request = host_.Take(ppp::kLcp, 1);
    EXPECT_NE(request.data().find(Option(3, Bytes({0xC0, 0x23}))), std::string::npos) << "PAP asked for";
    host_.SendFrame(ppp::kLcp, Packet(2, request.id(), request.data()));
    host_.SendFrame(ppp::kPap, Packet(1, 1, Bytes({4}) + "user" + Bytes({5}) + "guess"));
    EXPECT_EQ(host_.Take(ppp::kPap).code(), 3);
    const Frame terminate = host_.Take(ppp::kLcp, 5);
    host_.SendFrame(ppp::kLcp, Packet(6, terminate.id(), ""));
    ASSERT_TRUE(host_.Text("\r\nNO CARRIER\r\n"));
}

}  // namespace

namespace {

// The modem and its data call alone, with no loop: the test runs the
// commands, hands the call the host's bytes, serves its network, gives it
// room toward the host, or none, and runs the link's clock.
class DataCallAlone : public ::testing::Test {
  protected:
    void SetUp() override {
        __android_log_set_logger(Quiet);
        data_.send = [this](const std::string &bytes) {
            if (!room_) return false;
            to_host_ += bytes;
            return true;
        };
        host_.write = [this](const std::string &bytes) {
            bool escaped = false;
            EXPECT_EQ(data_.Receive(bytes.data(), bytes.size(), &escaped), bytes.size());
        };
        host_.read_more = [this](int ms, std::string *bytes) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (to_host_.empty() && std::chrono::steady_clock::now() < deadline) Serve();
            bytes->swap(to_host_);
            to_host_.clear();
            return !bytes->empty();
        };
    }
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }

    // One round of the network's descriptors and timers, as the loop gives
    // it, waiting at most most_ms.
    void Serve(int most_ms = 20) {
        std::vector<pollfd> fds;
        const int timeout = data_.Fill(fds, most_ms);
        poll(fds.data(), fds.size(), timeout < 0 || timeout > most_ms ? most_ms : timeout);
        data_.Serve(fds.data(), fds.size());
    }

    void Connect() {
        ASSERT_EQ(modem_.Execute("AT+CGDCONT=1,\"IP\",\"internet\";D*99***1#"), "\r\nCONNECT\r\n");
        host_.Negotiate();
    }

    // The device's address in the network's prefix, and the machine's.
    const std::string device = Bytes({0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15});
    const std::string machine = Bytes({0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});

    // A call on an IPv4v6 context, with IPV6CP open too: the host's
    // interface identifier ::15.

    void ConnectIpv4v6() {
        ASSERT_EQ(modem_.Execute("AT+CGDCONT=1,\"IPV4V6\",\"internet\";D*99***1#"), "\r\nCONNECT\r\n");
        host_.Negotiate();
        host_.SendFrame(ppp::kIpv6cp, Packet(1, 1, Option(1, Big(0, 4) + Big(0x15, 4))));
        EXPECT_EQ(host_.Take(ppp::kIpv6cp, 2).id(), 1);
        const Frame ours = host_.Take(ppp::kIpv6cp, 1);
        host_.SendFrame(ppp::kIpv6cp, Packet(2, ours.id(), ours.data()));
    }

    // The host's bytes through a session, as the loop gives them: the
    // answers, and those of commands behind the data.
    std::string Session(const std::string &bytes) {
        modem::Session session(modem_);
        session.data = &data_;
        return session.Receive(bytes.data(), bytes.size());
    }

    modem::Modem modem_;
    long long now_ms_ = 1000;
    modem::DataCall data_{modem_, modem::NetworkPlan(), {}, [this] { return now_ms_; }};
    std::string to_host_;
    bool room_ = true;
    PppHost host_;
    EchoServer echo_;
};

TEST_F(DataCallAlone, AHostThatLeavesTakesItsLinkAndItsNetworkWithIt) {
    Connect();
    EXPECT_EQ(data_.Addresses().address, "10.0.2.15");
    // Gone (the last client closed the device): nothing more is sent to it,
    // not even a terminate, and the link's addresses are gone.
    modem_.Disconnected();
    EXPECT_EQ(data_.Addresses().address, "");
    Serve();
    EXPECT_TRUE(to_host_.empty());
    EXPECT_EQ(modem_.Execute("AT+CGPADDR=1"), "\r\n+CGPADDR: 1\r\n\r\nOK\r\n");
    // The next call begins afresh, and carries packets again.
    Connect();
    EXPECT_EQ(vostrel_test::Echo(host_, echo_, "after"), "echo after");
}

TEST_F(DataCallAlone, AHostThatDropsDtrGetsNoCarrierAndNoTerminate) {
    Connect();
    EXPECT_EQ(modem_.CarrierLost(), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(to_host_.empty());
    EXPECT_EQ(data_.Addresses().address, "");
}

TEST_F(DataCallAlone, TheNetworkEndingTheCallHoldsDataModeUntilTheHostAcksItsTerminate) {
    ASSERT_EQ(modem_.Execute("AT+CGEREP=2"), "\r\nOK\r\n");
    Connect();
    EXPECT_EQ(modem_.Control("gsm data deactivate 1"), "OK\r\n");
    const Frame terminate = host_.Take(ppp::kLcp, 5);
    EXPECT_TRUE(modem_.InDataMode());
    EXPECT_EQ(modem_.TakeUnsolicited(), "") << "the codes wait for the command state";
    EXPECT_EQ(data_.Addresses().address, "");
    // The link's packets no longer reach the network.
    host_.SendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, 40000, 0x0A000202, echo_.port(), "late"));
    Serve();
    EXPECT_FALSE(echo_.Answer(300));
    // The ack with a command behind it in one read: NO CARRIER, the code
    // held, then the command echoed and answered.
    std::string ack;
    ppp::AppendFrame(ppp::kLcp, Packet(6, terminate.id(), ""), {}, &ack);
    EXPECT_EQ(Session(ack + "AT\r"), "\r\nNO CARRIER\r\n\r\n+CGEV: NW PDN DEACT 1\r\nAT\r\r\nOK\r\n");
    EXPECT_FALSE(modem_.InDataMode());
    EXPECT_EQ(modem_.Execute("AT+CGACT?"), "\r\n+CGACT: 1,0\r\n\r\nOK\r\n");
}

TEST_F(DataCallAlone, AHostThatNeverAcksTheNetworksTerminateGetsNoCarrierWhenTheCounterRunsOut) {
    Connect();
    EXPECT_EQ(modem_.Control("network lost"), "OK\r\n");
    host_.Take(ppp::kLcp, 5);
    // The requests again, a restart timer apart, all in data mode.
    for (int request = 2; request <= ppp::kMaxTerminate; request++) {
        now_ms_ += ppp::kRestartMs;
        host_.Take(ppp::kLcp, 5);
        EXPECT_TRUE(modem_.InDataMode());
    }
    now_ms_ += ppp::kRestartMs - 1;
    Serve();
    EXPECT_TRUE(modem_.InDataMode());
    now_ms_ += 1;
    Serve();
    EXPECT_FALSE(modem_.InDataMode());
    EXPECT_EQ(modem_.TakeUnsolicited(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(Session("AT\r"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(host_.frames_waiting(), 0u) << "no more terminates";
}

TEST_F(DataCallAlone, AHostThatDropsDtrWhileItsLinkSaysGoodbyeEndsItAtOnce) {
    Connect();
    EXPECT_EQ(modem_.Control("gsm data searching"), "OK\r\n");
    host_.Take(ppp::kLcp, 5);
    EXPECT_EQ(modem_.CarrierLost(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem_.InDataMode());
    EXPECT_EQ(modem_.TakeUnsolicited(), "") << "told once";
    now_ms_ += ppp::kRestartMs * ppp::kMaxTerminate;
    Serve();
    EXPECT_TRUE(to_host_.empty()) << "no more terminates";
    // The next call begins afresh, once the network is back.
    EXPECT_EQ(modem_.Control("gsm data home"), "OK\r\n");
    modem_.TakeUnsolicited();
    Connect();
    EXPECT_EQ(vostrel_test::Echo(host_, echo_, "after"), "echo after");
}

TEST_F(DataCallAlone, PacketsThatFindNoRoomTowardTheHostAreDroppedAndCounted) {
    Connect();
    room_ = false;
    host_.SendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, 40000, 0x0A000202, echo_.port(), "lost"));
    ASSERT_TRUE(echo_.Answer());
    const uint64_t before = data_.dropped();
    for (int round = 0; round < 100 && data_.dropped() == before; round++) Serve();
    EXPECT_EQ(data_.dropped(), before + 1);
    EXPECT_TRUE(to_host_.empty());
    // With room again, the link goes on as it was.
    room_ = true;
    EXPECT_EQ(vostrel_test::Echo(host_, echo_, "kept"), "echo kept");
}

// "data status" counts what went each way; a host that floods a shaped
// link meets its queue's bound, and what comes after it is dropped and
// counted.
TEST_F(DataCallAlone, TellsItsTrafficAndDropsWhatFloodsItsShapedQueue) {
    Connect();
    EXPECT_EQ(vostrel_test::Echo(host_, echo_, "hello"), "echo hello");
    const std::string link = "call on cid 1: address 10.0.2.15, gateway 10.0.2.2, dns 10.0.2.3\r\n";
    std::string status = modem_.Control("data status");
    EXPECT_NE(status.find(link + "up 33 bytes, 1 packets, 0 dropped\r\ndown 38 bytes, 1 packets, 0 dropped\r\n"),
              std::string::npos)
        << status;
    // At 1 kbit/s each datagram takes seconds: none leaves meanwhile.
    EXPECT_EQ(modem_.Control("network speed 1"), "OK\r\n");
    const std::string datagram = UdpDatagram(0x0A00020F, 40000, 0x0A000202, echo_.port(), std::string(1400, 'x'));
    constexpr size_t kFlood = 1000;
    for (size_t i = 0; i < kFlood; i++) host_.SendFrame(ppp::kIpv4, datagram);
    const size_t queued = modem::Shaper::kMostQueuedBytes / datagram.size();
    status = modem_.Control("data status");
    EXPECT_NE(status.find(link + "up 33 bytes, 1 packets, " + std::to_string(kFlood - queued) + " dropped\r\n"),
              std::string::npos)
        << status;
}

TEST_F(DataCallAlone, TheNetworkHoldsNoMoreSocketsThanItsCap) {
    Connect();
    // Each source port is a UDP socket of slirp's: past the cap, the
    // device's datagrams are dropped.
    // device's datagrams are dropped, those of one read among them.
    const int flows = static_cast<int>(modem::SlirpLink::kMostSockets) + 20;
    std::string burst;
    for (int flow = 0; flow < flows; flow++) {
        const std::string datagram = UdpDatagram(0x0A00020F, static_cast<uint16_t>(20000 + flow), 0x0A000202, echo_.port(), "x");
        ppp::AppendFrame(ppp::kIpv4, datagram, {}, &burst);
        if (flow % 100 == 99 || flow == flows - 1) {
            host_.write(burst);
            burst.clear();
            Serve(0);
        }
    }
    EXPECT_EQ(data_.dropped_at_cap(), 20u);
}

// Datagrams from one device port to a port of the machine's that had just
// closed: each is refused, and the ICMP error waits on slirp's socket for
// that device port, which all its destinations share. The next datagram
// from that port, to a server open by then, reaches it, and the answer comes
// back; the device hears of the refusals, about the datagrams refused, and
// never that its network is unreachable. An odd count of them: a send that
// fails takes the error before it, so every second one of a row fails, and
// an odd count leaves an error for the next.
TEST_F(DataCallAlone, ADatagramAfterOnesToAClosedPortReachesItsServerAndIsAnswered) {
    Connect();
    struct Case {
        const char *what;
        int refused;
        bool server_on_the_closed_port;
        uint16_t device_port, device_port_after;
    };
    const Case cases[] = {
        {"one refused, then a server on another port", 1, false, 41000, 41000},
        {"one refused, then a server on that port", 1, true, 41001, 41001},
        {"999 refused, then a server on another port", 999, false, 41002, 41002},
        {"999 refused, then the server from another device port", 999, false, 41003, 41004},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        const uint16_t closed = ClosedPort();
        for (int i = 0; i < each.refused; i++) {
            host_.SendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, each.device_port, 0x0A000202, closed, "refused"));
        }
        EchoServer server(AF_INET, each.server_on_the_closed_port ? closed : 0);
        host_.SendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, each.device_port_after, 0x0A000202, server.port(), "again"));
        if (!server.Answer()) {
            ADD_FAILURE() << "the server got nothing";
            continue;
        }
        Refusals refusals;
        EXPECT_EQ(TakeFrom(host_, false, 17, server.port(), each.device_port_after, &refusals), "echo again");
        EXPECT_FALSE(refusals.network_unreachable);
        if (each.device_port_after != each.device_port) continue;
        EXPECT_FALSE(refusals.ports_unreachable.empty()) << "the refusals told";
        for (const std::string &told : refusals.ports_unreachable) EXPECT_EQ(told, "refused");
    }
}

// The same over IPv6: datagrams from fec0::15 to a closed port of ::1
// (fec0::2 to the device), then one to a server there.
TEST_F(DataCallAlone, ADatagramAfterOnesToAClosedPortReachesItsServerOverIpv6) {
    ConnectIpv4v6();
    const auto datagram = [this](uint16_t to_port, const std::string &payload) {
        const std::string udp = Big(43000, 2) + Big(to_port, 2) + Big(static_cast<uint32_t>(8 + payload.size()), 2) +
                                Big(0, 2) + payload;
        return vostrel_test::Ipv6Packet(device, machine, 17, udp, 6);
    };
    host_.SendFrame(ppp::kIpv6, datagram(ClosedPort(AF_INET6), "refused"));
    EchoServer server(AF_INET6);
    host_.SendFrame(ppp::kIpv6, datagram(server.port(), "again"));
    ASSERT_TRUE(server.Answer()) << "the server got nothing";
    Refusals refusals;
    EXPECT_EQ(TakeFrom(host_, true, 17, server.port(), 43000, &refusals), "echo again");
    EXPECT_FALSE(refusals.network_unreachable);
    EXPECT_EQ(refusals.ports_unreachable, std::vector<std::string>{"refused"});
}

// A TCP connection from a device port whose datagrams were refused has a
// socket of its own: its SYN is answered.
TEST_F(DataCallAlone, ATcpConnectionFromAPortWhoseDatagramsWereRefusedOpens) {
    Connect();
    const uint16_t closed = ClosedPort();
    for (int i = 0; i < 999; i++) host_.SendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, 42000, 0x0A000202, closed, "x"));
    uint16_t port = 0;
    const int listener = vostrel_test::TakePort(0x7F000001, &port);
    ASSERT_GE(listener, 0);
    host_.SendFrame(ppp::kIpv4, TcpSyn(0x0A00020F, 42000, 0x0A000202, port));
    Refusals refusals;
    const std::string answer = TakeFrom(host_, false, 6, port, 42000, &refusals);
    // The TCP header's flags, 13 bytes into it.
    ASSERT_GE(answer.size(), 6u);
    EXPECT_EQ(static_cast<uint8_t>(answer[5]) & 0x12, 0x12) << "SYN and ACK";
    close(listener);
}

TEST_F(DataCallAlone, AnIpv4v6ContextCarriesIpv6ToTheMachinesLoopbackAndAdvertisesItsPrefix) {
    ConnectIpv4v6();
    EXPECT_EQ(data_.Addresses().ipv6, "254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.21");
    // A router solicitation from the link-local address is answered with
    // an advertisement of fec0::/64 (RFC 4861 4.1, 4.2).
    const std::string link_local = Bytes({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15});
    const std::string all_routers = Bytes({0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
    host_.SendFrame(ppp::kIpv6,
                    vostrel_test::Ipv6Packet(link_local, all_routers, 58, Bytes({133, 0, 0, 0, 0, 0, 0, 0}), 2, 255));
    const Frame advertisement = host_.Take(ppp::kIpv6);
    ASSERT_GE(advertisement.information.size(), 56u);
    EXPECT_EQ(static_cast<unsigned char>(advertisement.information[40]), 134);
    EXPECT_NE(advertisement.information.find(Bytes({0xFE, 0xC0, 0, 0, 0, 0, 0, 0})), std::string::npos);
    // UDP from the device's address in that prefix to fec0::2 reaches the
    // machine's ::1, and its answer comes back.
    EchoServer echo6(AF_INET6);
    const std::string udp = Big(40000, 2) + Big(echo6.port(), 2) + Big(8 + 3, 2) + Big(0, 2) + "six";
    host_.SendFrame(ppp::kIpv6, vostrel_test::Ipv6Packet(device, machine, 17, udp, 6));
    ASSERT_TRUE(echo6.Answer());
    const Frame reply = host_.Take(ppp::kIpv6);
    ASSERT_GE(reply.information.size(), 48u);
    EXPECT_EQ(reply.information.substr(8, 32), machine + device);
    EXPECT_EQ(reply.information.substr(48), "echo six");
}

TEST_F(DataCallAlone, AnAnswerThatWaitsForTheDevicesNeighborAdvertisementIsNotLost) {
    ConnectIpv4v6();
    // The first datagram from the device's global address: slirp knows no
    // link address for it, asks, and holds the answer until it is told.
    EchoServer echo6(AF_INET6);
    const std::string udp = Big(40000, 2) + Big(echo6.port(), 2) + Big(8 + 5, 2) + Big(0, 2) + "first";
    host_.SendFrame(ppp::kIpv6, vostrel_test::Ipv6Packet(device, machine, 17, udp, 6));
    ASSERT_TRUE(echo6.Answer());
    // The round of the loop that takes the machine's answer: slirp asks
    // for the device's link address, and the modem tells it.
    std::vector<pollfd> fds;
    const int first = data_.Fill(fds, 5000);
    poll(fds.data(), fds.size(), first);
    data_.Serve(fds.data(), fds.size());
    // slirp sends what it held on its next poll, and drops it a second
    // after it asked; left to itself it may not poll for that long. The
    // next round must wait for nothing, and carries the answer.
    for (int round = 0; round < 2 && to_host_.empty(); round++) {
        fds.clear();
        const int timeout = data_.Fill(fds, 5000);
        EXPECT_EQ(timeout, 0) << "round " << round;
        poll(fds.data(), fds.size(), timeout);
        data_.Serve(fds.data(), fds.size());
    }
    ASSERT_FALSE(to_host_.empty()) << "the answer waits";
    const Frame reply = host_.Take(ppp::kIpv6);
    ASSERT_GE(reply.information.size(), 48u);
    EXPECT_EQ(reply.information.substr(48), "echo first");
}

}  // namespace
