// The network's end of PPP, driven by a host written here packet by packet
// on a clock of the test's own: LCP's options acked, nak'ed and rejected,
// its counters running out, a renegotiation, echo and rejects; PAP and
// CHAP; IPCP and IPV6CP giving the host its addresses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "md5.h"
#include "ppp_host.h"
#include "ppp_negotiation.h"

namespace {

using modem::ppp::LinkPlan;
namespace ppp = modem::ppp;

// Two lowercase digits a byte, high half first: 0xD4 gives "d4". The loop variable is unsigned so
// that a byte of 0x80 or more does not become a negative index into the digits.
std::string Hex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) out += {kDigits[byte >> 4], kDigits[byte & 15]};
    return out;
}

TEST(Md5, GivesTheDigestsOfRfc1321sTestSuite) {
    EXPECT_EQ(Hex(modem::Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex(modem::Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(modem::Md5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
    // Eighty bytes, more than MD5's block of 64, so this digest needs state carried from one block
    // to the next, which the shorter texts do not.
    EXPECT_EQ(Hex(modem::Md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
              "57edf4a22be3c955ac49da2e2107b67a");
}

using vostrel_test::Bytes;
using vostrel_test::Option;
using vostrel_test::Packet;
using Sent = vostrel_test::Frame;

// Four bytes, the size of an IPv4 address, an escape map or a magic number; two of them side by
// side make an IPv6 interface identifier.
std::string Word(uint32_t value) { return vostrel_test::Big(value, 4); }

// It must differ from the values that next_random_ hands the link, or the host would look like the
// link's own echo.
const std::string kHostMagic = Option(5, Word(0x11223344));
// A map of zero: no control byte need be escaped on the way to whoever asks for it.
const std::string kNoAccm = Option(2, Word(0));
// Protocol field compression and address and control field compression, both options without a
// value: being there is the whole request.
const std::string kCompressions = Option(7, "") + Option(8, "");

// Holds one link and plays everything around it: Host() hands it packets without any framing, its
// three outputs fill sent_, delivered_ and ended_, and Wait() is its clock. A link answers within
// the call, so a test can Take() the replies right after Host().
class PppNegotiation : public ::testing::Test {
  protected:
    // Builds a fresh link over the old one, but leaves sent_, ended_, the clock and the random
    // numbers as they are. A test that calls it more than once has to reset what it checks.
    void Begin(LinkPlan plan = {}) {
        link_ = std::make_unique<ppp::Link>(
            std::move(plan),
            ppp::Link::Outputs{[this](uint16_t protocol, const std::string &packet) { sent_.push_back({protocol, packet}); },
                               [this](uint16_t protocol, const std::string &packet) {
                                   delivered_.emplace_back(protocol, packet);
                               },
                               [this](const std::string &why) { ended_.push_back(why); }},
            [this] { return next_random_++; });
        link_->Start(now_);
    }

    // What the link sent since the last call.
    std::vector<Sent> Take() { return std::exchange(sent_, {}); }

    // The arrival time is the test's clock as it stands, so packets given between two waits all
    // come at the same instant.
    void Host(uint16_t protocol, const std::string &packet) { link_->Receive(protocol, packet, now_); }

    // Runs the clock on by ms, timers and all.
    void Wait(long long ms) {
        const long long until = now_ + ms;
        // A negative NextTimer() means that no timer runs. Time jumps from one due timer to the
        // next, so one that Tick() sets anew within the span fires too, and one due exactly at the
        // end still counts. The loop ends only because Tick() clears a due timer or moves it on.
        while (link_->NextTimer() >= 0 && link_->NextTimer() <= until) {
            now_ = link_->NextTimer();
            link_->Tick(now_);
        }
        // The last timer may have been due before the end of the span; the rest of the time passes
        // here.
        now_ = until;
    }

    // LCP opened, as pppd asks for it: the network's request acked.
    void OpenLcp() {
        // The request holds nothing to nak or reject, so it is acked on the spot. sent_ must be
        // empty before it, since the count below takes in whatever was left there.
        Host(ppp::kLcp, Packet(1, 1, kNoAccm + kHostMagic + kCompressions));
        const std::vector<Sent> sent = Take();
        ASSERT_EQ(sent.size(), 2u);
        ASSERT_EQ(sent[0].code(), 1);
        ASSERT_EQ(sent[1].code(), 2);
        // An ack counts only with the request's own identifier, and carries its options back
        // unchanged. With it LCP opens, and what the next phase sends stays in sent_ for the
        // caller.
        Host(ppp::kLcp, Packet(2, sent[0].id(), sent[0].data()));
    }

    // IPCP opened with the host given its address and DNS.
    void OpenIpcp() {
        // The network's IPCP request has to be the last thing in sent_, so this is called straight
        // after LCP opens, with no Take() in between.
        const std::vector<Sent> ours = Take();
        ASSERT_FALSE(ours.empty());
        ASSERT_EQ(ours.back().protocol, ppp::kIpcp);
        Host(ppp::kIpcp, Packet(1, 7, Option(3, Word(0x0A00020F)) + Option(129, Word(0x0A000203))));
        Host(ppp::kIpcp, Packet(2, ours.back().id(), ours.back().data()));
        Take();
        ASSERT_TRUE(link_->Ipv4Open());
    }

    std::unique_ptr<ppp::Link> link_;
    std::vector<Sent> sent_;
    std::vector<std::pair<uint16_t, std::string>> delivered_;
    std::vector<std::string> ended_;
    // The link's source of random numbers, counting up so that tests can name the results: the
    // first magic number is 0xA0B0C0D0, and one drawn right after it 0xA0B0C0D1.
    uint32_t next_random_ = 0xA0B0C0D0;
    long long now_ = 1000;
};

// LCP opens only when both directions are acked. The test stops between the two acks to see that
// the options are not used early, then gives the second and sees them applied.
TEST_F(PppNegotiation, TheNetworkWaitsForTheHostAndOpensWithWhatItAsked) {
    Begin();
    Wait(60000);
    EXPECT_TRUE(Take().empty()) << "a network's end never speaks first";
    // The MRU is 0x05DC, which is 1500, so every option here can be taken and the answer is a
    // plain ack.
    Host(ppp::kLcp, Packet(1, 1, Option(1, Bytes({0x05, 0xDC})) + kNoAccm + kHostMagic + kCompressions));
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    // Ours: no escapes asked of the host, and a magic number.
    EXPECT_EQ(sent[0].protocol, ppp::kLcp);
    EXPECT_EQ(sent[0].code(), 1);
    EXPECT_EQ(sent[0].data(), kNoAccm + Option(5, Word(0xA0B0C0D0)));
    // The ack repeats the options byte for byte and in the host's order.
    EXPECT_EQ(sent[1].information, Packet(2, 1, Option(1, Bytes({0x05, 0xDC})) + kNoAccm + kHostMagic + kCompressions));
    EXPECT_EQ(link_->send_options().accm, 0xFFFFFFFFu) << "the options count once LCP is open";
    Host(ppp::kLcp, Packet(2, sent[0].id(), sent[0].data()));
    EXPECT_EQ(link_->send_options().accm, 0u);
    EXPECT_TRUE(link_->send_options().acfc && link_->send_options().pfc);
    // The host acked our map of zero, so no control byte from it is dropped as line noise any
    // more.
    EXPECT_EQ(link_->receive_accm(), 0u);
    // No authentication asked: IPCP begins at once, with the network's address.
    const std::vector<Sent> ipcp = Take();
    ASSERT_EQ(ipcp.size(), 1u);
    EXPECT_EQ(ipcp[0].protocol, ppp::kIpcp);
    EXPECT_EQ(ipcp[0].data(), Option(3, Word(0x0A000202)));
}

TEST_F(PppNegotiation, OptionsOutOfRangeAreNakedAndUnknownOnesRejected) {
    Begin();
    // An MRU too small is nak'ed with the least one taken.
    Host(ppp::kLcp, Packet(1, 1, Option(1, Bytes({0, 64})) + kHostMagic));
    std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    // 64 is raised to 128. The magic number was fine, so the nak leaves it out: it lists only the
    // options to be changed.
    EXPECT_EQ(sent[1].information, Packet(3, 1, Option(1, Bytes({0, 128}))));
    // An unknown option (callback) and one of the wrong length: the Reject
    // carries both as they came, and no Nak goes with it.
    const std::string callback = Option(13, Bytes({6}));
    const std::string short_magic = Option(5, Bytes({1, 2}));
    Host(ppp::kLcp, Packet(1, 2, Option(1, Bytes({0, 64})) + callback + short_magic));
    sent = Take();
    // Our own request went out with the first answer and is not sent again for each new one from
    // the host.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].information, Packet(4, 2, callback + short_magic));
    // A magic number of zero is nak'ed with one that is not.
    Host(ppp::kLcp, Packet(1, 3, Option(5, Word(0))));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code(), 3);
    // The value comes from the random source, so the test asks only that it is no longer zero.
    EXPECT_NE(sent[0].data(), Option(5, Word(0)));
}

// The host repeats the same bad MRU and never takes the hint. The first five answers are naks and
// the rest rejects, which tells the host to drop the option altogether and so ends the exchange.
TEST_F(PppNegotiation, ANakThatDoesNotConvergeBecomesAReject) {
    Begin();
    std::vector<int> codes;
    for (int id = 1; id <= ppp::kMaxFailure + 2; id++) {
        Host(ppp::kLcp, Packet(1, id, Option(1, Bytes({0, 64}))));
        const std::vector<Sent> sent = Take();
        ASSERT_FALSE(sent.empty());
        // The first round also holds our own request, ahead of the answer, so the answer is the
        // last packet.
        codes.push_back(sent.back().code());
    }
    // Seven rounds, kMaxFailure being 5: five naks (3), then two rejects (4).
    EXPECT_EQ(codes, (std::vector<int>{3, 3, 3, 3, 3, 4, 4}));
}

TEST_F(PppNegotiation, OurRequestFollowsTheHostsNakAndReject) {
    Begin();
    Host(ppp::kLcp, Packet(1, 1, kHostMagic));
    std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    // The host nak's our magic (its own: a looped line, or chance): a new one.
    Host(ppp::kLcp, Packet(3, sent[0].id(), Option(5, Word(0xA0B0C0D0))));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    // The next number from the source replaces the one that came back to us, while the map, which
    // the host did not mention, stays in the request.
    EXPECT_EQ(sent[0].data(), kNoAccm + Option(5, Word(0xA0B0C0D1)));
    // Our own magic in a nak is a sign of a loop, but once is not enough to end the link.
    EXPECT_EQ(link_->loops_seen(), 1);
    // It rejects the map: we ask no more, and take every escape.
    Host(ppp::kLcp, Packet(4, sent[0].id(), kNoAccm));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data(), Option(5, Word(0xA0B0C0D1)));
    // An answer to an older request counts for nothing.
    Host(ppp::kLcp, Packet(2, sent[0].id() - 1, sent[0].data()));
    EXPECT_TRUE(Take().empty());
    Host(ppp::kLcp, Packet(2, sent[0].id(), sent[0].data()));
    // With the map rejected the default holds: the host escapes all 32 control bytes, and one that
    // comes bare was put in on the way.
    EXPECT_EQ(link_->receive_accm(), 0xFFFFFFFFu);
    EXPECT_EQ(Take().size(), 1u) << "IPCP's request";
}

// The identifier ties an answer to its request. After a reply it must change, so that a late
// answer to the old request is not taken for the new one; after silence the same request is still
// open, and an answer to either copy will do.
TEST_F(PppNegotiation, ARequestAfterTheHostsAnswerHasANewIdentifierAndOneSentAgainOnTimeoutKeepsIt) {
    LinkPlan plan;
    plan.auth = LinkPlan::Auth::kChap;
    Begin(plan);
    Host(ppp::kLcp, Packet(1, 1, kHostMagic));
    std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    const Sent first = sent[0];
    // The host naks CHAP for EAP, which the network does not speak: the
    // request stays as it was, but answers a reply, so its identifier moves.
    Host(ppp::kLcp, Packet(3, first.id(), Option(3, Bytes({0xC2, 0x27}))));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data(), first.data());
    EXPECT_NE(sent[0].id(), first.id());
    // No answer: sent again as it was, with the same identifier.
    Wait(ppp::kRestartMs);
    const std::vector<Sent> again = Take();
    ASSERT_EQ(again.size(), 1u);
    // The whole packet is compared, so the identifier is covered along with the options.
    EXPECT_EQ(again[0].information, sent[0].information);
}

TEST_F(PppNegotiation, AHostThatRejectsTheAuthenticationIsAskedOnceAndEndedOnceLcpIsOpen) {
    for (const LinkPlan::Auth auth : {LinkPlan::Auth::kPap, LinkPlan::Auth::kChap}) {
        SCOPED_TRACE(auth == LinkPlan::Auth::kPap ? "PAP" : "CHAP");
        LinkPlan plan;
        plan.auth = auth;
        // Both rounds share one fixture, and the reason left by the first would break the check at
        // the end of the second.
        ended_.clear();
        Begin(plan);
        Host(ppp::kLcp, Packet(1, 1, kHostMagic));
        std::vector<Sent> sent = Take();
        ASSERT_EQ(sent.size(), 2u);
        // Option 3 names the protocol: 0xC023 is PAP, and 0xC223 is CHAP, with a further byte, 5,
        // for MD5.
        const std::string asked = auth == LinkPlan::Auth::kPap ? Option(3, Bytes({0xC0, 0x23})) : Option(3, Bytes({0xC2, 0x23, 5}));
        // pppd without credentials rejects it: the next request leaves it
        // out, rather than asking again as long as the host answers.
        Host(ppp::kLcp, Packet(4, sent[0].id(), asked));
        sent = Take();
        ASSERT_EQ(sent.size(), 1u);
        // Only the authentication is gone; the map and the magic number are asked for as before.
        EXPECT_EQ(sent[0].data(), kNoAccm + Option(5, Word(0xA0B0C0D0)));
        Host(ppp::kLcp, Packet(2, sent[0].id(), sent[0].data()));
        sent = Take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].protocol, ppp::kLcp);
        EXPECT_EQ(sent[0].code(), 5) << "a Terminate-Request, and no network phase";
        Host(ppp::kLcp, Packet(6, sent[0].id(), ""));
        EXPECT_EQ(ended_, (std::vector<std::string>{"the host refused to authenticate"}));
        // The second round expects the same first magic number, so the source starts over.
        next_random_ = 0xA0B0C0D0;
    }
}

