/*
 * Negotiates a PPP link as the network's end of it: LCP first, then the host's authentication by
 * PAP or CHAP where the plan asks for it, then IPCP and IPV6CP as the plan offers them. One
 * automaton, ControlProtocol, keeps states, retransmissions and timers for the three; its
 * subclasses judge and supply the options, and report layers going up and down to the Link that
 * owns them. Link sorts incoming packets by protocol number and moves from phase to phase on those
 * reports. No clock is read here: callers pass the time in, and must call Tick when the deadline
 * that NextTimer gives has come.
 */
#include "ppp_negotiation.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "md5.h"

namespace modem::ppp {
namespace {

// RFC 1661 5: the codes of the packets of every control protocol, and
// those of LCP alone.
enum Code : uint8_t {
    kConfigureRequest = 1,
    kConfigureAck = 2,
    kConfigureNak = 3,
    kConfigureReject = 4,
    kTerminateRequest = 5,
    kTerminateAck = 6,
    kCodeReject = 7,
    kProtocolReject = 8,
    kEchoRequest = 9,
    kEchoReply = 10,
    kDiscardRequest = 11,
};

// LCP's options (RFC 1661 6), IPCP's (RFC 1332 3, RFC 1877 1) and IPV6CP's
// (RFC 5072 4).
enum LcpOption : uint8_t { kMru = 1, kAccm = 2, kAuthProtocol = 3, kMagic = 5, kPfc = 7, kAcfc = 8 };
enum IpcpOption : uint8_t { kIpAddress = 3, kPrimaryDns = 129 };
enum Ipv6cpOption : uint8_t { kInterfaceId = 1 };

// The algorithm byte behind CHAP's protocol number in LCP's authentication option, whose value is
// then C2 23 05.
constexpr uint8_t kChapMd5 = 5;
// The smallest MRU taken from a host; below it one is suggested.
constexpr size_t kLeastMru = 128;
// How long a host has to give its PAP credentials.
constexpr long long kPapWaitMs = kRestartMs * kMaxConfigure;
// How many of our own magic numbers may come back before the line counts
// as looped.
constexpr int kMostLoops = kMaxFailure;

// Network byte order, most significant byte first; what does not fit in the given bytes is cut
// off. Big(0xC023, 2) gives C0 23.
std::string Big(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// The caller must have checked that count bytes are there from at on. The cast keeps a byte of
// 0x80 or more from being sign-extended over the bytes read before it.
uint64_t ReadBig(const std::string &bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; i++) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The length field counts the packet's own four bytes of header: empty data gives 4, three bytes
// give 7.
std::string Packet(uint8_t code, uint8_t id, const std::string &data) {
    return std::string{static_cast<char>(code), static_cast<char>(id)} + Big(data.size() + 4, 2) + data;
}

// The length byte counts itself and the type, so a four-byte value gives 6. A value may have at
// most 253 bytes for the length to fit.
std::string Option(uint8_t type, const std::string &value) {
    return std::string{static_cast<char>(type), static_cast<char>(value.size() + 2)} + value;
}

// One option of a configure packet. whole keeps its header too, so that a Configure-Reject can
// return the option byte for byte.
struct Parsed {
    uint8_t type;
    std::string value;
    std::string whole;
};

// The options of a configure packet; false when one runs past the end or
// is shorter than its own header.
bool ParseOptions(const std::string &data, std::vector<Parsed> *options) {
    for (size_t at = 0; at < data.size();) {
        if (data.size() - at < 2) return false;
        const size_t length = static_cast<unsigned char>(data[at + 1]);
        // A length below 2 would also stall the loop, as 0 would never move at forward. For 01 04
        // 05 DC the type is 1, the value 05 DC, and at moves to 4.
        if (length < 2 || length > data.size() - at) return false;
        options->push_back({static_cast<uint8_t>(data[at]), data.substr(at + 2, length - 2), data.substr(at, length)});
        at += length;
    }
    return true;
}

}  // namespace

// RFC 1661 4: the option negotiation automaton that LCP, IPCP and IPV6CP
// each run, with the protocol's own options in its subclass.
class ControlProtocol {
  public:
    // In kInitial and kStarting the layer below is down, in the others it is up. kInitial, kClosed
    // and kClosing belong to a protocol that is to be closed, the rest to one that is to be open.
    enum class State { kInitial, kStarting, kClosed, kStopped, kClosing, kStopping, kReqSent, kAckRcvd, kAckSent, kOpened };

    // What the protocol says of one option of the host's request.
    struct Verdict {
        enum Kind { kAck, kNak, kReject } kind = kAck;
        std::string suggestion;  // the option as a Nak suggests it
    };

    ControlProtocol(uint16_t protocol, Link &link) : protocol_(protocol), link_(link) {}
    virtual ~ControlProtocol() = default;

    State state() const { return state_; }
    bool opened() const { return state_ == State::kOpened; }
    // When the restart timer runs out, on the callers' clock, or -1 for no timer; Link::NextTimer
    // picks the earliest.
    long long deadline() const { return deadline_; }

    // The layer below is up. A silent end waits in kStopped, without a timer, for the host's first
    // request; the other kind sends its own at once. Without Open before it, this gets no further
    // than kClosed.
    void Up(long long now, bool silent) {
        if (state_ == State::kInitial) state_ = State::kClosed;
        if (state_ != State::kStarting) return;
        if (silent) {
            state_ = State::kStopped;
            return;
        }
        // The count is set first because each request takes one from it: kMaxConfigure covers the
        // first request as well as its repeats.
        InitializeRestart(kMaxConfigure, now);
        SendConfigureRequest(now);
        state_ = State::kReqSent;
    }

