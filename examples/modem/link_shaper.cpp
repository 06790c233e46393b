/*
 * Turns the console's speed and delay texts into a LinkShape, and holds packets back to imitate
 * such a link. Offer works out when a packet has left the line and when it arrives, and queues it
 * with that due time; Release hands over what is due. The caller supplies the time in ms and the
 * sums are done in microseconds. The queue stays sorted by due time, which Release and NextDueMs
 * rely on.
 */
#include "link_shaper.h"

#include <algorithm>
#include <utility>

namespace modem {
namespace {

// The Android emulator console's profiles: speeds up and down in bit/s,
// delays least and most in ms.
struct Profile {
    const char *name;
    uint64_t first, second;
};
constexpr Profile kSpeeds[] = {
    {"gsm", 14400, 14400},       {"hscsd", 14400, 57600},       {"gprs", 28800, 57600},
    {"edge", 473600, 473600},    {"umts", 384000, 384000},      {"hsdpa", 5760000, 13980000},
    {"lte", 58000000, 173000000}, {"evdo", 75000000, 280000000}, {"full", 0, 0},
};
constexpr Profile kDelays[] = {
    {"gsm", 150, 550}, {"hscsd", 80, 400}, {"gprs", 35, 200}, {"edge", 80, 400}, {"umts", 35, 200},
    {"hsdpa", 0, 0},   {"lte", 0, 0},      {"evdo", 0, 0},    {"none", 0, 0},
};

// A text of 1 to 9 decimal digits as its number, at most highest; -1 else.
long long Number(const std::string &text, long long highest) {
    // Nine digits at most keep stoll from overflowing, and so from throwing. An empty text, as
    // behind the colon of "128:", gives -1.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const long long number = std::stoll(text);
    return number <= highest ? number : -1;
}

// The pair of the profile that text names, or text as A:B (one number for
// both) of at most highest each, in units of unit: false when it is
// neither.
template <size_t kCount>
bool ProfileOrPair(const std::string &text, const Profile (&profiles)[kCount], long long highest, uint64_t unit,
                   uint64_t *first, uint64_t *second) {
    for (const Profile &profile : profiles) {
        if (text == profile.name) {
            *first = profile.first;
            *second = profile.second;
            return true;
        }
    }
    // With kSpeeds, "128:256" gives 128000 and 256000 bit/s, and "128" gives 128000 for both.
    // Neither output is written unless both numbers are good.
    const size_t colon = text.find(':');
    const long long a = Number(text.substr(0, colon), highest);
    const long long b = colon == std::string::npos ? a : Number(text.substr(colon + 1), highest);
    if (a < 0 || b < 0) return false;
    *first = static_cast<uint64_t>(a) * unit;
    *second = static_cast<uint64_t>(b) * unit;
    return true;
}

}  // namespace

std::string ParseSpeed(const std::string &text, LinkShape *shape) {
    constexpr uint64_t kBitsInAKbit = 1000;
    uint64_t up = 0;
    uint64_t down = 0;
    if (!ProfileOrPair(text, kSpeeds, static_cast<long long>(LinkShape::kFastestKbits), kBitsInAKbit, &up, &down)) {
        return "network speed takes gsm, hscsd, gprs, edge, umts, hsdpa, lte, evdo, full or UP:DOWN in kbit/s (0 to "
               "10000000, 0: no limit)";
    }
    shape->up_bits_per_second = up;
    shape->down_bits_per_second = down;
    return "";
}

std::string ParseDelay(const std::string &text, LinkShape *shape) {
    uint64_t least = 0;
    uint64_t most = 0;
    // The range must not be reversed: Offer draws from it with uniform_int_distribution, which
    // requires least <= most.
    if (!ProfileOrPair(text, kDelays, LinkShape::kLongestDelayMs, 1, &least, &most) || least > most) {
        return "network delay takes gsm, hscsd, gprs, edge, umts, hsdpa, lte, evdo, none or MIN:MAX in ms (0 to 60000, MIN no "
               "more than MAX)";
    }
    shape->min_delay_ms = static_cast<int>(least);
    shape->max_delay_ms = static_cast<int>(most);
    return "";
}

// Takes effect from the next Offer: packets already queued keep their due times, and free_at_us_
// still counts what they took at the old rate.
void Shaper::Set(uint64_t bits_per_second, int min_delay_ms, int max_delay_ms) {
    bits_per_second_ = bits_per_second;
    min_delay_ms_ = min_delay_ms;
    max_delay_ms_ = max_delay_ms;
}

bool Shaper::Offer(std::string packet, long long now_ms) {
    if (queued_bytes_ + packet.size() > kMostQueuedBytes) {
        dropped_++;
        return false;
    }
    const long long now_us = now_ms * 1000;
    // At full width: a packet's bits in microseconds pass 32 bits.
    const uint64_t bit_us = static_cast<uint64_t>(packet.size()) * 8 * 1000000;
    // An idle line starts sending now, a busy one when it is free. At 14400 bit/s, 1500 bytes take
    // 12000000000 / 14400 = 833333 us. Latency is added below and does not occupy the line.
    const long long sent_us =
        std::max(now_us, free_at_us_) + (bits_per_second_ == 0 ? 0 : static_cast<long long>(bit_us / bits_per_second_));
    free_at_us_ = sent_us;
    const int delay_ms = min_delay_ms_ == max_delay_ms_
                             ? min_delay_ms_
                             : std::uniform_int_distribution<int>(min_delay_ms_, max_delay_ms_)(random_);
    long long due_us = sent_us + static_cast<long long>(delay_ms) * 1000;
    if (!queue_.empty()) due_us = std::max(due_us, queue_.back().due_us);
    queued_bytes_ += packet.size();
    queue_.push_back({due_us, std::move(packet)});
    return true;
}

void Shaper::Release(long long now_ms, const std::function<void(const std::string &packet)> &deliver) {
    while (!queue_.empty() && queue_.front().due_us <= now_ms * 1000) {
        // Taken off the queue and the byte count before the call, so deliver may offer another
        // packet to this shaper.
        const Waiting due = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= due.packet.size();
        deliver(due.packet);
    }
}

long long Shaper::NextDueMs() const {
    // Rounded up: a packet is never released before it is due.
    return queue_.empty() ? -1 : (queue_.front().due_us + 999) / 1000;
}

}  // namespace modem