// The host's own request is acked but ours never is, so the link stays half open and only the
// restart timer moves it on.
TEST_F(PppNegotiation, AHostThatNeverAcksEndsTheLinkWhenTheRestartCounterRunsOut) {
    Begin();
    Host(ppp::kLcp, Packet(1, 1, kHostMagic));
    const long long started = now_;
    Wait(ppp::kRestartMs * (ppp::kMaxConfigure + 1));
    int requests = 0;
    // A comparison adds one or nothing: this counts Configure-Requests, the first sending
    // included, and passes over the ack of the host's request.
    for (const Sent &sent : Take()) requests += sent.code() == 1;
    EXPECT_EQ(requests, ppp::kMaxConfigure);
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_EQ(ended_[0], "the host did not answer the link's negotiation");
    // An ended link leaves no timer behind, so its owner has nothing more to wake it for.
    EXPECT_EQ(link_->NextTimer(), -1);
    EXPECT_GE(now_ - started, ppp::kRestartMs * ppp::kMaxConfigure);
}

TEST_F(PppNegotiation, TheHostRenegotiatesMidLinkAndIpcpComesBackAfter) {
    Begin();
    OpenLcp();
    OpenIpcp();
    // A new Configure-Request on the open link: the network protocols go
    // down, and LCP is negotiated again.
    Host(ppp::kLcp, Packet(1, 9, kHostMagic));
    // IPCP closes within the same call that brings the request, before LCP is agreed again.
    EXPECT_FALSE(link_->Ipv4Open());
    std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code(), 1);
    EXPECT_EQ(sent[1].information, Packet(2, 9, kHostMagic));
    EXPECT_EQ(link_->send_options().accm, 0xFFFFFFFFu) << "the old options went with the old link";
    Host(ppp::kLcp, Packet(2, sent[0].id(), sent[0].data()));
    // The network's IPCP request goes out anew once LCP is open, and the host gets the same
    // address as before.
    OpenIpcp();
    EXPECT_TRUE(ended_.empty());
}

