// PPP in HDLC-like framing (RFC 1662): frames between flags, the bytes of
// the async control character map escaped, a 16-bit FCS behind each, and
// the address and control field and the protocol field compressed when
// the peer lets them be.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace modem::ppp {

// The protocol numbers this modem knows (RFC 1661, 1332, 1334, 1994, 5072).
constexpr uint16_t kIpv4 = 0x0021;
constexpr uint16_t kIpv6 = 0x0057;
constexpr uint16_t kIpcp = 0x8021;
constexpr uint16_t kIpv6cp = 0x8057;
constexpr uint16_t kLcp = 0xC021;
constexpr uint16_t kPap = 0xC023;
constexpr uint16_t kChap = 0xC223;

// RFC 1662 C.2: the FCS-16 of bytes, carried on from fcs (kFcsInitial for
// a new frame). Over a frame and its own FCS it gives kFcsGood.
constexpr uint16_t kFcsInitial = 0xFFFF;
constexpr uint16_t kFcsGood = 0xF0B8;
uint16_t Fcs16(uint16_t fcs, const void *bytes, size_t size);

// How frames go to the peer, as it negotiated: the control bytes it wants
// escaped, and whether it takes the compressed fields.
struct SendOptions {
    uint32_t accm = 0xFFFFFFFF;
    bool acfc = false;  // address and control field compression
    bool pfc = false;   // protocol field compression
};

// One frame of protocol with information, flags on both sides, appended to
// out. LCP goes with every option at its default (RFC 1662 6 and 7), so
// that a renegotiation is always understood.
void AppendFrame(uint16_t protocol, const std::string &information, const SendOptions &options, std::string *out);

// What the receiver dropped, by cause, and what it took.
struct FrameCounts {
    uint64_t frames = 0;
    uint64_t bad_fcs = 0;
    uint64_t broken_escapes = 0;  // an escape right before a flag
    uint64_t too_long = 0;        // more than the MRU
    uint64_t garbage = 0;         // too short for a frame, or a field that is not PPP's
};

// Takes the bytes that come from the peer apart into frames, in bounded
// memory: a frame longer than the MRU is dropped as it comes.
class Deframer {
  public:
    using Take = std::function<void(uint16_t protocol, const std::string &information)>;

    explicit Deframer(size_t mru = kDefaultMru) : mru_(mru) { frame_.reserve(LongestFrame(mru)); }

    // RFC 1661 6.1: the MRU every peer must take.
    static constexpr size_t kDefaultMru = 1500;

    // Each frame whose FCS and fields hold goes to take.
    void Feed(const char *bytes, size_t size, const Take &take);
    // Drops the frame under way, as at a flag.
    void Restart();
    // The control bytes that the peer was asked to escape: one of them that
    // comes unescaped was put in on the way, and is dropped (RFC 1662 7.1).
    void SetReceiveAccm(uint32_t accm) { receive_accm_ = accm; }
    const FrameCounts &counts() const { return counts_; }
    // The bytes of the frame under way that it holds: never more than the
    // longest frame of its MRU.
    size_t held() const { return frame_.size(); }
    // Address, control, protocol and FCS around an MRU of information.
    static constexpr size_t LongestFrame(size_t mru) { return mru + 6; }

  private:
    // At a flag: the frame under way taken or counted, and dropped.
    void End(const Take &take);
    void Count(const Take &take);
    // Whether a byte is data as it came: no flag, escape or mapped control byte.
    bool Plain(unsigned char byte) const;
    // Bytes of the frame under way, as far as the longest frame goes.
    void Append(const char *run, size_t size);

    size_t mru_;
    uint32_t receive_accm_ = 0xFFFFFFFF;
    std::string frame_;
    bool escaped_ = false;
    bool too_long_ = false;
    FrameCounts counts_;
};

}  // namespace modem::ppp
