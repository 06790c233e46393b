// The signals that end the program, told to a poll() loop.
#pragma once

namespace modem {

// Catches SIGTERM, SIGINT and SIGHUP, each of which then makes the
// descriptor returned readable, for a loop to watch; the caller's errno is
// as it was. Without SA_RESTART, so a call blocked elsewhere returns too.
// -1 with errno set when there is no pipe to be had. Once per process.
int CatchStopSignals();

}  // namespace modem
