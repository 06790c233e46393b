#include "channel.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "tool.h"

namespace modem {

long long NowMs() {
    using std::chrono::milliseconds;
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// Whether a read or write that failed may simply be tried again later: it
// would have blocked, or a signal came first.
bool Later() { return errno == EAGAIN || errno == EINTR; }

// A terminal's settings, made raw while it serves and put back after.
class RawMode {
  public:
    RawMode(const RawMode &) = delete;
    RawMode &operator=(const RawMode &) = delete;
    // A terminal that a person types on keeps Ctrl-C, which stops the
    // modem; Ctrl-Z (which ends a message) and Ctrl-\ reach the modem. A
    // device gets every byte as it is.
    RawMode(int fd, bool typed) {
        if (tcgetattr(fd, &saved_) != 0) return;
        termios raw = saved_;
        cfmakeraw(&raw);
        if (typed) {
            raw.c_lflag |= ISIG;
            raw.c_cc[VQUIT] = raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        }
        if (tcsetattr(fd, TCSANOW, &raw) == 0) fd_ = fd;
    }
    ~RawMode() {
        if (fd_ >= 0) tcsetattr(fd_, TCSANOW, &saved_);
    }

  private:
    int fd_ = -1;
    termios saved_{};
};

// Told when a client is dropped.
void SayDropped(const std::string &name) {
    fprintf(stderr, "vostrel-modem: %s: dropped the answers that the client did not take\n", name.c_str());
}

// Standard input and output, or a serial device that it opened (owned).
class StreamTransport : public Transport {
  public:
    StreamTransport(int in, int out, std::string name, bool owned)
        : name_(std::move(name)), owned_(owned), flags_(fcntl(out, F_GETFL)) {
        in_ = in;
        out_ = out;
        struct stat status;
        socket_ = fstat(out, &status) == 0 && S_ISSOCK(status.st_mode);
        if (flags_ >= 0) fcntl(out, F_SETFL, flags_ | O_NONBLOCK);
        lf_ends_lines_ = !isatty(in);
        if (!lf_ends_lines_) raw_ = std::make_unique<RawMode>(in, !owned);
    }
    ~StreamTransport() override {
        raw_.reset();
        if (flags_ >= 0) fcntl(out_, F_SETFL, flags_);
        if (owned_) close(in_);
    }

    bool Admit() override { return true; }
    bool Left(bool dropped) override {
        if (dropped) {
            // A terminal would still send what the client did not take.
            tcflush(out_, TCOFLUSH);
            SayDropped(name_);
        }
        return dropped;
    }

  private:
    std::string name_;
    bool owned_;
    int flags_;
    std::unique_ptr<RawMode> raw_;
};

// Where a symbolic link points, or "" for anything else.
std::string LinkTarget(const std::string &link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
}

// Why link must be left as it is, or "" when the modem may put its own
// there: nothing stands there, or a symbolic link to a pseudo-terminal that
// is gone (*stale).
std::string LinkRefusal(const std::string &link, bool *stale) {
    namespace fs = std::filesystem;
    const std::string pseudo_terminals = "/dev/pts/";
    std::error_code error;
    const fs::file_type type = fs::symlink_status(link, error).type();
    if (type == fs::file_type::not_found) return "";
    if (error) return error.message();
    if (type != fs::file_type::symlink) return "not a symbolic link; left as it is";
    const std::string target = LinkTarget(link);
    if (target.compare(0, pseudo_terminals.size(), pseudo_terminals) != 0) {
        return "links to " + target + ", no pseudo-terminal; left as it is";
    }
    if (fs::exists(target, error) || error) return "links to " + target + ", a pseudo-terminal in use; left as it is";
    *stale = true;
    return "";
}

// A pseudo-terminal's master, in packet mode. A client that sets the
// device's settings is told by a packet while EXTPROC is set. Every open
// and close of the device by a client is told by inotify, in order, before
// what the client writes after it: one that closes the device and opens it
// again at once, which leaves the master nothing to show, is a new client.
// The modem holds a descriptor of the device of its own, opened before it
// was watched, so that no open or close of its own is told. (inotify tells
// two opens that follow each other as one while it has told neither: a
// client that opens the device while another one has just opened it, and
// the modem was busy meanwhile, may go uncounted.)
class PtyTransport : public Transport {
  public:
    PtyTransport(int master, std::string device, int device_held, int notices)
        : device_(std::move(device)), device_held_(device_held), notices_(notices) {
        in_ = out_ = master;
        tcgetattr(master, &mode_);
        cfmakeraw(&mode_);
        mode_.c_lflag |= EXTPROC;
        tcsetattr(master, TCSANOW, &mode_);
        int on = 1;
        ioctl(master, TIOCPKT, &on);
    }
    ~PtyTransport() override {
        // Only the link made here, while it still points to the device.
        if (!link_.empty() && LinkTarget(link_) == device_) unlink(link_.c_str());
        close(notices_);
        close(device_held_);
        close(in_);
    }

    // Links the device at link; the reason when it cannot.
    std::string Link(const std::string &link) {
        bool stale = false;
        std::string refusal = LinkRefusal(link, &stale);
        if (!refusal.empty()) return refusal;
        if (stale) unlink(link.c_str());
        if (symlink(device_.c_str(), link.c_str()) != 0) return strerror(errno);
        link_ = link;
        fprintf(stderr, "vostrel-modem: %s is %s\n", link.c_str(), device_.c_str());
        return "";
    }

    std::vector<int> Arrivals() const override { return {notices_}; }
    int Notices() const override { return notices_; }
    bool Admit() override {
        TakeNotices();
        served_ = comings_;
        return opened_ > 0;
    }
    // Every client closed the device, and the modem has read what the last
    // one sent; or one opened it again since, whose is what the master
    // holds now.
    bool Gone() override {
        TakeNotices();
        if (comings_ != served_) return true;
        if (opened_ > 0) return false;
        pollfd master = {in_, POLLIN, 0};
        return poll(&master, 1, 0) == 0;
    }

    Input Receive(std::string &bytes) override {
        // A status byte comes first: 0 in front of data.
        char packet[4097];
        ssize_t n = read(in_, packet, sizeof packet);
        if (n <= 0) return n < 0 && Later() ? Input::kTaken : Input::kGone;
        if (packet[0] == TIOCPKT_DATA) {
            bytes.append(packet + 1, static_cast<size_t>(n - 1));
            return Input::kTaken;
        }
        // A change of the settings (TIOCPKT_IOCTL) or a flush: the speed
        // is read again either way.
        return SettingsChanged();
    }

    bool Left(bool dropped) override {
        DropUnread();
        if (dropped) {
            SayDropped(link_);
        } else {
            // The next client finds the device as the first did.
            tcsetattr(in_, TCSANOW, &mode_);
            fprintf(stderr, "vostrel-modem: %s: the last client closed it\n", link_.c_str());
        }
        return true;
    }

  private:
    // Answers that the client did not take would reach the next one. The
    // device's input flush drops them all: those that it holds, and those
    // still on their way to it from the master.
    void DropUnread() { tcflush(device_held_, TCIFLUSH); }

    // Counts the opens and closes that inotify has told of since last time.
    void TakeNotices() {
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = read(notices_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) Recount();
                if ((event->mask & IN_OPEN) != 0) Opened();
                if ((event->mask & IN_CLOSE) != 0) Closed();
            }
        }
    }
    void Opened() {
        if (opened_++ == 0) comings_++;
    }
    void Closed() {
        if (opened_ > 0) opened_--;
    }
    // Opens and closes were lost: one client, maybe a new one, is taken
    // to have the device open, until it closes it.
    void Recount() {
        opened_ = 1;
        comings_++;
    }

