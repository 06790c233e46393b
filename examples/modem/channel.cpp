#include "channel.h"

#include <errno.h>
#include <unistd.h>

#include "session.h"

namespace modem {
namespace {

bool SendAll(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ChannelGone() { return errno == EIO || errno == EPIPE || errno == ECONNRESET; }

}  // namespace

int Serve(Modem &modem, int in, int out, const std::function<void(char, const std::string &)> &trace,
          const volatile sig_atomic_t *stop) {
    Session session(modem);
    session.trace = trace;
    char chunk[4096];
    while (stop == nullptr || *stop == 0) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && ChannelGone())) return 0;
        if (n < 0) return -1;
        if (!SendAll(out, session.Receive(chunk, static_cast<size_t>(n)))) return ChannelGone() ? 0 : -1;
    }
    return 0;
}

}  // namespace modem
