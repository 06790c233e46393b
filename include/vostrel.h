/*
 * vostrel: taking AT command lines apart and putting answers together.
 *
 * Every function is safe to call from any number of threads at once. Texts
 * are NUL-terminated byte strings and are only read. Functions that return a
 * "heap string" return a new malloc'ed text of exactly its length plus one
 * byte; the caller owns it and releases it with free().
 *
 * Diagnostics: the library emits two kinds of report, error and debug. Each
 * goes to the Android main log (tag "AT_Kelvor") and to the radio log buffer
 * (tag "ATK"), and is mirrored as a CR LF terminated line onto the UART in
 * gUartFd when gPrintLogLevel allows it: level 0 mirrors nothing, level 1
 * error reports, level 2 and above (compared unsigned) both kinds.
 *
 * Diagnostics never change a result, and a failing log or UART is never
 * seen by the caller: every function returns with errno as the caller left
 * it (only a failed allocation leaves ENOMEM, as malloc does), and no UART
 * fault raises a signal in the service (see LogPrintUart).
 */
#ifndef VOSTREL_H
#define VOSTREL_H

#include <stdint.h>

/* The library's version; the pkg-config file and the CMake package carry
 * the same. */
#define VOSTREL_VERSION_MAJOR 1
#define VOSTREL_VERSION_MINOR 0
#define VOSTREL_VERSION_PATCH 0

/* Caller buffers that always suffice: every field that GetParam delivers
 * and every raw tail that GetRawParam copies fits with its terminator. */
#define VOSTREL_FIELD_BUFFER_SIZE 8192
#define VOSTREL_RAW_TAIL_BUFFER_SIZE 3584

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VOSTREL_API __attribute__((visibility("default")))
#define VOSTREL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VOSTREL_API
#define VOSTREL_PRINTF(fmt, args)
#endif

/* ---- Diagnostics ------------------------------------------------------ */

/*
 * Which report kinds are mirrored to the UART: 0 none, 1 error reports,
 * 2 or more (compared unsigned, so 0xFFFFFFFF too) error and debug reports.
 * 0 when the library is loaded. Written only by the service, from any
 * thread and at any time, with one single store: a relaxed atomic store is
 * enough (__atomic_store_n(&gPrintLogLevel, level, __ATOMIC_RELAXED), or
 * atomic_store_explicit on an _Atomic view). The library reads it afresh,
 * with one relaxed atomic load, at every report.
 */
VOSTREL_API extern uint32_t gPrintLogLevel;

/*
 * File descriptor of the UART that reports are mirrored to; any negative
 * value means there is none. -1 when the library is loaded. Owned and
 * written only by the service, from any thread and at any time, with one
 * single store (a relaxed atomic store is enough, as for gPrintLogLevel);
 * the library only writes lines to it and reads it afresh, with one relaxed
 * atomic load, for every line.
 */
VOSTREL_API extern int32_t gUartFd;

