// PPP's framing on any bytes, under an MRU and a map that the first bytes
// choose: the receiver never holds more than the longest frame of its MRU,
// and every frame that it takes, written again under any options, reads
// back the same. The frames then go to the network's end of a link, on a
// clock that each frame moves on: it never sends a packet longer than the
// host's MRU allows, and it ends at most once.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "ppp_framing.h"
#include "ppp_negotiation.h"

namespace {

using modem::ppp::Deframer;

using Frames = std::vector<std::pair<uint16_t, std::string>>;

// Feeds bytes in chunks of chunk bytes, checking the receiver's bound after each.
Frames Deframed(Deframer &deframer, size_t mru, const std::string &bytes, size_t chunk) {
    Frames frames;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        deframer.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at),
                      [&frames](uint16_t protocol, const std::string &information) {
                          frames.emplace_back(protocol, information);
                      });
        FUZZ_CHECK(deframer.held() <= Deframer::LongestFrame(mru));
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    const size_t mru = 1 + (static_cast<size_t>(data[0]) << 8 | data[1]) % 2000;
    uint32_t accm;
    memcpy(&accm, data + 2, sizeof accm);
    const std::string bytes(reinterpret_cast<const char *>(data) + 6, size - 6);
    const size_t chunk = 1 + data[0] % 64;

    Deframer deframer(mru);
    deframer.SetReceiveAccm(accm);
    const Frames frames = Deframed(deframer, mru, bytes, chunk);
    const modem::ppp::FrameCounts &counts = deframer.counts();
    FUZZ_CHECK(counts.frames == frames.size());

    // Each frame taken, and the input itself as one frame's information,
    // written under the map and each choice of compression.
    Frames written = frames;
    written.emplace_back(static_cast<uint16_t>((data[4] & 0xFE) << 8 | data[5] | 1), bytes.substr(0, mru));
    for (int compression = 0; compression < 4; compression++) {
        const modem::ppp::SendOptions options = {accm, (compression & 1) != 0, (compression & 2) != 0};
        std::string stream;
        for (const auto &frame : written) modem::ppp::AppendFrame(frame.first, frame.second, options, &stream);
        Deframer reader(mru);
        // LCP goes with the full map, which the reader must then take.
        reader.SetReceiveAccm(0);
        FUZZ_CHECK(Deframed(reader, mru, stream, chunk) == written);
    }
    modem::ppp::LinkPlan plan;
    plan.ipv6 = (data[1] & 1) != 0;
    plan.ipv4 = (data[1] & 2) == 0 || !plan.ipv6;
    plan.auth = static_cast<modem::ppp::LinkPlan::Auth>(data[1] % 3);
    int ends = 0;
    uint32_t random = accm;
    std::unique_ptr<modem::ppp::Link> link;
    const auto send = [&link](uint16_t, const std::string &information) {
        FUZZ_CHECK(information.size() <= std::max<size_t>(link->host_mru(), Deframer::kDefaultMru));
    };
    link = std::make_unique<modem::ppp::Link>(plan,
                                              modem::ppp::Link::Outputs{send, [](uint16_t, const std::string &) {},
                                                                        [&ends](const std::string &) { ends++; }},
                                              [&random] { return random = random * 1103515245 + 12345; });
    long long now = 0;
    link->Start(now);
    for (const auto &frame : frames) {
        now += (frame.second.empty() ? 0 : static_cast<unsigned char>(frame.second[0])) * 100;
        link->Tick(now);
        link->Receive(frame.first, frame.second, now);
    }
    link->Terminate("done", now);
    link->Tick(now + modem::ppp::kRestartMs * (modem::ppp::kMaxTerminate + 1));
    FUZZ_CHECK(ends <= 1);
    return 0;
}