// Three rounds as in a real dial-up: a reject strips what the network does not offer, a nak fills
// in the zeros, and the third request is acked.
TEST_F(PppNegotiation, IpcpGivesTheHostItsAddressAndTheDnsServer) {
    Begin();
    OpenLcp();
    const std::vector<Sent> ours = Take();
    ASSERT_EQ(ours.size(), 1u);
    // As pppd asks with usepeerdns: address, primary and secondary DNS, and
    // Van Jacobson compression.
    const std::string vj = Option(2, Bytes({0x00, 0x2D, 0x0F, 0x01}));
    // A zero address asks the network to choose one. Options 129 and 131 are the primary and
    // secondary DNS server.
    Host(ppp::kIpcp, Packet(1, 1, vj + Option(3, Word(0)) + Option(129, Word(0)) + Option(131, Word(0))));
    std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    // A reject goes before any nak, so it names only the compression and the second DNS server;
    // the zero address and first DNS server wait for the next request.
    EXPECT_EQ(sent[0].information, Packet(4, 1, vj + Option(131, Word(0))));
    Host(ppp::kIpcp, Packet(1, 2, Option(3, Word(0)) + Option(129, Word(0))));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].information, Packet(3, 2, Option(3, Word(0x0A00020F)) + Option(129, Word(0x0A000203))));
    Host(ppp::kIpcp, Packet(1, 3, Option(3, Word(0x0A00020F)) + Option(129, Word(0x0A000203))));
    EXPECT_EQ(Take().at(0).code(), 2);
    EXPECT_FALSE(link_->Ipv4Open()) << "until the host acks ours";
    Host(ppp::kIpcp, Packet(2, ours[0].id(), ours[0].data()));
    EXPECT_TRUE(link_->Ipv4Open());
    EXPECT_EQ(link_->HostAddress(), 0x0A00020Fu);
    // Packets flow both ways now, and not over the host's MRU.
    Host(ppp::kIpv4, "packet");
    EXPECT_EQ(delivered_, (std::vector<std::pair<uint16_t, std::string>>{{ppp::kIpv4, "packet"}}));
    // The host named no MRU in OpenLcp(), so PPP's default of 1500 is the limit: 1500 bytes go,
    // 1501 are refused.
    EXPECT_TRUE(link_->SendPacket(ppp::kIpv4, std::string(1500, 'x')));
    EXPECT_FALSE(link_->SendPacket(ppp::kIpv4, std::string(1501, 'x')));
    EXPECT_FALSE(link_->SendPacket(ppp::kIpv6, "no IPV6CP"));
}

