// The shaper of a data call's link, on a clock that the test gives: rates,
// latencies, order and the bound of its queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_shaper.h"

namespace {

// What a shaper lets go by now_ms, as the packets' texts.
std::vector<std::string> Released(modem::Shaper &shaper, long long now_ms) {
    std::vector<std::string> released;
    shaper.Release(now_ms, [&released](const std::string &packet) { released.push_back(packet); });
    return released;
}

// A packet of size bytes, named by its first ones.
std::string Packet(const std::string &name, size_t size = 100) { return name + std::string(size - name.size(), '.'); }

TEST(LinkShaper, WithoutAShapeLetsEachPacketGoAtOnce) {
    modem::Shaper shaper;
    EXPECT_TRUE(shaper.Offer(Packet("a"), 5000));
    EXPECT_EQ(Released(shaper, 5000), std::vector<std::string>{Packet("a")});
    EXPECT_EQ(shaper.NextDueMs(), -1);
    EXPECT_EQ(shaper.queued_bytes(), 0u);
}

TEST(LinkShaper, SendsAtItsRateOnePacketAfterTheOther) {
    modem::Shaper shaper;
    shaper.Set(8000, 0, 0);  // 100 bytes in 100 ms
    for (const char *name : {"a", "b", "c"}) EXPECT_TRUE(shaper.Offer(Packet(name), 0));
    EXPECT_TRUE(Released(shaper, 99).empty());
    EXPECT_EQ(Released(shaper, 100), std::vector<std::string>{Packet("a")});
    EXPECT_EQ(shaper.NextDueMs(), 200);
    EXPECT_EQ(Released(shaper, 300), (std::vector<std::string>{Packet("b"), Packet("c")}));
    // A line that has been idle sends the next one at once, at the rate.
    EXPECT_TRUE(shaper.Offer(Packet("d"), 10000));
    EXPECT_EQ(shaper.NextDueMs(), 10100);
}

TEST(LinkShaper, AddsTheLatencyBehindTheRate) {
    modem::Shaper shaper;
    shaper.Set(0, 50, 50);
    EXPECT_TRUE(shaper.Offer(Packet("a"), 0));
    EXPECT_TRUE(shaper.Offer(Packet("b"), 10));
    EXPECT_TRUE(Released(shaper, 49).empty());
    EXPECT_EQ(Released(shaper, 59), std::vector<std::string>{Packet("a")});
    EXPECT_EQ(Released(shaper, 60), std::vector<std::string>{Packet("b")});
    shaper.Set(8000, 50, 50);
    EXPECT_TRUE(shaper.Offer(Packet("c"), 1000));
    EXPECT_EQ(shaper.NextDueMs(), 1150) << "sent in 100 ms, there 50 ms later";
}

TEST(LinkShaper, KeepsTheOrderOfPacketsWhateverLatencyEachDraws) {
    modem::Shaper shaper(7);
    shaper.Set(0, 0, 1000);
    std::vector<std::string> offered;
    for (int i = 0; i < 100; i++) {
        offered.push_back(Packet(std::to_string(i)));
        EXPECT_TRUE(shaper.Offer(offered.back(), i));
    }
    std::vector<std::string> released;
    for (long long now = 0; now <= 1100; now += 7) {
        for (std::string &packet : Released(shaper, now)) released.push_back(packet);
    }
    EXPECT_EQ(released, offered);
}

TEST(LinkShaper, DropsAndCountsWhatFindsItsQueueFull) {
    modem::Shaper shaper;
    shaper.Set(8000, 0, 0);
    size_t taken = 0;
    while (shaper.Offer(Packet("x", 1400), 0)) taken++;
    EXPECT_EQ(taken, modem::Shaper::kMostQueuedBytes / 1400);
    EXPECT_EQ(shaper.dropped(), 1u);
    EXPECT_FALSE(shaper.Offer(Packet("y", 1400), 0));
    EXPECT_EQ(shaper.dropped(), 2u);
    EXPECT_LE(shaper.queued_bytes(), modem::Shaper::kMostQueuedBytes);
    // Once one has gone (1400 bytes in 1.4 s), there is room for one more.
    EXPECT_EQ(Released(shaper, 1400).size(), 1u);
    EXPECT_TRUE(shaper.Offer(Packet("z", 1400), 1400));
    EXPECT_FALSE(shaper.Offer(Packet("z", 1400), 1400));
}

}  // namespace
