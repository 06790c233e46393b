/*
 * Opens the listening sockets of the control channel and carries bytes between its clients and
 * their sessions. The Loop calls Accept for a listener and Serve for a client. Serve reads a chunk
 * and adds the session's replies to the client's held bytes; Flush sends those, then closes the
 * client or sets anew what the loop watches it for. Handlers know a client by its descriptor,
 * since Flush and Close may destroy it midway. ControlToken stands apart: it reads or makes the
 * token for the TCP side.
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

namespace modem {

constexpr size_t kLongestToken = 256;

// Takes over the listeners, which the destructor closes. The handlers keep a pointer to this
// server, so the loop has to outlive it and the server can't move.
ControlServer::ControlServer(Modem &modem, Loop &loop, std::vector<int> listeners, std::optional<std::string> token)
    : modem_(modem), loop_(loop), listeners_(std::move(listeners)), token_(std::move(token)) {
    for (int listener : listeners_) {
        loop_.Watch(listener, POLLIN, [this, listener](short) { Accept(listener); });
    }
}

ControlServer::~ControlServer() {
    while (!clients_.empty()) Close(clients_.back()->fd, "left");
    for (int listener : listeners_) {
        loop_.Unwatch(listener);
        close(listener);
    }
    // Only the socket made here, while it is still at its path.
    struct stat now;
    // path_ is empty for a TCP server. Device and inode together name one file, so a socket that
    // something else has since put at the same path is left there.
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
    // A path as long as sun_path is refused because a zero must follow it; the zeroed address
    // supplies that byte.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *why = "not a path a socket can have (1 to " + std::to_string(sizeof address.sun_path - 1) + " characters)";
        return nullptr;
    }
    memcpy(address.sun_path, path.c_str(), path.size());
    struct stat there;
    // lstat rather than stat, so that a symbolic link that leads nowhere counts as existing too.
    if (lstat(path.c_str(), &there) == 0) {
        *why = "exists already; the control socket takes a new name";
        return nullptr;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Made for the user alone from the start, not opened up and closed after.
    const mode_t mask = umask(077);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // The mask holds for the whole process, so it is put back right after bind, whether that
    // worked or not.
    umask(mask);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0 || lstat(path.c_str(), &there) != 0) {
        *why = strerror(errno);
        // Only a path that bind has made is removed; if bind failed, whatever is there came from
        // elsewhere. The reason was taken from errno before these calls, which may change it.
        if (bound) unlink(path.c_str());
        if (fd >= 0) close(fd);
        return nullptr;
    }
    fprintf(stderr, "vostrel-modem: control channel on %s\n", path.c_str());
    std::unique_ptr<ControlServer> server(new ControlServer(modem, loop, {fd}, std::nullopt));
    server->path_ = path;
    server->device_ = there.st_dev;
    server->inode_ = there.st_ino;
    return server;
}

void ControlServer::Accept(int listener) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Accepted first and then turned away, so that the client reads why instead of waiting in the
    // backlog.
    if (clients_.size() >= kMostClients) {
        const std::string refusal = "KO: " + std::to_string(kMostClients) + " control clients are connected already\r\n";
        if (send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL) < 0) {
            // It goes either way.
        }
        close(fd);
        return;
    }
    clients_.push_back(std::unique_ptr<Client>(new Client{fd, ControlSession(modem_, token_), ""}));
    fprintf(stderr, "vostrel-modem: control client connected\n");
    Client &client = *clients_.back();
    // The greeting goes through held like a reply. Flush may close the client, so nothing touches
    // it afterwards.
    client.held = client.session.Greeting();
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
    if (client != nullptr && (revents & POLLOUT) != 0) {
        Flush(*client);
        client = Find(fd);  // Flush may have closed it
    }
    // A hang-up or an error leads to read as well: it yields what the peer sent before it left,
    // and then the end or the error itself.
    if (client == nullptr || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) {
        Close(fd, "left");
        return;
    }
    if (n == 0) {
        // The end of the input is not yet the end of the client: one that sent its lines and shut
        // down its writing side still gets the replies held for it, and Flush closes it after the
        // last.
        client->sent_all = true;
    } else {
        client->held += client->session.Receive(chunk, static_cast<size_t>(n));
    }
    Flush(*client);
}

// Sends until nothing is held or the socket takes no more. Close destroys the client this
// reference names, so a return follows at once.
void ControlServer::Flush(Client &client) {
    while (!client.held.empty()) {
        const ssize_t sent = send(client.fd, client.held.data(), client.held.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN) {
            Close(client.fd, "left");
            return;
        }
        if (sent < 0) break;
        client.held.erase(0, static_cast<size_t>(sent));
    }
    // Judged after sending, so that only what the socket would not take counts.
    if (client.held.size() > kMostHeldBytes) {
        Close(client.fd, "dropped: it took none of its replies");
        return;
    }
    // Watched for lines until the client's end, and for room to write
    // while replies wait.
    const int fd = client.fd;
    const bool done = client.session.Finished() || client.sent_all;
    if (done && client.held.empty()) {
        Close(fd, "left");
        return;
    }
    // The events wanted change with the client's state, so the watch is made anew. After the
    // client's end POLLIN is left out: a socket at its end stays readable and would wake the loop
    // again and again.
    loop_.Unwatch(fd);
    loop_.Watch(fd, static_cast<short>((client.sent_all ? 0 : POLLIN) | (client.held.empty() ? 0 : POLLOUT)),
                [this, fd](short revents) { Serve(fd, revents); });
}

// Unwatch comes before close, since a closed descriptor's number can be given to the next one
// opened.
void ControlServer::Close(int fd, const char *how) {
    loop_.Unwatch(fd);
    close(fd);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [fd](const auto &client) { return client->fd == fd; }),
                   clients_.end());
    fprintf(stderr, "vostrel-modem: control client %s\n", how);
}

std::string ControlToken(const std::string &path, std::string *why) {
    // Not held up by a FIFO, which is refused below unread.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Only an absent file is made. Other failures, such as a symbolic link turned down by
    // O_NOFOLLOW, are reported further down.
    if (fd < 0 && errno == ENOENT) {
        // A new token, known to the user alone.
        unsigned char random[16];
        const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        const bool drawn = source >= 0 && read(source, random, sizeof random) == static_cast<ssize_t>(sizeof random);
        if (source >= 0) close(source);
        const std::string token = Hex(std::vector<uint8_t>(random, random + sizeof random));
        // O_EXCL makes this fail if a file has appeared at the path since the first open, instead
        // of writing into it.
        const int made = drawn ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
        const std::string line = token + "\n";
        const bool written = made >= 0 && write(made, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (made >= 0) close(made);
        if (!written) {
            *why = drawn ? strerror(errno) : "no random token could be drawn";
            return "";
        }
        fprintf(stderr, "vostrel-modem: control token written to %s\n", path.c_str());
        return token;
    }
    if (fd < 0) {
        *why = strerror(errno);
        return "";
    }
    struct stat file;
    // Asked of the open descriptor, not the path, so that type, owner and mode belong to the very
    // file that is read.
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return "";
    }
    // One byte more than a token may have: a word of 300 characters fills all 257, shows no line
    // end, and is refused as longer than 256.
    char bytes[kLongestToken + 1];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    // Kept because close may change errno.
    const int error = errno;
    close(fd);
    if (n < 0) {
        *why = strerror(error);
        return "";
    }
    // The mask picks the bits of group and others: 0640 leaves 040 and is refused, 0600 leaves 0.
    if (file.st_uid != geteuid() || (file.st_mode & 077) != 0) {
        *why = "must be the user's own, of mode 0600 (chmod 600 it)";
        return "";
    }
    std::string token(bytes, static_cast<size_t>(n));
    token = token.substr(0, token.find_first_of("\r\n"));
    if (token.empty() || token.size() > kLongestToken || token.find_first_of(" \t") != std::string::npos) {
        *why = "holds no token: one word of 1 to 256 characters on its first line";
        return "";
    }
    return token;
}

}  // namespace modem
