// A pseudo-terminal whose clients come and go, told by inotify.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "transport.h"

namespace modem {

namespace {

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
        if (n <= 0) return n < 0 && MayTryAgain() ? Input::kTaken : Input::kGone;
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

}  // namespace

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

}  // namespace modem