    Input SettingsChanged() {
        termios mode;
        if (tcgetattr(in_, &mode) != 0) return Input::kTaken;
        // A client that cleared EXTPROC would silence the next change.
        if ((mode.c_lflag & EXTPROC) == 0) {
            mode.c_lflag |= EXTPROC;
            tcsetattr(in_, TCSANOW, &mode);
        }
        return cfgetospeed(&mode) == B0 ? Input::kCarrierLost : Input::kTaken;
    }

    std::string device_;
    std::string link_;
    termios mode_{};  // the device's settings for each new client
    int device_held_;  // the modem's own descriptor of the device
    int notices_;      // inotify's, of the device's opens and closes
    // Descriptors of the device that clients hold open; how many times it
    // was opened after all of them had been closed, and that count when
    // the client being served came.
    unsigned opened_ = 0;
    unsigned long long comings_ = 0;
    unsigned long long served_ = 0;
};

// An address as it is written: 127.0.0.1:5555, [::1]:5555.
std::string Shown(const sockaddr *address, socklen_t length) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

in_port_t PortOf(const sockaddr *address) {
    return address->sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port
                                          : reinterpret_cast<const sockaddr_in *>(address)->sin_port;
}

// Listens on address, on port unless that is 0, and sets port to the one it
// has; the descriptor, or -1 with errno set.
int ListenOn(addrinfo *address, in_port_t *port) {
    if (*port != 0) {
        auto *ip = address->ai_addr;
        if (ip->sa_family == AF_INET) reinterpret_cast<sockaddr_in *>(ip)->sin_port = *port;
        if (ip->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(ip)->sin6_port = *port;
    }
    int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) return -1;
    // A modem started again binds while its last connections linger.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    if (bind(fd, address->ai_addr, address->ai_addrlen) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    *port = PortOf(reinterpret_cast<sockaddr *>(&bound));
    return fd;
}

