// The seedable generator: ChaCha with 12 rounds, keyed from the OS or from a
// 64-bit seed expanded by PCG32. Every seeded deal and draw depends on its exact
// output order.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace mirbex {

// Generic random source handed to world sources.
struct RandomSource {
    virtual ~RandomSource() = default;
    virtual uint32_t next_u32() = 0;
};

class Rng final : public RandomSource {
public:
    static Rng from_seed(uint64_t seed);
    static Rng from_key(const std::array<uint32_t, 8>& key);
    // 32 bytes of OS entropy as the key; throws InternalFailure "from_entropy failed: {}".
    static Rng from_entropy();
    static std::array<uint32_t, 8> seed_key(uint64_t seed);

    uint32_t next_u32() override {
        if (pos_ >= 64) refill();
        return buf_[pos_++];
    }
    // Uniform in 0..n-1 by widening multiplication with rejection; n must be > 0.
    uint32_t below(uint32_t n);
    // Uniform float in [0, 1): (word >> 8) * 2^-24.
    float unit_f32() { return static_cast<float>(next_u32() >> 8) * (1.0f / 16777216.0f); }
    template <class T>
    void shuffle(std::span<T> v) {
        for (size_t i = v.size(); i > 1; --i) {
            const uint32_t j = below(static_cast<uint32_t>(i));
            std::swap(v[i - 1], v[j]);
        }
    }

private:
    void refill();
    std::array<uint32_t, 8> key_{};
    uint64_t counter_ = 0;
    std::array<uint32_t, 64> buf_{};
    unsigned pos_ = 64;
};

// Bounded draw from any random source, same rule as Rng::below.
uint32_t draw_below(RandomSource& rng, uint32_t n);
inline float draw_unit_f32(RandomSource& rng) {
    return static_cast<float>(rng.next_u32() >> 8) * (1.0f / 16777216.0f);
}

}  // namespace mirbex
