// LogPrintUart's line (text cut to 4093 characters, CR LF, one write) and
// GetLogLevel's reading of any property value.
#include <cutils/properties.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "vostrel.h"

namespace {

// Only the two exact spellings leave the middle level; "0x4F4C" with capitals gives 1.
int32_t level_of(const std::string &value) {
    if (value.empty()) return 1;
    if (value == "0x4f4c") return 0;
    if (value == "0x4948") return 2;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int uart[2] = {-1, -1};
    if (uart[0] < 0) {
        // The pair is kept for all inputs of the process. SOCK_SEQPACKET preserves record
        // boundaries, so one recv returns one write, and a line sent in two pieces fails the
        // length check.
        FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, uart) == 0);
        int room = 1 << 20;
        setsockopt(uart[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    const std::string text = fuzz::text_of(data, size);

    gUartFd = uart[1];
    LogPrintUart("%s", text.c_str());
    gUartFd = -1;
    std::vector<char> line(8192);
    // Without MSG_DONTWAIT a line that was never written would hang the run; with it, n is -1 and
    // the check fails.
    ssize_t n = recv(uart[0], line.data(), line.size(), MSG_DONTWAIT);
    // At most 4093 + 2 = 4095 bytes, well below the 8192 of the receive buffer, so a line that is
    // too long is noticed.
    const std::string expected = text.substr(0, 4093) + "\r\n";
    FUZZ_CHECK(n == static_cast<ssize_t>(expected.size()));
    FUZZ_CHECK(std::string(line.data(), expected.size()) == expected);

    // Property values are at most PROPERTY_VALUE_MAX - 1 characters.
    const std::string value = text.substr(0, PROPERTY_VALUE_MAX - 1);
    property_set("ro.boot.debug_level", value.c_str());
    FUZZ_CHECK(GetLogLevel() == level_of(value));
    // Unsets the property, so that no value carries over to the next input.
    property_set("ro.boot.debug_level", nullptr);
    return 0;
}
