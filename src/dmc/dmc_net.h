// The card-play value network: three dense hidden layers over a card-play observation,
// 32 card values.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "nn_kernels.h"

namespace mirbex {

constexpr size_t DMC_OUTPUTS = 32;

struct DmcArch {
    uint64_t obs_dim = 0;
    bool dueling = false;
};

uint64_t dmc_float_count(uint64_t hidden, uint64_t obs_dim, bool dueling);  // sticks at COUNT_MAX
std::expected<DmcArch, IoError> infer_dmc_arch(uint64_t n, uint64_t hidden);

class DmcNet {
public:
    static std::expected<DmcNet, IoError> from_floats(std::span<const float> floats, uint64_t hidden,
                                                      uint64_t obs_dim, bool dueling);
    static std::expected<DmcNet, IoError> load_with_hidden(const std::string& path, uint64_t hidden);

    // The observation must hold at least obs_dim floats; only those are read.
    std::array<float, DMC_OUTPUTS> evaluate(std::span<const float> obs);

    size_t obs_dim() const { return obs_dim_; }
    size_t hidden() const { return hidden_; }
    bool dueling() const { return head_.dueling; }
    // Layers 1 and 2 add their input to their normalised output; set by the owner before use.
    bool residual = false;

private:
    DmcNet() = default;
    DenseLayer layers_[3];
    ValueHead head_;
    std::vector<float> a_, b_;
    size_t obs_dim_ = 0, hidden_ = 0;
};

// Input widths each caller can feed:
// the value-network card player writes 411 (canonical) or the 415 layout into obs_dim floats;
inline bool dmc_player_width_ok(size_t d) { return d == 411 || d >= 415; }
// Env feeds 411 canonical or a prefix of the 415 layout;
inline bool dmc_env_width_ok(size_t d) { return d == 411 || d <= 415; }
// a credibility judge always writes the canonical 411 layout.
inline bool dmc_judge_width_ok(size_t d) { return d == 411; }

}  // namespace mirbex