TEST_F(PppNegotiation, AHostThatAsksForNoAddressIsToldTheOneItHas) {
    Begin();
    OpenLcp();
    Take();
    Host(ppp::kIpcp, Packet(1, 1, ""));
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    // The request has no options to object to, yet the nak adds the address, so the host learns
    // which one to ask for.
    EXPECT_EQ(sent[0].information, Packet(3, 1, Option(3, Word(0x0A00020F))));
}

TEST_F(PppNegotiation, IpcpThatNeverOpensEndsTheLink) {
    Begin();
    OpenLcp();
    // Long enough for IPCP's requests to run out and then for the Terminate-Requests, neither of
    // which the host answers.
    Wait(ppp::kRestartMs * (ppp::kMaxConfigure + ppp::kMaxTerminate + 2));
    const std::vector<Sent> sent = Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().protocol, ppp::kLcp);
    EXPECT_EQ(sent.back().code(), 5) << "a Terminate-Request";
    EXPECT_EQ(ended_, (std::vector<std::string>{"no network protocol came up"}));
}

TEST_F(PppNegotiation, Ipv6cpGivesAnInterfaceIdentifierToAHostWithoutOne) {
    LinkPlan plan;
    plan.ipv4 = false;
    plan.ipv6 = true;
    Begin(plan);
    OpenLcp();
    const std::vector<Sent> ours = Take();
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].protocol, ppp::kIpv6cp);
    // Eight bytes, all zero but the last: the network takes identifier 2 for its own end.
    EXPECT_EQ(ours[0].data(), Option(1, Word(0) + Word(2)));
    Host(ppp::kIpv6cp, Packet(1, 1, Option(1, Word(0) + Word(0))));
    // Zero means that the host has no identifier, and the nak offers 0x15, which differs from the
    // network's 2.
    EXPECT_EQ(Take().at(0).information, Packet(3, 1, Option(1, Word(0) + Word(0x15))));
    Host(ppp::kIpv6cp, Packet(1, 2, Option(1, Word(0) + Word(0x15))));
    Host(ppp::kIpv6cp, Packet(2, ours[0].id(), ours[0].data()));
    EXPECT_TRUE(link_->Ipv6Open());
    EXPECT_EQ(link_->HostInterfaceId(), 0x15u);
    // IPCP has no place on an IPv6 context: it is rejected as a protocol.
    Take();
    Host(ppp::kIpcp, Packet(1, 3, Option(3, Word(0))));
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].protocol, ppp::kLcp);
    EXPECT_EQ(sent[0].code(), 8);
    // A Protocol-Reject carries the protocol number, 0x8021 for IPCP, and then the refused packet
    // with its header.
    EXPECT_EQ(sent[0].data(), Bytes({0x80, 0x21}) + Packet(1, 3, Option(3, Word(0))));
}

