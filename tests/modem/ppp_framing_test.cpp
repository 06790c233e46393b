// PPP's framing: the FCS against its known check value, the escapes that
// the map asks for, the compressed fields, and the frames that a receiver
// must drop (and count) rather than take.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ppp_framing.h"

namespace {

using modem::ppp::AppendFrame;
using modem::ppp::Deframer;
using modem::ppp::SendOptions;

using Frames = std::vector<std::pair<uint16_t, std::string>>;

Frames Deframed(Deframer &deframer, const std::string &bytes) {
    Frames frames;
    deframer.Feed(bytes.data(), bytes.size(), [&frames](uint16_t protocol, const std::string &information) {
        frames.emplace_back(protocol, information);
    });
    return frames;
}

// A frame's body with its FCS behind it, between flags, every control byte
// escaped: RFC 1662's framing re-derived by hand.
std::string Stuffed(std::string body) {
    const uint16_t fcs = modem::ppp::Fcs16(modem::ppp::kFcsInitial, body.data(), body.size()) ^ 0xFFFF;
    body += {static_cast<char>(fcs & 0xFF), static_cast<char>(fcs >> 8)};
    std::string stream = "\x7E";
    for (char byte : body) {
        if (static_cast<unsigned char>(byte) < 0x20 || byte == '\x7E' || byte == '\x7D') {
            stream += {'\x7D', static_cast<char>(byte ^ 0x20)};
        } else {
            stream += byte;
        }
    }
    return stream + "\x7E";
}

std::string Framed(uint16_t protocol, const std::string &information, const SendOptions &options) {
    std::string out;
    AppendFrame(protocol, information, options, &out);
    return out;
}

TEST(PppFraming, FcsIsTheX25CheckValueAndAFrameOverItsFcsGivesTheGoodValue) {
    const std::string text = "123456789";
    const uint16_t fcs = modem::ppp::Fcs16(modem::ppp::kFcsInitial, text.data(), text.size()) ^ 0xFFFF;
    EXPECT_EQ(fcs, 0x906E);
    const std::string with_fcs = text + static_cast<char>(fcs & 0xFF) + static_cast<char>(fcs >> 8);
    EXPECT_EQ(modem::ppp::Fcs16(modem::ppp::kFcsInitial, with_fcs.data(), with_fcs.size()), modem::ppp::kFcsGood);
}

// The FCS bit by bit, as its polynomial defines it (RFC 1662 C.2: x**0 +
// x**5 + x**12 + x**16, least significant bit first).
uint16_t FcsBitByBit(uint16_t fcs, const std::string &bytes) {
    for (unsigned char byte : bytes) {
        for (int bit = 0; bit < 8; bit++, byte >>= 1) {
            fcs = ((fcs ^ byte) & 1) != 0 ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : static_cast<uint16_t>(fcs >> 1);
        }
    }
    return fcs;
}

// Taken four bytes a step, then one: every length, and carried on from
// any point, gives what the polynomial does bit by bit.
TEST(PppFraming, FcsOfEveryLengthAndEverySplitIsThePolynomials) {
    std::string bytes;
    for (int i = 0; i < 67; i++) bytes.push_back(static_cast<char>(i * 151 + 7));
    for (size_t length = 0; length <= bytes.size(); length++) {
        const std::string part = bytes.substr(0, length);
        EXPECT_EQ(modem::ppp::Fcs16(modem::ppp::kFcsInitial, part.data(), part.size()),
                  FcsBitByBit(modem::ppp::kFcsInitial, part))
            << length << " bytes";
        const uint16_t first = modem::ppp::Fcs16(modem::ppp::kFcsInitial, bytes.data(), length);
        EXPECT_EQ(modem::ppp::Fcs16(first, bytes.data() + length, bytes.size() - length),
                  FcsBitByBit(modem::ppp::kFcsInitial, bytes))
            << "split at " << length;
    }
}

TEST(PppFraming, AnLcpFrameHasEveryControlByteEscapedAndItsFullHeader) {
    // An LCP Configure-Request of no options, as RFC 1662 frames it.
    const std::string frame = Framed(modem::ppp::kLcp, std::string("\x01\x01\x00\x04", 4), {0, true, true});
    EXPECT_EQ(frame.substr(0, 14), "\x7E\xFF\x7D\x23\xC0\x21\x7D\x21\x7D\x21\x7D\x20\x7D\x24");
    const std::string expected = Stuffed(std::string("\xFF\x03\xC0\x21\x01\x01\x00\x04", 8));
    EXPECT_EQ(frame, expected);
}

TEST(PppFraming, NegotiatedOptionsCompressTheFieldsAndEscapeOnlyTheMap) {
    const std::string information = std::string("\x45\x01\x11\x7E\x7D", 5);
    // IPv4 with PFC and ACFC: one protocol byte, no address; only 0x01 of
    // the map, and the flag and escape bytes always.
    const std::string frame = Framed(modem::ppp::kIpv4, information, {0x00000002, true, true});
    EXPECT_EQ(frame.substr(0, 8), std::string("\x7E\x21\x45\x7D\x21\x11\x7D\x5E", 8));
    EXPECT_EQ(frame.substr(8, 2), std::string("\x7D\x5D", 2));
    // Without them: the full fields, and 0x11 left as it is by a map of 0.
    const std::string full = Framed(modem::ppp::kIpv4, information, {0, false, false});
    EXPECT_EQ(full.substr(0, 8), std::string("\x7E\xFF\x03\x00\x21\x45\x01\x11", 8));
}

TEST(PppFraming, EveryFrameWrittenReadsBackTheSame) {
    const std::vector<SendOptions> options = {{}, {0, true, true}, {0xFFFFFFFF, true, false}, {0x000A0000, false, true}};
    const std::vector<std::pair<uint16_t, std::string>> frames = {
        {modem::ppp::kLcp, std::string("\x09\x07\x00\x08\x7E\x7D\x00\x20", 8)},
        {modem::ppp::kIpv4, std::string(1500, '\x7E')},
        {modem::ppp::kIpcp, std::string("\x01\x02\x00\x0A\x03\x06\x00\x00\x00\x00", 10)},
        {0x80FD, ""},
        {modem::ppp::kIpv6, std::string("\x60\x00\x11\x13\x7D\x7E", 6)},
    };
    for (const SendOptions &sent : options) {
        Deframer deframer;
        deframer.SetReceiveAccm(sent.accm);
        std::string stream;
        for (const auto &frame : frames) AppendFrame(frame.first, frame.second, sent, &stream);
        EXPECT_EQ(Deframed(deframer, stream), frames) << "map " << sent.accm << " acfc " << sent.acfc;
        EXPECT_EQ(deframer.counts().frames, frames.size());
    }
}

// The receiver takes runs of plain bytes at once: a stream cut anywhere,
// in pieces of any size, reads as it does whole, with its escapes, a
// control byte put in on the way, and a frame over the MRU among them.
TEST(PppFraming, AStreamCutIntoPiecesOfAnySizeReadsAsItDoesWhole) {
    std::string stream;
    AppendFrame(modem::ppp::kIpv4, std::string("\x45\x7E\x7D\x11\x00plain bytes", 16), {0, true, true}, &stream);
    stream.insert(4, 1, '\x13');  // an XOFF, which the map asks to be escaped
    AppendFrame(modem::ppp::kIpv4, std::string(101, 'x'), {0, true, true}, &stream);
    AppendFrame(modem::ppp::kIpv6, std::string(100, '\x7D'), {0xFFFFFFFF, false, false}, &stream);
    AppendFrame(modem::ppp::kIpv4, std::string(100, 'z'), {0, true, true}, &stream);
    Deframer whole(100);
    whole.SetReceiveAccm(0x00080000);
    const Frames expected = Deframed(whole, stream);
    ASSERT_EQ(expected, (Frames{{modem::ppp::kIpv4, std::string("\x45\x7E\x7D\x11\x00plain bytes", 16)},
                                {modem::ppp::kIpv6, std::string(100, '\x7D')},
                                {modem::ppp::kIpv4, std::string(100, 'z')}}));
    ASSERT_EQ(whole.counts().too_long, 1u);
    for (size_t piece = 1; piece <= 9; piece++) {
        Deframer cut(100);
        cut.SetReceiveAccm(0x00080000);
        Frames frames;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const Frames more = Deframed(cut, stream.substr(at, piece));
            frames.insert(frames.end(), more.begin(), more.end());
        }
        EXPECT_EQ(frames, expected) << "pieces of " << piece;
        EXPECT_EQ(cut.counts().too_long, 1u) << "pieces of " << piece;
        EXPECT_EQ(cut.counts().bad_fcs + cut.counts().garbage + cut.counts().broken_escapes, 0u) << "pieces of " << piece;
    }
}

