/* The files that vostrel-console and vostrel-modem open: the terminal of
 * --tty, which they never make nor write to unless it is one, and the
 * trace, UART mirror and log, which they make private or take only from
 * the user, and bound in size. */
#define _GNU_SOURCE /* gettid, pipe2 */
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tool.h"
#include "vostrel.h"

uint64_t tool_max_file_size = TOOL_DEFAULT_MAX_FILE_SIZE;

static const char kNotATerminal[] = "not a terminal";
static const char kNoKindToWrite[] = "not a regular file, FIFO or terminal";

int tool_open_terminal(const char *path, const char **why) {
    /* Only a character device can be one: anything else is left unopened,
     * so that no FIFO's writer is woken and no file's times change. */
    struct stat status;
    if (stat(path, &status) != 0) {
        *why = strerror(errno);
        return -1;
    }
    if (!S_ISCHR(status.st_mode)) {
        *why = kNotATerminal;
        return -1;
    }
    /* O_NONBLOCK: a serial device opens without waiting for its carrier. */
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    if (!isatty(fd)) {
        close(fd);
        *why = kNotATerminal;
        return -1;
    }
    return fd;
}

int tool_size(const char *text, uint64_t *value) {
    static const char suffixes[] = "KMG";
    const size_t digits = strspn(text, "0123456789");
    const char *suffix = text[digits] != '\0' ? strchr(suffixes, text[digits]) : NULL;
    if (digits == 0 || (text[digits] != '\0' && (suffix == NULL || text[digits + 1] != '\0'))) return 0;
    const unsigned shift = suffix != NULL ? 10u * (unsigned)(suffix - suffixes + 1) : 0;
    char number[32];
    if (digits >= sizeof number) return 0;
    memcpy(number, text, digits);
    number[digits] = '\0';
    uint64_t count = 0;
    if (!tool_number(number, (uint64_t)INT64_MAX >> shift, &count) || count << shift < TOOL_SMALLEST_FILE_SIZE) {
        return 0;
    }
    *value = count << shift;
    return 1;
}

int tool_take_max_file_size(const char *program, const char *text) {
    if (tool_size(text, &tool_max_file_size)) return 1;
    tool_misuse(program, "--max-file-size '%s': not a size of 1024 bytes or more (K, M, G: KiB, MiB, GiB)", text);
    return 0;
}

/* ---- Symbolic links in shared folders ------------------------------------ */

/* Appends "/name" (length bytes of it) to path, which holds size bytes. 0
 * when it does not fit. */
static int append_name(char *path, size_t size, const char *name, size_t length) {
    const size_t used = strlen(path);
    const int slash = used > 0 && path[used - 1] != '/';
    if (used + (size_t)slash + length >= size) return 0;
    if (slash) path[used] = '/';
    memcpy(path + used + (size_t)slash, name, length);
    path[used + (size_t)slash + length] = '\0';
    return 1;
}

/* Why path must not be followed, as the kernel's protected_symlinks has
 * it: on the way stands a symbolic link in a sticky, world-writable folder
 * whose owner is neither the user nor the folder's. NULL when there is
 * none (the open that follows says what else is wrong). Every link on the
 * way is looked at, those that links lead to as well. */
