#include "transport.h"

#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

namespace modem {

bool MayTryAgain() { return errno == EAGAIN || errno == EINTR; }

void Transport::SayDropped(const std::string &name) {
    fprintf(stderr, "vostrel-modem: %s: dropped the answers that the client did not take\n", name.c_str());
}

Transport::Input Transport::Receive(std::string &bytes) {
    char chunk[4096];
    ssize_t n = read(in_, chunk, sizeof chunk);
    if (n > 0) bytes.append(chunk, static_cast<size_t>(n));
    if (n == 0) return Input::kEnded;
    return n > 0 || MayTryAgain() ? Input::kTaken : Input::kGone;
}

ssize_t Transport::Send(const char *bytes, size_t size) {
    return socket_ ? send(out_, bytes, size, MSG_NOSIGNAL) : write(out_, bytes, size);
}

}  // namespace modem
