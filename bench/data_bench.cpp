// vostrel-modem's data path, as a host uses it: the program on --pty, a
// host here that dials and speaks PPP on the pseudo-terminal's device
// (ppp_peer.h), and UDP sockets on 127.0.0.1, which the device reaches as
// 10.0.2.2. Datagrams of 1400 bytes go each way, at most a window of them
// on their way at a time; a UDP echo's round trip through the link beside
// one over the loopback alone; the program's memory over a long transfer.
// Then each stage alone, so that the slowest shows: the pseudo-terminal
// (the frames' bytes through a pair set up as the modem sets up its own),
// the framing (ppp_framing.h), and libslirp behind the modem's adapter
// (slirp_link.h). Every rate is told in Mbit/s of the datagrams' 1400
// bytes, whatever the stage carries around them.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ppp_framing.h"
#include "ppp_peer.h"
#include "slirp_link.h"

extern char **environ;

namespace {

namespace ppp = modem::ppp;
using vostrel_test::UdpDatagram;

constexpr size_t kPayload = 1400;
constexpr uint32_t kDevice = 0x0A00020F;    // 10.0.2.15
constexpr uint32_t kMachine = 0x0A000202;   // 10.0.2.2
constexpr uint16_t kDevicePort = 40000;
// Datagrams on their way at most. Toward the host, less than the modem
// holds for it (64 KiB) and than slirp's socket's default buffer takes;
// toward the network the pseudo-terminal holds the host back, as it holds
// pppd, and the window only keeps the socket on 127.0.0.1 from overflowing.
constexpr uint64_t kWindow = 32;
constexpr uint64_t kWindowToNetwork = 1024;
// Datagrams that arrive in one iteration of a stream.
constexpr uint64_t kBatch = 1000;
// With nothing arriving for this long, what is on its way is lost.
constexpr int kStallMs = 100;
// With nothing arriving for this long, the link is broken.
constexpr int kGiveUpMs = 10000;

std::string Payload() {
    std::string payload(kPayload, '\0');
    // Bytes of every value, as compressed data has them: the flag and the
    // escape among them.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>((i * 167 + 13) & 0xFF);
    return payload;
}

// A frame of the device's datagram to port on 10.0.2.2, as the host sends
// it once LCP is open: with no control byte escaped, the modem's map.
std::string DatagramFrame(uint16_t port) {
    std::string frame;
    ppp::AppendFrame(ppp::kIpv4, UdpDatagram(kDevice, kDevicePort, kMachine, port, Payload()), {0, false, false}, &frame);
    return frame;
}

void Rates(benchmark::State &state, uint64_t datagrams) {
    state.SetItemsProcessed(static_cast<int64_t>(datagrams));
    state.counters["Mbit"] =
        benchmark::Counter(static_cast<double>(datagrams * kPayload * 8) / 1e6, benchmark::Counter::kIsRate);
}

bool WriteAll(int fd, const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A UDP socket on 127.0.0.1 with a free port, and room for a window and more.
int UdpSocket(uint16_t *port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int room = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Waits up to ms for fd to be readable.
bool Readable(int fd, int ms) {
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, ms) == 1;
}

// ---- The program and its host ------------------------------------------------

// vostrel-modem on --pty in a folder of its own, its standard error kept
// there; ended with SIGTERM, as a person ends it.
class ModemProgram {
  public:
    ModemProgram() {
        char folder[] = "/tmp/data_bench.XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        const std::string errors = folder_ + "/errors";
        std::string program = MODEM_PROGRAM, pty = "--pty", link = link_path();
        char *argv[] = {&program[0], &pty[0], &link[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        struct stat status;
        for (int waited = 0; pid_ > 0 && lstat(link.c_str(), &status) != 0 && waited < kGiveUpMs; waited += 10) {
            usleep(10000);
        }
    }
    ~ModemProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += 10) {
                if (waited == kGiveUpMs) kill(pid_, SIGKILL);
                usleep(10000);
            }
        }
        if (folder_.empty()) return;
        unlink((folder_ + "/errors").c_str());
        unlink(link_path().c_str());
        rmdir(folder_.c_str());
    }
    ModemProgram(const ModemProgram &) = delete;
    ModemProgram &operator=(const ModemProgram &) = delete;

    std::string link_path() const { return folder_ + "/modem"; }
    // What it wrote on its standard error so far.
    std::string Errors() const {
        std::ifstream errors(folder_ + "/errors");
        return std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    }
    // A figure of its memory from /proc (VmRSS, VmHWM), in KiB; -1 without it.
    long MemoryKib(const std::string &figure) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(figure + ":", 0) == 0) return std::stol(line.substr(figure.size() + 1));
        }
        return -1;
    }

  private:
    std::string folder_;
    pid_t pid_ = -1;
};

