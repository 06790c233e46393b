// The shape of a data call's link as the control channel sets it, in the
// way of the Android emulator's console: a rate and a latency in each
// direction, with a bounded queue in front, as a radio link has one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <random>
#include <string>

namespace modem {

// Rates in bits per second (0: no limit), up from the device and down to
// it; a latency from min_delay_ms to max_delay_ms, in both directions.
struct LinkShape {
    static constexpr uint64_t kFastestKbits = 10000000;  // 10 Gbit/s
    static constexpr int kLongestDelayMs = 60000;

    uint64_t up_bits_per_second = 0;
    uint64_t down_bits_per_second = 0;
    int min_delay_ms = 0;
    int max_delay_ms = 0;
};

// "network speed" and "network delay" take a profile of the console's
// (gsm, gprs, edge, umts, hsdpa, lte, full; gsm, edge, umts, none) or
// numbers (UP:DOWN or one rate for both, in kbit/s; MIN:MAX or one delay,
// in ms): "" when text is one, with shape set, else what is wrong.
std::string ParseSpeed(const std::string &text, LinkShape *shape);
std::string ParseDelay(const std::string &text, LinkShape *shape);

// What went one way over a link.
struct LinkTraffic {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t dropped = 0;
};

// One direction of a shaped link, driven by the clock it is given: each
// packet leaves once the ones before it have gone out at the rate, and
// arrives its latency later (drawn from the range, never before the one
// ahead of it). Packets that would queue more than kMostQueuedBytes are
// dropped and counted.
class Shaper {
  public:
    static constexpr size_t kMostQueuedBytes = 1 << 20;

    explicit Shaper(uint32_t seed = 1) : random_(seed) {}

    void Set(uint64_t bits_per_second, int min_delay_ms, int max_delay_ms);
    // A packet given at now_ms: false when the queue had no room for it.
    bool Offer(std::string packet, long long now_ms);
    // The packets due by now_ms, in order, each to deliver.
    void Release(long long now_ms, const std::function<void(const std::string &packet)> &deliver);
    // When the first packet waiting is due; -1 when none waits.
    long long NextDueMs() const;
    size_t queued_bytes() const { return queued_bytes_; }
    uint64_t dropped() const { return dropped_; }

  private:
    struct Waiting {
        long long due_us;
        std::string packet;
    };

    uint64_t bits_per_second_ = 0;
    int min_delay_ms_ = 0;
    int max_delay_ms_ = 0;
    std::mt19937 random_;
    std::deque<Waiting> queue_;
    size_t queued_bytes_ = 0;
    long long free_at_us_ = 0;  // when the line has sent what it was given
    uint64_t dropped_ = 0;
};

}  // namespace modem