TEST(PppFraming, ControlBytesThatThePeerWasAskedToEscapeAreDroppedWhenTheyComeUnescaped) {
    const std::string frame = Framed(modem::ppp::kIpv4, "ab", {0, true, true});
    // A XON (0x11) put in on the way, inside the frame.
    const std::string stream = frame.substr(0, 2) + '\x11' + frame.substr(2);
    Deframer deframer;
    EXPECT_EQ(Deframed(deframer, stream), (Frames{{modem::ppp::kIpv4, "ab"}}));
    // With a map of 0 it is data, and the FCS no longer holds.
    deframer.SetReceiveAccm(0);
    EXPECT_TRUE(Deframed(deframer, stream).empty());
    EXPECT_EQ(deframer.counts().bad_fcs, 1u);
}

// Each bad input, then a good frame: the bad one is counted as its cause,
// and the receiver takes the next one.
TEST(PppFraming, BadFramesAreDroppedAndCountedAndTheNextOneIsTaken) {
    const std::string good = Framed(modem::ppp::kIpv4, "payload", {0, true, true});
    std::string bad_fcs = good;
    bad_fcs[3] ^= 1;
    std::string broken_escape = good.substr(0, good.size() - 1) + "\x7D\x7E";
    struct Case {
        const char *name;
        std::string bytes;
        uint64_t modem::ppp::FrameCounts::*counter;
    };
    const std::vector<Case> cases = {
        {"bad FCS", bad_fcs, &modem::ppp::FrameCounts::bad_fcs},
        {"broken escape", broken_escape, &modem::ppp::FrameCounts::broken_escapes},
        {"garbage between flags", "\x7E" "ab\x7E", &modem::ppp::FrameCounts::garbage},
        {"over the MRU", Framed(modem::ppp::kIpv4, std::string(1501, 'x'), {0, true, true}),
         &modem::ppp::FrameCounts::too_long},
        {"a protocol field of two even bytes", Stuffed(std::string("\xFF\x03\x00\x20", 4)),
         &modem::ppp::FrameCounts::garbage},
    };
    for (const Case &each : cases) {
        Deframer deframer;
        EXPECT_EQ(Deframed(deframer, each.bytes + good), (Frames{{modem::ppp::kIpv4, "payload"}})) << each.name;
        EXPECT_EQ(deframer.counts().*each.counter, 1u) << each.name;
        EXPECT_EQ(deframer.counts().frames, 1u) << each.name;
    }
}

TEST(PppFraming, AFrameOfExactlyTheMruIsTakenAndTheReceiverHoldsNoMoreThanThat) {
    Deframer deframer(100);
    const std::string at_mru = Framed(modem::ppp::kIpv4, std::string(100, 'x'), {});
    EXPECT_EQ(Deframed(deframer, at_mru).size(), 1u);
    // A megabyte with no flag in it is one frame too long, then nothing.
    const std::string endless(1 << 20, 'y');
    EXPECT_TRUE(Deframed(deframer, "\x7E" + endless + "\x7E").empty());
    EXPECT_EQ(deframer.counts().too_long, 1u);
}

}  // namespace
