// Error and debug reports: each goes to the main log, then to the radio log
// buffer, then (when the level in gPrintLogLevel allows) to the UART mirror,
// always with the report's own format and arguments.
#pragma once

#include <android/log.h>

#include <stdint.h>

#include "vostrel.h"

namespace vostrel {

constexpr const char kMainLogTag[] = "AT_Kelvor";
constexpr const char kRadioLogTag[] = "ATK";

// The service may store the level from another thread at any time.
inline uint32_t current_level() { return __atomic_load_n(&gPrintLogLevel, __ATOMIC_RELAXED); }

inline bool error_reports_mirrored() { return current_level() != 0; }
inline bool debug_reports_mirrored() { return current_level() >= 2; }

}  // namespace vostrel

// Macros, because the three outputs each take the variadic arguments
// unchanged and liblog has no va_list form of __android_log_buf_print.
#define VOSTREL_REPORT(priority, mirrored, ...)                                          \
    do {                                                                                 \
        __android_log_print((priority), vostrel::kMainLogTag, __VA_ARGS__);              \
        __android_log_buf_print(LOG_ID_RADIO, (priority), vostrel::kRadioLogTag, __VA_ARGS__); \
        if (mirrored) LogPrintUart(__VA_ARGS__);                                         \
    } while (0)

#define VOSTREL_ERROR_REPORT(...) \
    VOSTREL_REPORT(ANDROID_LOG_ERROR, vostrel::error_reports_mirrored(), __VA_ARGS__)
#define VOSTREL_DEBUG_REPORT(...) \
    VOSTREL_REPORT(ANDROID_LOG_DEBUG, vostrel::debug_reports_mirrored(), __VA_ARGS__)
