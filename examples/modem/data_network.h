// The network behind data calls, as the command line chooses it and the
// build has one. Built with libslirp (data_network.cpp), each data call
// carries PPP to a network of libslirp's (data_call.h). Built without it
// (no_data_network.cpp), as Android.bp builds the modem for a device,
// whose platform has no libslirp, there is no network: --data-net and
// --data-forward are refused, and data calls carry nothing, as with
// --no-data-network.
#pragma once

#include <memory>
#include <string>

#include "loop.h"
#include "modem.h"

namespace modem {

class DataNetworkChoice {
  public:
    // The help's lines for --data-net, --data-forward and --no-data-network.
    static const char kUsage[];

    DataNetworkChoice();
    ~DataNetworkChoice();
    DataNetworkChoice(const DataNetworkChoice &) = delete;
    DataNetworkChoice &operator=(const DataNetworkChoice &) = delete;

    // --data-net NETWORK/BITS, or with forward --data-forward
    // PROTO:HOSTPORT:DEVICEPORT: "" when taken, else why not.
    std::string Take(bool forward, const char *text);
    // Whether either was taken.
    bool given() const { return given_; }

    // What carries modem's data calls while it lives, for Loop::CarryData:
    // none without a network.
    std::unique_ptr<DataPath> Carrier(Modem &modem) const;

  private:
    struct Chosen;
    std::unique_ptr<Chosen> chosen_;
    bool given_ = false;
};

}  // namespace modem