// Listens on every address of found, all on one port: the one asked for, or
// for port 0 the free port that the first address gets, which port tells.
// False with errno set when one of them cannot be had; listeners then holds
// those that could.
bool ListenOnEach(addrinfo *found, std::vector<int> *listeners, in_port_t *port) {
    *port = 0;
    for (addrinfo *each = found; each != nullptr; each = each->ai_next) {
        const int fd = ListenOn(each, port);
        if (fd < 0) return false;
        listeners->push_back(fd);
    }
    return true;
}

// How many free ports a name of several addresses is tried on.
constexpr size_t kPortTries = 16;

// Told on standard error as "vostrel-modem: <what> on ADDRESS", one line for
// each listener.
void Announce(const std::vector<int> &listeners, const char *what) {
    for (int listener : listeners) {
        sockaddr_storage bound;
        socklen_t length = sizeof bound;
        getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length);
        fprintf(stderr, "vostrel-modem: %s on %s\n", what, Shown(reinterpret_cast<sockaddr *>(&bound), length).c_str());
    }
}

bool IsLoopback(const sockaddr *address) {
    if (address->sa_family == AF_INET) {
        return (ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr) >> 24) == 127;
    }
    return address->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
}

class TcpTransport : public Transport {
  public:
    explicit TcpTransport(std::vector<int> listeners) : listeners_(std::move(listeners)) { socket_ = true; }
    ~TcpTransport() override {
        if (in_ >= 0) close(in_);
        for (int listener : listeners_) close(listener);
    }

    std::vector<int> Arrivals() const override { return listeners_; }
    bool Admit() override {
        for (int listener : listeners_) {
            sockaddr_storage peer;
            socklen_t length = sizeof peer;
            int client = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) continue;
            in_ = out_ = client;
            peer_ = Shown(reinterpret_cast<sockaddr *>(&peer), length);
            fprintf(stderr, "vostrel-modem: client %s connected\n", peer_.c_str());
            return true;
        }
        return false;
    }
    bool Left(bool dropped) override {
        close(in_);
        in_ = out_ = -1;
        fprintf(stderr, "vostrel-modem: client %s %s\n", peer_.c_str(),
                dropped ? "dropped: it took none of its answers" : "left");
        return true;
    }

  private:
    std::vector<int> listeners_;
    std::string peer_;
};

}  // namespace

