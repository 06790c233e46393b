#include "sms_pdu.h"

#include "text.h"

namespace modem {
namespace {

constexpr int kInternational = 0x91;
constexpr int kUnknownType = 0x81;
constexpr int kAlphanumeric = 0xD0;

// An empty string or a lone "+" is no number. Whatever fails here is coded by EncodeAddress as an
// alphanumeric name.
bool IsNumber(const std::string &address) {
    const size_t first = !address.empty() && address[0] == '+' ? 1 : 0;
    return address.size() > first && address.find_first_not_of("0123456789*#", first) == std::string::npos;
}

// Semi-octets, the first in the low half, padded with F.
std::vector<uint8_t> Semioctets(const std::string &digits) {
    std::vector<uint8_t> octets;
    // Only the characters IsNumber lets through may come here, without the "+"; others would give
    // a meaningless nibble. "123" becomes 0x21 0xF3.
    auto value = [](char c) { return static_cast<uint8_t>(c == '*' ? 0xA : c == '#' ? 0xB : c - '0'); };
    for (size_t i = 0; i < digits.size(); i += 2) {
        const uint8_t high = i + 1 < digits.size() ? value(digits[i + 1]) : 0xF;
        octets.push_back(static_cast<uint8_t>(high << 4 | value(digits[i])));
    }
    return octets;
}

std::string Digits(const uint8_t *octets, size_t count) {
    static const char kDigits[] = "0123456789*#abc";
    std::string digits;
    for (size_t i = 0; i < count; i++) {
        // The low half holds the earlier digit. Skipping 0xF drops the padding and also keeps the
        // index inside the 15 characters of kDigits.
        for (int shift : {0, 4}) {
            const int nibble = octets[i] >> shift & 0xF;
            if (nibble != 0xF) digits += kDigits[nibble];
        }
    }
    return digits;
}

// A TP address (TS 23.040 9.1.2.5): its length in semi-octets, its type,
// its digits or packed name.
std::optional<std::vector<uint8_t>> EncodeAddress(const std::string &address) {
    if (address.empty()) return std::vector<uint8_t>{0x00, kUnknownType};
    if (IsNumber(address)) {
        const bool international = address[0] == '+';
        const std::string digits = address.substr(international ? 1 : 0);
        // The length counts digits, not octets, and leaves out the "+": "+15550001111" gives 11,
        // 0x91 and six octets, the last of them 0xF1.
        std::vector<uint8_t> encoded = {static_cast<uint8_t>(digits.size()),
                                        static_cast<uint8_t>(international ? kInternational : kUnknownType)};
        for (uint8_t octet : Semioctets(digits)) encoded.push_back(octet);
        return encoded;
    }
    std::optional<std::vector<uint8_t>> septets = GsmSeptets(address);
    // An alphanumeric address has room for ten octets, which is 11 septets. The limit applies to
    // septets, so it is checked after the conversion.
    if (!septets || septets->empty() || septets->size() > 11) return std::nullopt;
    std::vector<uint8_t> packed = PackSeptets(*septets, 0);
    // The used bits rounded up to semi-octets: 5 septets are 35 bits, so 9. DecodeAddress gets
    // them back as 9 * 4 / 7 = 5.
    std::vector<uint8_t> encoded = {static_cast<uint8_t>((septets->size() * 7 + 3) / 4), kAlphanumeric};
    encoded.insert(encoded.end(), packed.begin(), packed.end());
    return encoded;
}

// Reads a TP address at at; false when it does not fit.
bool DecodeAddress(const std::vector<uint8_t> &tpdu, size_t &at, std::string *address) {
    if (at + 2 > tpdu.size()) return false;
    const size_t semioctets = tpdu[at], type = tpdu[at + 1];
    const size_t octets = (semioctets + 1) / 2;
    if (at + 2 + octets > tpdu.size()) return false;
    const uint8_t *digits = tpdu.data() + at + 2;
    if ((type & 0x70) == 0x50) {
        *address = FromGsmSeptets(UnpackSeptets(digits, octets, semioctets * 4 / 7, 0));
    } else {
        const bool international = (type & 0x70) == 0x10;
        *address = (international ? "+" : "") + Digits(digits, octets);
    }
    at += 2 + octets;
    return true;
}

// Seven octets in UTC, hence the zone of 0 at the end. Each value is decimal with its halves
// swapped: year 2024 is 24, stored as 0x42.
std::vector<uint8_t> Timestamp(time_t when) {
    tm utc;
    gmtime_r(&when, &utc);
    std::vector<uint8_t> stamp;
    for (int value : {utc.tm_year % 100, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 0}) {
        stamp.push_back(static_cast<uint8_t>((value % 10) << 4 | value / 10));
    }
    return stamp;
}

// "yy/MM/dd,hh:mm:ss+zz", the zone in quarters of an hour.
std::string TimestampText(const uint8_t *stamp) {
    std::string text;
    auto two = [&text](uint8_t octet) {
        // The tens are in the low half. The remainder keeps a malformed nibble above 9 from
        // producing a character that is no digit.
        text += static_cast<char>('0' + (octet & 0xF) % 10);
        text += static_cast<char>('0' + (octet >> 4) % 10);
    };
    for (int i = 0; i < 6; i++) {
        two(stamp[i]);
        text += i < 2 ? "/" : i == 2 ? "," : i < 5 ? ":" : "";
    }
    // Bit 3 of the zone octet is its sign and shares the low half with the tens, so it is masked
    // out before the digits are read: 0x88 reads as "-08".
    text += (stamp[6] & 0x08) != 0 ? '-' : '+';
    two(static_cast<uint8_t>(stamp[6] & 0xF7));
    return text;
}

// The user data of a text: its length (septets or octets) and its octets,
// in UCS2 where *ucs2 asks for it or the GSM alphabet cannot hold the
// text; *ucs2 then tells which was taken.
std::optional<std::pair<int, std::vector<uint8_t>>> UserData(const std::string &text, bool *ucs2) {
    std::optional<std::vector<uint8_t>> septets;
    if (!*ucs2) septets = GsmSeptets(text);
    *ucs2 = !septets;
    if (septets) {
        // A text too long for the GSM alphabet fails here; it is not tried again in UCS2, which
        // holds fewer characters.
        if (septets->size() > kMostSeptets) return std::nullopt;
        return std::make_pair(static_cast<int>(septets->size()), PackSeptets(*septets, 0));
    }
    std::vector<uint8_t> octets = Ucs2Bytes(text);
    if (octets.size() > kMostUcs2Characters * 2) return std::nullopt;
    return std::make_pair(static_cast<int>(octets.size()), octets);
}

// The TPDU behind the SMSC address of hexadecimal, when it is
// tpdu_length octets long.
std::optional<std::vector<uint8_t>> Tpdu(const std::string &hex, size_t tpdu_length) {
    std::optional<std::vector<uint8_t>> bytes = FromHex(hex);
    if (!bytes || bytes->empty() || bytes->size() != 1 + (*bytes)[0] + tpdu_length || tpdu_length == 0) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(bytes->begin() + 1 + (*bytes)[0], bytes->end());
}

// The returned length covers the TPDU alone, without the service centre and its length octet;
// DecodePdu expects the same count as tpdu_length. An empty smsc leaves a single 00 in front.
Pdu Finished(const std::vector<uint8_t> &smsc, const std::vector<uint8_t> &tpdu) {
    std::vector<uint8_t> all = {static_cast<uint8_t>(smsc.size())};
    all.insert(all.end(), smsc.begin(), smsc.end());
    all.insert(all.end(), tpdu.begin(), tpdu.end());
    return {Hex(all), tpdu.size()};
}

}  // namespace

Alphabet AlphabetOf(int dcs) {
    // The groups 00xx and 01xx (marked for automatic deletion) code the
    // alphabet alike.
    if ((dcs & 0x80) == 0x00) {
        // Bits 3 and 2 select the alphabet: 0x08 and 0x48 both give 2, UCS2. The reserved value 3
        // falls back to the GSM alphabet.
        const int alphabet = dcs >> 2 & 3;
        return alphabet == 1 ? Alphabet::kEightBit : alphabet == 2 ? Alphabet::kUcs2 : Alphabet::kGsm7;
    }
    if ((dcs & 0xF0) == 0xF0) return (dcs & 0x04) != 0 ? Alphabet::kEightBit : Alphabet::kGsm7;
    if ((dcs & 0xF0) == 0xE0) return Alphabet::kUcs2;
    // The message waiting groups 1100 and 1101, and the reserved ones, which
    // a receiver takes as the GSM alphabet.
    return Alphabet::kGsm7;
}

std::optional<ShortMessage> DecodePdu(const std::string &hex, size_t tpdu_length) {
    const std::optional<std::vector<uint8_t>> whole = Tpdu(hex, tpdu_length);
    if (!whole) return std::nullopt;
    const std::vector<uint8_t> &tpdu = *whole;
    ShortMessage message;
    const uint8_t first = tpdu[0];
    const int kind = first & 3;
    if (kind > 1) return std::nullopt;
    message.deliver = kind == 0;
    message.report_requested = !message.deliver && (first & 0x20) != 0;
    size_t at = message.deliver ? 1 : 2;  // behind the message reference of a SUBMIT
    if (!DecodeAddress(tpdu, at, &message.address) || at + 2 > tpdu.size()) return std::nullopt;
    message.dcs = tpdu[at + 1];
    at += 2;
    if (message.deliver) {
        if (at + 7 > tpdu.size()) return std::nullopt;
        message.timestamp = TimestampText(tpdu.data() + at);
        at += 7;
    } else {
        const int validity_format = first >> 3 & 3;
        at += validity_format == 2 ? 1 : validity_format == 0 ? 0 : 7;
    }
    if (at >= tpdu.size()) return std::nullopt;
    const size_t length = tpdu[at++];
    const Alphabet alphabet = AlphabetOf(message.dcs);
    const size_t octets = alphabet == Alphabet::kGsm7 ? (length * 7 + 7) / 8 : length;
    if (at + octets != tpdu.size()) return std::nullopt;
    const uint8_t *data = tpdu.data() + at;
    message.data.assign(data, data + octets);
    // A user data header comes first; its septets are no text.
    message.header = (first & 0x40) != 0;
    const size_t header = message.header && octets > 0 ? data[0] + 1u : 0;
    if (header > octets) return std::nullopt;
    if (alphabet == Alphabet::kGsm7) {
        const size_t header_septets = (header * 8 + 6) / 7;
        if (header_septets > length) return std::nullopt;
        const int fill = static_cast<int>(header_septets * 7 - header * 8);
        message.text = FromGsmSeptets(UnpackSeptets(data + header, octets - header, length - header_septets, fill));
    } else if (alphabet == Alphabet::kUcs2) {
        message.text = FromUcs2Bytes(data + header, octets - header);
    }
    return message;
}

std::optional<Pdu> EncodeDeliver(const std::string &service_centre, const std::string &originator,
                                 const std::string &text, time_t when) {
    std::optional<std::vector<uint8_t>> smsc = EncodeAddress(service_centre);
    std::optional<std::vector<uint8_t>> address = EncodeAddress(originator);
    bool ucs2 = false;
    std::optional<std::pair<int, std::vector<uint8_t>>> data = UserData(text, &ucs2);
    // UserData has already set ucs2 by now, and the coding scheme octet below depends on it.
    if (!smsc || !address || !data) return std::nullopt;
    // An SMS-DELIVER with no more messages waiting (TP-MMS).
    std::vector<uint8_t> tpdu = {0x04};
    tpdu.insert(tpdu.end(), address->begin(), address->end());
    tpdu.push_back(0x00);
    tpdu.push_back(ucs2 ? 0x08 : 0x00);
    for (uint8_t octet : Timestamp(when)) tpdu.push_back(octet);
    tpdu.push_back(static_cast<uint8_t>(data->first));
    tpdu.insert(tpdu.end(), data->second.begin(), data->second.end());
    // The SMSC address has no length in semi-octets; Finished puts its
    // length in octets in front.
    return Finished(std::vector<uint8_t>(smsc->begin() + 1, smsc->end()), tpdu);
}

std::optional<Pdu> EncodeStatusReport(const std::string &service_centre, int reference, const std::string &recipient,
                                      time_t when, int status) {
    std::optional<std::vector<uint8_t>> smsc = EncodeAddress(service_centre);
    std::optional<std::vector<uint8_t>> address = EncodeAddress(recipient);
    if (!smsc || !address) return std::nullopt;
    // Of an SMS-SUBMIT (TP-SRQ 0), no more messages waiting (TP-MMS); the
    // centre took the message and passed it on at once.
    std::vector<uint8_t> tpdu = {0x06, static_cast<uint8_t>(reference)};
    tpdu.insert(tpdu.end(), address->begin(), address->end());
    const std::vector<uint8_t> stamp = Timestamp(when);
    for (int both = 0; both < 2; both++) tpdu.insert(tpdu.end(), stamp.begin(), stamp.end());
    tpdu.push_back(static_cast<uint8_t>(status));
    return Finished(std::vector<uint8_t>(smsc->begin() + 1, smsc->end()), tpdu);
}

std::optional<StatusReport> DecodeStatusReport(const std::string &hex, size_t tpdu_length) {
    const std::optional<std::vector<uint8_t>> whole = Tpdu(hex, tpdu_length);
    if (!whole || ((*whole)[0] & 3) != 2 || whole->size() < 4) return std::nullopt;
    const std::vector<uint8_t> &tpdu = *whole;
    StatusReport report;
    report.first_octet = tpdu[0];
    report.reference = tpdu[1];
    report.recipient_type = tpdu[3];
    size_t at = 2;
    // The two time stamps and the status; a parameter indicator and what it
    // announces may follow, which text mode does not show.
    if (!DecodeAddress(tpdu, at, &report.recipient) || at + 15 > tpdu.size()) return std::nullopt;
    report.submitted = TimestampText(tpdu.data() + at);
    report.discharged = TimestampText(tpdu.data() + at + 7);
    report.status = tpdu[at + 14];
    return report;
}

std::optional<Alphabet> BroadcastAlphabet(int dcs) {
    const int group = dcs >> 4;
    if (dcs == 0x11) return Alphabet::kUcs2;  // UCS2, its language in front
    if (group >= 0x4 && group <= 0x7) {
        const int alphabet = dcs >> 2 & 3;
        return alphabet == 1 ? Alphabet::kEightBit : alphabet == 2 ? Alphabet::kUcs2 : Alphabet::kGsm7;
    }
    if (group == 0x9) return std::nullopt;
    if (group == 0xF) return (dcs & 0x04) != 0 ? Alphabet::kEightBit : Alphabet::kGsm7;
    // The languages of groups 0000 to 0011, and the reserved groups, which
    // a receiver takes as the GSM alphabet.
    return Alphabet::kGsm7;
}

std::optional<BroadcastPage> EncodeBroadcast(int serial, int id, int dcs, const std::string &text) {
    const std::optional<Alphabet> alphabet = BroadcastAlphabet(dcs);
    if (!alphabet) return std::nullopt;
    constexpr uint8_t kCr = 0x0D;
    BroadcastPage page;
    std::vector<uint8_t> content;
    if (*alphabet == Alphabet::kGsm7) {
        std::optional<std::vector<uint8_t>> septets = GsmSeptets(text);
        const size_t most = kBroadcastContent * 8 / 7;
        if (!septets || septets->size() > most) return std::nullopt;
        page.data = PackSeptets(*septets, 0);
        septets->resize(most, kCr);
        content = PackSeptets(*septets, 0);
    } else {
        page.data = *alphabet == Alphabet::kUcs2 ? Ucs2Bytes(text) : std::vector<uint8_t>(text.begin(), text.end());
        if (page.data.size() > kBroadcastContent) return std::nullopt;
        content = page.data;
        // UCS2 pads with CR characters, 8-bit data with CR octets.
        while (content.size() < kBroadcastContent) {
            if (*alphabet == Alphabet::kUcs2 && content.size() + 1 < kBroadcastContent) content.push_back(0x00);
            content.push_back(kCr);
        }
    }
    page.octets = {static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial), static_cast<uint8_t>(id >> 8),
                   static_cast<uint8_t>(id), static_cast<uint8_t>(dcs), 0x11};  // page 1 of 1
    page.octets.insert(page.octets.end(), content.begin(), content.end());
    return page;
}

