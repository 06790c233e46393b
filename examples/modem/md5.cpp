/*
 * Pads a message to whole 64-byte blocks, folds the blocks into four 32-bit words and returns
 * those words as 16 raw bytes, not as hexadecimal. Md5 owns the running state and hands it to
 * Block, which changes it in place, so the blocks must go through in order. Nothing is kept
 * between calls.
 */
#include "md5.h"

#include <stdint.h>

namespace modem {
namespace {

// RFC 1321 3.4: the shift amounts of each round's steps, and the sine table
// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// One 64-byte block into the state A, B, C, D (3.4).
void Block(const unsigned char *block, uint32_t state[4]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
        // Words are read low byte first, whatever the byte order of the host. The casts come
        // before the shifts so that a byte of 0x80 or more moved up by 24 bits stays unsigned.
        x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; step++) {
        const int round = step / 16;
        uint32_t f;
        int k;
        switch (round) {
            case 0: f = (b & c) | (~b & d), k = step; break;
            // From here on the words are taken in another order than they lie in: step 17 uses
            // x[(1 + 5 * 17) % 16], which is x[6].
            case 1: f = (b & d) | (c & ~d), k = (1 + 5 * step) % 16; break;
            case 2: f = b ^ c ^ d, k = (5 + 3 * step) % 16; break;
            default: f = c ^ (b | ~d), k = (7 * step) % 16; break;
        }
        const uint32_t next = b + RotateLeft(a + f + x[k] + kSines[step], kShifts[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

std::string Md5(const std::string &message) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // 3.1 and 3.2: a 1 bit, zeros to 56 bytes of a block, the length in bits.
    std::string padded = message + '\x80';
    // The outer % 64 keeps the count from going below zero or adding a whole spare block. A 3-byte
    // message is 4 bytes here and gets 52 zeros; a 60-byte one is 61 and gets 59, up to 120, so
    // that with the length it fills two blocks.
    padded.append((64 + 56 - padded.size() % 64) % 64, '\0');
    // Taken from message, not padded, because the length must leave out the padding.
    const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
    for (int i = 0; i < 8; i++) padded.push_back(static_cast<char>(bits >> (8 * i)));
    for (size_t at = 0; at < padded.size(); at += 64) Block(reinterpret_cast<const unsigned char *>(padded.data() + at), state);
    std::string digest;
    for (uint32_t word : state) {
        for (int i = 0; i < 4; i++) digest.push_back(static_cast<char>(word >> (8 * i)));
    }
    return digest;
}

}  // namespace modem
