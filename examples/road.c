/* One AT command line from receipt to answer, as a service handles it:
 * recognise it, cut out name and fields, answer, free what the library
 * returned. Run with a line as argument, or without for a built-in one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vostrel.h"

/* Prints text with CR, LF and other control bytes made visible. */
static void print_escaped(const char *label, const char *text) {
    printf("%-10s ", label);
    for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; c++) {
        if (*c == '\r') fputs("<CR>", stdout);
        else if (*c == '\n') fputs("<LF>", stdout);
        else if (*c < 0x20 || *c >= 0x7f) printf("<%02X>", *c);
        else putchar(*c);
    }
    putchar('\n');
}

/* +ADD=a,b answers +ADD: a+b; every other command answers its fields. */
static char *answer(const char *name, const char *parameters) {
    char body[64] = "";
    if (strcmp(name, "+ADD") == 0) {
        char a[8192] = {0}, b[8192] = {0};
        if (!GetParam(0, parameters, a) || !GetParam(1, parameters, b)) return NULL;
        snprintf(body, sizeof body, "%s: %d", name, GetAttr(a) + GetAttr(b));
    } else {
        char first[8192] = {0};
        if (!GetParam(0, parameters, first)) return NULL;
        snprintf(body, sizeof body, "%s: %.40s", name, first);
    }
    return MakeResponse("\r\n", body, "\r\n\r\nOK\r\n");
}

int main(int argc, char **argv) {
    const char *line = argc > 1 ? argv[1] : "AT+ADD=40,2\r\n";
    print_escaped("received", line);
    if (!CheckCommandValidate(line)) {
        puts("not an AT command line");
        return 1;
    }

    char *name = GetCommand(line);
    char *parameters = GetParameter(line);
    if (name == NULL) return 2;
    print_escaped("command", name);
    print_escaped("parameter", parameters != NULL ? parameters : "(none)");

    char *response = parameters != NULL ? answer(name, parameters) : NULL;
    if (response != NULL) {
        /* A sequence tag goes behind the information text, in front of
         * the final result code. */
        char *tagged = AddIndex(" [1]", response);
        free(response);
        response = tagged;
    } else {
        response = MakeResponse("\r\n", NULL, "ERROR\r\n");
    }
    print_escaped("answer", response != NULL ? response : "(out of memory)");

    free(response);
    free(parameters);
    free(name);
    return 0;
}