/*
 * Formats fmt and its arguments like printf and writes the text followed by
 * CR LF to gUartFd in one write, whatever gPrintLogLevel says. Nothing
 * is written when gUartFd is negative. The text is cut to its first 4093
 * characters (so a line is at most 4095 bytes), and it ends at its first
 * NUL byte (a "%c" of 0 cuts it there). Uses a 4096-byte buffer on the
 * caller's stack and no heap memory. fmt must be a valid format; a
 * formatting error sends the line CR LF alone.
 *
 * UART faults change nothing for the caller: the line is lost, with no
 * report and no second attempt, and errno is as the caller left it.
 *  - A descriptor that is not open (EBADF), a full device (ENOSPC), a
 *    terminal that has hung up (EIO): the line is dropped.
 *  - A pipe, FIFO or socket whose reader has gone (EPIPE): the line is
 *    dropped, no SIGPIPE of the library's reaches the service, and the
 *    service's own SIGPIPEs are untouched, whatever the UART is:
 *     - while the call writes lines, SIGPIPE is blocked on the calling
 *       thread only, and the thread's mask is restored exactly before the
 *       call returns; nothing else is done while writes succeed;
 *     - a write that fails with EPIPE raised a SIGPIPE at the thread (pipe,
 *       FIFO, stream socket) or none (seqpacket socket). The library then
 *       sends a SIGPIPE of its own to the thread, which merges into the
 *       write's or stands alone, and takes one back: exactly what it sent
 *       or the write raised, as a thread's signals are taken before the
 *       process's;
 *     - when the calling thread blocks SIGPIPE itself and has one pending
 *       (for the thread, for the process, or both), those are set aside
 *       before the first line and queued again, each for the thread or the
 *       process and with its own siginfo, before the call returns. Which
 *       is which, the library learns from a real-time signal of its own
 *       (the highest that nothing has pending) that it sends to the thread
 *       and takes back at once; no siginfo is relied upon, so a full signal
 *       queue (RLIMIT_SIGPENDING reached) changes nothing but the siginfo
 *       that the set-aside signals come back with. With every real-time
 *       signal pending, one set-aside SIGPIPE alone comes back for the
 *       process;
 *     - a SIGPIPE that anyone sends to the process during the call stays
 *       pending while the lines are written and is delivered when the mask
 *       is restored, as if the library had not been there.
 *    The process's signal dispositions are never changed, and the
 *    service's handler runs exactly once for each SIGPIPE sent to it. Not
 *    covered: a SIGPIPE that another thread sends to this very thread
 *    (pthread_kill) while a line fails with EPIPE is taken for the
 *    library's own.
 *  - A signal that interrupts the write before it has written anything
 *    (EINTR, from a handler without SA_RESTART): the write is made again,
 *    until it writes or fails otherwise.
 *  - A write that takes only part of the line: the rest is dropped; it is
 *    not sent by a second write, which could land inside another thread's
 *    line.
 * A blocking descriptor that stops draining (a full pipe, a UART held by
 * flow control) blocks the calling thread, and with it the library call
 * that reports. A service that cannot afford that opens its UART with
 * O_NONBLOCK: a line that does not fit then is dropped (EAGAIN).
 *
 * Not async-signal-safe (it formats with vsnprintf): do not call it from a
 * signal handler.
 */
VOSTREL_API void LogPrintUart(const char *fmt, ...) VOSTREL_PRINTF(1, 2);

/*
 * Reads the system property ro.boot.debug_level and returns the level it
 * names: 0 for "0x4f4c" (low), 2 for "0x4948" (high), and 1 for "0x494d"
 * (mid), for a property that is not set and for any other text. The
 * comparison is exact and case-sensitive. Does not store the result into
 * gPrintLogLevel; that is the service's choice.
 */
VOSTREL_API int32_t GetLogLevel(void);

/* ---- Command recognition ---------------------------------------------- */

/*
 * Returns 1 when text holds "AT" in any ASCII letter case anywhere (also
 * inside a word, as in "data"); reports nothing then. Otherwise returns 0
 * after the error report "received invalid data" and one error report
 * "receivedCmd[%d] = %02X" per byte of the text, in order (an empty text
 * gets no byte reports; texts longer than INT32_MAX bytes are dumped up to
 * index INT32_MAX - 1). A null text returns 0 after the error report
 * "received null data". Allocates nothing. A rejected text thus reaches the
 * logs whole, two log records per byte: see "What the logs carry" in
 * README.md before handing over texts of an untrusted peer.
 */
VOSTREL_API int32_t CheckCommandValidate(const char *text);

/*
 * Returns the command name of line as a heap string: from the first '+'
 * (included) up to the first '=' behind it or, when no '=' follows, the
 * first '?' behind it, or to the end of the line; a line without '+' gives
 * the whole line. The name is cut in front of its first CR or LF. An empty
 * name gives an empty heap string. Makes no test for "AT" and reports
 * nothing. Returns NULL only when the allocation fails. line must not be
 * NULL; a NULL line reads as the empty text (an empty heap string).
 */
VOSTREL_API char *GetCommand(const char *line);

/* ---- Parameter access ------------------------------------------------- */

/*
 * Returns the parameter text of line as a heap string: the bytes behind the
 * first '=' up to the first CR or LF behind it (or the end), possibly empty.
 * Returns NULL when line holds no '=', and also when the allocation fails.
 * Reports nothing. line must not be NULL; a NULL line reads as the empty
 * text (NULL, as it holds no '=').
 */
