/* What vostrel-console and vostrel-modem do alike as command-line tools:
 * the numbers their options take, the files they write to, and where the
 * library's log records go. */
#pragma once

#include <getopt.h>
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

/* Opens path to write a trace, a UART mirror or a log to: appended to, and
 * created (mode 0644) if need be. A FIFO is opened for reading too, so that
 * the open does not wait for a reader, and does not block: lines that find
 * it full are lost. -1 with errno when it cannot be opened. */
int tool_open_output(const char *path);

/* Sends liblog's records (the library's reports) to path, "-" for standard
 * error, every priority of them; with NULL, nowhere. 0 with errno when path
 * cannot be opened. */
int tool_log_to(const char *path);

#ifdef __cplusplus
}
#endif
