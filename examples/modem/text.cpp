#include "text.h"

namespace modem {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
// Announces a septet of the extension table and is no character itself, so both directions test
// for it before they use its slot in the alphabet.
constexpr uint8_t kGsmEscape = 0x1B;

// TS 23.038 6.2.1: the default alphabet, by septet.
const uint16_t kGsmAlphabet[128] = {
    0x40,  0xA3,  0x24,  0xA5,  0xE8,  0xE9,  0xF9,  0xEC,  0xF2,  0xC7,  0x0A,  0xD8,  0xF8,  0x0D,  0xC5,  0xE5,
    0x394, 0x5F,  0x3A6, 0x393, 0x39B, 0x3A9, 0x3A0, 0x3A8, 0x3A3, 0x398, 0x39E, 0xA0,  0xC6,  0xE6,  0xDF,  0xC9,
    0x20,  0x21,  0x22,  0x23,  0xA4,  0x25,  0x26,  0x27,  0x28,  0x29,  0x2A,  0x2B,  0x2C,  0x2D,  0x2E,  0x2F,
    0x30,  0x31,  0x32,  0x33,  0x34,  0x35,  0x36,  0x37,  0x38,  0x39,  0x3A,  0x3B,  0x3C,  0x3D,  0x3E,  0x3F,
    0xA1,  0x41,  0x42,  0x43,  0x44,  0x45,  0x46,  0x47,  0x48,  0x49,  0x4A,  0x4B,  0x4C,  0x4D,  0x4E,  0x4F,
    0x50,  0x51,  0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,  0x59,  0x5A,  0xC4,  0xD6,  0xD1,  0xDC,  0xA7,
    0xBF,  0x61,  0x62,  0x63,  0x64,  0x65,  0x66,  0x67,  0x68,  0x69,  0x6A,  0x6B,  0x6C,  0x6D,  0x6E,  0x6F,
    0x70,  0x71,  0x72,  0x73,  0x74,  0x75,  0x76,  0x77,  0x78,  0x79,  0x7A,  0xE4,  0xF6,  0xF1,  0xFC,  0xE0,
};

// TS 23.038 6.2.1.1: the extension table, behind the escape.
struct Extension {
    uint8_t septet;
    uint16_t code_point;
};
// Each of these characters costs two septets: '{' goes out as 0x1B 0x28.
const Extension kGsmExtension[] = {{0x0A, 0x0C}, {0x14, '^'}, {0x28, '{'}, {0x29, '}'}, {0x2F, '\\'},
                                   {0x3C, '['},  {0x3D, '~'}, {0x3E, ']'}, {0x40, '|'}, {0x65, 0x20AC}};

// Takes both cases of letter. The -1 lies outside 0 to 15, so callers test for a negative value
// before they combine digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string Hex(const std::vector<uint8_t> &bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string &hex) {
    // Settles that hex[i + 1] exists for every pair in the loop. An empty string passes and gives
    // an empty vector, not nullopt.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::vector<uint32_t> CodePoints(const std::string &utf8) {
    std::vector<uint32_t> code_points;
    for (size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // The leading bits of the first byte give the length of the sequence; 0 marks a byte that
        // cannot start one, such as a stray continuation byte.
        const size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        // The mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        uint32_t code_point = length == 1 ? byte : byte & (0x7F >> length);
        // Must hold before the loop reads on, as a sequence cut off by the end of the string would
        // otherwise be read past it.
        bool valid = length > 0 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; k++) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next >> 6) == 0x2;
            code_point = code_point << 6 | (next & 0x3F);
        }
        // A longer form than needed, a surrogate, or what lies past U+10FFFF
        // is no UTF-8 either.
        static const uint32_t kLeastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, 0xC0 0x80 decodes to 0, which is below the 0x80 that two bytes must reach,
        // and is refused.
        valid = valid && code_point >= kLeastOfLength[length] && code_point <= 0x10FFFF &&
                (code_point < 0xD800 || code_point > 0xDFFF);
        code_points.push_back(valid ? code_point : kReplacement);
        // After a bad sequence only one byte is skipped, so a good character right behind it
        // survives: 0xE2 followed by 'A' gives U+FFFD and 'A'.
        i += valid ? length : 1;
    }
    return code_points;
}

std::string Utf8(const std::vector<uint32_t> &code_points) {
    std::string utf8;
    for (uint32_t c : code_points) {
        // Only values past the Unicode range are replaced here; surrogates are not, so
        // FromUcs2Bytes replaces them before it calls.
        if (c > 0x10FFFF) c = kReplacement;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Six bits go into each later byte and the rest into the first: U+20AC becomes 0xE2
            // 0x82 0xAC.
            utf8 += static_cast<char>(0xE0 | c >> 12);
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | c >> 18);
            utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::string Printable(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string shown;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
        }
    }
    return shown;
}

std::string Ascii(const std::string &utf8) {
    std::string ascii;
    // Works by character, so one of several bytes becomes a single '?', and so does each byte that
    // CodePoints could not read.
    for (uint32_t c : CodePoints(utf8)) ascii += c < 0x80 ? static_cast<char>(c) : '?';
    return ascii;
}

