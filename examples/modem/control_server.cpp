/*
 * Serves control clients over sockets on the modem's single event loop. Bytes go from Serve into a
 * client's unread, through its ControlSession in Take, and come back as replies in held, which
 * Send writes out. Flush ties these together: it runs them until nothing moves, then closes the
 * client or sets its next watch and one timer, whose expiry Due handles. Loop callbacks carry a
 * descriptor and look the client up again, because almost any step may have closed it. A separate
 * function reads or makes the token that TCP clients must give.
 */
#include "control_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "text.h"
#include "transport.h"

namespace modem {

constexpr size_t kLongestToken = 256;

// Takes over the listening descriptors, which the destructor closes. The callbacks hold this, so
// the loop must outlive the server.
ControlServer::ControlServer(Modem &modem, Loop &loop, std::vector<int> listeners, std::optional<std::string> token)
    : modem_(modem), loop_(loop), listeners_(std::move(listeners)), token_(std::move(token)) {
    for (int listener : listeners_) {
        loop_.Watch(listener, POLLIN, [this, listener](short) { Accept(listener); });
    }
}

ControlServer::~ControlServer() {
    while (!clients_.empty()) Close(clients_.back()->fd, "left");
    // Unwatched before it is closed, so that the loop never polls a descriptor number that is free
    // for reuse.
    for (int listener : listeners_) {
        loop_.Unwatch(listener);
        close(listener);
    }
    // Only the socket made here, while it is still at its path.
    struct stat now;
    // Device and inode were noted when the socket was bound; if another file has taken the path
    // since, they differ and that file stays. Over TCP path_ is empty and nothing is removed.
    if (!path_.empty() && lstat(path_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == device_ &&
        now.st_ino == inode_) {
        unlink(path_.c_str());
    }
}

std::unique_ptr<ControlServer> ControlServer::Tcp(Modem &modem, Loop &loop, const std::string &address,
                                                  const std::string &token, std::string *why) {
    std::vector<int> listeners = ListenTcp(address, "control channel", true, why);
    if (listeners.empty()) return nullptr;
    return std::unique_ptr<ControlServer>(new ControlServer(modem, loop, std::move(listeners), token));
}

std::unique_ptr<ControlServer> ControlServer::Local(Modem &modem, Loop &loop, const std::string &path,
                                                    std::string *why) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed address keeps a terminating NUL
    // behind it.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *why = "not a path a socket can have (1 to " + std::to_string(sizeof address.sun_path - 1) + " characters)";
        return nullptr;
    }
    memcpy(address.sun_path, path.c_str(), path.size());
    struct stat there;
    // lstat rather than stat, so that a dangling symbolic link counts as existing too.
    if (lstat(path.c_str(), &there) == 0) {
        *why = "exists already; the control socket takes a new name";
        return nullptr;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Made for the user alone from the start, not opened up and closed after.
    const mode_t mask = umask(077);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // The mask belongs to the whole process, so it is put back at once, whether bind worked or
    // not.
    umask(mask);
    // A failed socket or bind ends the test at its first term, so errno is still theirs below. The
    // closing lstat notes the identity that the destructor compares.
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0 || lstat(path.c_str(), &there) != 0) {
        *why = strerror(errno);
        // Only after a bind of our own: when bind failed, whatever is at the path is someone
        // else's.
        if (bound) unlink(path.c_str());
        if (fd >= 0) close(fd);
        return nullptr;
    }
    fprintf(stderr, "vostrel-modem: control channel on %s\n", path.c_str());
    // Without a token the session counts as authenticated from the start, so Flush sets no token
    // deadline; the mode of the socket file decides who gets in.
    std::unique_ptr<ControlServer> server(new ControlServer(modem, loop, {fd}, std::nullopt));
    server->path_ = path;
    server->device_ = there.st_dev;
    server->inode_ = there.st_ino;
    return server;
}

void ControlServer::Accept(int listener) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (clients_.size() >= kMostClients) {
        const std::string refusal = "KO: " + std::to_string(kMostClients) + " control clients are connected already\r\n";
        // One try on a non-blocking socket: a refused client is never kept waiting for.
        // MSG_NOSIGNAL keeps a peer that is gone from raising SIGPIPE.
        if (send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL) < 0) {
            // It goes either way.
        }
        close(fd);
        return;
    }
    // Each client is held by pointer, so references to it stay valid while the vector grows or
    // others leave.
    clients_.push_back(std::unique_ptr<Client>(new Client{fd, ControlSession(modem_, token_), NowMs(), "", ""}));
    fprintf(stderr, "vostrel-modem: control client connected\n");
    Client &client = *clients_.back();
    Hold(client, client.session.Greeting());
    Flush(client);
}

