/*
 * Runs the modem's single-threaded event loop over its transports, other watched descriptors,
 * timers and an optional data path. A round collects descriptors, waits in poll(), then runs the
 * handlers, the due timers, the ports, the data path and finally the unsolicited codes. What a
 * port is to send goes through Hold into its queue, and Flush writes it out as the transport takes
 * it. A full queue stops the reading of more input, and one that makes no progress ends the
 * client.
 */
#include "loop.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace modem {

// The steady clock, so that setting the system's time moves no deadline.
long long NowMs() {
    using std::chrono::milliseconds;
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Loop::Loop(Modem &modem, Trace trace, Limits limits) : modem_(modem), trace_(std::move(trace)), limits_(limits) {}

void Loop::Watch(int fd, short events, Handler handler) { watched_.push_back({fd, events, std::move(handler)}); }

void Loop::Unwatch(int fd) {
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(), [fd](const Watched &w) { return w.fd == fd; }),
                   watched_.end());
}

// Numbers count up, so cancelling a timer that has already run finds nothing to remove.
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
    // Numbers rather than iterators, since a callback may add or cancel timers. One added during
    // this pass waits for a later round, even with a delay of 0.
    std::vector<int> due;
    for (const Timer &timer : timers_) {
        if (timer.due_ms <= now) due.push_back(timer.number);
    }
    // Each as long as it is still there: an earlier one may cancel it.
    for (int number : due) {
        auto timer = std::find_if(timers_.begin(), timers_.end(), [number](const Timer &t) { return t.number == number; });
        if (timer == timers_.end()) continue;
        // Moved out and erased before the call: the callback may change timers_, which would
        // invalidate the iterator and the function being run.
        const std::function<void()> what = std::move(timer->what);
        timers_.erase(timer);
        what();
    }
}

// Returns a copy, so a handler that unwatches its own descriptor does not destroy the function it
// is running in.
Loop::Handler Loop::HandlerOf(int fd) const {
    for (const Watched &watched : watched_) {
        if (watched.fd == fd) return watched.handler;
    }
    return nullptr;
}

void Loop::Run(const std::vector<Transport *> &transports) {
    ports_.clear();
    for (Transport *transport : transports) {
        // A port's index is also its terminal's number; CarryData's send relies on this to find
        // the port from the modem's data terminal.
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
        size_t in = 0;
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
            // No more is read until the session has consumed the last input and the held output is
            // below its limit, so a client that does not read its answers cannot make the buffers
            // grow by sending more.
            at.reading = port.unread.empty() && !port.input_ended && port.held_bytes < limits_.held_bytes;
            // While a gap is being kept, room to write is not asked for: poll() would return at
            // once, over and over, until the gap had passed. Timeout wakes the loop at its end
            // instead.
            const short writing = port.held.empty() || Pacing(port) ? 0 : POLLOUT;
            at.in = fds.size();
            if (transport.in() == transport.out()) {
                fds.push_back({transport.in(), static_cast<short>((at.reading ? POLLIN : 0) | writing), 0});
            } else {
                // An input that is not read stays out: its end would show at once.
                fds.push_back({at.reading ? transport.in() : -1, POLLIN, 0});
                fds.push_back({transport.out(), writing, 0});
            }
            if (transport.Notices() >= 0) fds.push_back({transport.Notices(), POLLIN, 0});
        }
        const size_t data_at = fds.size();
        // The data path appends its descriptors behind all others, from data_at on, and gets the
        // same slice back in Serve below. It is given the loop's timeout and returns the one to
        // use.
        const int timeout = data_ != nullptr ? data_->Fill(fds, Timeout()) : Timeout();
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;  // a signal

        for (size_t i = 0; i < watched; i++) {
            // Earlier handlers may have changed what is watched.
            const Handler handler = fds[i].revents != 0 ? HandlerOf(fds[i].fd) : nullptr;
            if (handler) handler(fds[i].revents);
        }
        RunTimersDue();
        for (size_t i = 0; i < ports_.size(); i++) {
            // A port without a session when the descriptors were collected has no valid index into
            // fds.
            if (!polled[i].serving) continue;
            // Before its input is read, which may be the next client's already.
            if (ports_[i].transport->Gone()) {
                End(ports_[i], false);
            } else {
                Serve(ports_[i], polled[i].reading, fds[polled[i].in].revents);
            }
        }
        if (data_ != nullptr) data_->Serve(fds.data() + data_at, fds.size() - data_at);
        for (Port &port : ports_) {
            if (port.session == nullptr) {
                modem_.Use(port.terminal);
                // Taken and thrown away, so that the next client is not met by codes from before
                // its time.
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
            if (Stalled(port)) End(port, true);
        }
    }
}

