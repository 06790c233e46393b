/* LD_PRELOAD for host programs that drive a modem's control lines (gsmlib
 * toggles DTR): on a pseudo-terminal, which has no such lines, TIOCMGET,
 * TIOCMSET, TIOCMBIS and TIOCMBIC succeed, and TIOCMGET reads as a modem
 * that is ready and has a carrier. Every other ioctl goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    static int (*next)(int, unsigned long, ...) = 0;
    if (next == 0) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    int result = next(fd, request, argument);
    int is_line_request = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (result == 0 || !is_line_request || (errno != EINVAL && errno != ENOTTY)) return result;
    if (request == TIOCMGET && argument != 0) {
        *(int *)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    }
    return 0;
}
