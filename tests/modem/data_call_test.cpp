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

#include "channel.h"
#include "data_call.h"
#include "modem.h"
#include "ppp_framing.h"

namespace {

namespace ppp = modem::ppp;

void Quiet(const __android_logger_data *, const char *) {}

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out.push_back(static_cast<char>(value));
    return out;
}
std::string Big(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}
std::string Packet(int code, int id, const std::string &data) {
    return Bytes({code, id}) + Big(static_cast<uint32_t>(data.size() + 4), 2) + data;
}
std::string Option(int type, const std::string &value) { return Bytes({type, static_cast<int>(value.size() + 2)}) + value; }

// An IPv4 UDP datagram (RFC 791, RFC 768; no UDP checksum).
std::string UdpDatagram(uint32_t from, uint16_t from_port, uint32_t to, uint16_t to_port, const std::string &payload) {
    std::string header = Bytes({0x45, 0}) + Big(static_cast<uint32_t>(28 + payload.size()), 2) + Big(1, 2) +
                         Bytes({0x40, 0, 64, 17, 0, 0}) + Big(from, 4) + Big(to, 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < header.size(); i += 2) {
        sum += static_cast<uint32_t>(static_cast<unsigned char>(header[i]) << 8 | static_cast<unsigned char>(header[i + 1]));
    }
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    header.replace(10, 2, Big(~sum & 0xFFFF, 2));
    return header + Big(from_port, 2) + Big(to_port, 2) + Big(static_cast<uint32_t>(8 + payload.size()), 2) +
           Big(0, 2) + payload;
}

struct Frame {
    uint16_t protocol;
    std::string information;
    int code() const { return static_cast<unsigned char>(information[0]); }
    int id() const { return static_cast<unsigned char>(information[1]); }
    std::string data() const { return information.substr(4); }
};

constexpr int kWaitMs = 10000;

// The host's end of the link, as pppd would hold it, on whatever carries
// its bytes: write sends them, read_more waits up to ms for more and gives
// them (false when none came).
class PppHost {
  public:
    std::function<void(const std::string &bytes)> write;
    std::function<bool(int ms, std::string *bytes)> read_more;

    void SendFrame(uint16_t protocol, const std::string &information) {
        std::string frame;
        ppp::AppendFrame(protocol, information, {}, &frame);
        write(frame);
    }

    // Waits for text from the modem, and drops what came up to its end.
    bool Text(const std::string &text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (text_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
        }
        text_.erase(0, text_.find(text) + text.size());
        return true;
    }

    // Waits for the first frame of protocol (and of code, for a control
    // protocol), and takes it from those that came.
    Frame Take(uint16_t protocol, int code = -1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                if (it->protocol == protocol && (code < 0 || it->code() == code)) {
                    Frame frame = *it;
                    frames_.erase(it);
                    return frame;
                }
            }
            if (std::chrono::steady_clock::now() > deadline || !ReadSome()) {
                ADD_FAILURE() << "no frame of protocol " << protocol << " code " << code;
                return {0, std::string(4, '\0')};
            }
        }
    }

    // Opens LCP and IPCP as pppd would, asking for an address and the DNS
    // server, once the modem has answered CONNECT.
    void Negotiate() {
        SendFrame(ppp::kLcp, Packet(1, 1, Option(5, Big(0x11223344, 4))));
        const Frame request = Take(ppp::kLcp, 1);
        SendFrame(ppp::kLcp, Packet(2, request.id(), request.data()));
        ASSERT_EQ(Take(ppp::kLcp, 2).data(), Option(5, Big(0x11223344, 4)));
        SendFrame(ppp::kIpcp, Packet(1, 1, Option(3, Big(0, 4)) + Option(129, Big(0, 4))));
        const Frame nak = Take(ppp::kIpcp, 3);
        ASSERT_EQ(nak.data(), Option(3, Bytes({10, 0, 2, 15})) + Option(129, Bytes({10, 0, 2, 3})));
        SendFrame(ppp::kIpcp, Packet(1, 2, nak.data()));
        Take(ppp::kIpcp, 2);
        const Frame ours = Take(ppp::kIpcp, 1);
        EXPECT_EQ(ours.data(), Option(3, Bytes({10, 0, 2, 2})));
        SendFrame(ppp::kIpcp, Packet(2, ours.id(), ours.data()));
    }

    // Whatever came that no Take has taken.
    size_t frames_waiting() const { return frames_.size(); }

  private:
    bool ReadSome() {
        std::string bytes;
        if (!read_more(kWaitMs, &bytes)) return false;
        text_ += bytes;
        deframer_.Feed(bytes.data(), bytes.size(), [this](uint16_t protocol, const std::string &information) {
            frames_.push_back({protocol, information});
        });
        return true;
    }

    std::string text_;
    ppp::Deframer deframer_;
    std::deque<Frame> frames_;
};