    // The layer below is gone, so nothing is sent. A protocol that is to be open falls back to
    // kStarting, from where the next Up negotiates afresh; one that was closing falls back to
    // kInitial.
    void Down() {
        switch (state_) {
            case State::kClosed:
            case State::kClosing: state_ = State::kInitial; break;
            case State::kStopped:
            case State::kStopping:
            case State::kReqSent:
            case State::kAckRcvd:
            case State::kAckSent: state_ = State::kStarting; break;
            case State::kOpened:
                LayerDown();
                state_ = State::kStarting;
                break;
            default: break;
        }
        // Otherwise NextTimer would go on naming a deadline for a protocol at rest.
        deadline_ = -1;
    }

    void Open() {
        if (state_ == State::kInitial) state_ = State::kStarting;
    }

    // Where the host has been sent a request, this starts a Terminate exchange and waits in
    // kClosing for its Ack or the last timeout. From kStarting and kStopped it changes the state
    // alone, without LayerFinished, so Link::Terminate has to look at the state afterwards.
    void Close(long long now) {
        switch (state_) {
            case State::kStarting: state_ = State::kInitial; break;
            case State::kStopped: state_ = State::kClosed; break;
            // A Terminate-Request is already out and its timer runs on; only the state it will end
            // in changes.
            case State::kStopping: state_ = State::kClosing; break;
            case State::kOpened: LayerDown(); [[fallthrough]];
            case State::kReqSent:
            case State::kAckRcvd:
            case State::kAckSent:
                InitializeRestart(kMaxTerminate, now);
                SendTerminateRequest(now);
                state_ = State::kClosing;
                break;
            default: break;
        }
    }

    void Tick(long long now) {
        if (deadline_ < 0 || now < deadline_) return;
        deadline_ = -1;
        // Read before the send below lowers the count. With a count of 2, the first request leaves
        // 1, the first timeout sends again and leaves 0, and the second timeout gives up.
        const bool more = restarts_left_ > 0;
        switch (state_) {
            case State::kClosing:
            case State::kStopping:
                if (more) {
                    SendTerminateRequest(now);
                } else {
                    // No Ack came, but the host has had its chances: the exchange counts as done.
                    state_ = state_ == State::kClosing ? State::kClosed : State::kStopped;
                    LayerFinished();
                }
                break;
            case State::kReqSent:
            case State::kAckRcvd:
            case State::kAckSent:
                if (more) {
                    SendConfigureRequest(now, /*retransmission=*/true);
                    // The host's Ack came before this repeat, so it no longer counts and another
                    // is awaited.
                    if (state_ == State::kAckRcvd) state_ = State::kReqSent;
                } else {
                    // What giving up means is the subclass's matter: LCP ends the link, IPCP and
                    // IPV6CP end it when no other network protocol is left.
                    state_ = State::kStopped;
                    LayerFinished();
                }
                break;
            default: break;
        }
    }

    // A packet of the protocol; those too short or of another length than
    // they say are dropped (RFC 1661 5).
    void Receive(const std::string &information, long long now) {
        if (information.size() < 4) return;
        const size_t length = ReadBig(information, 2, 2);
        if (length < 4 || length > information.size()) return;
        const auto code = static_cast<uint8_t>(information[0]);
        const auto id = static_cast<uint8_t>(information[1]);
        // Bytes behind the packet's own length are padding and are left out: 10 bytes of
        // information with a length of 8 give 4 bytes of data.
        const std::string data = information.substr(4, length - 4);
        // With the layer below down no packet can belong to this negotiation.
        if (state_ == State::kInitial || state_ == State::kStarting) return;
        switch (code) {
            case kConfigureRequest: ReceiveConfigureRequest(id, data, now); break;
            case kConfigureAck: ReceiveConfigureAck(id, data, now); break;
            case kConfigureNak:
            case kConfigureReject: ReceiveNakOrReject(code, id, data, now); break;
            case kTerminateRequest: ReceiveTerminateRequest(id, now); break;
            case kTerminateAck: ReceiveTerminateAck(now); break;
            case kCodeReject:
                // Only a rejected code of the negotiation itself is fatal.
                if (data.empty() || static_cast<uint8_t>(data[0]) > kCodeReject) break;
                RejectedFatally(now);
                break;
            default:
                if (!ReceiveOtherCode(code, id, data)) {
                    // The rejected packet goes back inside the Code-Reject, cut so that with four
                    // bytes of header it stays within the host's MRU: for an MRU of 128, at most
                    // 124 bytes of it.
                    Send(kCodeReject, ++reject_id_, information.substr(0, std::min(length, link_.host_mru() - 4)));
                }
                break;
        }
    }

    // RXJ-: the host rejects the protocol, or a code that it cannot be
    // without.
    void RejectedFatally(long long now) {
        switch (state_) {
            case State::kClosing:
            case State::kClosed: state_ = State::kClosed; LayerFinished(); break;
            case State::kStopping:
            case State::kStopped:
            case State::kReqSent:
            case State::kAckRcvd:
            case State::kAckSent: state_ = State::kStopped; LayerFinished(); break;
            case State::kOpened:
                // Only an open protocol has something up at the host's end to take down, so only
                // here does a Terminate exchange follow; the other states stop at once.
                LayerDown();
                InitializeRestart(kMaxTerminate, now);
                SendTerminateRequest(now);
                state_ = State::kStopping;
                break;
            default: break;
        }
    }

