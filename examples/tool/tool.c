/*
 * Turns command-line mistakes into messages with exit statuses, reads numbers, opens output files
 * and routes liblog's records. The message helpers print one line to standard error and return the
 * status, so a caller can pass their result straight on. For a log path, tool_log_to stores the
 * descriptor in log_fd before it installs log_to_file, which writes through that descriptor.
 */
#define _GNU_SOURCE  /* gettid */
#include "tool.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int tool_misuse(const char *program, const char *format, ...) {
    fprintf(stderr, "%s: ", program);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fprintf(stderr, "; try '%s --help'\n", program);
    return 2;
}

int tool_bad_option(const char *program, int chosen, char **argv, const struct option *options) {
    const char *given = argv[optind - 1];
    if (chosen == ':') return tool_misuse(program, "option '%s' needs a value", given);
    /* getopt_long leaves optopt at 0 for an unknown long option and at the option's val for a
       known one given a value it does not take, so a match in the table means the latter. */
    for (const struct option *known = options; optopt != 0 && known->name != NULL; known++) {
        if (known->val == optopt) {
            return tool_misuse(program, "option '%.*s' takes no value", (int)strcspn(given, "="), given);
        }
    }
    if (optopt != 0) return tool_misuse(program, "unknown option '-%c'", optopt);
    return tool_misuse(program, "unknown option '%s'", given);
}

int tool_failed(const char *program, const char *option, const char *value, const char *why) {
    fprintf(stderr, "%s: %s %s: %s\n", program, option, value, why);
    return 1;
}

/* *value is written only after the whole text has passed, so a refused text leaves the caller's
   value as it was. */
int tool_number(const char *text, uint64_t highest, uint64_t *value) {
    uint64_t number = 0;
    /* The loop would accept an empty text as 0. */
    if (text[0] == '\0') return 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') return 0;
        const uint64_t digit = (uint64_t)(*c - '0');
        if (number > (highest - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    *value = number;
    return 1;
}

int tool_open_output(const char *path) {
    struct stat status;
    /* A path that does not exist fails the stat, counts as no FIFO and is created by O_CREAT. */
    const int fifo = stat(path, &status) == 0 && S_ISFIFO(status.st_mode);
    const int flags = fifo ? O_RDWR | O_NONBLOCK : O_WRONLY | O_CREAT | O_APPEND;
    return open(path, flags | O_NOCTTY | O_CLOEXEC, 0644);
}

static int log_fd = -1;

/* One record a line, as logcat shows them: date, time, process, thread,
 * priority, tag, text. */
static void log_to_file(const struct __android_logger_data *data, const char *message) {
    /* Indexed by liblog's priority: 0 and 1 have no letter of their own, 2 (verbose) gives V and 8
       (silent) gives S. */
    static const char priorities[] = "??VDIWEFS";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
    /* Keeps the index inside the table; a priority out of range shows as '?'. */
    const int priority = data->priority >= 0 && data->priority <= ANDROID_LOG_SILENT ? data->priority : 0;
    dprintf(log_fd, "%s.%03ld %5d %5d %c %s: %s\n", stamp, now.tv_nsec / 1000000, (int)getpid(), (int)gettid(),
            priorities[priority], data->tag != NULL ? data->tag : "", message);
}

int tool_log_to(const char *path) {
    if (path == NULL) {
        __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
        return 1;
    }
    if (strcmp(path, "-") == 0) {
        __android_log_set_logger(__android_log_stderr_logger);
    } else {
        /* Opened before the logger is changed, so a failure leaves the installed logger in place
           and open's errno for the caller. */
        log_fd = tool_open_output(path);
        if (log_fd < 0) return 0;
        __android_log_set_logger(log_to_file);
    }
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    return 1;
}
