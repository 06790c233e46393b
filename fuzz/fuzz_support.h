// Shared pieces of the fuzz targets: the reports a call made, taken from
// liblog's logger hook, and a check that aborts with a message.
#pragma once

#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                      \
    do {                                                                           \
        if (!(condition)) {                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                               \
        }                                                                          \
    } while (0)

namespace fuzz {

// The texts of the reports since the last call, checking that every report
// reached the main log and then the radio buffer with the same text.
inline std::vector<std::string> &logged() {
    static std::vector<std::string> records;
    return records;
}

inline void record(const __android_logger_data *data, const char *message) {
    logged().push_back(std::to_string(data->buffer_id) + ":" + message);
}

inline void capture_reports() {
    static bool installed = false;
    if (!installed) {
        __android_log_set_logger(record);
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        installed = true;
    }
    logged().clear();
}

inline std::vector<std::string> reports() {
    std::vector<std::string> texts;
    const std::vector<std::string> &records = logged();
    FUZZ_CHECK(records.size() % 2 == 0);
    for (size_t i = 0; i < records.size(); i += 2) {
        FUZZ_CHECK(records[i].compare(0, 2, "0:") == 0);
        FUZZ_CHECK(records[i + 1] == "1:" + records[i].substr(2));
        texts.push_back(records[i].substr(2));
    }
    return texts;
}

// The fuzz input as a NUL-terminated text: its bytes up to the first NUL.
inline std::string text_of(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    return text.substr(0, text.find('\0'));
}

}  // namespace fuzz
