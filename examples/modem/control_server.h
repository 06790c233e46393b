// The control channel's sockets: loopback TCP, whose clients give a token
// first, or a UNIX socket of mode 0600; a few clients at a time, each a
// ControlSession, served by the modem's Loop beside the AT client, whom
// the loop sends the codes that each command makes.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"
#include "control.h"
#include "modem.h"

namespace modem {

class ControlServer {
  public:
    static constexpr size_t kMostClients = 4;
    // Replies a client has not taken; one that holds more is dropped.
    static constexpr size_t kMostHeldBytes = 65536;

    // TCP on the loopback addresses of [HOST:]PORT, whose clients give the
    // token first.
    static std::unique_ptr<ControlServer> Tcp(Modem &modem, Loop &loop, const std::string &address,
                                              const std::string &token, std::string *why);
    // A UNIX socket made at path, which must not exist yet, of mode 0600;
    // removed at the end while it is still the one made here.
    static std::unique_ptr<ControlServer> Local(Modem &modem, Loop &loop, const std::string &path, std::string *why);

    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;
    ~ControlServer();

  private:
    struct Client {
        int fd;
        ControlSession session;
        std::string held;
        bool sent_all = false;  // its end was read: only replies go on
    };

    ControlServer(Modem &modem, Loop &loop, std::vector<int> listeners, std::optional<std::string> token);
    void Accept(int listener);
    // The client of a descriptor; none once it is closed.
    Client *Find(int fd);
    void Serve(int fd, short revents);
    // Sends what the client has not taken yet, and closes it when it is
    // done or has held up too much.
    void Flush(Client &client);
    void Close(int fd, const char *how);

    Modem &modem_;
    Loop &loop_;
    std::vector<int> listeners_;
    std::optional<std::string> token_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::string path_;  // of the UNIX socket
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The token of the control channel's TCP clients, from a regular file of
// the user's own that only the user can read or write (mode 0600); when
// the file is absent, it is made so with a new random token. Empty, with
// why, when the file will not do.
std::string ControlToken(const std::string &path, std::string *why);

}  // namespace modem
