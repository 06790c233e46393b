/*
 * Prints a command-line tool's complaints to standard error and reads decimal option values. The
 * complaint functions return the exit status for their caller to pass on; tool_bad_option only
 * picks the wording and prints through tool_misuse.
 */
#include "tool.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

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
    /* getopt_long leaves optopt 0 for an unknown long option, which skips this search, but sets it
       to the option's val when an unwanted value was given: "--help=x" then prints as "--help". */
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

int tool_number(const char *text, uint64_t highest, uint64_t *value) {
    /* Gathered here so that a refused text leaves *value untouched. */
    uint64_t number = 0;
    /* Without this test an empty text would skip the loop and read as 0. */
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