  protected:
    // The options of our Configure-Request, as they stand.
    virtual std::string RequestOptions() = 0;
    // Asked for each option in the request's order, even after an earlier one was rejected. A
    // suggestion is a whole option, header included, as it is put into the Nak unchanged.
    virtual Verdict Judge(const Parsed &option) = 0;
    // Options that a Nak may add to the host's request, which it left out.
    virtual std::string Missing(const std::vector<Parsed> &) { return ""; }
    // The host's request that we acked, option by option.
    virtual void AckedByUs(const std::vector<Parsed> &) {}
    // The host's answers to our request.
    virtual void Naked(const Parsed &) {}
    virtual void Rejected(const Parsed &) {}
    // Runs with state_ already kOpened and the timer off, so it may close the protocol again.
    virtual void LayerUp(long long) {}
    // Runs while state_ is still kOpened; the caller moves the state afterwards.
    virtual void LayerDown() {}
    // The protocol has given up or its Terminate exchange is over; the layer below is no longer
    // needed for it.
    virtual void LayerFinished() {}
    // The host ended the open protocol with a Terminate-Request, now acked.
    virtual void TerminatedByHost() {}
    // A code that only this protocol has: false to have it code-rejected.
    virtual bool ReceiveOtherCode(uint8_t, uint8_t, const std::string &) { return false; }

    void Send(uint8_t code, uint8_t id, const std::string &data) { link_.outputs_.send(protocol_, Packet(code, id, data)); }

    uint16_t protocol_;
    Link &link_;

  private:
    // Begins a new exchange: this many requests may go out, and no earlier Naks count against the
    // host.
    void InitializeRestart(int count, long long now) {
        restarts_left_ = count;
        failures_ = 0;
        deadline_ = now + kRestartMs;
    }

    // A request sent again as it was when the timer runs out keeps its
    // identifier, so that a late answer to it still counts; any other gets
    // a new one, as one that follows the host's answer must (RFC 1661 5.1).
    void SendConfigureRequest(long long now, bool retransmission = false) {
        const std::string options = RequestOptions();
        if (!retransmission || options != requested_) request_id_++;
        // Kept because the host's Ack must repeat these options byte for byte, and because a
        // repeat keeps its identifier only while they are the same.
        requested_ = options;
        Send(kConfigureRequest, request_id_, options);
        restarts_left_--;
        deadline_ = now + kRestartMs;
    }

    void SendTerminateRequest(long long now) {
        // Repeats get a new identifier too; ReceiveTerminateAck takes an Ack without comparing it.
        Send(kTerminateRequest, ++terminate_id_, "");
        restarts_left_--;
        deadline_ = now + kRestartMs;
    }

    // Judges every option first, then moves the state, then sends one answer: a Reject if there is
    // anything to reject, else a Nak if there is anything to suggest, else an Ack that repeats the
    // request's data. A request whose options do not parse is dropped with no answer and no change
    // of state.
    void ReceiveConfigureRequest(uint8_t id, const std::string &data, long long now) {
        std::vector<Parsed> options;
        if (!ParseOptions(data, &options)) return;
        std::string naks, rejects;
        for (const Parsed &option : options) {
            const Verdict verdict = Judge(option);
            // A Nak that does not converge becomes a Reject (4.6).
            if (verdict.kind == Verdict::kReject || (verdict.kind == Verdict::kNak && failures_ >= kMaxFailure)) {
                rejects += option.whole;
            } else if (verdict.kind == Verdict::kNak) {
                naks += verdict.suggestion;
            }
        }
        if (rejects.empty()) naks += Missing(options);
        const bool good = rejects.empty() && naks.empty();
        switch (state_) {
            case State::kClosing:
            case State::kStopping: return;
            // A closed protocol does not negotiate, and tells the host so.
            case State::kClosed: Send(kTerminateAck, id, ""); return;
            case State::kOpened:
                // The host negotiates anew. The layer must go down before AckedByUs below, as IPCP
                // and IPV6CP clear the host's address or identifier here and AckedByUs stores the
                // new one.
                LayerDown();
                [[fallthrough]];
            case State::kStopped:
                // This is also how LCP begins, since Link::Start brings it up silent: the host's
                // first request draws ours, then gets its answer, and if it was good the state
                // ends as kAckSent.
                InitializeRestart(kMaxConfigure, now);
                SendConfigureRequest(now);
                state_ = State::kReqSent;
                break;
            default: break;
        }
        if (good) {
            // The Ack goes ahead of LayerUp, since LCP's LayerUp switches to the new framing
            // options and may send the next protocol's first packet, which the host cannot use
            // before it has the Ack.
            Send(kConfigureAck, id, data);
            AckedByUs(options);
            failures_ = 0;
            if (state_ == State::kAckRcvd) {
                // State and timer are settled before LayerUp, which closes LCP again at once when
                // the host has refused to authenticate; set afterwards, they would undo that.
                state_ = State::kOpened;
                deadline_ = -1;
                LayerUp(now);
            } else {
                state_ = State::kAckSent;
            }
            return;
        }
        // A Reject goes alone. A request with an MRU of 100 and an option unknown to LCP gets only
        // the unknown one rejected; the Nak for the MRU follows when the host asks again.
        if (!rejects.empty()) {
            Send(kConfigureReject, id, rejects);
        } else {
            // Counts Naks since the last Ack or new exchange. At kMaxFailure the verdicts above
            // turn from Nak to Reject, so that two ends that cannot agree do not go on for ever.
            failures_++;
            Send(kConfigureNak, id, naks);
        }
        // The host has replaced the request that we had acked, so that Ack no longer stands.
        if (state_ == State::kAckSent) state_ = State::kReqSent;
    }