static const char *unsafe_link(const char *path) {
    char walked[PATH_MAX]; /* the folders taken so far: no link among them */
    char rest[PATH_MAX];   /* what is left to walk */
    if (strlen(path) >= sizeof rest) return strerror(ENAMETOOLONG);
    strcpy(rest, path);
    strcpy(walked, path[0] == '/' ? "/" : ".");
    for (int links = 0;;) {
        const char *name = rest + strspn(rest, "/");
        const size_t length = strcspn(name, "/");
        if (length == 0) return NULL;
        char next[PATH_MAX];
        strcpy(next, walked);
        if (!append_name(next, sizeof next, name, length)) return strerror(ENAMETOOLONG);
        struct stat link, folder;
        if (lstat(next, &link) != 0) return NULL; /* nothing stands there to follow */
        const char *after = name + length;
        if (!S_ISLNK(link.st_mode)) {
            strcpy(walked, next);
            memmove(rest, after, strlen(after) + 1);
            continue;
        }
        if (stat(walked, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 &&
            link.st_uid != geteuid() && link.st_uid != folder.st_uid) {
            return "a symbolic link of another user in a sticky, world-writable folder; not followed";
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(next, target, sizeof target);
        if (n < 0) return NULL;
        if (++links > 40 || (size_t)n + strlen(after) >= sizeof rest) return strerror(ELOOP);
        memmove(rest + n, after, strlen(after) + 1);
        memcpy(rest, target, (size_t)n);
        if (target[0] == '/') strcpy(walked, "/");
    }
}

/* ---- Files to write to ---------------------------------------------------- */

/* The files made, removed again when the tool ends before it serves. */
static struct {
    const char *path;
    dev_t device;
    ino_t inode;
} made[4];
static size_t made_count;

void tool_remove_made_files(void) {
    for (size_t i = 0; i < made_count; i++) {
        struct stat status;
        /* Only while the path still names the file made. */
        if (lstat(made[i].path, &status) == 0 && status.st_dev == made[i].device && status.st_ino == made[i].inode) {
            unlink(made[i].path);
        }
    }
    made_count = 0;
}

/* Opens what stands at path already, if it is a kind to write to; -1 with
 * *why when not. */
static int open_existing(const char *path, int *capped, const char **why) {
    struct stat before, opened;
    if (stat(path, &before) != 0) {
        /* A link to nothing is not made through, whoever's it is. */
        *why = errno == ENOENT && lstat(path, &before) == 0 ? "a symbolic link to nothing; not followed" : strerror(errno);
        return -1;
    }
    int flags;
    if (S_ISREG(before.st_mode)) {
        flags = O_WRONLY | O_APPEND;
    } else if (S_ISFIFO(before.st_mode)) {
        /* Read too, so that the open does not wait for a reader. */
        flags = O_RDWR | O_NONBLOCK;
    } else if (S_ISCHR(before.st_mode)) {
        flags = O_WRONLY | O_NONBLOCK;
    } else {
        *why = S_ISDIR(before.st_mode) ? strerror(EISDIR) : kNoKindToWrite;
        return -1;
    }
    if (S_ISREG(before.st_mode) && before.st_uid != geteuid()) {
        *why = "a file of another user; left as it is";
        return -1;
    }
    const int fd = open(path, flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    /* What was opened must be what was looked at. */
    const int same = fstat(fd, &opened) == 0 && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino;
    if (!same || (S_ISCHR(opened.st_mode) && !isatty(fd))) {
        close(fd);
        *why = same ? kNoKindToWrite : "changed while it was opened";
        return -1;
    }
    *capped = S_ISREG(opened.st_mode);
    return fd;
}

int tool_output_open(struct tool_output *output, const char *program, const char *option, const char *path,
                     const char **why) {
    memset(output, 0, sizeof *output);
    output->fd = -1;
    if ((*why = unsafe_link(path)) != NULL) return 0;
    int capped = 1;
    /* O_EXCL: a file made here is new, and a link is never made through. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && made_count < sizeof made / sizeof made[0]) {
        made[made_count].path = path;
        made[made_count].device = status.st_dev;
        made[made_count++].inode = status.st_ino;
    } else if (fd < 0 && errno == EEXIST) {
        fd = open_existing(path, &capped, why);
    } else if (fd < 0) {
        *why = strerror(errno);
    }
    if (fd < 0) return 0;
    output->fd = fd;
    output->capped = capped;
    output->size = capped && fstat(fd, &status) == 0 ? (uint64_t)status.st_size : 0;
    snprintf(output->note, sizeof output->note, "%s: %s %s: reached %llu bytes (--max-file-size); nothing more goes in\n",
             program, option, path, (unsigned long long)tool_max_file_size);
    return 1;
}

/* Writes size bytes whole, unless the descriptor fails. */
static void write_all(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= (size_t)n;
    }
}

void tool_output_write(struct tool_output *output, const char *bytes, size_t size) {
    if (output->full || size == 0) return;
    if (!output->capped) {
        /* A FIFO or a terminal that is full only loses the record. */
        if (write(output->fd, bytes, size) < 0) return;
        return;
    }
    const size_t note = strlen(output->note);
    if (output->size + size + note <= tool_max_file_size) {
        write_all(output->fd, bytes, size);
        output->size += size;
        return;
    }
    output->full = 1;
    if (output->size + note <= tool_max_file_size) write_all(output->fd, output->note, note);
    fputs(output->note, stderr);
}

/* ---- The UART mirror --------------------------------------------------------- */

/* A regular file as the UART is written by a thread of its own, through a
 * pipe that the library writes to, so that each of its lines is counted
 * against the file's size and the file stops at its bound. A NUL byte,
 * which no line of the library's holds, is the tool's mark: the writer
 * counts each one it comes to, and a tool that waits for its mark to be
 * counted knows that every line in front of it is in the file. */
static struct tool_output uart_output;
static int uart_pipe[2] = {-1, -1};
static pthread_t uart_writer;
static pthread_mutex_t uart_marks_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t uart_mark_counted = PTHREAD_COND_INITIALIZER;
static unsigned long uart_marks_sent, uart_marks_counted;

static void *write_uart_lines(void *unused) {
    (void)unused;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(uart_pipe[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return NULL;
        /* Line by line: the file ends at a line's end. */
        for (const char *line = chunk, *end = chunk + n; line < end;) {
            const char *lf = memchr(line, '\n', (size_t)(end - line));
            const char *mark = memchr(line, '\0', (size_t)((lf != NULL ? lf : end) - line));
            const char *after = mark != NULL ? mark : lf != NULL ? lf + 1 : end;
            tool_output_write(&uart_output, line, (size_t)(after - line));
            line = after;
            if (mark == NULL) continue;
            line++;
            pthread_mutex_lock(&uart_marks_lock);
            uart_marks_counted++;
            pthread_cond_broadcast(&uart_mark_counted);
            pthread_mutex_unlock(&uart_marks_lock);
        }
    }
}

void tool_uart_flush(void) {
    if (uart_pipe[1] < 0) return;
    const unsigned long mark = ++uart_marks_sent;
    if (write(uart_pipe[1], "", 1) != 1) return;
    pthread_mutex_lock(&uart_marks_lock);
    while (uart_marks_counted < mark) pthread_cond_wait(&uart_mark_counted, &uart_marks_lock);
    pthread_mutex_unlock(&uart_marks_lock);
}

/* Lets the writer take what the pipe still holds, then end. */
static void finish_uart(void) {
    __atomic_store_n(&gUartFd, -1, __ATOMIC_RELAXED);
    close(uart_pipe[1]);
    uart_pipe[1] = -1;
    pthread_join(uart_writer, NULL);
}

int tool_uart_to(const char *program, const char *path, const char **why) {
    if (!tool_output_open(&uart_output, program, "--uart", path, why)) return 0;
    if (!uart_output.capped) {
        __atomic_store_n(&gUartFd, uart_output.fd, __ATOMIC_RELAXED);
        return 1;
    }
    if (pipe2(uart_pipe, O_CLOEXEC) != 0) {
        *why = strerror(errno);
        uart_pipe[0] = uart_pipe[1] = -1;
        return 0;
    }
    /* Signals go to the tool's own thread, whose calls they are to end. */
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int failed = pthread_create(&uart_writer, NULL, write_uart_lines, NULL);
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    if (failed != 0) {
        *why = strerror(failed);
        close(uart_pipe[0]);
        close(uart_pipe[1]);
        uart_pipe[0] = uart_pipe[1] = -1;
        return 0;
    }
    atexit(finish_uart);
    __atomic_store_n(&gUartFd, uart_pipe[1], __ATOMIC_RELAXED);
    return 1;
}

/* ---- The library's log --------------------------------------------------------- */

static struct tool_output log_output;

/* One record a line, as logcat shows them: date, time, process, thread,
 * priority, tag, text. */
static void log_to_file(const struct __android_logger_data *data, const char *message) {
    static const char priorities[] = "??VDIWEFS";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
    const int priority = data->priority >= 0 && data->priority <= ANDROID_LOG_SILENT ? data->priority : 0;
    char record[8192];
    const int length = snprintf(record, sizeof record, "%s.%03ld %5d %5d %c %s: %s\n", stamp, now.tv_nsec / 1000000,
                                (int)getpid(), (int)gettid(), priorities[priority], data->tag != NULL ? data->tag : "",
                                message);
    if (length < 0) return;
    /* A record too long for the buffer keeps its line's end. */
    if ((size_t)length >= sizeof record) record[sizeof record - 2] = '\n';
    tool_output_write(&log_output, record, strlen(record));
}

int tool_log_to(const char *program, const char *path, const char **why) {
    if (path == NULL) {
        __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
        return 1;
    }
    if (strcmp(path, "-") == 0) {
        __android_log_set_logger(__android_log_stderr_logger);
    } else {
        if (!tool_output_open(&log_output, program, "--log", path, why)) return 0;
        __android_log_set_logger(log_to_file);
    }
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    return 1;
}