// The host on the pseudo-terminal's device, raw, as pppd sets it: dialled,
// with LCP and IPCP open.
class DataLink {
  public:
    DataLink() {
        fd_ = open(modem_.link_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode;
        if (fd_ < 0 || tcgetattr(fd_, &mode) != 0) return;
        cfmakeraw(&mode);
        tcsetattr(fd_, TCSANOW, &mode);
        peer_.write = [this](const std::string &bytes) { WriteAll(fd_, bytes); };
        peer_.read_more = [this](int ms, std::string *bytes) {
            char chunk[65536];
            const ssize_t n = Readable(fd_, ms) ? read(fd_, chunk, sizeof chunk) : 0;
            if (n > 0) bytes->assign(chunk, static_cast<size_t>(n));
            return n > 0;
        };
        peer_.failed = [](const std::string &what) { fprintf(stderr, "data_bench: %s\n", what.c_str()); };
        peer_.write("ATE0\rAT+CGDCONT=1,\"IP\",\"internet\"\rATD*99***1#\r");
        up_ = peer_.Text("CONNECT\r\n") && peer_.Negotiate();
    }
    ~DataLink() {
        if (fd_ >= 0) close(fd_);
    }
    DataLink(const DataLink &) = delete;
    DataLink &operator=(const DataLink &) = delete;

    bool up() const { return up_; }
    int fd() const { return fd_; }
    vostrel_test::PppPeer &peer() { return peer_; }
    const ModemProgram &modem() const { return modem_; }

    // Reads what came, and hands each IPv4 packet to take; false when
    // nothing came for ms.
    bool TakePackets(int ms, const std::function<void(const std::string &)> &take) {
        char chunk[65536];
        const ssize_t n = Readable(fd_, ms) ? read(fd_, chunk, sizeof chunk) : 0;
        if (n <= 0) return false;
        deframer_.Feed(chunk, static_cast<size_t>(n), [&take](uint16_t protocol, const std::string &packet) {
            if (protocol == ppp::kIpv4) take(packet);
        });
        return true;
    }

  private:
    ModemProgram modem_;
    int fd_ = -1;
    vostrel_test::PppPeer peer_;
    bool up_ = false;
    ppp::Deframer deframer_;
};

// Datagrams streamed one way through the link by a thread of their own,
// at most kWindow of them on their way: to the network (frames written to
// the pseudo-terminal, read from a socket on 127.0.0.1) or from it (sent
// from that socket to the device's, frames read from the pseudo-terminal).
class Stream {
  public:
    Stream(DataLink &link, bool to_network) : link_(link), to_network_(to_network) {
        uint16_t port = 0;
        socket_ = UdpSocket(&port);
        if (socket_ < 0 || !link.up()) return;
        if (to_network) {
            const std::string frame = DatagramFrame(port);
            Start([this, frame] { return WriteAll(link_.fd(), frame); });
            return;
        }
        // The device's first datagram opens slirp's socket for it, from
        // which the machine sees the device.
        link.peer().SendFrame(ppp::kIpv4, UdpDatagram(kDevice, kDevicePort, kMachine, port, "open"));
        sockaddr_in device = {};
        socklen_t length = sizeof device;
        char opening[16];
        if (!Readable(socket_, kGiveUpMs) ||
            recvfrom(socket_, opening, sizeof opening, 0, reinterpret_cast<sockaddr *>(&device), &length) <= 0) {
            return;
        }
        const std::string payload = Payload();
        Start([this, payload, device] {
            return sendto(socket_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr *>(&device),
                          sizeof device) == static_cast<ssize_t>(payload.size());
        });
    }
    // What is still on its way is taken first, so that none of it comes
    // to a socket closed meanwhile, or to the next stream.
    ~Stream() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        while (arrived_ < sent_ && Receive()) continue;
        if (socket_ >= 0) close(socket_);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Waits until count more datagrams have arrived whole: false when the
    // stream never started, or nothing arrived for kGiveUpMs.
    bool Take(uint64_t count) {
        if (!sender_.joinable()) return false;
        const uint64_t until = arrived_ + count;
        int quiet_ms = 0;
        while (arrived_ < until) {
            if (Receive()) {
                quiet_ms = 0;
                continue;
            }
            // Lost on the way: the window opens again.
            lost_ = sent_ - arrived_;
            quiet_ms += kStallMs;
            if (quiet_ms >= kGiveUpMs) return false;
        }
        return true;
    }
    uint64_t lost() const { return lost_; }

