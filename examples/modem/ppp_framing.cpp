#include "ppp_framing.h"

namespace modem::ppp {
namespace {

constexpr unsigned char kFlag = 0x7E;
constexpr unsigned char kEscape = 0x7D;
constexpr unsigned char kFlip = 0x20;
constexpr unsigned char kAllStations = 0xFF;
constexpr unsigned char kUnnumbered = 0x03;

bool Escaped(unsigned char byte, uint32_t accm) {
    return byte == kFlag || byte == kEscape || (byte < 0x20 && ((accm >> byte) & 1) != 0);
}

void Put(unsigned char byte, uint32_t accm, std::string *out) {
    if (Escaped(byte, accm)) {
        out->push_back(static_cast<char>(kEscape));
        byte ^= kFlip;
    }
    out->push_back(static_cast<char>(byte));
}

// RFC 1662 C.2's table, made once, and three more for slicing by four:
// entries[k][b] is what byte b does to the FCS with k zero bytes behind it.
struct FcsTable {
    uint16_t entries[4][256];
    FcsTable() : entries() {
        for (unsigned b = 0; b < 256; b++) {
            unsigned v = b;
            for (int i = 0; i < 8; i++) v = (v & 1) != 0 ? (v >> 1) ^ 0x8408 : v >> 1;
            entries[0][b] = static_cast<uint16_t>(v);
        }
        for (int k = 1; k < 4; k++) {
            for (unsigned b = 0; b < 256; b++) {
                const uint16_t before = entries[k - 1][b];
                entries[k][b] = static_cast<uint16_t>((before >> 8) ^ entries[0][before & 0xFF]);
            }
        }
    }
};

}  // namespace

uint16_t Fcs16(uint16_t fcs, const void *bytes, size_t size) {
    static const FcsTable table;
    const auto &entries = table.entries;
    const auto *at = static_cast<const unsigned char *>(bytes);
    // Four bytes a step: the FCS's two bytes folded into the first two, and
    // each byte through the table of the bytes behind it in the step.
    for (; size >= 4; size -= 4, at += 4) {
        const unsigned folded = fcs ^ (at[0] | static_cast<unsigned>(at[1]) << 8);
        fcs = static_cast<uint16_t>(entries[3][folded & 0xFF] ^ entries[2][folded >> 8] ^ entries[1][at[2]] ^
                                    entries[0][at[3]]);
    }
    for (; size > 0; size--, at++) fcs = static_cast<uint16_t>((fcs >> 8) ^ entries[0][(fcs ^ *at) & 0xFF]);
    return fcs;
}

void AppendFrame(uint16_t protocol, const std::string &information, const SendOptions &options, std::string *out) {
    const SendOptions sent = protocol == kLcp ? SendOptions{} : options;
    std::string body;
    if (!sent.acfc) body += {static_cast<char>(kAllStations), static_cast<char>(kUnnumbered)};
    // 0x00FF stays whole: alone, its 0xFF would read as the address field.
    if (!sent.pfc || protocol >= 0xFF) body.push_back(static_cast<char>(protocol >> 8));
    body.push_back(static_cast<char>(protocol & 0xFF));
    body += information;
    const uint16_t fcs = Fcs16(kFcsInitial, body.data(), body.size()) ^ 0xFFFF;
    body.push_back(static_cast<char>(fcs & 0xFF));  // least significant byte first
    body.push_back(static_cast<char>(fcs >> 8));
    out->reserve(out->size() + body.size() * 2 + 2);
    out->push_back(static_cast<char>(kFlag));
    for (char byte : body) Put(static_cast<unsigned char>(byte), sent.accm, out);
    out->push_back(static_cast<char>(kFlag));
}

void Deframer::Feed(const char *bytes, size_t size, const Take &take) {
    for (size_t i = 0; i < size; i++) {
        // A run of bytes that are data as they came goes in at once.
        if (!escaped_) {
            size_t end = i;
            while (end < size && Plain(static_cast<unsigned char>(bytes[end]))) end++;
            Append(bytes + i, end - i);
            i = end;
            if (i == size) break;
        }
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == kFlag) {
            End(take);
            continue;
        }
        if (byte < 0x20 && ((receive_accm_ >> byte) & 1) != 0) continue;
        if (byte == kEscape) {
            escaped_ = true;
            continue;
        }
        if (escaped_) {
            byte ^= kFlip;
            escaped_ = false;
        }
        const char kept = static_cast<char>(byte);
        Append(&kept, 1);
    }
}

bool Deframer::Plain(unsigned char byte) const {
    return byte != kFlag && byte != kEscape && (byte >= 0x20 || ((receive_accm_ >> byte) & 1) == 0);
}

void Deframer::Append(const char *run, size_t size) {
    if (too_long_ || size == 0) return;
    // Beyond the longest frame of the MRU, whatever its fields.
    if (frame_.size() + size > LongestFrame(mru_)) {
        too_long_ = true;
        frame_.clear();
        return;
    }
    frame_.append(run, size);
}

void Deframer::Restart() {
    frame_.clear();
    escaped_ = false;
    too_long_ = false;
}

void Deframer::End(const Take &take) {
    // Taken apart in place, so that the buffer stays for the next frame.
    Count(take);
    Restart();
}

void Deframer::Count(const Take &take) {
    const std::string &frame = frame_;
    if (too_long_) {
        counts_.too_long++;
        return;
    }
    if (escaped_) {
        counts_.broken_escapes++;
        return;
    }
    if (frame.empty()) return;  // flags back to back
    // The least a frame can be: a compressed protocol field and the FCS.
    if (frame.size() < 3) {
        counts_.garbage++;
        return;
    }
    if (Fcs16(kFcsInitial, frame.data(), frame.size()) != kFcsGood) {
        counts_.bad_fcs++;
        return;
    }
    const size_t end = frame.size() - 2;
    size_t at = 0;
    if (static_cast<unsigned char>(frame[0]) == kAllStations) {
        if (end < 3 || static_cast<unsigned char>(frame[1]) != kUnnumbered) {
            counts_.garbage++;
            return;
        }
        at = 2;
    }
    // RFC 1661 2: a protocol field ends in its first odd byte, which its
    // first byte is not when it has two.
    uint16_t protocol = static_cast<unsigned char>(frame[at++]);
    if ((protocol & 1) == 0) {
        if (at == end || (static_cast<unsigned char>(frame[at]) & 1) == 0) {
            counts_.garbage++;
            return;
        }
        protocol = static_cast<uint16_t>(protocol << 8 | static_cast<unsigned char>(frame[at++]));
    }
    if (end - at > mru_) {
        counts_.too_long++;
        return;
    }
    counts_.frames++;
    take(protocol, frame.substr(at, end - at));
}

}  // namespace modem::ppp