VOSTREL_API char *GetParameter(const char *line);

/*
 * Copies field idx (counted from 0; 0 and every negative index select the
 * first field) of the comma-separated text to the start of buf and returns
 * 1. A field is a run of bytes other than ','; empty pieces between commas
 * take no number, and blanks, quotes, CR and LF belong to their field. No
 * terminator is written: buf must be zero-filled over at least the field's
 * length plus one byte (VOSTREL_FIELD_BUFFER_SIZE, 8192 bytes, always
 * suffices). Emits the debug report "GetParam(%d) : %s" with the length and
 * text that buf then holds.
 * Returns 0, leaving buf untouched, when there is no such field (debug
 * report "GetParam cannot find idx %d"). Only the first 8191 characters of
 * text are taken apart, and nothing behind the field's end is read: of a
 * longer text, a field that lies wholly within them is delivered, and one
 * that they cut short or that may lie behind them returns 0, buf
 * untouched, after the debug report "GetParam text too long". Allocates
 * nothing, writes to nothing but buf and keeps no state between calls: a
 * strtok() sequence of the caller is not disturbed. The report carries the field's
 * text into the logs in every call, secrets included: see "What the logs
 * carry" in README.md. text and buf must not be NULL: a NULL text reads as
 * the empty text, and with a NULL buf no field can be delivered; both
 * return 0 after the report "GetParam cannot find idx %d".
 */
VOSTREL_API int32_t GetParam(int32_t idx, const char *text, char *buf);

/*
 * Copies the raw tail of text, every byte behind its first comma, to the
 * start of buf, without a terminator: buf must be zero-filled over at least
 * the tail's length plus one byte (VOSTREL_RAW_TAIL_BUFFER_SIZE, 3584
 * bytes, always suffices). First emits the debug report
 * "GetRawParam: len - %d" with the tail's length. A tail of 3584 or more
 * characters is refused: only buf[0] is set to 0. An empty tail
 * (text ends in its first comma) writes nothing. A text without a comma
 * emits the debug report "GetRawParam: no comma" instead and sets only
 * buf[0] to 0, so buf reads as an empty text. The report carries the tail's
 * length (not its text) into the logs: see "What the logs carry" in
 * README.md. text and buf must not be NULL: a NULL text reads as the empty
 * text (it holds no comma), and with a NULL buf the report goes out as
 * usual and nothing is written.
 */
VOSTREL_API void GetRawParam(const char *text, char *buf);

/*
 * Returns the decimal value of text as atoi() reads it: leading white space,
 * an optional sign, then digits up to the first non-digit; 0 when no digit
 * stands there. Values beyond the int32_t range saturate to INT32_MAX or
 * INT32_MIN. Reports nothing. A NULL text reads as the empty text: 0.
 */
VOSTREL_API int32_t GetAttr(const char *text);

/* ---- Response building ------------------------------------------------ */

/*
 * Returns prefix, body and suffix joined, in this order, as a heap string.
 * body may be NULL, which is the same as an empty body; prefix and suffix
 * must not be NULL, and read as empty texts if they are. When the
 * allocation fails, returns NULL after the debug report "can't allocate",
 * with errno ENOMEM; so does a result too long for size_t (on 32 bits, texts
 * of 4 GiB together), for which nothing is allocated.
 */
VOSTREL_API char *MakeResponse(const char *prefix, const char *body, const char *suffix);

/*
 * Returns a heap string copy of base with insertion placed into it. The
 * place: scanning backwards from the eighth character from the end of base
 * and passing over CR and LF, the insertion goes right behind the first
 * other byte found, so it always stands in front of the last seven
 * characters. When there is no such byte (base shorter than 8 characters, or
 * only CR and LF at and in front of the scan start), the insertion goes at
 * the very start of the copy. insertion is copied unchanged and may be
 * empty. Returns NULL, reporting nothing and with errno ENOMEM, when the
 * allocation fails, and when the result would be too long for size_t (on
 * 32 bits, 4 GiB together), for which nothing is allocated. insertion and
 * base must not be NULL; a NULL one reads as the empty text.
 */
VOSTREL_API char *AddIndex(const char *insertion, const char *base);

#ifdef __cplusplus
}
#endif

#endif /* VOSTREL_H */