// ---- Signals that end the program --------------------------------------------

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOSTREL_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOSTREL_THREAD_SANITIZER 1
#endif

// ThreadSanitizer sets up a thread's signal state at its first blocking
// call, and a signal that arrives while it does so is lost: a SIGTERM sent
// just as the loop first waits would never end the program. A first
// blocking call before any handler is installed leaves no such moment.
void SettleThreadSanitizer() {
#ifdef VOSTREL_THREAD_SANITIZER
    poll(nullptr, 0, 0);
#endif
}

int stop_signal_wake = -1;

void WakeAtStopSignal(int) {
    const int saved = errno;
    if (write(stop_signal_wake, "", 1) < 0) {
        // Full: the loop has been woken already.
    }
    errno = saved;
}

}  // namespace

int CatchStopSignals() {
    int wake[2];
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    stop_signal_wake = wake[1];
    SettleThreadSanitizer();
    struct sigaction stop = {};
    stop.sa_handler = WakeAtStopSignal;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);
    return wake[0];
}

// ---- Transports --------------------------------------------------------------

Transport::Input Transport::Receive(std::string &bytes) {
    char chunk[4096];
    ssize_t n = read(in_, chunk, sizeof chunk);
    if (n > 0) bytes.append(chunk, static_cast<size_t>(n));
    if (n == 0) return Input::kEnded;
    return n > 0 || Later() ? Input::kTaken : Input::kGone;
}

ssize_t Transport::Send(const char *bytes, size_t size) {
    return socket_ ? send(out_, bytes, size, MSG_NOSIGNAL) : write(out_, bytes, size);
}

std::unique_ptr<Transport> Streams(int in, int out) {
    return std::make_unique<StreamTransport>(in, out, "standard output", false);
}

std::unique_ptr<Transport> SerialDevice(const std::string &path, std::string *why) {
    const char *refusal = nullptr;
    const int fd = tool_open_terminal(path.c_str(), &refusal);
    if (fd < 0) {
        *why = refusal;
        return nullptr;
    }
    return std::make_unique<StreamTransport>(fd, fd, path, true);
}

std::unique_ptr<Transport> Pty(const std::string &link, std::string *why) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const char *device = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    if (device == nullptr) {
        *why = std::string("cannot make a pseudo-terminal: ") + strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    // Held before it is watched, and watched before any client can have
    // opened it.
    const int held = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int notices = held >= 0 ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    if (notices < 0 || inotify_add_watch(notices, device, IN_OPEN | IN_CLOSE) < 0) {
        *why = std::string("cannot watch ") + device + ": " + strerror(errno);
        for (int fd : {notices, held, master}) {
            if (fd >= 0) close(fd);
        }
        return nullptr;
    }
    auto pty = std::make_unique<PtyTransport>(master, device, held, notices);
    *why = pty->Link(link);
    return why->empty() ? std::move(pty) : nullptr;
}

std::string SplitAddress(const std::string &address, std::string *host, std::string *port) {
    *host = "127.0.0.1";
    *port = address;
    const size_t colon = address.rfind(':');
    if (address.compare(0, 1, "[") == 0) {
        const size_t bracket = address.find("]:");
        if (bracket == std::string::npos) return "an IPv6 address needs a port: [ADDRESS]:PORT";
        *host = address.substr(1, bracket - 1);
        *port = address.substr(bracket + 2);
    } else if (colon != std::string::npos) {
        *host = address.substr(0, colon);
        *port = address.substr(colon + 1);
        if (host->find(':') != std::string::npos) return "an IPv6 address goes in brackets: [ADDRESS]:PORT";
    }
    uint64_t number = 0;
    return tool_number(port->c_str(), 65535, &number) ? "" : "the port is not a number from 0 to 65535";
}