TEST_F(PppNegotiation, AProtocolNotTakenGetsAProtocolRejectOnceLcpIsOpen) {
    Begin();
    const std::string ccp_request = Packet(1, 1, Option(0x12, Bytes({0x00})));
    Host(0x80FD, ccp_request);
    EXPECT_TRUE(Take().empty()) << "before LCP is open, dropped";
    // The dropped packet left no trace: LCP opens after it as on a fresh link.
    OpenLcp();
    Take();
    Host(0x80FD, ccp_request);
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].protocol, ppp::kLcp);
    EXPECT_EQ(sent[0].code(), 8);
    EXPECT_EQ(sent[0].data(), Bytes({0x80, 0xFD}) + ccp_request);
}

TEST_F(PppNegotiation, EchoIsAnsweredWithOurMagicAndAnUnknownCodeIsRejected) {
    Begin();
    Host(ppp::kLcp, Packet(9, 1, Word(0x11223344)));
    EXPECT_TRUE(Take().empty()) << "no echo before LCP is open";
    OpenLcp();
    Take();
    Host(ppp::kLcp, Packet(9, 4, Word(0x11223344) + "data"));
    // The reply keeps the identifier and the data, but the four magic bytes in front become ours.
    // A host that finds its own there would take the line for looped.
    EXPECT_EQ(Take().at(0).information, Packet(10, 4, Word(0xA0B0C0D0) + "data"));
    Host(ppp::kLcp, Packet(11, 5, Word(0x11223344)));
    EXPECT_TRUE(Take().empty()) << "a Discard-Request is discarded";
    const std::string unknown = Packet(42, 6, "xyz");
    Host(ppp::kLcp, unknown);
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code(), 7);
    // A Code-Reject returns the whole packet, code and identifier included, and the link stays up.
    EXPECT_EQ(sent[0].data(), unknown);
    EXPECT_TRUE(ended_.empty());
}

