// Serving a session on a channel: bytes read in, answers written back.
#pragma once

#include <signal.h>

#include <functional>
#include <string>

#include "modem.h"

namespace modem {

// Serves one channel (in and out may be the same descriptor) with a new
// session until it ends, or until *stop is set and a signal interrupts a
// read. Returns 0 at the channel's end (end of file, a terminal or socket
// whose other side has gone), -1 on another fault, with errno.
int Serve(Modem &modem, int in, int out, const std::function<void(char, const std::string &)> &trace,
          const volatile sig_atomic_t *stop);

}  // namespace modem