std::vector<int> ListenTcp(const std::string &address, const char *what, bool loopback_only, std::string *why) {
    std::string host, port;
    *why = SplitAddress(address, &host, &port);
    if (!why->empty()) return {};
    addrinfo hints = {};  // of any family
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (failed != 0) {
        *why = gai_strerror(failed);
        return {};
    }
    std::vector<int> listeners;
    for (addrinfo *each = found; each != nullptr && loopback_only; each = each->ai_next) {
        if (!IsLoopback(each->ai_addr)) *why = host + " is not a loopback address";
    }
    // The free port that the first address gets for port 0 may be taken on
    // another. Then the name is tried again, with that port held meanwhile
    // so that the next try gets another.
    const bool any_port = PortOf(found->ai_addr) == 0;
    std::vector<int> held;
    while (why->empty()) {
        std::vector<int> bound;
        in_port_t tried_port = 0;
        if (ListenOnEach(found, &bound, &tried_port)) {
            listeners = std::move(bound);
            break;
        }
        const int error = errno;
        const bool taken_on_another = any_port && error == EADDRINUSE && !bound.empty();
        const size_t tried = held.size() + 1;
        if (taken_on_another && tried < kPortTries) {
            fprintf(stderr, "vostrel-modem: %s: port %u is taken on another of its addresses; trying another port\n",
                    address.c_str(), static_cast<unsigned>(ntohs(tried_port)));
            held.push_back(bound.front());
            bound.erase(bound.begin());
        } else {
            *why = strerror(error);
            if (taken_on_another) *why += " on each of the " + std::to_string(tried) + " free ports tried";
        }
        for (int fd : bound) close(fd);
    }
    for (int fd : held) close(fd);
    freeaddrinfo(found);
    Announce(listeners, what);
    return listeners;
}

std::unique_ptr<Transport> Listener(const std::string &address, std::string *why) {
    std::vector<int> listeners = ListenTcp(address, "listening", false, why);
    return listeners.empty() ? nullptr : std::make_unique<TcpTransport>(std::move(listeners));
}

// ---- The loop ------------------------------------------------------------------

Loop::Loop(Modem &modem, Trace trace, Limits limits) : modem_(modem), trace_(std::move(trace)), limits_(limits) {}

void Loop::Watch(int fd, short events, Handler handler) { watched_.push_back({fd, events, std::move(handler)}); }

void Loop::Unwatch(int fd) {
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(), [fd](const Watched &w) { return w.fd == fd; }),
                   watched_.end());
}

int Loop::After(long long delay_ms, std::function<void()> what) {
    timers_.push_back({++timers_made_, NowMs() + delay_ms, std::move(what)});
    return timers_made_;
}

void Loop::Cancel(int timer) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [timer](const Timer &t) { return t.number == timer; }),
                  timers_.end());
}

void Loop::RunTimersDue() {
    const long long now = NowMs();
    std::vector<int> due;
    for (const Timer &timer : timers_) {
        if (timer.due_ms <= now) due.push_back(timer.number);
    }
    // Each as long as it is still there: an earlier one may cancel it.
    for (int number : due) {
        auto timer = std::find_if(timers_.begin(), timers_.end(), [number](const Timer &t) { return t.number == number; });
        if (timer == timers_.end()) continue;
        const std::function<void()> what = std::move(timer->what);
        timers_.erase(timer);
        what();
    }
}

Loop::Handler Loop::HandlerOf(int fd) const {
    for (const Watched &watched : watched_) {
        if (watched.fd == fd) return watched.handler;
    }
    return nullptr;
}