TEST_F(PppNegotiation, ALineThatLoopsOurFramesBackEndsTheLink) {
    Begin();
    // Everything we send comes back: our request as the host's, with our
    // own magic, and our Nak of it as the answer to ours.
    Host(ppp::kLcp, Packet(1, 1, kHostMagic));
    // The bound only stops the test if the loop is never noticed; the link is to end before that.
    for (int round = 0; round < 2 * ppp::kMaxFailure && ended_.empty(); round++) {
        // Take() moves the packets out first, so what the link sends in reply gathers in an empty
        // sent_ and waits for the next round instead of changing the list being walked.
        for (const Sent &each : Take()) {
            if (each.code() == 1 || each.code() == 3) Host(ppp::kLcp, each.information);
        }
    }
    EXPECT_EQ(ended_, (std::vector<std::string>{"the line is looped back"}));
}

TEST_F(PppNegotiation, ATerminateFromTheHostIsAckedAndEndsTheLink) {
    Begin();
    OpenLcp();
    Take();
    Host(ppp::kLcp, Packet(5, 3, ""));
    // The ack carries the host's identifier, and the link ends in the same call, with no timer to
    // wait for.
    EXPECT_EQ(Take().at(0).information, Packet(6, 3, ""));
    EXPECT_EQ(ended_, (std::vector<std::string>{"the host ended the link"}));
}

