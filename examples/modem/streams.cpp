// Standard input and output, and a serial device: a stream of bytes each
// way, from a terminal made raw while it serves, or from any other input.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "tool.h"
#include "transport.h"

namespace modem {

namespace {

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

}  // namespace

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

}  // namespace modem
