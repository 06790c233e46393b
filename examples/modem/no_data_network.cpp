// The modem without libslirp, as a device builds it (data_network.h):
// no network for data calls, and nothing to choose of one.
#include "data_network.h"

namespace modem {

const char DataNetworkChoice::kUsage[] =
    "  --data-net NETWORK/BITS refused: this vostrel-modem is built without\n"
    "                          libslirp, as for a device, and its data calls carry\n"
    "                          nothing: their data goes nowhere\n"
    "  --data-forward tcp:HOSTPORT:DEVICEPORT  refused, as --data-net\n"
    "  --no-data-network       data calls carry nothing, as they do in this build\n";

// Nothing is chosen here; chosen_ stays empty.
struct DataNetworkChoice::Chosen {};

DataNetworkChoice::DataNetworkChoice() = default;

DataNetworkChoice::~DataNetworkChoice() = default;

std::string DataNetworkChoice::Take(bool, const char *) {
    return "this vostrel-modem is built without libslirp, so its data calls carry nothing";
}

std::unique_ptr<DataPath> DataNetworkChoice::Carrier(Modem &) const { return nullptr; }

}  // namespace modem