void Loop::Run(const std::vector<Transport *> &transports) {
    ports_.clear();
    for (Transport *transport : transports) {
        const int terminal = static_cast<int>(ports_.size());
        if (terminal >= modem_.Terminals()) modem_.AddTerminal();
        ports_.emplace_back();
        ports_.back().transport = transport;
        ports_.back().terminal = terminal;
    }
    // Where a port's client stands in the round's descriptors.
    struct Polled {
        bool serving = false;
        bool reading = false;
        size_t in = 0, out = 0;
    };
    running_ = true;
    while (running_) {
        std::vector<pollfd> fds;
        for (const Watched &watched : watched_) fds.push_back({watched.fd, watched.events, 0});
        const size_t watched = fds.size();
        std::vector<Polled> polled(ports_.size());
        for (size_t i = 0; i < ports_.size(); i++) {
            Port &port = ports_[i];
            Transport &transport = *port.transport;
            if (port.open && port.session == nullptr && transport.Admit()) Begin(port);
            if (port.session == nullptr) {
                if (port.open) {
                    for (int fd : transport.Arrivals()) fds.push_back({fd, POLLIN, 0});
                }
                continue;
            }
            Polled &at = polled[i];
            at.serving = true;
            at.reading = port.unread.empty() && !port.input_ended && port.held_bytes < limits_.held_bytes;
            const short writing = port.held.empty() || Pacing(port) ? 0 : POLLOUT;
            at.in = fds.size();
            if (transport.in() == transport.out()) {
                fds.push_back({transport.in(), static_cast<short>((at.reading ? POLLIN : 0) | writing), 0});
            } else {
                // An input that is not read stays out: its end would show at once.
                fds.push_back({at.reading ? transport.in() : -1, POLLIN, 0});
                fds.push_back({transport.out(), writing, 0});
            }
            at.out = fds.size() - 1;
            if (transport.Notices() >= 0) fds.push_back({transport.Notices(), POLLIN, 0});
        }
        const size_t data_at = fds.size();
        const int timeout = data_ != nullptr ? data_->Fill(fds, Timeout()) : Timeout();
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;  // a signal

        for (size_t i = 0; i < watched; i++) {
            // Earlier handlers may have changed what is watched.
            const Handler handler = fds[i].revents != 0 ? HandlerOf(fds[i].fd) : nullptr;
            if (handler) handler(fds[i].revents);
        }
        RunTimersDue();
        for (size_t i = 0; i < ports_.size(); i++) {
            if (!polled[i].serving) continue;
            // Before its input is read, which may be the next client's already.
            if (ports_[i].transport->Gone()) {
                End(ports_[i], false);
            } else {
                Serve(ports_[i], polled[i].reading, fds[polled[i].in].revents, fds[polled[i].out].revents);
            }
        }
        if (data_ != nullptr) data_->Serve(fds.data() + data_at, fds.size() - data_at);
        for (Port &port : ports_) {
            if (port.session == nullptr) {
                modem_.Use(port.terminal);
                modem_.TakeUnsolicited();  // nobody to tell
                continue;
            }
            // Codes wait in the modem's own queue, whose oldest go when it
            // is full, until those held have gone out.
            if (port.held.empty()) {
                Writes codes;
                for (const QueuedCode &code : port.session->Unsolicited()) codes.Unsolicited(code);
                Hold(port, codes.Take());
            }
            if (!port.held.empty() && NowMs() - port.stalled_since_ms >= limits_.send_timeout_ms) End(port, true);
        }
    }
}

void Loop::CarryData(DataPath *path) {
    data_ = path;
    data_->send = [this](const std::string &bytes) {
        const int terminal = modem_.DataTerminal();
        Port *port = terminal >= 0 && static_cast<size_t>(terminal) < ports_.size() ? &ports_[static_cast<size_t>(terminal)]
                                                                                   : nullptr;
        if (port == nullptr || port->session == nullptr || port->held_bytes + bytes.size() > limits_.held_bytes) {
            return false;
        }
        // Frames mean nothing to a stack's reads: they share writes.
        if (!port->held.empty() && port->held.back().data) {
            port->held.back().bytes += bytes;
            port->held_bytes += bytes.size();
        } else {
            Hold(*port, {{bytes, false, true}});
        }
        return true;
    };
}

void Loop::Begin(Port &port) {
    port.session = std::make_unique<Session>(modem_);
    port.session->terminal = port.terminal;
    port.session->data = data_;
    port.session->trace = trace_;
    port.session->lf_ends_lines = port.transport->lf_ends_lines();
}