  private:
    void Start(std::function<bool()> send) {
        sender_ = std::thread([this, send] {
            while (!stop_) {
                if (sent_ - arrived_ - lost_ >= (to_network_ ? kWindowToNetwork : kWindow)) {
                    sched_yield();
                } else if (send()) {
                    sent_++;
                }
            }
        });
    }
    // What came within kStallMs counted: false when nothing came.
    bool Receive() {
        if (!to_network_) {
            return link_.TakePackets(kStallMs, [this](const std::string &packet) {
                if (packet.size() == 28 + kPayload) arrived_++;
            });
        }
        // What comes to the host meanwhile (ICMP of datagrams that came
        // too late to a socket closed since) is read, as a host reads it:
        // the modem drops a client that takes nothing it is sent.
        while (link_.TakePackets(0, [](const std::string &) {})) continue;
        if (!Readable(socket_, kStallMs)) return false;
        char datagram[2048];
        ssize_t n;
        while ((n = recv(socket_, datagram, sizeof datagram, MSG_DONTWAIT)) > 0) {
            if (static_cast<size_t>(n) == kPayload) arrived_++;
        }
        return true;
    }

    DataLink &link_;
    bool to_network_;
    int socket_ = -1;
    std::thread sender_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0}, arrived_{0}, lost_{0};
};

void BM_DataPath(benchmark::State &state, bool to_network) {
    DataLink link;
    Stream stream(link, to_network);
    for (auto _ : state) {
        if (!stream.Take(kBatch)) {
            state.SkipWithError("the link carried nothing");
            break;
        }
    }
    Rates(state, state.iterations() * kBatch);
    state.counters["lost"] = static_cast<double>(stream.lost());
}

// A UDP server on 127.0.0.1 that sends every datagram back, on a thread of
// its own.
class EchoServer {
  public:
    EchoServer() : fd_(UdpSocket(&port_)) {
        thread_ = std::thread([this] {
            char datagram[2048];
            while (!stop_) {
                if (!Readable(fd_, kStallMs)) continue;
                sockaddr_in from = {};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr *>(&from), &length);
                if (n > 0) sendto(fd_, datagram, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), length);
            }
        });
    }
    ~EchoServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    EchoServer(const EchoServer &) = delete;
    EchoServer &operator=(const EchoServer &) = delete;
    uint16_t port() const { return port_; }

  private:
    uint16_t port_ = 0;
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One datagram to the echo server and back through the link, one at a time.
void BM_DataRoundTrip(benchmark::State &state) {
    DataLink link;
    EchoServer echo;
    const std::string frame = DatagramFrame(echo.port());
    for (auto _ : state) {
        bool back = false;
        WriteAll(link.fd(), frame);
        const auto echoed = [&back](const std::string &packet) { back = packet.size() == 28 + kPayload; };
        while (!back && link.TakePackets(kGiveUpMs, echoed)) continue;
        if (!back) {
            state.SkipWithError("no echo came back");
            break;
        }
    }
}

// The same over the machine's loopback alone.
void BM_LoopbackRoundTrip(benchmark::State &state) {
    EchoServer echo;
    uint16_t port = 0;
    const int fd = UdpSocket(&port);
    const sockaddr_in server = Loopback(echo.port());
    const std::string payload = Payload();
    char answer[2048];
    for (auto _ : state) {
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        if (!Readable(fd, kGiveUpMs) || recv(fd, answer, sizeof answer, 0) != static_cast<ssize_t>(kPayload)) {
            state.SkipWithError("no echo came back");
            break;
        }
    }
    close(fd);
}

