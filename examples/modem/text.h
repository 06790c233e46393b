// Texts in the forms that AT commands and short messages carry them: the
// modem keeps UTF-8 and converts at the edges, to and from hexadecimal,
// UCS2 (TS 27.007 +CSCS) and the GSM 7-bit default alphabet (TS 23.038).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace modem {

// Bytes as upper-case hexadecimal, and back (nullopt for a text that is no
// even run of hexadecimal digits).
std::string Hex(const std::vector<uint8_t> &bytes);
std::optional<std::vector<uint8_t>> FromHex(const std::string &hex);

// UTF-8 as code points and back; bytes that are no UTF-8 read as U+FFFD.
std::vector<uint32_t> CodePoints(const std::string &utf8);
std::string Utf8(const std::vector<uint32_t> &code_points);

// UTF-8 as ASCII, every other character a '?'.
std::string Ascii(const std::string &utf8);

// Bytes as a terminal can show them: printable ASCII as it is, a backslash
// doubled, every other byte as \xhh ("\x1b" for ESC).
std::string Printable(const std::string &bytes);

// UTF-8 as the hexadecimal of its UTF-16 (big-endian) units, as +CSCS
// "UCS2" gives texts, and back.
std::string Ucs2Hex(const std::string &utf8);
std::optional<std::string> FromUcs2Hex(const std::string &hex);
std::vector<uint8_t> Ucs2Bytes(const std::string &utf8);
std::string FromUcs2Bytes(const uint8_t *bytes, size_t count);

// UTF-8 as septets of the GSM default alphabet, its extension table behind
// an escape; nullopt when a character is in neither.
std::optional<std::vector<uint8_t>> GsmSeptets(const std::string &utf8);
std::string FromGsmSeptets(const std::vector<uint8_t> &septets);

// Septets packed into octets, the first in the low bits, behind fill_bits
// bits of padding (those that follow a user data header), and back.
std::vector<uint8_t> PackSeptets(const std::vector<uint8_t> &septets, int fill_bits);
std::vector<uint8_t> UnpackSeptets(const uint8_t *octets, size_t count, size_t septets, int fill_bits);

}  // namespace modem
