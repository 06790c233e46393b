// The two globals the service configures the UART mirror with, and the
// mirror itself.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vostrel.h"

extern "C" {

uint32_t gPrintLogLevel = 0;
int32_t gUartFd = -1;

namespace {

constexpr size_t kLineSize = 4096;
// Room for CR, LF and the terminator behind the text.
constexpr size_t kMaxTextLength = kLineSize - 3;

}  // namespace

void LogPrintUart(const char *fmt, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, fmt);
    int formatted = vsnprintf(line, kMaxTextLength + 1, fmt, args);
    va_end(args);
    if (formatted < 0) line[0] = '\0';

    // The text ends at its first NUL, which a "%c" of 0 may put early.
    size_t length = strlen(line);
    line[length++] = '\r';
    line[length++] = '\n';

    int fd = __atomic_load_n(&gUartFd, __ATOMIC_RELAXED);
    if (fd < 0) return;
    // A lost or short line is not worth a report: it would come back here.
    ssize_t written = write(fd, line, length);
    (void)written;
}

}  // extern "C"