bool Loop::OthersServed(const Port &port) const {
    return std::any_of(ports_.begin(), ports_.end(),
                       [&port](const Port &other) { return &other != &port && other.session != nullptr; });
}

void Loop::End(Port &port, bool dropped) {
    port.session.reset();
    // Their room too: the next client starts as small as the first did.
    std::string().swap(port.unread);
    std::deque<Write>().swap(port.held);
    port.held_bytes = 0;
    port.input_ended = false;
    modem_.Use(port.terminal);
    modem_.Disconnected(OthersServed(port));
    if (port.transport->Left(dropped)) return;
    port.open = false;
    running_ = std::any_of(ports_.begin(), ports_.end(), [](const Port &other) { return other.open; });
}

void Loop::Serve(Port &port, bool reading, short in_revents, short out_revents) {
    if (reading && (in_revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        switch (port.transport->Receive(port.unread)) {
            case Transport::Input::kTaken: break;
            case Transport::Input::kEnded: port.input_ended = true; break;
            case Transport::Input::kGone: End(port, false); return;
            case Transport::Input::kCarrierLost: {
                modem_.Use(port.terminal);
                const std::string answer = modem_.CarrierLost(OthersServed(port));
                Begin(port);
                if (trace_ && !answer.empty()) trace_('>', answer);
                Hold(port, {{answer, true}});
                break;
            }
        }
    }
    if ((out_revents & (POLLOUT | POLLHUP | POLLERR)) != 0 && !Flush(port)) {
        End(port, false);
        return;
    }
    // Lines wait while the client holds up its answers.
    const size_t room = port.held_bytes < limits_.held_bytes ? limits_.held_bytes - port.held_bytes : 0;
    Writes answers;
    port.unread.erase(0, port.session->Receive(port.unread.data(), port.unread.size(), answers, room));
    Hold(port, answers.Take());
    if (port.input_ended && port.unread.empty() && port.held.empty()) End(port, false);
}

bool Loop::Flush(Port &port) {
    while (!port.held.empty() && !Pacing(port)) {
        Write &first = port.held.front();
        const ssize_t sent = port.transport->Send(first.bytes.data(), first.bytes.size());
        if (sent < 0 && Later()) return true;
        if (sent <= 0) return false;
        first.bytes.erase(0, static_cast<size_t>(sent));
        port.held_bytes -= static_cast<size_t>(sent);
        port.stalled_since_ms = NowMs();
        // The rest of a write begun goes without a gap.
        port.spaced = false;
        if (!first.bytes.empty()) continue;
        port.spaced = first.spaced;
        port.written_at_ms = port.stalled_since_ms;
        port.held.pop_front();
    }
    return true;
}

bool Loop::Pacing(const Port &port) const {
    return !port.held.empty() && port.spaced && NowMs() - port.written_at_ms < limits_.code_gap_ms;
}

void Loop::Hold(Port &port, std::vector<Write> writes) {
    if (port.held.empty()) port.stalled_since_ms = NowMs();
    for (Write &write : writes) {
        if (write.bytes.empty()) continue;
        port.held_bytes += write.bytes.size();
        port.held.push_back(std::move(write));
    }
}

int Loop::Timeout() const {
    long long due = -1;  // never
    const auto sooner = [&due](long long ms) { due = due < 0 ? ms : std::min(due, ms); };
    const long long now = NowMs();
    for (const Port &port : ports_) {
        if (port.session != nullptr && !port.held.empty()) sooner(port.stalled_since_ms + limits_.send_timeout_ms);
        if (Pacing(port)) sooner(port.written_at_ms + limits_.code_gap_ms);
    }
    for (const Timer &timer : timers_) sooner(timer.due_ms);
    if (due < 0) return -1;
    return due > now ? static_cast<int>(std::min<long long>(due - now, 1 << 30)) : 0;
}

}  // namespace modem
