// The transports that reach DTEs: standard input and output, a serial
// device (streams.cpp), a pseudo-terminal whose clients come and go
// (pty.cpp) and TCP (tcp.cpp), each served by the loop (loop.h).
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace modem {

// One way of reaching DTEs, one client at a time.
class Transport {
  public:
    // What a read from the client gave.
    enum class Input { kTaken, kEnded, kGone, kCarrierLost };

    virtual ~Transport() = default;

    // The connected client's descriptors: read from in, answered on out
    // (the same but for standard input and output).
    int in() const { return in_; }
    int out() const { return out_; }
    // Whether its sessions take a LF that no CR came before as a line end.
    bool lf_ends_lines() const { return lf_ends_lines_; }

    // Where clients come: descriptors that turn readable when the next one
    // arrives.
    virtual std::vector<int> Arrivals() const { return {}; }
    // Connects the next client if one has come: true when one is connected.
    virtual bool Admit() = 0;
    // While a client is served: a descriptor that turns readable when
    // clients come or go (-1: none), and whether the one served has gone,
    // which the transport tells before its input is read.
    virtual int Notices() const { return -1; }
    virtual bool Gone() { return false; }

    // Reads what the client sent, appended to bytes (kTaken, also when
    // nothing came after all); kEnded at the end of its input, kGone when it
    // has gone, kCarrierLost when it dropped DTR.
    virtual Input Receive(std::string &bytes);
    // Writes to the client, as write(2) does, never blocking.
    virtual ssize_t Send(const char *bytes, size_t size);
    // The client has gone, or was dropped for taking nothing: true when the
    // transport serves another one.
    virtual bool Left(bool dropped) = 0;

  protected:
    // Told on standard error when a client of the one named is dropped.
    static void SayDropped(const std::string &name);

    int in_ = -1;
    int out_ = -1;
    bool lf_ends_lines_ = false;
    bool socket_ = false;  // sent to without SIGPIPE
};

// Whether a read or write that failed may simply be tried again later: it
// would have blocked, or a signal came first.
bool MayTryAgain();

// Standard input and output, or any two descriptors the caller owns. A
// terminal on in is made raw while it serves (Ctrl-C still interrupts) and
// put back after; any other input is text, whose LF ends a line. The output
// description does not block while it serves.
std::unique_ptr<Transport> Streams(int in, int out);
// The serial device or pseudo-terminal at path, raw while it serves;
// anything that is no terminal is refused and left as it was.
std::unique_ptr<Transport> SerialDevice(const std::string &path, std::string *why);
// A new pseudo-terminal whose device is linked at link, for clients that
// come and go: one that closes the device, or drops DTR (speed 0), ends its
// calls and data mode; one that opens it after every descriptor of it was
// closed, however soon, is a new client. link may be absent or a symbolic link to a
// pseudo-terminal no longer in use; anything else is left as it is, and
// the link is removed at the end while it still points to the device.
std::unique_ptr<Transport> Pty(const std::string &link, std::string *why);
// Takes [HOST:]PORT apart (HOST: a name, an IPv4 address or an IPv6 one in
// brackets; 127.0.0.1 when left out; PORT 0 to 65535): "" when it is one,
// otherwise what is wrong with it.
std::string SplitAddress(const std::string &address, std::string *host, std::string *port);
// TCP on every address of [HOST:]PORT (PORT 0 takes a free one), each told
// on standard error, as every client that connects and leaves.
std::unique_ptr<Transport> Listener(const std::string &address, std::string *why);
// Non-blocking listening sockets on every address of [HOST:]PORT, as
// Listener takes it, each told on standard error as "vostrel-modem: <what>
// on ADDRESS"; only loopback ones when asked. None, with why, when it
// cannot.
std::vector<int> ListenTcp(const std::string &address, const char *what, bool loopback_only, std::string *why);

}  // namespace modem
