/* What vostrel-console and vostrel-modem do alike as command-line tools:
 * the numbers their options take, the terminals they serve, the files they
 * write to, and where the library's log records go. */
#pragma once

#include <getopt.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A mistake in the command line: "PROGRAM: what; try 'PROGRAM --help'" on
 * standard error. Returns 2, the exit status for it. */
int tool_misuse(const char *program, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Tells what getopt_long's '?' or ':' (chosen) was about: an option that
 * is unknown, lacks its value, or was given one that it does not take.
 * Returns 2. */
int tool_bad_option(const char *program, int chosen, char **argv, const struct option *options);

/* What could not be done with an option's value: "PROGRAM: OPTION VALUE:
 * why". Returns 1, the exit status for it. */
int tool_failed(const char *program, const char *option, const char *value, const char *why);

/* Reads a decimal number from 0 to highest: digits only, no sign, no
 * space. 1 when text is one, with *value set. */
int tool_number(const char *text, uint64_t highest, uint64_t *value);

/* Reads a size of a file: a decimal number of bytes, or of KiB, MiB or
 * GiB with K, M or G behind, of TOOL_SMALLEST_FILE_SIZE or more. 1 when
 * text is one, with *value set. */
int tool_size(const char *text, uint64_t *value);

/* Takes --max-file-size's value into tool_max_file_size: 1, or 0 when it
 * is no size, told as a mistake in the command line (tool_misuse). */
int tool_take_max_file_size(const char *program, const char *text);

/* Opens path, a terminal (a serial device or a pseudo-terminal), to read
 * and write, with O_NOCTTY and O_NONBLOCK, never made nor cut. Anything
 * else is left as it was, unopened where it is no character device: -1
 * with *why ("not a terminal", or errno's text). */
int tool_open_terminal(const char *path, const char **why);

/* The most bytes that a regular file written to (trace, UART mirror, log)
 * holds; the last line in it then says so. */
#define TOOL_DEFAULT_MAX_FILE_SIZE ((uint64_t)64 << 20)
#define TOOL_SMALLEST_FILE_SIZE 1024
extern uint64_t tool_max_file_size;

/* A file written to, record by record. */
struct tool_output {
    int fd;
    int capped; /* a regular file, which stops at tool_max_file_size */
    uint64_t size;
    int full;       /* the note went in: nothing more does */
    char note[512]; /* "PROGRAM: OPTION PATH: reached N bytes ..." */
};

/* Opens path for option ("--trace") to write to, or refuses it (0, with
 * *why): a new file is made with mode 0600; an existing regular file is
 * appended to only when it is the user's own (its mode as it is); a FIFO
 * is opened for reading too, so that the open does not wait for a reader,
 * and a FIFO or terminal does not block: lines that find it full are lost.
 * A directory and anything else are refused, and so is a symbolic link of
 * another user in a sticky, world-writable folder (as the kernel's
 * protected_symlinks refuses it), anywhere on the way. */
int tool_output_open(struct tool_output *output, const char *program, const char *option, const char *path,
                     const char **why);

/* Appends one record whole. A regular file takes none that would bring it
 * past tool_max_file_size with its note: at the first, the note goes in
 * the file and to standard error instead, and nothing more goes in. */
void tool_output_write(struct tool_output *output, const char *bytes, size_t size);

/* Removes the files that tool_output_open made, while their paths still
 * name them: for a tool that ends before it serves, with a refused option. */
void tool_remove_made_files(void);

/* Mirrors the library's reports to path (tool_output_open's rules) through
 * gUartFd. The library writes to a regular file through a pipe, read by a
 * thread of the tool's that stops the file at its bound, and that takes
 * the last lines from the pipe when the tool exits; to a FIFO or terminal
 * it writes directly. 0 with *why when it cannot. */
int tool_uart_to(const char *program, const char *path, const char **why);

/* Waits until the reports that the library has mirrored so far are in the
 * UART file, so that an answer goes out behind the reports of its line. */
void tool_uart_flush(void);

/* Sends liblog's records (the library's reports) to path (tool_output_open's
 * rules), one line each, "-" for standard error, every priority of them;
 * with NULL, nowhere. 0 with *why when path cannot be opened. */
int tool_log_to(const char *program, const char *path, const char **why);

#ifdef __cplusplus
}
#endif
