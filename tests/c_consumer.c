/* A C service in miniature: links libvostrel.so, owns the UART descriptor
 * and the level, and checks what the library does with them. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vostrel.h"

static int failures;

#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) {                                               \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            failures++;                                                   \
        }                                                                 \
    } while (0)

/* The loop ends when read gives -1 on the drained pipe, which needs a non-blocking read end: the
   write end stays open in this process, so a blocking read would wait forever. One byte is kept
   back for the terminator, so size must be at least 1; at 0, size - 1 would wrap. */
static size_t drain(int fd, char *bytes, size_t size) {
    size_t total = 0;
    ssize_t n;
    while (total < size - 1 && (n = read(fd, bytes + total, size - 1 - total)) > 0) total += (size_t)n;
    bytes[total] = '\0';
    return total;
}

int main(void) {
    CHECK(gUartFd == -1);
    CHECK(gPrintLogLevel == 0);

    int uart[2];
    if (pipe(uart) != 0 || fcntl(uart[0], F_SETFL, O_NONBLOCK) != 0) return 2;
    gUartFd = uart[1];
    char bytes[512];

    CHECK(CheckCommandValidate("+X\r") == 0);
    CHECK(drain(uart[0], bytes, sizeof bytes) == 0);

    /* At level 1 the text that left the pipe empty above gives one line for the fault and one for
       each of its bytes, 0D being the carriage return. */
    gPrintLogLevel = 1;
    CHECK(CheckCommandValidate("+X\r") == 0);
    drain(uart[0], bytes, sizeof bytes);
    CHECK(strcmp(bytes, "received invalid data\r\nreceivedCmd[0] = 2B\r\n"
                        "receivedCmd[1] = 58\r\nreceivedCmd[2] = 0D\r\n") == 0);

    CHECK(CheckCommandValidate("at+cmd") == 1);
    CHECK(drain(uart[0], bytes, sizeof bytes) == 0);

    /* The name comes back on the heap and is the caller's to free. */
    char *name = GetCommand("AT+CMD=1\r\n");
    CHECK(name != NULL && strcmp(name, "+CMD") == 0);
    free(name);

    /* The level is still 1 here, so the empty pipe shows that the negative descriptor alone stops
       the output. */
    gUartFd = -1;
    CHECK(CheckCommandValidate("+X") == 0);
    CHECK(drain(uart[0], bytes, sizeof bytes) == 0);

    printf("c_consumer: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