    void ReceiveConfigureAck(uint8_t id, const std::string &data, long long now) {
        // An Ack must answer our last request, and repeat it exactly.
        if (id != request_id_ || data != requested_) return;
        switch (state_) {
            case State::kClosed:
            case State::kStopped: Send(kTerminateAck, id, ""); break;
            case State::kReqSent:
                // The host answers, so the count starts over. The timer runs on, as the host still
                // owes a request of its own; if none comes, Tick sends ours again.
                restarts_left_ = kMaxConfigure;
                state_ = State::kAckRcvd;
                break;
            case State::kAckRcvd:
                // A second Ack to one request shows the two ends out of step. The new request gets
                // a new identifier, so that further Acks to the old one are dropped.
                SendConfigureRequest(now);
                state_ = State::kReqSent;
                break;
            case State::kAckSent:
                restarts_left_ = kMaxConfigure;
                state_ = State::kOpened;
                deadline_ = -1;
                LayerUp(now);
                break;
            case State::kOpened:
                LayerDown();
                SendConfigureRequest(now);
                state_ = State::kReqSent;
                break;
            default: break;
        }
    }

    // Lets the subclass change what it asks for, option by option, and then sends a request built
    // from the result: after a Reject of the magic number, say, the next request leaves it out.
    void ReceiveNakOrReject(uint8_t code, uint8_t id, const std::string &data, long long now) {
        std::vector<Parsed> options;
        if (id != request_id_ || !ParseOptions(data, &options)) return;
        switch (state_) {
            case State::kClosed:
            case State::kStopped: Send(kTerminateAck, id, ""); return;
            case State::kReqSent:
            case State::kAckSent:
                restarts_left_ = kMaxConfigure;
                break;
            case State::kOpened: LayerDown(); break;
            case State::kAckRcvd: break;
            default: return;
        }
        for (const Parsed &option : options) {
            if (code == kConfigureNak) Naked(option);
            else Rejected(option);
        }
        // kAckSent stays as it is, because our Ack to the host's request still holds. From the
        // other two the host's side has to be acked again.
        if (state_ == State::kOpened || state_ == State::kAckRcvd) state_ = State::kReqSent;
        if (state_ == State::kReqSent || state_ == State::kAckSent) SendConfigureRequest(now);
    }

    void ReceiveTerminateRequest(uint8_t id, long long now) {
        Send(kTerminateAck, id, "");
        switch (state_) {
            case State::kAckRcvd:
            case State::kAckSent: state_ = State::kReqSent; break;
            case State::kOpened:
                LayerDown();
                // Zero restarts: one timeout gives the Ack time to go.
                restarts_left_ = 0;
                // For IPCP and IPV6CP, Tick then finds no restarts left, goes to kStopped and
                // calls LayerFinished. LCP does not wait: TerminatedByHost ends the link at once.
                deadline_ = now + kRestartMs;
                state_ = State::kStopping;
                TerminatedByHost();
                break;
            default: break;
        }
    }

    void ReceiveTerminateAck(long long now) {
        switch (state_) {
            case State::kClosing:
                state_ = State::kClosed;
                deadline_ = -1;
                LayerFinished();
                break;
            case State::kStopping:
                state_ = State::kStopped;
                deadline_ = -1;
                LayerFinished();
                break;
            case State::kAckRcvd: state_ = State::kReqSent; break;
            case State::kOpened:
                // The host says that it is closed while this end is open, so the layer goes down
                // and is negotiated again.
                LayerDown();
                SendConfigureRequest(now);
                state_ = State::kReqSent;
                break;
            default: break;
        }
    }

    State state_ = State::kInitial;
    long long deadline_ = -1;
    // How many more requests Tick may send before it gives up.
    int restarts_left_ = 0;
    int failures_ = 0;
    uint8_t request_id_ = 0;
    std::string requested_;
    uint8_t terminate_id_ = 0;
    uint8_t reject_id_ = 0;
};

// LCP: the link's own options, echo and discard, protocol rejects, and the
// magic number that finds a looped line.
class Lcp : public ControlProtocol {
  public:
    // Draws on the link's random_ at once, so the Link must have set it before it makes this.
    explicit Lcp(Link &link) : ControlProtocol(kLcp, link) { magic_ = NewMagic(); }

  protected:
    std::string RequestOptions() override {
        std::string options;
        // A map of zero asks the host to escape no control bytes. If the host rejects the option,
        // LayerUp keeps the default map, which expects all 32 escaped.
        if (ask_accm_) options += Option(kAccm, Big(0, 4));
        // A host that rejects the authentication is asked no more: the link
        // opens without it and is ended then, as the host refused.
        if (!refused_auth_) {
            // link_.auth_ and not the plan's, as a Nak may have turned it to the other protocol.
            // The option is 03 04 C0 23 for PAP and 03 05 C2 23 05 for CHAP.
            if (link_.auth_ == LinkPlan::Auth::kPap) options += Option(kAuthProtocol, Big(kPap, 2));
            if (link_.auth_ == LinkPlan::Auth::kChap) options += Option(kAuthProtocol, Big(kChap, 2) + Big(kChapMd5, 1));
        }
        if (magic_ != 0) options += Option(kMagic, Big(magic_, 4));
        return options;
    }