ControlServer::Client *ControlServer::Find(int fd) {
    for (const std::unique_ptr<Client> &client : clients_) {
        if (client->fd == fd) return client.get();
    }
    return nullptr;
}

void ControlServer::Serve(int fd, short revents) {
    Client *client = Find(fd);
    if (client == nullptr) return;
    // Read only when all it sent before is taken: what waits is one read.
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && client->unread.empty() && !client->sent_all) {
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Close(fd, "left");
            return;
        }
        // The client may have closed only its sending side, so it is not closed here: lines
        // already read still run and their replies still go out.
        if (n == 0) client->sent_all = true;
        if (n > 0) client->unread.assign(chunk, static_cast<size_t>(n));
    }
    Flush(*client);
}

void ControlServer::Hold(Client &client, const std::string &replies) {
    // The stall clock starts when replies begin to wait. Adding to replies that wait already
    // leaves it alone, or a client that sends commands but reads nothing would never time out.
    if (client.held.empty()) client.stalled_since_ms = NowMs();
    client.held += replies;
}

void ControlServer::Take(Client &client) {
    while (!client.unread.empty() && client.resumes_ms == 0 && client.held.size() < kMostHeldBytes &&
           !client.session.Finished()) {
        const int wrong_tokens = client.session.WrongTokens();
        std::string replies;
        // Cannot wrap, since the loop runs only while held is below the limit. The reply to a
        // single line may still carry held past it.
        const size_t room = kMostHeldBytes - client.held.size();
        client.unread.erase(0, client.session.Receive(client.unread.data(), client.unread.size(), replies, room));
        Hold(client, replies);
        // A wrong token: its next line waits, longer after each; a wait:
        // as long as it says.
        if (client.session.WrongTokens() != wrong_tokens && !client.session.Finished()) {
            // The shift uses the count from before this token: 250 ms after the first wrong one,
            // then 500, 1000 and 2000; the fifth ends the session instead. Receive stops at a
            // wrong token, so one pass never skips a step.
            client.resumes_ms = NowMs() + (kFirstWrongTokenWaitMs << wrong_tokens);
        }
        if (client.session.Waiting() >= 0) client.resumes_ms = NowMs() + client.session.Waiting();
    }
}

bool ControlServer::Send(Client &client) {
    while (!client.held.empty()) {
        const ssize_t sent = send(client.fd, client.held.data(), client.held.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN) {
            Close(client.fd, "left");
            return false;
        }
        // The socket is full: the rest stays in held, and Flush watches for POLLOUT.
        if (sent < 0) break;
        client.held.erase(0, static_cast<size_t>(sent));
        // Any progress restarts the clock, so a slow reader is kept as long as it takes something
        // within each timeout.
        client.stalled_since_ms = NowMs();
    }
    return true;
}

void ControlServer::Flush(Client &client) {
    // Replies sent leave room for more lines, until no more are taken.
    for (;;) {
        // False means that the client has been destroyed; the reference must not be touched again.
        if (!Send(client)) return;
        const size_t unread = client.unread.size();
        Take(client);
        if (client.unread.size() == unread) break;
    }
    const int fd = client.fd;
    // A client that has stopped sending stays during a wait, so that the wait's OK and any lines
    // behind it are still answered.
    const bool done = client.session.Finished() || (client.sent_all && client.unread.empty() && client.resumes_ms == 0);
    if (done && client.held.empty()) {
        const bool refused = client.session.WrongTokens() >= ControlSession::kMostWrongTokens;
        Close(fd, refused ? "ended: too many wrong tokens" : "left");
        return;
    }
    // Watched for lines while it may send more, and for room to write
    // while replies wait.
    const bool reading = !client.sent_all && client.unread.empty() && client.resumes_ms == 0 &&
                         client.held.size() < kMostHeldBytes && !client.session.Finished();
    // Replaces the earlier watch, whose event mask may no longer fit.
    loop_.Unwatch(fd);
    loop_.Watch(fd, static_cast<short>((reading ? POLLIN : 0) | (client.held.empty() ? 0 : POLLOUT)),
                [this, fd](short revents) { Serve(fd, revents); });
    // Its next deadline: for the token, for its next line, for its replies.
    long long due = -1;
    const auto sooner = [&due](long long ms) { due = due < 0 ? ms : std::min(due, ms); };
    if (!client.session.Authenticated()) sooner(client.came_ms + kAuthenticationMs);
    if (client.resumes_ms != 0) sooner(client.resumes_ms);
    if (!client.held.empty()) sooner(client.stalled_since_ms + loop_.limits().send_timeout_ms);
    loop_.Cancel(client.timer);
    // One timer serves the earliest deadline only; Due tests each against the clock and Flush sets
    // the next.
    client.timer = due < 0 ? 0 : loop_.After(due - NowMs(), [this, fd] { Due(fd); });
}

