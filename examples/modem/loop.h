// The one poll() loop that serves the client connected through each
// transport (transport.h), one at a time on each, beside any other
// descriptors and timers that the program watches, and a data call's path.
#pragma once

#include <poll.h>
#include <stddef.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modem.h"
#include "session.h"
#include "transport.h"

namespace modem {

using Trace = std::function<void(char direction, const std::string &text)>;

// The steady clock, in milliseconds: the loop's time.
long long NowMs();

// What a client can hold up. While more than held_bytes of answers wait for
// it (plus at most one line's answer, or the codes taken last), its input
// waits too, and its unsolicited result codes wait in the modem's own queue
// (Core::kMostUnsolicited, whose oldest go); a client that takes none of
// them for send_timeout_ms is dropped.
//
// Behind an unsolicited result code of V.250 (RING, NO CARRIER, BUSY), the
// next write waits code_gap_ms, as a modem's firmware makes its codes at
// moments of their own: a client that reads late would read the two writes
// as one, and stacks look for such a code only at the end of what a read
// gave them.
struct Limits {
    size_t held_bytes = 65536;
    int send_timeout_ms = 10000;
    int code_gap_ms = 50;
};

// What carries a data call's bytes beside the client (data_call.h): the
// session gives it what the client sends in data mode, it answers through
// send (false: no room, dropped), and the loop serves its descriptors and
// timers each round.
class DataPath {
  public:
    virtual ~DataPath() = default;
    // What the client sent in data mode: how much it took, up to and with
    // the escape back to the command state, which *escaped then tells.
    virtual size_t Receive(const char *bytes, size_t size, bool *escaped) = 0;
    // Adds what it waits for to fds; timeout_ms (-1: none) lowered to its
    // next timer.
    virtual int Fill(std::vector<pollfd> &fds, int timeout_ms) = 0;
    // What poll() reported of those it added.
    virtual void Serve(const pollfd *fds, size_t count) = 0;

    std::function<bool(const std::string &bytes)> send;
};

// The poll() loop: serves the transports' clients, one at a time on each,
// and whatever else the program watches. Each transport is a port of the
// modem with a terminal of its own (the first terminal 0, and so on).
// Unsolicited result codes that come while a port has no client are told
// to none.
class Loop {
  public:
    using Handler = std::function<void(short revents)>;

    Loop(Modem &modem, Trace trace, Limits limits = {});

    // Watches one more descriptor (a control channel, a signal's pipe):
    // handler runs with what poll() reported whenever one of events did.
    // After it, as after every event, the unsolicited result codes that are
    // due go to the clients. A handler may Watch, Unwatch and Stop.
    void Watch(int fd, short events, Handler handler);
    void Unwatch(int fd);
    // How many descriptors it watches, the transports' aside.
    size_t Watching() const { return watched_.size(); }
    // Runs what once, in the first round of events after delay_ms have
    // passed; Cancel(the number returned) before that runs it never.
    int After(long long delay_ms, std::function<void()> what);
    void Cancel(int timer);
    const Limits &limits() const { return limits_; }
    // Ends Run at the end of the round of events being handled.
    void Stop() { running_ = false; }

    // Serves the transports until none of them serves more clients, or
    // Stop; the modem gets a terminal for each that it lacks.
    void Run(const std::vector<Transport *> &transports);
    void Run(Transport &transport) { Run(std::vector<Transport *>{&transport}); }
    // Carries data calls on path, which sends to the client of the data
    // call's port through the loop while one is connected, as far as its
    // answers leave room.
    void CarryData(DataPath *path);

  private:
    struct Watched {
        int fd;
        short events;
        Handler handler;
    };
    struct Timer {
        int number;
        long long due_ms;
        std::function<void()> what;
    };
    // One port and the client it serves: its session (none while no
    // client is connected), what it sent that the session has not taken
    // yet, the writes of answers that it has not taken yet (the first
    // perhaps in part) and their bytes, since when it took none, and when
    // the last write was done and whether a gap goes behind it.
    struct Port {
        Transport *transport = nullptr;
        int terminal = 0;
        bool open = true;  // it serves clients
        std::unique_ptr<Session> session;
        std::string unread;
        std::deque<Write> held;
        size_t held_bytes = 0;
        long long written_at_ms = 0;
        bool spaced = false;
        bool input_ended = false;
        long long stalled_since_ms = 0;
    };

    // The handler of a watched descriptor; none for one not watched.
    Handler HandlerOf(int fd) const;
    void Begin(Port &port);
    void End(Port &port, bool dropped);
    void Serve(Port &port, bool reading, short in_revents);
    bool Flush(Port &port);
    // Writes for the port's client, each sent in writes of its own.
    void Hold(Port &port, std::vector<Write> writes);
    // Whether the port's client took none of its writes for the send timeout.
    bool Stalled(const Port &port) const;
    // Whether the port's next write waits for the gap behind its last one.
    bool Pacing(const Port &port) const;
    // Whether a port other than port has a client.
    bool OthersServed(const Port &port) const;
    int Timeout() const;
    void RunTimersDue();

    Modem &modem_;
    Trace trace_;
    Limits limits_;
    std::vector<Watched> watched_;
    std::vector<Timer> timers_;
    int timers_made_ = 0;
    bool running_ = false;
    DataPath *data_ = nullptr;
    std::vector<Port> ports_;
};

}  // namespace modem