    // What breaks out of the switch is rejected at the end: an option not listed, or an MRU or
    // magic number of the wrong size.
    Verdict Judge(const Parsed &option) override {
        const size_t size = option.value.size();
        switch (option.type) {
            case kMru:
                if (size != 2) break;
                // An MRU of 100 draws a Nak that suggests 128; 128 and all above it are taken as
                // they are.
                if (ReadBig(option.value, 0, 2) < kLeastMru) return {Verdict::kNak, Option(kMru, Big(kLeastMru, 2))};
                return {};
            case kAccm: return size == 4 ? Verdict{} : Verdict{Verdict::kReject, ""};
            case kMagic: {
                if (size != 4) break;
                const uint32_t theirs = static_cast<uint32_t>(ReadBig(option.value, 0, 4));
                // Our own number back: the line may be looped (RFC 1661 6.4).
                if (theirs == 0 || (theirs == magic_ && magic_ != 0)) {
                    // A zero is no sign of a loop, only not a valid magic number: it gets the Nak
                    // but is not counted.
                    if (theirs != 0) link_.loops_seen_++;
                    return {Verdict::kNak, Option(kMagic, Big(NewMagic(), 4))};
                }
                return {};
            }
            case kPfc:
            case kAcfc: return size == 0 ? Verdict{} : Verdict{Verdict::kReject, ""};
            default: break;  // authentication of the network among them: a network gives none
        }
        return {Verdict::kReject, ""};
    }

    void AckedByUs(const std::vector<Parsed> &options) override {
        // Begins from the defaults, so that an option which the host left out this time does not
        // linger from an earlier negotiation: without an MRU option it is 1500 again.
        SendOptions sent;
        size_t mru = Deframer::kDefaultMru;
        for (const Parsed &option : options) {
            if (option.type == kMru) mru = ReadBig(option.value, 0, 2);
            if (option.type == kAccm) sent.accm = static_cast<uint32_t>(ReadBig(option.value, 0, 4));
            if (option.type == kPfc) sent.pfc = true;
            if (option.type == kAcfc) sent.acfc = true;
        }
        // Held back until LayerUp: until both ends have acked, frames must go as before.
        pending_send_ = sent;
        pending_mru_ = mru;
    }

    void Naked(const Parsed &option) override {
        if (option.type == kMagic) {
            // The host saw its own number: ours is the same, or the line
            // loops. A new one either way.
            link_.loops_seen_++;
            magic_ = NewMagic();
        } else if (option.type == kAuthProtocol && option.value.size() >= 2) {
            const uint64_t protocol = ReadBig(option.value, 0, 2);
            // The host would rather the other one: either checks the same
            // credentials.
            if (protocol == kPap) link_.auth_ = LinkPlan::Auth::kPap;
            // CHAP is taken up only with MD5, the one algorithm that ReceiveChap can check.
            if (protocol == kChap && option.value.size() == 3 && option.value[2] == kChapMd5) {
                link_.auth_ = LinkPlan::Auth::kChap;
            }
        }
    }

    void Rejected(const Parsed &option) override {
        if (option.type == kAccm) ask_accm_ = false;
        if (option.type == kMagic) magic_ = 0;
        if (option.type == kAuthProtocol) refused_auth_ = true;
    }

    void LayerUp(long long now) override {
        // In force before LinkUp, which may send the first packets that go by them.
        link_.send_options_ = pending_send_;
        link_.host_mru_ = pending_mru_;
        link_.receive_accm_ = ask_accm_ ? 0 : 0xFFFFFFFF;
        if (refused_auth_) {
            link_.AuthenticationFailed("the host refused to authenticate", now);
            return;
        }
        link_.LinkUp(now);
    }
    void LayerDown() override {
        // Back to the defaults, which any peer can read, before the options are negotiated again
        // or the link ends.
        link_.send_options_ = {};
        link_.receive_accm_ = 0xFFFFFFFF;
        link_.LinkDown();
    }
    void LayerFinished() override { link_.LinkFinished(); }
    // The Ack is on its way ahead of what ends the call.
    void TerminatedByHost() override { link_.End("the host ended the link"); }

    bool ReceiveOtherCode(uint8_t code, uint8_t id, const std::string &data) override {
        switch (code) {
            case kProtocolReject:
                if (opened() && data.size() >= 2) {
                    const auto protocol = static_cast<uint16_t>(ReadBig(data, 0, 2));
                    // Only the two network control protocols can be stopped this way; a rejected
                    // 0x0021, or any other number, is passed over.
                    ControlProtocol *rejected = protocol == kIpcp ? link_.ipcp_.get()
                                                : protocol == kIpv6cp ? link_.ipv6cp_.get()
                                                                      : nullptr;
                    // This method is given no time, so it uses the one that Link noted as the
                    // packet came in.
                    if (rejected != nullptr) rejected->RejectedFatally(link_.now_);
                }
                return true;
            case kEchoRequest:
                if (!opened() || data.size() < 4) return true;
                if (magic_ != 0 && ReadBig(data, 0, 4) == magic_) link_.loops_seen_++;
                // The reply carries our magic number in place of the host's, zero if the host
                // rejected ours, and repeats the rest.
                Send(kEchoReply, id, Big(magic_, 4) + data.substr(4));
                return true;
            case kEchoReply:
            // Taken without an answer; false would have them code-rejected.
            case kDiscardRequest: return true;
            default: return false;
        }
    }

  private:
    // Never zero, which stands for no magic number, and never the current one, so that a new
    // number can tell a chance match from a loop.
    uint32_t NewMagic() {
        uint32_t magic = 0;
        while (magic == 0 || magic == magic_) magic = link_.random_();
        return magic;
    }

