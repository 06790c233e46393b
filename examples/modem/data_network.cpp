/*
 * Gathers the command line's choices about the data network and makes the carrier from them: Take
 * parses an option into the hidden Chosen struct, and Carrier builds a DataCall from what has been
 * gathered, so Take comes first.
 */
#include "data_network.h"

#include <vector>

#include "data_call.h"

namespace modem {

const char DataNetworkChoice::kUsage[] =
    "  --data-net NETWORK/BITS the network behind data calls (default 10.0.2.0/24:\n"
    "                          the device .15, the machine's loopback .2, DNS .3)\n"
    "  --data-forward tcp:HOSTPORT:DEVICEPORT  forward the machine's loopback port\n"
    "                          to the device's during data calls (udp: too); again\n"
    "                          for more\n"
    "  --no-data-network       data calls carry nothing: their data goes nowhere\n";

struct DataNetworkChoice::Chosen {
    NetworkPlan plan;
    std::vector<Forward> forwards;
};

DataNetworkChoice::DataNetworkChoice() : chosen_(std::make_unique<Chosen>()) {}

DataNetworkChoice::~DataNetworkChoice() = default;

// A forward is parsed into a local first, so a refused one adds nothing to the list; accepted ones
// add up in order. given_ turns true on success alone.
std::string DataNetworkChoice::Take(bool forward, const char *text) {
    Forward taken;
    const std::string why = forward ? ParseForward(text, &taken) : ParseNetworkPlan(text, &chosen_->plan);
    if (!why.empty()) return why;
    if (forward) chosen_->forwards.push_back(taken);
    given_ = true;
    return "";
}

std::unique_ptr<DataPath> DataNetworkChoice::Carrier(Modem &modem) const {
    return std::make_unique<DataCall>(modem, chosen_->plan, chosen_->forwards);
}

}  // namespace modem