// The program's memory after ten thousand datagrams each way, and after
// state.range(0) more each way.
void BM_DataMemory(benchmark::State &state) {
    const auto datagrams = static_cast<uint64_t>(state.range(0));
    constexpr uint64_t kSettling = 10000;
    for (auto _ : state) {
        DataLink link;
        const auto each_way = [&link](uint64_t count) {
            bool carried = true;
            for (bool to_network : {true, false}) {
                Stream stream(link, to_network);
                if (!stream.Take(count)) {
                    fprintf(stderr, "data_bench: nothing came %s the network\n", to_network ? "to" : "from");
                    carried = false;
                }
            }
            return carried;
        };
        const long settled_rss = each_way(kSettling) ? link.modem().MemoryKib("VmRSS") : -1;
        const long settled_hwm = link.modem().MemoryKib("VmHWM");
        if (settled_rss < 0 || !each_way(datagrams)) {
            fprintf(stderr, "data_bench: the link stopped carrying; the modem said:\n%s", link.modem().Errors().c_str());
            state.SkipWithError("the link stopped carrying");
        }
        state.counters["rss_settled_KiB"] = static_cast<double>(settled_rss);
        state.counters["hwm_settled_KiB"] = static_cast<double>(settled_hwm);
        state.counters["rss_at_end_KiB"] = static_cast<double>(link.modem().MemoryKib("VmRSS"));
        state.counters["hwm_at_end_KiB"] = static_cast<double>(link.modem().MemoryKib("VmHWM"));
        state.counters["datagrams_each_way"] = static_cast<double>(kSettling + datagrams);
    }
}

// ---- Each stage alone --------------------------------------------------------

// Frames' bytes through a pseudo-terminal pair, written as they are
// written on the data path: one frame a write from the host, as it sends
// them, and a window of them a write from the modem, which writes what it
// holds for the host at once. The master is set up as the modem sets up its
// own (raw, packet mode) and read as it reads it; the device raw, as a host
// sets it, read 64 KiB at a time.
void BM_PtyAlone(benchmark::State &state, bool to_modem) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int device = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0
                           ? open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)
                           : -1;
    if (device < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    termios mode;
    for (int fd : {master, device}) {
        tcgetattr(fd, &mode);
        cfmakeraw(&mode);
        if (fd == master) mode.c_lflag |= EXTPROC;
        tcsetattr(fd, TCSANOW, &mode);
    }
    int on = 1;
    ioctl(master, TIOCPKT, &on);
    const std::string frame = DatagramFrame(9);
    const size_t frame_size = frame.size();
    const std::string written = to_modem ? frame : [&frame] {
        std::string window;
        for (uint64_t i = 0; i < kWindow; i++) window += frame;
        return window;
    }();
    std::atomic<bool> stop{false}, stopped{false};
    const int from = to_modem ? device : master, to = to_modem ? master : device;
    // The host's writes block; the modem's do not, and wait in poll() for room.
    if (!to_modem) fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
    std::thread writer([&] {
        while (to_modem && !stop && WriteAll(from, written)) continue;
        for (size_t at = 0; !to_modem && !stop;) {
            pollfd room = {from, POLLOUT, 0};
            if (poll(&room, 1, kStallMs) != 1) continue;
            const ssize_t n = write(from, written.data() + at, written.size() - at);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;
            at = (at + static_cast<size_t>(n)) % written.size();
        }
        stopped = true;
    });
    // The modem's reads: a status byte in front of up to 4096.
    std::vector<char> chunk(to_modem ? 4097 : 65536);
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const uint64_t until = bytes + kBatch * frame_size; bytes < until;) {
            const ssize_t n = Readable(to, kGiveUpMs) ? read(to, chunk.data(), chunk.size()) : 0;
            if (n <= 0) {
                state.SkipWithError("the pseudo-terminal carried nothing");
                break;
            }
            bytes += static_cast<uint64_t>(n) - (to_modem ? 1 : 0);
        }
    }
    stop = true;
    // The writer may wait for room: what it wrote is read until it ends.
    while (!stopped) {
        if (Readable(to, 10) && read(to, chunk.data(), chunk.size()) <= 0) break;
    }
    writer.join();
    close(device);
    close(master);
    Rates(state, bytes / frame_size);
    state.counters["frame_bytes"] = static_cast<double>(frame_size);
}