    uint32_t magic_ = 0;
    bool ask_accm_ = true;
    // Nothing sets this back: a host that has once refused is not asked again on this Link.
    bool refused_auth_ = false;
    SendOptions pending_send_;
    size_t pending_mru_ = Deframer::kDefaultMru;
};

// IPCP: the host gets its address and the DNS server.
class Ipcp : public ControlProtocol {
  public:
    explicit Ipcp(Link &link) : ControlProtocol(kIpcp, link) {}

  protected:
    std::string RequestOptions() override { return send_address_ ? Option(kIpAddress, Big(link_.plan_.gateway, 4)) : ""; }

    // A wanted value of 0 stands for something the plan does not give, or an option unknown here,
    // and is rejected. A host that asks for address zero gets a Nak with the plan's address, and
    // an Ack once it asks for that one.
    Verdict Judge(const Parsed &option) override {
        const uint32_t wanted = option.type == kIpAddress ? link_.plan_.device
                                : option.type == kPrimaryDns ? link_.plan_.dns
                                                             : 0;
        if (wanted == 0 || option.value.size() != 4) return {Verdict::kReject, ""};
        if (ReadBig(option.value, 0, 4) == wanted) return {};
        return {Verdict::kNak, Option(option.type, Big(wanted, 4))};
    }

    // A host that asks for no address is told the one it has.
    std::string Missing(const std::vector<Parsed> &options) override {
        for (const Parsed &option : options) {
            if (option.type == kIpAddress) return "";
        }
        return Option(kIpAddress, Big(link_.plan_.device, 4));
    }

    void AckedByUs(const std::vector<Parsed> &options) override {
        for (const Parsed &option : options) {
            if (option.type == kIpAddress) link_.host_address_ = static_cast<uint32_t>(ReadBig(option.value, 0, 4));
        }
    }

    // The network keeps its own address whatever a Nak suggests.
    void Rejected(const Parsed &option) override {
        // The next request then has no options at all, which the host can still ack.
        if (option.type == kIpAddress) send_address_ = false;
    }
    void LayerDown() override { link_.host_address_ = 0; }
    void LayerFinished() override { link_.NetworkProtocolFinished(); }

  private:
    bool send_address_ = true;
};

// IPV6CP: the interface identifiers at the two ends of the link.
class Ipv6cp : public ControlProtocol {
  public:
    explicit Ipv6cp(Link &link) : ControlProtocol(kIpv6cp, link), ours_(link.plan_.interface_id) {}

  protected:
    std::string RequestOptions() override { return Option(kInterfaceId, Big(ours_, 8)); }

    Verdict Judge(const Parsed &option) override {
        if (option.type != kInterfaceId || option.value.size() != 8) return {Verdict::kReject, ""};
        const uint64_t theirs = ReadBig(option.value, 0, 8);
        // The two ends must differ and neither may be zero, or their link-local addresses would
        // clash or be unusable.
        if (theirs != 0 && theirs != ours_) return {};
        uint64_t suggested = link_.plan_.device_interface_id;
        // If the plan has the same identifier for both ends, the host is offered the next one: 6
        // where both are 5.
        if (suggested == ours_) suggested = ours_ + 1;
        return {Verdict::kNak, Option(kInterfaceId, Big(suggested, 8))};
    }

    void AckedByUs(const std::vector<Parsed> &options) override {
        for (const Parsed &option : options) {
            if (option.type == kInterfaceId) link_.host_interface_id_ = ReadBig(option.value, 0, 8);
        }
    }

    void Naked(const Parsed &option) override {
        if (option.type != kInterfaceId || option.value.size() != 8) return;
        const uint64_t suggested = ReadBig(option.value, 0, 8);
        // Later requests of the host are judged against this new value, not the plan's.
        if (suggested != 0) ours_ = suggested;
    }
    void LayerDown() override { link_.host_interface_id_ = 0; }
    void LayerFinished() override { link_.NetworkProtocolFinished(); }