TEST_F(PppNegotiation, TheNetworkEndingTheLinkSendsATerminateRequestAndEndsAtItsAck) {
    Begin();
    OpenLcp();
    Take();
    link_->Terminate("the network ended the call", now_);
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code(), 5);
    // The reason is kept back until the host's ack, or until the requests run out.
    EXPECT_TRUE(ended_.empty());
    Host(ppp::kLcp, Packet(6, sent[0].id(), ""));
    EXPECT_EQ(ended_, (std::vector<std::string>{"the network ended the call"}));
}

TEST_F(PppNegotiation, TheNetworkEndingTheLinkWaitsOutItsTerminateCounterForAHostThatNeverAcks) {
    Begin();
    OpenLcp();
    OpenIpcp();
    link_->Terminate("the network ended the call", now_);
    EXPECT_FALSE(link_->Ipv4Open());
    // While it waits, the host's packets go nowhere and its renegotiation
    // is not taken up (RFC 1661's Closing state).
    Host(ppp::kIpv4, "a packet after the end");
    Host(ppp::kLcp, Packet(1, 9, kHostMagic));
    EXPECT_TRUE(delivered_.empty());
    // Max-Terminate requests, a restart timer apart, then the end when the
    // last one's timer runs out.
    for (int request = 1; request <= ppp::kMaxTerminate; request++) {
        const std::vector<Sent> sent = Take();
        ASSERT_EQ(sent.size(), 1u) << "request " << request;
        EXPECT_EQ(sent[0].code(), 5);
        // Identifiers run 1, 2, 3 and on: a repeated Terminate-Request gets a new one, unlike a
        // Configure-Request sent again on timeout.
        EXPECT_EQ(sent[0].id(), request);
        // The last wait stops one millisecond short, to show that the link has not ended before
        // the final timer is due.
        Wait(request < ppp::kMaxTerminate ? ppp::kRestartMs : ppp::kRestartMs - 1);
    }
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(ended_.empty());
    Wait(1);
    EXPECT_EQ(ended_, (std::vector<std::string>{"the network ended the call"}));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(link_->NextTimer(), -1);
}

// The authentication a context asks for, and what the host answers with.
struct AuthCase {
    // It also becomes part of the test's name, where gtest takes only letters, digits and
    // underscores, and it must be unique.
    const char *name;
    LinkPlan::Auth auth;
    // Both empty means that the context sets no credentials, and then whatever the host gives
    // passes.
    std::string user, password;           // the context's
    std::string host_user, host_password; // the host's
    bool passes;
};