void ControlServer::Due(int fd) {
    Client *client = Find(fd);
    if (client == nullptr) return;
    // The timer has fired, so its number is cleared before Flush or Close would cancel it.
    client->timer = 0;
    const long long now = NowMs();
    if (!client->session.Authenticated() && now >= client->came_ms + kAuthenticationMs) {
        Close(fd, "let go: it gave no token in time");
        return;
    }
    if (!client->held.empty() && now - client->stalled_since_ms >= loop_.limits().send_timeout_ms) {
        // A socket tells of room only once most of what it queued is
        // taken: what the client took since shows as a send that goes.
        if (!Send(*client)) return;
        if (now - client->stalled_since_ms >= loop_.limits().send_timeout_ms) {
            Close(fd, "dropped: it took none of its replies");
            return;
        }
    }
    if (client->resumes_ms != 0 && now >= client->resumes_ms) {
        client->resumes_ms = 0;
        // The wait's OK is queued before Flush takes further lines, which keeps replies in the
        // order of the commands. After a wrong token no wait is pending, and only the pause ends.
        if (client->session.Waiting() >= 0) Hold(*client, client->session.WaitOver());
    }
    Flush(*client);
}

// Destroys the client, so callers must return without using it. Timer and watch go before the
// descriptor is closed, since the next accept may get the same number.
void ControlServer::Close(int fd, const char *how) {
    Client *client = Find(fd);
    if (client != nullptr) loop_.Cancel(client->timer);
    loop_.Unwatch(fd);
    close(fd);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [fd](const auto &client) { return client->fd == fd; }),
                   clients_.end());
    fprintf(stderr, "vostrel-modem: control client %s\n", how);
}

std::string ControlToken(const std::string &path, std::string *why, bool *made_anew) {
    // Not held up by a FIFO, which is refused below unread.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // A new token, known to the user alone.
        unsigned char random[kShortestToken / 2];
        const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        const bool drawn = source >= 0 && read(source, random, sizeof random) == static_cast<ssize_t>(sizeof random);
        if (source >= 0) close(source);
        const std::string token = Hex(std::vector<uint8_t>(random, random + sizeof random));
        // O_EXCL makes this fail if a file has appeared at the path since the first open, rather
        // than overwrite it.
        const int made = drawn ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
        const std::string line = token + "\n";
        const bool written = made >= 0 && write(made, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        // Kept before close and unlink can change it.
        const int error = errno;
        if (made >= 0) close(made);
        if (!written) {
            // Nothing of a file that holds no token is left.
            if (made >= 0) unlink(path.c_str());
            *why = drawn ? strerror(error) : "no random token could be drawn";
            return "";
        }
        fprintf(stderr, "vostrel-modem: control token written to %s\n", path.c_str());
        if (made_anew != nullptr) *made_anew = true;
        return token;
    }
    struct stat file;
    if (fd < 0) {
        // A link, even to a file of the user's own, is not taken.
        *why = errno == ELOOP && lstat(path.c_str(), &file) == 0 && S_ISLNK(file.st_mode) ? "a symbolic link; not followed"
                                                                                           : strerror(errno);
        return "";
    }
    // Asked of the open descriptor, not the path, so the checks here and below concern the very
    // file that is read.
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return "";
    }
    // One byte more than the longest token: 256 characters and their line end just fit, while a
    // longer token fills all 257 and is refused by its size.
    char bytes[kLongestToken + 1];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    const int error = errno;
    close(fd);
    if (n < 0) {
        *why = strerror(error);
        return "";
    }
    // Any bit for group or others refuses the file: 0640 leaves 040 and fails, 0400 leaves 0 and
    // passes.
    if (file.st_uid != geteuid() || (file.st_mode & 077) != 0) {
        *why = "must be the user's own, of mode 0600 (chmod 600 it)";
        return "";
    }
    std::string token(bytes, static_cast<size_t>(n));
    // Only the first line counts; without a line end, find_first_of gives npos and all that was
    // read is kept.
    token = token.substr(0, token.find_first_of("\r\n"));
    if (token.empty() || token.size() > kLongestToken || token.find_first_of(" \t") != std::string::npos) {
        *why = "holds no token: one word of " + std::to_string(kShortestToken) + " to 256 characters on its first line";
        return "";
    }
    // One that can be guessed is none.
    if (token.size() < kShortestToken) {
        *why = "holds a token of " + std::to_string(token.size()) + " characters, too short to keep others out: " +
               std::to_string(kShortestToken) + " at least (16 random bytes in hexadecimal, as one made anew)";
        return "";
    }
    return token;
}

}  // namespace modem
