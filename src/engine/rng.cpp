/*
 * Produces random words with the ChaCha stream cipher at twelve rounds, keyed from a seed, from
 * the operating system or directly. refill turns the key and a running counter into a buffer of
 * words, and the two range functions map such words to numbers below n without bias. The same key
 * gives the same sequence.
 */
#include "engine/rng.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/failure.h"

namespace mirbex {

namespace {

inline void quarter(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    a += b; d ^= a; d = std::rotl(d, 16);
    c += d; b ^= c; b = std::rotl(b, 12);
    a += b; d ^= a; d = std::rotl(d, 8);
    c += d; b ^= c; b = std::rotl(b, 7);
}

void chacha12_block(const std::array<uint32_t, 8>& key, uint64_t counter, uint32_t* out) {
    uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                       key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
                       static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32), 0, 0};
    uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    // Each pass does the four columns, then the four diagonals, so six passes make twelve rounds.
    for (int i = 0; i < 6; ++i) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

}  // namespace

// Stretches 64 bits to a 256-bit key, one PCG step per word. A change here alters the sequences
// that seeds give.
std::array<uint32_t, 8> Rng::seed_key(uint64_t state) {
    std::array<uint32_t, 8> key{};
    for (auto& w : key) {
        state = state * 6364136223846793005ull + 11634580027462260723ull;
        const uint32_t xorshifted = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
        w = std::rotr(xorshifted, static_cast<int>(state >> 59));
    }
    return key;
}

Rng Rng::from_key(const std::array<uint32_t, 8>& key) {
    Rng r;
    r.key_ = key;
    return r;
}

Rng Rng::from_seed(uint64_t seed) { return from_key(seed_key(seed)); }

Rng Rng::from_entropy() {
    uint8_t bytes[32];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from
    // got.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, as building the message could change errno.
            const int e = errno;
            fail("from_entropy failed: " + std::string(std::strerror(e)) + " (os error " +
                 std::to_string(e) + ")");
        }
        got += static_cast<size_t>(n);
    }
    std::array<uint32_t, 8> key{};
    for (int i = 0; i < 8; ++i)
        key[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
                 (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    return from_key(key);
}

void Rng::refill() {
    // Each block is 16 words, so four fill 64; moving the counter on by 4 keeps the next refill
    // from repeating them.
    for (int b = 0; b < 4; ++b) chacha12_block(key_, counter_ + b, buf_.data() + 16 * b);
    counter_ += 4;
    pos_ = 0;
}

uint32_t draw_below(RandomSource& rng, uint32_t n) {
    if (n == 0) fail("cannot sample empty range");
    // For n = 6 the shift is 29 and zone is 0xBFFFFFFF. Products whose low half lies above it are
    // drawn again, which leaves each result exactly 2^29 accepted words.
    const uint32_t zone = (n << std::countl_zero(n)) - 1;
    for (;;) {
        const uint64_t m = static_cast<uint64_t>(rng.next_u32()) * n;
        if (static_cast<uint32_t>(m) <= zone) return static_cast<uint32_t>(m >> 32);
    }
}

// Same arithmetic as draw_below, so equal words give equal results; change both together.
uint32_t Rng::below(uint32_t n) {
    if (n == 0) fail("cannot sample empty range");
    const uint32_t zone = (n << std::countl_zero(n)) - 1;
    for (;;) {
        const uint64_t m = static_cast<uint64_t>(next_u32()) * n;
        if (static_cast<uint32_t>(m) <= zone) return static_cast<uint32_t>(m >> 32);
    }
}

}  // namespace mirbex