// A UDP server on 127.0.0.1 that answers each datagram with "echo " and it.
class EchoServer {
  public:
    EchoServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~EchoServer() { close(fd_); }
    EchoServer(const EchoServer &) = delete;
    EchoServer &operator=(const EchoServer &) = delete;

    uint16_t port() const { return port_; }

    // Answers the next datagram; false when none came in time.
    bool Answer() {
        pollfd ready = {fd_, POLLIN, 0};
        if (poll(&ready, 1, kWaitMs) != 1) return false;
        char got[2048];
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd_, got, sizeof got, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (n <= 0) return false;
        const std::string answer = "echo " + std::string(got, static_cast<size_t>(n));
        return sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), length) ==
               static_cast<ssize_t>(answer.size());
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A datagram from the device to the echo server at 10.0.2.2, answered
// there: the answer that comes back to the device through the link.
std::string Echo(PppHost &host, EchoServer &server, const std::string &payload) {
    host.SendFrame(ppp::kIpv4, UdpDatagram(0x0A00020F, 40000, 0x0A000202, server.port(), payload));
    if (!server.Answer()) return "the server got nothing";
    const Frame frame = host.Take(ppp::kIpv4);
    const std::string &packet = frame.information;
    if (packet.size() < 28) return "no datagram came back";
    // From 10.0.2.2 to the device's port.
    EXPECT_EQ(packet.substr(12, 8), Bytes({10, 0, 2, 2, 10, 0, 2, 15}));
    EXPECT_EQ(packet.substr(22, 2), Big(40000, 2));
    return packet.substr(28);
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
    EXPECT_EQ(Echo(host_, echo_, "first"), "echo first");
    // In the command state the link is kept, and its addresses are told.
    Write("+++");
    ASSERT_TRUE(host_.Text("\r\nOK\r\n"));
    Write("AT+CGPADDR=1;+CGCONTRDP=1\r");
    ASSERT_TRUE(host_.Text("+CGPADDR: 1,\"10.0.2.15\"\r\n"));
    ASSERT_TRUE(host_.Text("+CGCONTRDP: 1,5,\"internet\",\"10.0.2.15.255.255.255.255\",\"10.0.2.2\",\"10.0.2.3\"\r\n"));
    Write("ATO\r");
    ASSERT_TRUE(host_.Text("CONNECT\r\n"));
    EXPECT_EQ(Echo(host_, echo_, "again"), "echo again");
    // The host ends the link: its Terminate is acked, then NO CARRIER.
    host_.SendFrame(ppp::kLcp, Packet(5, 7, ""));
    EXPECT_EQ(host_.Take(ppp::kLcp, 6).id(), 7);
    ASSERT_TRUE(host_.Text("\r\nNO CARRIER\r\n"));
    Write("AT+CGACT?;+CGPADDR=1\r");
    ASSERT_TRUE(host_.Text("+CGACT: 1,0\r\n"));
    ASSERT_TRUE(host_.Text("+CGPADDR: 1\r\n"));
}

TEST_F(DataCallEndToEnd, TheNetworkLostEndsTheLinkWithATerminateThenNoCarrier) {
    Connect();
    const std::string lost = "network lost";
    ASSERT_EQ(write(control_[1], lost.data(), lost.size()), static_cast<ssize_t>(lost.size()));
    host_.Take(ppp::kLcp, 5);
    ASSERT_TRUE(host_.Text("\r\nNO CARRIER\r\n"));
    Write("ATD*99#\r");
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
// commands, hands the call the host's bytes, serves its network, and
// gives it room toward the host, or none.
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

    // One round of the network's descriptors and timers, as the loop gives it.
    void Serve() {
        std::vector<pollfd> fds;
        const int timeout = data_.Fill(fds, 20);
        poll(fds.data(), fds.size(), timeout < 0 || timeout > 20 ? 20 : timeout);
        data_.Serve(fds.data(), fds.size());
    }

    void Connect() {
        ASSERT_EQ(modem_.Execute("AT+CGDCONT=1,\"IP\",\"internet\";D*99***1#"), "\r\nCONNECT\r\n");
        host_.Negotiate();
    }

    modem::Modem modem_;
    modem::DataCall data_{modem_, modem::NetworkPlan(), {}};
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
    EXPECT_EQ(Echo(host_, echo_, "after"), "echo after");
}

TEST_F(DataCallAlone, AHostThatDropsDtrGetsNoCarrierAndNoTerminate) {
    Connect();
    EXPECT_EQ(modem_.CarrierLost(), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(to_host_.empty());
    EXPECT_EQ(data_.Addresses().address, "");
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
    EXPECT_EQ(Echo(host_, echo_, "kept"), "echo kept");
}

}  // namespace