void BM_FrameEncode(benchmark::State &state) {
    const std::string packet = UdpDatagram(kMachine, 9, kDevice, kDevicePort, Payload());
    std::string out;
    for (auto _ : state) {
        out.clear();
        ppp::AppendFrame(ppp::kIpv4, packet, {0, false, false}, &out);
        benchmark::DoNotOptimize(out.data());
    }
    Rates(state, state.iterations());
}

void BM_FrameDecode(benchmark::State &state) {
    std::string frames;
    for (uint64_t i = 0; i < kWindow; i++) frames += DatagramFrame(9);
    ppp::Deframer deframer;
    deframer.SetReceiveAccm(0);
    uint64_t taken = 0;
    for (auto _ : state) {
        deframer.Feed(frames.data(), frames.size(), [&taken](uint16_t, const std::string &packet) {
            benchmark::DoNotOptimize(packet.data());
            taken++;
        });
    }
    if (taken != state.iterations() * kWindow) state.SkipWithError("frames were lost");
    Rates(state, taken);
}

// libslirp behind the modem's adapter, in this thread: the device's
// datagrams in, a window at a time, to a socket on 127.0.0.1; or the
// machine's to the device, served as the modem's loop serves slirp.
void BM_SlirpAlone(benchmark::State &state, bool to_network) {
    uint64_t delivered = 0;
    std::string why;
    std::unique_ptr<modem::SlirpLink> slirp = modem::SlirpLink::Make(
        modem::NetworkPlan(), false, {}, [&delivered](const std::string &packet) { delivered += packet.size() == 28 + kPayload; },
        &why);
    uint16_t port = 0;
    const int fd = UdpSocket(&port);
    if (slirp == nullptr || fd < 0) {
        state.SkipWithError(slirp == nullptr ? why.c_str() : "no UDP socket on 127.0.0.1");
        if (fd >= 0) close(fd);
        return;
    }
    const std::string datagram = UdpDatagram(kDevice, kDevicePort, kMachine, port, Payload());
    slirp->Input(UdpDatagram(kDevice, kDevicePort, kMachine, port, "open"));
    sockaddr_in device = {};
    socklen_t length = sizeof device;
    char got[2048];
    if (!Readable(fd, kGiveUpMs) ||
        recvfrom(fd, got, sizeof got, 0, reinterpret_cast<sockaddr *>(&device), &length) <= 0) {
        state.SkipWithError("slirp carried nothing");
        close(fd);
        return;
    }
    uint64_t carried = 0;
    // Each window's datagrams, until they arrived or nothing came for kStallMs.
    const auto carry_window = [&] {
        for (uint64_t i = 0; i < kWindow; i++) {
            if (to_network) slirp->Input(datagram);
            else sendto(fd, datagram.data() + 28, kPayload, 0, reinterpret_cast<sockaddr *>(&device), length);
        }
        if (to_network) {
            for (uint64_t i = 0; i < kWindow && Readable(fd, kStallMs); i++) {
                carried += recv(fd, got, sizeof got, 0) == static_cast<ssize_t>(kPayload);
            }
            return;
        }
        const uint64_t until = delivered + kWindow;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallMs);
        while (delivered < until && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> fds;
            const int timeout = slirp->Fill(fds, kStallMs);
            poll(fds.data(), fds.size(), timeout);
            slirp->Serve(fds.data(), fds.size());
        }
    };
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < kBatch; sent += kWindow) carry_window();
    }
    close(fd);
    Rates(state, to_network ? carried : delivered);
}

}  // namespace

int main(int argc, char **argv) {
    // A host gone mid-write is told by the write's error.
    signal(SIGPIPE, SIG_IGN);
    benchmark::RegisterBenchmark("DataPath/to_network", BM_DataPath, true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DataPath/from_network", BM_DataPath, false)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DataRoundTrip", BM_DataRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LoopbackRoundTrip", BM_LoopbackRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("DataMemory", BM_DataMemory)->Arg(300000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PtyAlone/to_modem", BM_PtyAlone, true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PtyAlone/to_host", BM_PtyAlone, false)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FrameEncode", BM_FrameEncode);
    benchmark::RegisterBenchmark("FrameDecode", BM_FrameDecode);
    benchmark::RegisterBenchmark("SlirpAlone/to_network", BM_SlirpAlone, true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SlirpAlone/from_network", BM_SlirpAlone, false)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
