// A data call that carries packets: PPP over the bytes of data mode
// (ppp_framing.h, ppp_negotiation.h), with the network end's IP packets
// to and from a network of libslirp's (slirp_link.h), one for each call.
// The modem tells it as calls begin and end; the loop gives it the
// client's bytes and serves its network.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link_shaper.h"
#include "loop.h"
#include "modem.h"
#include "packet.h"
#include "ppp_framing.h"
#include "ppp_negotiation.h"
#include "slirp_link.h"

namespace modem {

class DataCall : public DataPath, public DataNetwork {
  public:
    // clock gives the link's time in milliseconds (a test's own, or the
    // steady clock's).
    DataCall(Modem &modem, NetworkPlan plan, std::vector<Forward> forwards,
             std::function<long long()> clock = SlirpLink::NowMs);
    ~DataCall() override;
    DataCall(const DataCall &) = delete;
    DataCall &operator=(const DataCall &) = delete;

    // DataNetwork: a call begins on a context and ends.
    void Begin(int cid, const Context &context) override;
    bool End(bool tell_host) override;
    LinkAddresses Addresses() const override;
    std::string Traffic() const override;

    // DataPath: the client's bytes, and the network's descriptors.
    size_t Receive(const char *bytes, size_t size, bool *escaped) override;
    int Fill(std::vector<pollfd> &fds, int timeout_ms) override;
    void Serve(const pollfd *fds, size_t count) override;

    // Packets that found no room toward the host, or no open protocol;
    // and the host's that the call's network dropped at its cap of sockets.
    uint64_t dropped() const { return dropped_; }
    uint64_t dropped_at_cap() const { return network_ != nullptr ? network_->dropped_at_cap() : 0; }

  private:
    void SendFrame(uint16_t protocol, const std::string &information);
    // IP packets each way, through the shape that the control channel set:
    // given to a shaper, and delivered when it lets them go.
    void FromHost(const std::string &packet);
    void ToNetwork(const std::string &packet);
    void FromNetwork(const std::string &packet);
    void ToHost(const std::string &packet);
    // After the link ran: a link that ended is gone, and the modem told.
    void Settle();

    Modem &modem_;
    NetworkPlan plan_;
    std::vector<Forward> forwards_;
    std::function<long long()> clock_;
    std::mt19937 random_;

    // The call under way: its link and its network; and the end that the
    // link reported, which the modem hears once the link has returned.
    std::unique_ptr<ppp::Link> link_;
    std::unique_ptr<SlirpLink> network_;
    ppp::Deframer deframer_;
    bool ended_ = false;
    // Which call's network the last Fill added, so that Serve skips the
    // descriptors of one ended meanwhile.
    uint64_t call_ = 0;
    uint64_t filled_call_ = 0;
    // Pluses since the last flag with nothing else: "+++" there escapes.
    int pluses_ = 0;
    bool after_flag_ = true;
    uint64_t dropped_ = 0;
    // The call's link as shaped up (from the host) and down, and what
    // went each way.
    Shaper up_, down_;
    LinkTraffic up_traffic_, down_traffic_;
};

}  // namespace modem