  private:
    uint64_t ours_;
};

Link::Link(LinkPlan plan, Outputs outputs, std::function<uint32_t()> random)
    : plan_(std::move(plan)), outputs_(std::move(outputs)), random_(std::move(random)) {
    // Made here and not among the initializers: Lcp's constructor calls random_ and Ipv6cp's reads
    // plan_, so both have to be in place.
    lcp_ = std::make_unique<Lcp>(*this);
    ipcp_ = std::make_unique<Ipcp>(*this);
    ipv6cp_ = std::make_unique<Ipv6cp>(*this);
}

// Defined here because ControlProtocol must be a complete type where its owners are destroyed.
Link::~Link() = default;

void Link::Start(long long now_ms) {
    now_ = now_ms;
    if (phase_ != Phase::kDead) return;
    phase_ = Phase::kEstablish;
    // A copy, since the host's Nak may change PAP to CHAP or back while the plan stays as it was
    // given.
    auth_ = plan_.auth;
    lcp_->Open();
    // Silent: the host speaks first, and no timer runs until it does, so the link waits as long as
    // it takes.
    lcp_->Up(now_ms, true);
}

void Link::Receive(uint16_t protocol, const std::string &information, long long now_ms) {
    now_ = now_ms;
    if (phase_ == Phase::kDead) return;
    switch (protocol) {
        case kLcp:
            lcp_->Receive(information, now_ms);
            // Ended without a Terminate exchange, since a looped line would only bring our own
            // Terminate-Request back.
            if (loops_seen_ >= kMostLoops) End("the line is looped back");
            return;
        case kPap:
        case kChap:
            // Outside its phase, and for the protocol not agreed on, authentication is dropped
            // without an answer.
            if (phase_ != Phase::kAuthenticate) return;
            if (protocol == kPap && auth_ == LinkPlan::Auth::kPap) ReceivePap(information, now_ms);
            else if (protocol == kChap && auth_ == LinkPlan::Auth::kChap) ReceiveChap(information, now_ms);
            return;
        default: break;
    }
    // Before LCP is open, anything else is dropped (RFC 1661 3.4, 3.5).
    if (!lcp_->opened()) return;
    const bool ipv4 = protocol == kIpcp || protocol == kIpv4;
    const bool ipv6 = protocol == kIpv6cp || protocol == kIpv6;
    // With a plan of IPv4 alone, 0x8057 and 0x0057 are rejected just like a number unknown here.
    if ((!ipv4 || !plan_.ipv4) && (!ipv6 || !plan_.ipv6)) {
        ProtocolReject(protocol, information);
        return;
    }
    // Offered, but too early or too late: dropped in silence, as a Protocol-Reject would make the
    // host give the protocol up.
    if (phase_ != Phase::kNetwork) return;
    ControlProtocol &control = ipv4 ? *ipcp_ : *ipv6cp_;
    if (protocol == kIpcp || protocol == kIpv6cp) {
        control.Receive(information, now_ms);
    } else if (control.opened()) {
        outputs_.deliver(protocol, information);
    }
}

void Link::Tick(long long now_ms) {
    now_ = now_ms;
    if (phase_ == Phase::kDead) return;
    // Each may end the link, after which nothing more is due.
    for (ControlProtocol *control : {lcp_.get(), ipcp_.get(), ipv6cp_.get()}) {
        control->Tick(now_ms);
        if (phase_ == Phase::kDead) return;
    }
    if (auth_deadline_ >= 0 && now_ms >= auth_deadline_) {
        auth_deadline_ = -1;
        // CHAP asks again with a new challenge while it has any left. PAP leaves the first move to
        // the host, so its single wait is already the whole allowance.
        if (auth_ == LinkPlan::Auth::kChap && challenges_left_ > 0) {
            SendChallenge(now_ms);
        } else {
            AuthenticationFailed("the host gave no credentials", now_ms);
        }
    }
}

// The earliest deadline of those set, or -1 for none: of -1, 5000, -1 and 3000 it gives 3000.
long long Link::NextTimer() const {
    long long next = -1;
    for (long long deadline : {lcp_->deadline(), ipcp_->deadline(), ipv6cp_->deadline(), auth_deadline_}) {
        if (deadline >= 0 && (next < 0 || deadline < next)) next = deadline;
    }
    return phase_ == Phase::kDead ? -1 : next;
}

void Link::Terminate(const std::string &why, long long now_ms) {
    now_ = now_ms;
    if (phase_ == Phase::kDead) return;
    // Kept for LinkFinished, which reports it once the host acks the Terminate-Request or the last
    // one times out.
    end_why_ = why;
    // Set before Close, whose LayerDown reaches LinkDown; in any other phase LinkDown would put
    // kEstablish back.
    phase_ = Phase::kTerminate;
    auth_deadline_ = -1;
    lcp_->Close(now_ms);
    // A link that never began has nothing to tell the host.
    if (lcp_->state() == ControlProtocol::State::kClosed || lcp_->state() == ControlProtocol::State::kInitial) {
        End(why);
    }
}

// False, with nothing sent, when the protocol is not open or the packet exceeds the host's MRU;
// packets are not split here.
bool Link::SendPacket(uint16_t protocol, const std::string &packet) {
    const bool open = protocol == kIpv4 ? Ipv4Open() : protocol == kIpv6 && Ipv6Open();
    if (!open || packet.size() > host_mru_) return false;
    outputs_.send(protocol, packet);
    return true;
}

bool Link::Ipv4Open() const { return phase_ == Phase::kNetwork && ipcp_->opened(); }
bool Link::Ipv6Open() const { return phase_ == Phase::kNetwork && ipv6cp_->opened(); }

void Link::LinkUp(long long now_ms) {
    if (auth_ == LinkPlan::Auth::kNone) {
        Authenticated(now_ms);
        return;
    }
    phase_ = Phase::kAuthenticate;
    if (auth_ == LinkPlan::Auth::kChap) {
        challenges_left_ = kMaxConfigure;
        SendChallenge(now_ms);
    } else {
        auth_deadline_ = now_ms + kPapWaitMs;
    }
}

void Link::LinkDown() {
    // Down and not Close: with LCP gone no Terminate-Request could reach the host. Both are left
    // ready for the next Up.
    ipcp_->Down();
    ipv6cp_->Down();
    auth_deadline_ = -1;
    // LCP may open again after a renegotiation, and authentication then starts over.
    if (phase_ != Phase::kTerminate) phase_ = Phase::kEstablish;
}

// end_why_ is empty when no Terminate came before, as when the configure requests ran out of
// repeats.
void Link::LinkFinished() { End(end_why_.empty() ? "the host did not answer the link's negotiation" : end_why_); }

void Link::Authenticated(long long now_ms) {
    auth_deadline_ = -1;
    phase_ = Phase::kNetwork;
    if (plan_.ipv4) {
        // Open has to come first, as Up alone would take kInitial only to kClosed and send
        // nothing. A protocol that LinkDown left in kStarting is not moved by Open and negotiates
        // afresh at Up.
        ipcp_->Open();
        ipcp_->Up(now_ms, false);
    }
    if (plan_.ipv6) {
        ipv6cp_->Open();
        ipv6cp_->Up(now_ms, false);
    }
}

void Link::AuthenticationFailed(const std::string &why, long long now_ms) { Terminate(why, now_ms); }

namespace {

// A PAP Authenticate-Request's peer id and password (RFC 1334 2.2.1), or
// false when they run past its end.
bool PapCredentials(const std::string &data, std::string *user, std::string *password) {
    if (data.empty()) return false;
    // The 2 in the checks below stands for the two length bytes. For 03 "abc" 02 "pw", 7 bytes,
    // the password's length is at 4 and its text at 5, and 2 + 3 + 2 just fits.
    const size_t user_size = static_cast<unsigned char>(data[0]);
    if (2 + user_size > data.size()) return false;
    *user = data.substr(1, user_size);
    const size_t password_size = static_cast<unsigned char>(data[1 + user_size]);
    if (2 + user_size + password_size > data.size()) return false;
    *password = data.substr(2 + user_size, password_size);
    return true;
}

}  // namespace

void Link::ReceivePap(const std::string &packet, long long now_ms) {
    if (packet.size() < 4 || packet[0] != 1) return;  // only Authenticate-Request comes to a network
    const size_t length = ReadBig(packet, 2, 2);
    if (length < 4 || length > packet.size()) return;
    std::string user, password;
    if (!PapCredentials(packet.substr(4, length - 4), &user, &password)) return;
    const auto id = static_cast<uint8_t>(packet[1]);
    // A plan with neither user nor password takes whatever the host gives.
    const bool good = (plan_.user.empty() && plan_.password.empty()) || (user == plan_.user && password == plan_.password);
    const std::string message = good ? "welcome" : "wrong credentials";
    // Code 2 is Authenticate-Ack, 3 Authenticate-Nak, with the request's identifier. PAP puts a
    // length byte before the message, which CHAP does not.
    outputs_.send(kPap, Packet(good ? 2 : 3, id, Big(message.size(), 1) + message));
    if (good) Authenticated(now_ms);
    else AuthenticationFailed("the host gave wrong credentials", now_ms);
}

// Each challenge has a new identifier and 16 new random bytes that replace the last ones, so an
// answer to an earlier one is dropped by its identifier. The first counts against challenges_left_
// too.
void Link::SendChallenge(long long now_ms) {
    challenges_left_--;
    challenge_id_++;
    challenge_.clear();
    for (int i = 0; i < 4; i++) challenge_ += Big(random_(), 4);
    outputs_.send(kChap, Packet(1, challenge_id_, Big(challenge_.size(), 1) + challenge_ + "vostrel"));
    auth_deadline_ = now_ms + kRestartMs;
}

void Link::ReceiveChap(const std::string &packet, long long now_ms) {
    if (packet.size() < 5 || packet[0] != 2) return;  // only Response comes to a network
    const size_t length = ReadBig(packet, 2, 2);
    const auto id = static_cast<uint8_t>(packet[1]);
    // An empty challenge_ means that it was answered already.
    if (length < 5 || length > packet.size() || id != challenge_id_ || challenge_.empty()) return;
    const size_t value_size = static_cast<unsigned char>(packet[4]);
    if (5 + value_size > length) return;
    const std::string value = packet.substr(5, value_size);
    // The name has no length of its own and fills the rest: with a length of 27 and a value of 16
    // bytes it has 6.
    const std::string name = packet.substr(5 + value_size, length - 5 - value_size);
    // RFC 1994 hashes the identifier, the secret and the challenge in this order; another order
    // would match no host's answer.
    const std::string expected = Md5(std::string(1, static_cast<char>(id)) + plan_.password + challenge_);
    const bool good = (plan_.user.empty() && plan_.password.empty()) || (name == plan_.user && value == expected);
    const std::string message = good ? "welcome" : "wrong credentials";
    // Code 3 is Success and 4 Failure. It goes out before either path below moves the link on.
    outputs_.send(kChap, Packet(good ? 3 : 4, id, message));
    // One challenge takes one answer.
    challenge_.clear();
    if (good) Authenticated(now_ms);
    else AuthenticationFailed("the host gave wrong credentials", now_ms);
}

void Link::NetworkProtocolFinished() {
    // The link ends when no network protocol that it offers can come up.
    const auto done = [](const ControlProtocol &control) {
        const auto state = control.state();
        return state == ControlProtocol::State::kStopped || state == ControlProtocol::State::kClosed;
    };
    // A protocol that is still negotiating or open keeps the link up: a host that rejects IPV6CP
    // stays on with IPCP. Outside the network phase the link is already going down or being
    // negotiated again.
    if ((!plan_.ipv4 || done(*ipcp_)) && (!plan_.ipv6 || done(*ipv6cp_)) && phase_ == Phase::kNetwork) {
        Terminate("no network protocol came up", now_);
    }
}

void Link::ProtocolReject(uint16_t protocol, const std::string &information) {
    // RFC 1661 5.7: the rejected packet, cut to what the host's MRU takes.
    const std::string data = Big(protocol, 2) + information.substr(0, host_mru_ - 6);
    outputs_.send(kLcp, Packet(kProtocolReject, ++reject_id_, data));
}

void Link::End(const std::string &why) {
    if (phase_ == Phase::kDead) return;
    // Set before ended is called, so that a call back into the link finds it dead, and a second
    // End reports nothing.
    phase_ = Phase::kDead;
    auth_deadline_ = -1;
    outputs_.ended(why);
}

}  // namespace modem::ppp