// Each case runs on a fixture of its own, so nothing carries over from one to the next.
class PppAuthentication : public PppNegotiation, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(PppAuthentication, CredentialsPassOrEndTheCall) {
    const AuthCase &each = GetParam();
    LinkPlan plan;
    plan.auth = each.auth;
    plan.user = each.user;
    plan.password = each.password;
    Begin(plan);
    Host(ppp::kLcp, Packet(1, 1, kHostMagic));
    std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    const std::string asked = each.auth == LinkPlan::Auth::kPap ? Option(3, Bytes({0xC0, 0x23})) : Option(3, Bytes({0xC2, 0x23, 5}));
    // The authentication stands between the map and the magic number. The comparison is of bytes,
    // so the order matters.
    EXPECT_EQ(sent[0].data(), kNoAccm + asked + Option(5, Word(0xA0B0C0D0)));
    Host(ppp::kLcp, Packet(2, sent[0].id(), sent[0].data()));
    sent = Take();
    if (each.auth == LinkPlan::Auth::kPap) {
        EXPECT_TRUE(sent.empty()) << "PAP waits for the host";
        // A PAP request is the user and then the password, each behind a byte with its length:
        // "user" goes as 4 and its four letters.
        Host(ppp::kPap, Packet(1, 1, Bytes({static_cast<int>(each.host_user.size())}) + each.host_user +
                                         Bytes({static_cast<int>(each.host_password.size())}) + each.host_password));
        sent = Take();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0].protocol, ppp::kPap);
        // 2 is PAP's ack and 3 its nak; CHAP below has 3 for success and 4 for failure.
        EXPECT_EQ(sent[0].code(), each.passes ? 2 : 3);
    } else {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].protocol, ppp::kChap);
        ASSERT_EQ(sent[0].code(), 1);
        const std::string data = sent[0].data();
        // The first byte is the challenge's length and a name may follow the challenge, so only
        // that many bytes are cut out. The cast keeps a length over 127 from turning negative.
        const std::string challenge = data.substr(1, static_cast<unsigned char>(data[0]));
        // CHAP's response is the MD5 of identifier, secret and challenge, in that order. The
        // password itself never goes over the line, and the identifier must be the challenge's
        // own.
        const std::string response =
            modem::Md5(std::string(1, static_cast<char>(sent[0].id())) + each.host_password + challenge);
        Host(ppp::kChap, Packet(2, sent[0].id(), Bytes({16}) + response + each.host_user));
        sent = Take();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0].protocol, ppp::kChap);
        EXPECT_EQ(sent[0].code(), each.passes ? 3 : 4);
    }
    if (each.passes) {
        // The verdict and the next phase's first packet come out of one call.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].protocol, ppp::kIpcp) << "the network phase follows";
        return;
    }
    // Wrong credentials: the network ends the link.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].protocol, ppp::kLcp);
    EXPECT_EQ(sent[1].code(), 5);
    Host(ppp::kLcp, Packet(6, sent[1].id(), ""));
    // The reason is reported once the host acks the Terminate-Request.
    EXPECT_EQ(ended_, (std::vector<std::string>{"the host gave wrong credentials"}));
}

// With the last argument a case is listed by its name, such as PapGood, instead of by its index.
INSTANTIATE_TEST_SUITE_P(
    Contexts, PppAuthentication,
    ::testing::Values(AuthCase{"PapGood", LinkPlan::Auth::kPap, "user", "secret", "user", "secret", true},
                      AuthCase{"PapWrongPassword", LinkPlan::Auth::kPap, "user", "secret", "user", "guess", false},
                      AuthCase{"PapWrongUser", LinkPlan::Auth::kPap, "user", "secret", "other", "secret", false},
                      AuthCase{"PapAnyWhenNoneSet", LinkPlan::Auth::kPap, "", "", "anyone", "anything", true},
                      AuthCase{"ChapGood", LinkPlan::Auth::kChap, "user", "secret", "user", "secret", true},
                      AuthCase{"ChapWrongSecret", LinkPlan::Auth::kChap, "user", "secret", "user", "guess", false},
                      AuthCase{"ChapAnyWhenNoneSet", LinkPlan::Auth::kChap, "", "", "anyone", "anything", true}),
    [](const ::testing::TestParamInfo<AuthCase> &info) { return std::string(info.param.name); });

TEST_F(PppNegotiation, AHostThatGivesNoPapCredentialsIsEndedInTime) {
    LinkPlan plan;
    plan.auth = LinkPlan::Auth::kPap;
    Begin(plan);
    // OpenLcp() acks whatever the network asks, so the host agrees to PAP here and then sends
    // nothing.
    OpenLcp();
    Take();
    // The link may wait for credentials as long as for kMaxConfigure requests, then for its
    // unanswered Terminate-Requests; one more period leaves room for the end.
    Wait(ppp::kRestartMs * (ppp::kMaxConfigure + ppp::kMaxTerminate + 1));
    EXPECT_EQ(ended_, (std::vector<std::string>{"the host gave no credentials"}));
}

}  // namespace
