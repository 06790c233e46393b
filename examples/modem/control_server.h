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

#include "control.h"
#include "loop.h"
#include "modem.h"

namespace modem {

class ControlServer {
  public:
    static constexpr size_t kMostClients = 4;
    // Replies a client has not taken: while more wait, its next lines wait
    // too. One that takes none of them for the loop's send timeout is
    // dropped.
    static constexpr size_t kMostHeldBytes = 65536;
    // How long a client that must give the token has to give it.
    static constexpr long long kAuthenticationMs = 5000;
    // How long a client waits before its next line is read, after its
    // first wrong token; each wrong token after it doubles that.
    static constexpr long long kFirstWrongTokenWaitMs = 250;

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
        long long came_ms;
        std::string unread;  // what it sent that the session has not taken
        std::string held;    // replies it has not taken
        long long stalled_since_ms = 0;  // since when it took none of them
        long long resumes_ms = 0;        // after a wrong token or a wait: when its lines are read again
        bool sent_all = false;           // its end was read: only replies go on
        int timer = 0;                   // the loop's, for its next deadline
    };

    ControlServer(Modem &modem, Loop &loop, std::vector<int> listeners, std::optional<std::string> token);
    void Accept(int listener);
    // The client of a descriptor; none once it is closed.
    Client *Find(int fd);
    void Serve(int fd, short revents);
    void Hold(Client &client, const std::string &replies);
    // Gives the session the client's lines while its replies leave room.
    void Take(Client &client);
    // Sends what the socket takes: false when that closed the client.
    bool Send(Client &client);
    // Sends what the client has not taken yet, closes it when it is done,
    // and watches it for what comes next.
    void Flush(Client &client);
    // At a deadline of the client's: it is let go, dropped, or read again.
    void Due(int fd);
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
// the user's own that only the user can read or write (mode 0600), of at
// least kShortestToken characters; when the file is absent, it is made so
// with a new random token (*made_anew, when given, tells so). Empty, with why,
// when the file will not do.
constexpr size_t kShortestToken = 32;  // 16 random bytes in hexadecimal
std::string ControlToken(const std::string &path, std::string *why, bool *made_anew = nullptr);

}  // namespace modem