std::optional<Pdu> EncodeSubmit(const std::string &destination, const std::string &text, int first_octet,
                                int validity, int protocol, bool in_ucs2) {
    std::optional<std::vector<uint8_t>> address = EncodeAddress(destination);
    bool ucs2 = in_ucs2;
    std::optional<std::pair<int, std::vector<uint8_t>>> data = UserData(text, &ucs2);
    // The low two bits of the first octet must mark a SUBMIT, or DecodePdu would read the result
    // as something else.
    if (!address || !data || (first_octet & 3) != 1) return std::nullopt;
    // A user data header and a validity period other than a relative one
    // are no part of a text mode message.
    uint8_t first = static_cast<uint8_t>(first_octet & ~0x40);
    // 17 (0x11) asks for a relative period and keeps its bits; 0x19 asks for an absolute one and
    // is reduced to 0x01, with no period.
    const bool relative = (first & 0x18) == 0x10;
    if (!relative) first &= static_cast<uint8_t>(~0x18);
    std::vector<uint8_t> tpdu = {first, 0x00};
    tpdu.insert(tpdu.end(), address->begin(), address->end());
    tpdu.push_back(static_cast<uint8_t>(protocol));
    tpdu.push_back(ucs2 ? 0x08 : 0x00);
    // Present exactly when the format bits in the first octet say so; otherwise a reader would
    // take the wrong octet as the user data length.
    if (relative) tpdu.push_back(static_cast<uint8_t>(validity));
    tpdu.push_back(static_cast<uint8_t>(data->first));
    tpdu.insert(tpdu.end(), data->second.begin(), data->second.end());
    return Finished({}, tpdu);
}

}  // namespace modem