std::vector<uint8_t> Ucs2Bytes(const std::string &utf8) {
    std::vector<uint8_t> bytes;
    auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<uint8_t>(u >> 8));
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    };
    for (uint32_t c : CodePoints(utf8)) {
        if (c < 0x10000) {
            unit(c);
        } else {
            // Splits the 20 bits above 0x10000 into two surrogates: U+1F600 leaves 0xF600, which
            // gives 0xD83D and 0xDE00.
            unit(0xD800 | (c - 0x10000) >> 10);
            unit(0xDC00 | ((c - 0x10000) & 0x3FF));
        }
    }
    return bytes;
}

std::string FromUcs2Bytes(const uint8_t *bytes, size_t count) {
    std::vector<uint32_t> code_points;
    // A single byte left over at the end is ignored.
    for (size_t i = 0; i + 1 < count; i += 2) {
        uint32_t unit = static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < count) {
            const uint32_t low = static_cast<uint32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
            // Only a proper low surrogate is consumed with the high one. Any other unit stays in
            // place and is read by itself in the next round, while the high one becomes U+FFFD
            // below.
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        code_points.push_back(unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
    }
    return Utf8(code_points);
}

std::string Ucs2Hex(const std::string &utf8) { return Hex(Ucs2Bytes(utf8)); }

std::optional<std::string> FromUcs2Hex(const std::string &hex) {
    std::optional<std::vector<uint8_t>> bytes = FromHex(hex);
    // Two bytes make a unit, so the digits must come in fours: "0041" is 'A', while "41" is
    // refused.
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    return FromUcs2Bytes(bytes->data(), bytes->size());
}

// The result can be longer than the text has characters, so a length limit in septets must be
// checked on the result: "a€" gives 0x61 0x1B 0x65.
std::optional<std::vector<uint8_t>> GsmSeptets(const std::string &utf8) {
    std::vector<uint8_t> septets;
    for (uint32_t c : CodePoints(utf8)) {
        bool found = false;
        for (uint8_t septet = 0; septet < 128 && !found; septet++) {
            // Without the test for the escape, the character in its slot would be sent as a bare
            // escape and change the meaning of the septet behind it.
            if (septet == kGsmEscape || kGsmAlphabet[septet] != c) continue;
            septets.push_back(septet);
            found = true;
        }
        for (const Extension &extension : kGsmExtension) {
            if (found || extension.code_point != c) continue;
            septets.push_back(kGsmEscape);
            septets.push_back(extension.septet);
            found = true;
        }
        if (!found) return std::nullopt;
    }
    return septets;
}

std::string FromGsmSeptets(const std::vector<uint8_t> &septets) {
    std::vector<uint32_t> code_points;
    for (size_t i = 0; i < septets.size(); i++) {
        const uint8_t septet = septets[i] & 0x7F;
        if (septet != kGsmEscape) {
            code_points.push_back(kGsmAlphabet[septet]);
            continue;
        }
        // The escaped septet reads from the extension table, or as in the
        // alphabet when the table lacks it (TS 23.038 6.2.1.1); an escape
        // at the end, or escaping another escape, reads as a space.
        if (i + 1 == septets.size()) {
            code_points.push_back(' ');
            continue;
        }
        // Steps past the escaped septet, so the loop does not read it a second time as a
        // character.
        const uint8_t escaped = septets[++i] & 0x7F;
        // Starts with the fallback, which the table then overrides if it has the septet: 0x1B 0x41
        // reads as 'A', 0x1B 0x28 as '{'.
        uint32_t code_point = escaped == kGsmEscape ? ' ' : kGsmAlphabet[escaped];
        for (const Extension &extension : kGsmExtension) {
            if (extension.septet == escaped) code_point = extension.code_point;
        }
        code_points.push_back(code_point);
    }
    return Utf8(code_points);
}

std::vector<uint8_t> PackSeptets(const std::vector<uint8_t> &septets, int fill_bits) {
    // Adding 7 before the division rounds up to whole octets: 8 septets fill 7 octets exactly, and
    // 160 fill 140.
    std::vector<uint8_t> octets((septets.size() * 7 + static_cast<size_t>(fill_bits) + 7) / 8, 0);
    size_t bit = static_cast<size_t>(fill_bits);
    for (uint8_t septet : septets) {
        for (int k = 0; k < 7; k++, bit++) {
            // Bits run from the lowest upwards and spill into the next octet: 0x68 0x69 packs to
            // 0xE8 0x34. Bits not written stay zero, the fill bits included.
            if ((septet >> k) & 1) octets[bit / 8] = static_cast<uint8_t>(octets[bit / 8] | 1 << (bit % 8));
        }
    }
    return octets;
}

// The number of septets has to be given because the octets alone do not tell it: 7 octets may hold
// 7 septets or 8.
std::vector<uint8_t> UnpackSeptets(const uint8_t *octets, size_t count, size_t septets, int fill_bits) {
    std::vector<uint8_t> unpacked;
    size_t bit = static_cast<size_t>(fill_bits);
    // Stops when no whole septet is left, so short input gives fewer septets than asked for, with
    // no other sign; a caller that needs them all must compare the size.
    for (size_t s = 0; s < septets && (bit + 7) <= count * 8; s++) {
        uint8_t septet = 0;
        for (int k = 0; k < 7; k++, bit++) {
            if ((octets[bit / 8] >> (bit % 8)) & 1) septet = static_cast<uint8_t>(septet | 1 << k);
        }
        unpacked.push_back(septet);
    }
    return unpacked;
}

}  // namespace modem
