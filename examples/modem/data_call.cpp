#include "data_call.h"

#include <stdio.h>
#include <string.h>

#include <utility>

namespace modem {
namespace {

constexpr char kFlag = 0x7E;

// 27.007's dotted form of the IPv6 link-local address fe80::<id>.
std::string LinkLocal(uint64_t interface_id) {
    std::string text = "254.128.0.0.0.0.0.0";
    for (int i = 7; i >= 0; i--) text += "." + std::to_string((interface_id >> (8 * i)) & 0xFF);
    return text;
}

}  // namespace

DataCall::DataCall(Modem &modem, NetworkPlan plan, std::vector<Forward> forwards, std::function<long long()> clock)
    : modem_(modem),
      plan_(plan),
      forwards_(std::move(forwards)),
      clock_(std::move(clock)),
      random_(std::random_device{}()) {
    modem_.CarryData(this);
}

DataCall::~DataCall() { modem_.CarryData(nullptr); }

void DataCall::Begin(int, const Context &context) {
    End(false);
    ppp::LinkPlan plan;
    plan.device = plan_.device;
    plan.gateway = plan_.host;
    plan.dns = plan_.dns;
    plan.ipv4 = context.type != "IPV6";
    plan.ipv6 = context.type != "IP";
    plan.auth = context.auth == 1 ? ppp::LinkPlan::Auth::kPap
                : context.auth == 2 ? ppp::LinkPlan::Auth::kChap
                                    : ppp::LinkPlan::Auth::kNone;
    plan.user = context.user;
    plan.password = context.password;
    std::string why;
    network_ = SlirpLink::Make(plan_, plan.ipv6, forwards_, [this](const std::string &packet) { FromNetwork(packet); }, &why);
    if (network_ == nullptr) fprintf(stderr, "vostrel-modem: data: %s; the call carries no packets\n", why.c_str());
    link_ = std::make_unique<ppp::Link>(
        plan,
        ppp::Link::Outputs{[this](uint16_t protocol, const std::string &information) { SendFrame(protocol, information); },
                           [this](uint16_t, const std::string &packet) { FromHost(packet); },
                           [this](const std::string &why) {
                               fprintf(stderr, "vostrel-modem: data: the link ended: %s\n", why.c_str());
                               ended_ = true;
                           }},
        [this] { return static_cast<uint32_t>(random_()); });
    deframer_ = ppp::Deframer();
    up_ = Shaper(random_());
    down_ = Shaper(random_());
    up_traffic_ = down_traffic_ = LinkTraffic();
    ended_ = false;
    pluses_ = 0;
    after_flag_ = true;
    call_++;
    link_->Start(clock_());
}

bool DataCall::End(bool tell_host) {
    if (link_ == nullptr) return false;
    // The network is gone at once, whatever the host is told.
    network_.reset();
    // Packets that waited on its link go with it.
    up_ = Shaper();
    down_ = Shaper();
    call_++;
    // A host in data mode is told, and its link stays (Closing, RFC 1661
    // 3.7) until the host acknowledges or the terminate counter runs out.
    if (tell_host && !ended_) link_->Terminate("the network ended the call", clock_());
    if (tell_host && !ended_) return true;
    link_.reset();
    return false;
}

LinkAddresses DataCall::Addresses() const {
    LinkAddresses addresses;
    if (link_ == nullptr) return addresses;
    if (link_->Ipv4Open()) {
        addresses.address = Dotted(link_->HostAddress());
        addresses.gateway = Dotted(plan_.host);
        addresses.dns = Dotted(plan_.dns);
    }
    if (link_->Ipv6Open()) addresses.ipv6 = LinkLocal(link_->HostInterfaceId());
    return addresses;
}

std::string DataCall::Traffic() const {
    const auto line = [](const char *way, const LinkTraffic &traffic, uint64_t dropped) {
        return std::string(way) + " " + std::to_string(traffic.bytes) + " bytes, " + std::to_string(traffic.packets) +
               " packets, " + std::to_string(dropped) + " dropped\r\n";
    };
    return line("up", up_traffic_, up_traffic_.dropped + dropped_at_cap()) +
           line("down", down_traffic_, down_traffic_.dropped);
}

size_t DataCall::Receive(const char *bytes, size_t size, bool *escaped) {
    *escaped = false;
    size_t taken = 0;
    // "+++" right behind a flag, with nothing else between, is no frame's.
    while (taken < size && !*escaped) {
        // Away from a flag nothing but the next flag matters.
        if (!after_flag_) {
            const void *flag = memchr(bytes + taken, kFlag, size - taken);
            taken = flag != nullptr ? static_cast<size_t>(static_cast<const char *>(flag) - bytes) : size;
            if (taken == size) break;
        }
        const char byte = bytes[taken++];
        if (byte == kFlag) {
            after_flag_ = true;
            pluses_ = 0;
        } else if (byte == '+' && after_flag_) {
            *escaped = ++pluses_ == 3;
        } else {
            after_flag_ = false;
            pluses_ = 0;
        }
    }
    if (link_ == nullptr) return taken;
    const long long now = clock_();
    deframer_.SetReceiveAccm(link_->receive_accm());
    // The escape's pluses are no frame's: those of earlier reads are
    // dropped with the frame under way.
    const size_t framed = !*escaped ? taken : taken >= 3 ? taken - 3 : 0;
    const ppp::Deframer::Take take = [this, now](uint16_t protocol, const std::string &information) {
        if (link_ != nullptr && !ended_) link_->Receive(protocol, information, now);
    };
    // Up to each flag in turn: what follows the frame that ended the link
    // is the command state's.
    for (size_t fed = 0; fed < framed && !ended_;) {
        const void *flag = memchr(bytes + fed, kFlag, framed - fed);
        const size_t end = flag != nullptr ? static_cast<size_t>(static_cast<const char *>(flag) - bytes) + 1 : framed;
        deframer_.Feed(bytes + fed, end - fed, take);
        fed = end;
        if (ended_) {
            taken = fed;
            *escaped = false;
        }
    }
    if (*escaped) {
        deframer_.Restart();
        pluses_ = 0;
    }
    Settle();
    return taken;
}

int DataCall::Fill(std::vector<pollfd> &fds, int timeout_ms) {
    filled_call_ = call_;
    if (link_ == nullptr) return timeout_ms;
    // A suspended call's timers wait for ATO.
    const long long next = modem_.DataCallInDataMode() ? link_->NextTimer() : -1;
    for (const long long due : {next, up_.NextDueMs(), down_.NextDueMs()}) {
        if (due < 0) continue;
        const int left = static_cast<int>(std::max(0LL, due - clock_()));
        timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
    }
    return network_ != nullptr ? network_->Fill(fds, timeout_ms) : timeout_ms;
}

void DataCall::Serve(const pollfd *fds, size_t count) {
    if (link_ == nullptr || filled_call_ != call_) return;
    if (network_ != nullptr) network_->Serve(fds, count);
    const long long now = clock_();
    up_.Release(now, [this](const std::string &packet) { ToNetwork(packet); });
    down_.Release(now, [this](const std::string &packet) { ToHost(packet); });
    if (link_ != nullptr && modem_.DataCallInDataMode()) link_->Tick(now);
    Settle();
}

void DataCall::SendFrame(uint16_t protocol, const std::string &information) {
    std::string frame;
    ppp::AppendFrame(protocol, information, link_->send_options(), &frame);
    if (!modem_.DataCallInDataMode() || !send || !send(frame)) dropped_++;
}

void DataCall::FromHost(const std::string &packet) {
    const LinkShape &shape = modem_.Shape();
    up_.Set(shape.up_bits_per_second, shape.min_delay_ms, shape.max_delay_ms);
    if (!up_.Offer(packet, clock_())) up_traffic_.dropped++;
    up_.Release(clock_(), [this](const std::string &due) { ToNetwork(due); });
}

void DataCall::ToNetwork(const std::string &packet) {
    if (network_ == nullptr) return;
    up_traffic_.bytes += packet.size();
    up_traffic_.packets++;
    network_->Input(packet);
}

void DataCall::FromNetwork(const std::string &packet) {
    const LinkShape &shape = modem_.Shape();
    down_.Set(shape.down_bits_per_second, shape.min_delay_ms, shape.max_delay_ms);
    if (!down_.Offer(packet, clock_())) down_traffic_.dropped++;
    down_.Release(clock_(), [this](const std::string &due) { ToHost(due); });
}

void DataCall::ToHost(const std::string &packet) {
    // A suspended call's host reads commands, not packets.
    const bool ipv6 = !packet.empty() && (static_cast<unsigned char>(packet[0]) >> 4) == 6;
    if (link_ == nullptr || !modem_.DataCallInDataMode() || !link_->SendPacket(ipv6 ? ppp::kIpv6 : ppp::kIpv4, packet)) {
        dropped_++;
        down_traffic_.dropped++;
        return;
    }
    down_traffic_.bytes += packet.size();
    down_traffic_.packets++;
}

void DataCall::Settle() {
    if (!ended_) return;
    End(false);
    modem_.DataLinkEnded();
}

}  // namespace modem
