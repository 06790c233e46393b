/* vostrel-console: a small AT service built on libvostrel, to try the
 * library by hand or from a terminal program.
 *
 *   vostrel-console [--tty PATH] [--uart PATH] [--level N] [--log FILE]
 *                   [--max-file-size BYTES] [--explain]
 *
 * Reads command lines (ended by CR or LF) from standard input, or from the
 * serial device or pseudo-terminal PATH, and answers each V.250 style on
 * the same channel. On a terminal it echoes what is typed (as ATE says)
 * and erases with DEL and Ctrl-H, as the modem does. Reports are mirrored to the UART file PATH at the level
 * N, or at the level GetLogLevel() names; level 2 mirrors every field of
 * every command. The library's log records go to FILE, or nowhere.
 * --explain first prints what every function of the library returns for
 * the line. See vostrel-console(1).
 *
 * Commands, in either case: AT, ATI, ATE0 and ATE1, AT+ECHO=<fields> (one answer line per
 * field), AT+SUM=<a>,<b>, AT+RAW=<x>,<tail> (the tail verbatim), AT+SEQ (a
 * sequence number put into the answer with AddIndex). Anything else,
 * and every text that is not an AT command line, gets ERROR. */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include "tool.h"
#include "vostrel.h"

enum { kFieldSize = 8192, kRawSize = 3584, kMaxLine = 8192 };

struct console {
    int in;
    int out;
    const char *tty; /* the --tty path, or NULL for standard input and output */
    int explain;
    unsigned sequence;
    int edited; /* a terminal: lines are echoed and erased as typed */
    int echo;   /* ATE */
};

enum { kCtrlD = 0x04, kBackspace = 0x08, kDelete = 0x7f };

/* Sends text whole; 0 when the channel has gone (errno says why). */
static int send_text(const struct console *console, const char *text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(console->out, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        text += n;
        left -= (size_t)n;
    }
    return 1;
}

/* Sends a heap string from the library and frees it; NULL (out of memory)
 * sends ERROR instead. 0 when the channel has gone. */
static int send_answer(const struct console *console, char *answer) {
    int sent = send_text(console, answer != NULL ? answer : "\r\nERROR\r\n");
    free(answer);
    return sent;
}

static char *final_answer(const char *result) { return MakeResponse("\r\n", result, "\r\n"); }

/* "\r\n<information>\r\n\r\nOK\r\n" */
static char *information_answer(const char *information) {
    return MakeResponse("\r\n", information, "\r\n\r\nOK\r\n");
}

/* Appends one "\r\n<name>: <field>\r\n" line per field. */
static char *echo_answer(const char *parameters) {
    char *answer = MakeResponse("", NULL, "");
    for (int32_t idx = 0; answer != NULL; idx++) {
        char field[kFieldSize] = {0};
        if (!GetParam(idx, parameters, field)) break;
        char *line = MakeResponse("\r\n+ECHO: ", field, "\r\n");
        char *longer = line != NULL ? MakeResponse(answer, NULL, line) : NULL;
        free(line);
        free(answer);
        answer = longer;
    }
    if (answer == NULL) return NULL;
    char *complete = answer[0] != '\0' ? MakeResponse(answer, NULL, "\r\nOK\r\n") : NULL;
    free(answer);
    return complete;
}

static char *sum_answer(const char *parameters) {
    char a[kFieldSize] = {0}, b[kFieldSize] = {0};
    if (!GetParam(0, parameters, a) || !GetParam(1, parameters, b)) return NULL;
    char sum[32];
    snprintf(sum, sizeof sum, "+SUM: %lld", (long long)GetAttr(a) + GetAttr(b));
    return information_answer(sum);
}

static char *raw_answer(const char *parameters) {
    if (strchr(parameters, ',') == NULL) return NULL;
    char tail[kRawSize] = {0};
    GetRawParam(parameters, tail);
    char *text = MakeResponse("+RAW: ", tail, "");
    char *answer = text != NULL ? information_answer(text) : NULL;
    free(text);
    return answer;
}

/* The number goes behind "+SEQ", in front of the final OK. */
static char *sequence_answer(struct console *console) {
    char number[24];
    snprintf(number, sizeof number, ": %u", ++console->sequence);
    return AddIndex(number, "\r\n+SEQ\r\n\r\nOK\r\n");
}