// path must not be null, since its send is set here. Begin passes data_ to new sessions, so a
// session begun before this call keeps what it was given then.
void Loop::CarryData(DataPath *path) {
    data_ = path;
    data_->send = [this](const std::string &bytes) {
        const int terminal = modem_.DataTerminal();
        Port *port = terminal >= 0 && static_cast<size_t>(terminal) < ports_.size() ? &ports_[static_cast<size_t>(terminal)]
                                                                                   : nullptr;
        // Bytes that would pass the limit are refused whole, not cut: with a limit of 1000 and 900
        // held, 100 more fit and 101 return false.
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

// Also called for a port in use when its carrier is lost: the session is replaced, while unread
// input and held output stay.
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

// The session goes first, then the modem hears of it with this port's terminal selected. If Left
// returns false the port takes no further client, and Run stops once no port is open.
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

void Loop::Serve(Port &port, bool reading, short in_revents) {
    // A hangup or an error is read too, so that Receive tells what became of the input.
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
    // Tried in every round, not only when poll() tells of room: a socket
    // tells of it only once much of what it queued is taken, which a client
    // that reads slowly but steadily may not bring about within its send
    // timeout, whose round comes too.
    if (!Flush(port)) {
        End(port, false);
        return;
    }
    // Lines wait while the client holds up its answers.
    const size_t room = port.held_bytes < limits_.held_bytes ? limits_.held_bytes - port.held_bytes : 0;
    Writes answers;
    // Receive returns how many bytes it consumed; the rest stays in unread for a later round.
    port.unread.erase(0, port.session->Receive(port.unread.data(), port.unread.size(), answers, room));
    Hold(port, answers.Take());
    // An ended input does not end the client at once: remaining lines are still answered and the
    // answers sent.
    if (port.input_ended && port.unread.empty() && port.held.empty()) End(port, false);
}

// False means that the client can no longer be written to; true means that the queue is empty, a
// gap is being kept or the transport has no room now.
bool Loop::Flush(Port &port) {
    while (!port.held.empty() && !Pacing(port)) {
        Write &first = port.held.front();
        const ssize_t sent = port.transport->Send(first.bytes.data(), first.bytes.size());
        if (sent < 0 && MayTryAgain()) return true;
        if (sent <= 0) return false;
        first.bytes.erase(0, static_cast<size_t>(sent));
        port.held_bytes -= static_cast<size_t>(sent);
        // Any bytes taken restart the send timeout, so a slow client stays as long as it makes
        // progress.
        port.stalled_since_ms = NowMs();
        // The rest of a write begun goes without a gap.
        port.spaced = false;
        if (!first.bytes.empty()) continue;
        // Only a finished write starts a gap, and only if it was marked spaced; Pacing then holds
        // back the next one.
        port.spaced = first.spaced;
        port.written_at_ms = port.stalled_since_ms;
        port.held.pop_front();
    }
    return true;
}

bool Loop::Stalled(const Port &port) const {
    return !port.held.empty() && NowMs() - port.stalled_since_ms >= limits_.send_timeout_ms;
}

bool Loop::Pacing(const Port &port) const {
    return !port.held.empty() && port.spaced && NowMs() - port.written_at_ms < limits_.code_gap_ms;
}

void Loop::Hold(Port &port, std::vector<Write> writes) {
    // The timeout starts when the queue stops being empty. Adding to a stuck queue must not
    // restart it, or steady output would keep a dead client.
    if (port.held.empty()) port.stalled_since_ms = NowMs();
    for (Write &write : writes) {
        // Flush treats a send of 0 bytes as failure, so an empty write in the queue could end the
        // client.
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
    // A deadline 250 ms ahead gives 250, one already past gives 0. The cap keeps the value within
    // an int; waking early merely costs a round.
    return due > now ? static_cast<int>(std::min<long long>(due - now, 1 << 30)) : 0;
}

}  // namespace modem