/* The answer to one command line, or NULL for ERROR. Names are taken in
 * either case, as V.250 has them. */
static char *answer_line(struct console *console, const char *line) {
    if (!CheckCommandValidate(line)) return NULL;
    char *name = GetCommand(line);
    char *parameters = GetParameter(line);
    char *answer = NULL;
    if (name == NULL) {
        answer = NULL;
    } else if (strcasecmp(name, "AT") == 0) {
        answer = final_answer("OK");
    } else if (strcasecmp(name, "ATI") == 0) {
        answer = information_answer("vostrel-console");
    } else if (strcasecmp(name, "ATE") == 0 || strcasecmp(name, "ATE0") == 0 || strcasecmp(name, "ATE1") == 0) {
        console->echo = strcasecmp(name, "ATE1") == 0;
        answer = final_answer("OK");
    } else if (strcasecmp(name, "+SEQ") == 0 && parameters == NULL) {
        answer = sequence_answer(console);
    } else if (parameters != NULL && strcasecmp(name, "+ECHO") == 0) {
        answer = echo_answer(parameters);
    } else if (parameters != NULL && strcasecmp(name, "+SUM") == 0) {
        answer = sum_answer(parameters);
    } else if (parameters != NULL && strcasecmp(name, "+RAW") == 0) {
        answer = raw_answer(parameters);
    }
    free(parameters);
    free(name);
    return answer;
}

/* ---- --explain ------------------------------------------------------- */

static void print_quoted(FILE *out, const char *text) {
    if (text == NULL) {
        fputs("NULL", out);
        return;
    }
    fputc('"', out);
    for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; c++) {
        if (*c == '\r') fputs("\\r", out);
        else if (*c == '\n') fputs("\\n", out);
        else if (*c == '\t') fputs("\\t", out);
        else if (*c == '"' || *c == '\\') fprintf(out, "\\%c", *c);
        else if (*c < 0x20 || *c >= 0x7f) fprintf(out, "\\x%02X", *c);
        else fputc(*c, out);
    }
    fputc('"', out);
}

static void explain_text(FILE *out, const char *label, const char *text) {
    fprintf(out, "  %-21s ", label);
    print_quoted(out, text);
    fputc('\n', out);
}

/* 0 when out could not be written. */
static int explain_line(FILE *out, const char *line) {
    fputs("line", out);
    fputc(' ', out);
    print_quoted(out, line);
    fputc('\n', out);
    fprintf(out, "  %-21s %d\n", "CheckCommandValidate", CheckCommandValidate(line));
    char *name = GetCommand(line);
    explain_text(out, "GetCommand", name);
    free(name);
    char *parameters = GetParameter(line);
    explain_text(out, "GetParameter", parameters);
    if (parameters != NULL) {
        for (int32_t idx = 0;; idx++) {
            char field[kFieldSize] = {0};
            char label[32];
            snprintf(label, sizeof label, "GetParam %d", idx);
            if (!GetParam(idx, parameters, field)) {
                fprintf(out, "  %-21s 0 (no field)\n", label);
                break;
            }
            fprintf(out, "  %-21s 1 ", label);
            print_quoted(out, field);
            fprintf(out, ", GetAttr %d\n", GetAttr(field));
        }
        if (strchr(parameters, ',') != NULL) {
            char tail[kRawSize] = {0};
            GetRawParam(parameters, tail);
            explain_text(out, "GetRawParam", tail);
        }
    }
    free(parameters);
    return fflush(out) == 0;
}

/* ---- Input ------------------------------------------------------------ */

/* The terminal's settings, raw while the console serves it. */
static int raw_fd = -1;
static struct termios raw_saved;

static void put_terminal_back(void) {
    if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &raw_saved);
}

/* A signal that ends the console puts its terminal back first. */
static void end_at_signal(int signal_number) {
    put_terminal_back();
    raise(signal_number);
}

/* Makes the terminal fd raw until put_terminal_back, which the signals
 * that end the console call too. One that a person types on (standard
 * input) keeps Ctrl-C; Ctrl-\\ and Ctrl-Z are bytes there, as on the modem. */
static void make_raw(int fd, int typed) {
    struct termios mode;
    if (tcgetattr(fd, &mode) != 0) return;
    raw_saved = mode;
    raw_fd = fd;
    cfmakeraw(&mode);
    if (typed) {
        mode.c_lflag |= ISIG;
        mode.c_cc[VQUIT] = mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    struct sigaction ending;
    memset(&ending, 0, sizeof ending);
    ending.sa_handler = end_at_signal;
    ending.sa_flags = (int)SA_RESETHAND;
    static const int endings[] = {SIGINT, SIGTERM, SIGHUP};
    for (size_t i = 0; i < sizeof endings / sizeof endings[0]; i++) sigaction(endings[i], &ending, NULL);
    tcsetattr(fd, TCSANOW, &mode);
}

/* The --tty device, blocking once it is open; -1 with *why. */
static int open_tty(const char *path, const char **why) {
    int fd = tool_open_terminal(path, why);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    make_raw(fd, 0);
    return fd;
}

/* Ends the session because its channel has gone: a message and status 1. */
static int channel_gone(const char *what, const char *channel, const char *why) {
    fprintf(stderr, "vostrel-console: %s %s: %s\n", what, channel, why);
    return 1;
}

/* Answers one line; 0 when the channel has gone, with the message given. */
static int handle_line(struct console *console, const char *line) {
    if (console->explain && !explain_line(stdout, line)) {
        channel_gone("cannot write to", "standard output", strerror(errno));
        return 0;
    }
    char *answer = answer_line(console, line);
    tool_uart_flush();
    if (!send_answer(console, answer)) {
        channel_gone("cannot write to", console->tty != NULL ? console->tty : "standard output", strerror(errno));
        return 0;
    }
    return 1;
}

/* Splits the input into lines ending in CR or LF, the ending kept as a
 * received line carries it; empty lines (the LF of a CR LF) are skipped.
 * On a terminal, each byte is echoed as ATE says before its line is
 * answered, DEL and Ctrl-H erase, and on standard input Ctrl-D at the
 * start of a line ends it. Returns the exit status: 0 at the end of
 * standard input, 1 when the channel has gone (a terminal in raw mode
 * ends only by hanging up). */
static int serve(struct console *console) {
    const char *input = console->tty != NULL ? console->tty : "standard input";
    const char *output = console->tty != NULL ? console->tty : "standard output";
    char line[kMaxLine + 2];
    size_t length = 0;
    char chunk[512];
    char echo[sizeof chunk + 1];
    for (;;) {
        ssize_t n = read(console->in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        /* A terminal that has hung up reads as ended, or fails with EIO. */
        int hung_up = n < 0 && errno == EIO && console->tty != NULL;
        if (n < 0 && !hung_up) return channel_gone("cannot read from", input, strerror(errno));
        if (n <= 0) break;
        size_t echoed = 0;
        for (ssize_t i = 0; i < n; i++) {
            char c = chunk[i];
            if (c == '\0') continue;
            if (console->edited && console->tty == NULL && c == kCtrlD && length == 0) return 0;
            if (console->edited) {
                /* An erase echoes the backspace that takes the cursor back. */
                const int erase = c == kBackspace || c == kDelete;
                if (console->echo) echo[echoed++] = erase ? kBackspace : c;
                if (erase) {
                    if (length > 0) length--;
                    continue;
                }
            }
            if (length < kMaxLine) line[length++] = c;
            if (c != '\r' && c != '\n') continue;
            line[length] = '\0';
            echo[echoed] = '\0';
            if (echoed > 0 && !send_text(console, echo)) return channel_gone("cannot write to", output, strerror(errno));
            echoed = 0;
            if (length > 1 && !handle_line(console, line)) return 1;
            length = 0;
        }
        echo[echoed] = '\0';
        if (echoed > 0 && !send_text(console, echo)) return channel_gone("cannot write to", output, strerror(errno));
    }
    if (console->tty != NULL) return channel_gone("lost", input, "the terminal hung up");
    if (length > 0) {
        line[length] = '\0';
        if (!handle_line(console, line)) return 1;
    }
    return 0;
}

static const char kProgram[] = "vostrel-console";

static const char kUsage[] =
    "usage: vostrel-console [--tty PATH] [--uart PATH] [--level N] [--log FILE]\n"
    "                       [--max-file-size BYTES] [--explain]\n"
    "Answers a few AT commands through libvostrel, to try the library.\n"
    "  --tty PATH    read and answer on the serial device or pseudo-terminal PATH\n"
    "                (default: standard input and output); on a terminal what is\n"
    "                typed is echoed (ATE0 and ATE1 say), and DEL and Ctrl-H erase\n"
    "  --uart PATH   mirror the library's reports to the file, FIFO or terminal PATH\n"
    "  --level N     0 to 4294967295; 0: mirror nothing, 1: error reports (a\n"
    "                rejected line, byte by byte), 2 and more: also debug reports,\n"
    "                which carry every field taken from a command in the clear (PINs\n"
    "                and passwords included) (default: the level ro.boot.debug_level\n"
    "                names)\n"
    "  --log FILE    send the library's log records to FILE (-: standard error);\n"
    "                by default they go nowhere\n"
    "  --max-file-size BYTES\n"
    "                stop each regular file of --uart and --log at BYTES (K, M, G:\n"
    "                KiB, MiB, GiB; at least 1K; default 64M)\n"
    "  --explain     print what each function of the library returns for each line\n"
    "  -h, --help    print this help and exit\n"
    "      --version print the version and exit\n";

int main(int argc, char **argv) {
    struct console console = {STDIN_FILENO, STDOUT_FILENO, NULL, 0, 0, 0, 1};
    const char *tty = NULL, *uart = NULL, *log = NULL;
    uint64_t level = 0;
    int level_given = 0;
    enum { kVersion = 256, kTty, kUart, kLevel, kLog, kMaxFileSize, kExplain };
    static const struct option options[] = {
        {"help", no_argument, NULL, 'h'},          {"version", no_argument, NULL, kVersion},
        {"tty", required_argument, NULL, kTty},    {"uart", required_argument, NULL, kUart},
        {"level", required_argument, NULL, kLevel}, {"log", required_argument, NULL, kLog},
        {"max-file-size", required_argument, NULL, kMaxFileSize}, {"explain", no_argument, NULL, kExplain},
        {NULL, 0, NULL, 0},
    };
    opterr = 0;
    for (int chosen; (chosen = getopt_long(argc, argv, ":h", options, NULL)) != -1;) {
        switch (chosen) {
            case 'h': fputs(kUsage, stdout); return 0;
            case kVersion: printf("%s %s\n", kProgram, VOSTREL_PROGRAM_VERSION); return 0;
            case kTty: tty = optarg; break;
            case kUart: uart = optarg; break;
            case kLog: log = optarg; break;
            case kExplain: console.explain = 1; break;
            case kMaxFileSize:
                if (!tool_take_max_file_size(kProgram, optarg)) return 2;
                break;
            case kLevel:
                if (!tool_number(optarg, UINT32_MAX, &level)) {
                    return tool_misuse(kProgram, "--level '%s': not a number from 0 to 4294967295", optarg);
                }
                level_given = 1;
                break;
            default: return tool_bad_option(kProgram, chosen, argv, options);
        }
    }
    if (optind < argc) return tool_misuse(kProgram, "unexpected argument '%s'", argv[optind]);
    /* A channel that goes away shows as a failed write, which ends the
     * session with a message. The library's UART writes need nothing of
     * the kind: a UART that goes away never raises SIGPIPE. */
    signal(SIGPIPE, SIG_IGN);
    const char *why = NULL;
    if (tty != NULL) {
        console.tty = tty;
        console.in = console.out = open_tty(tty, &why);
        if (console.in < 0) return tool_failed(kProgram, "--tty", tty, why);
    }
    if (uart != NULL && !tool_uart_to(kProgram, uart, &why)) {
        tool_remove_made_files();
        return tool_failed(kProgram, "--uart", uart, why);
    }
    if (!tool_log_to(kProgram, log, &why)) {
        /* A refused option leaves no file behind. */
        tool_remove_made_files();
        return tool_failed(kProgram, "--log", log, why);
    }
    gPrintLogLevel = level_given ? (uint32_t)level : (uint32_t)GetLogLevel();
    console.edited = console.tty != NULL || isatty(console.in);
    if (console.tty == NULL && console.edited) make_raw(console.in, 1);
    const int status = serve(&console);
    put_terminal_back();
    return status;
}
