// The bid value network: 2-4 dense hidden layers over a bidding observation, 43 action values.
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

constexpr size_t BID_ACTIONS = 43;
constexpr uint64_t BID_MAX_OBS_DIM = 500;

struct BidArch {
    uint64_t obs_dim = 0;
    uint64_t layers = 0;
    bool dueling = false;
};

// Float count of a bid net; sticks at COUNT_MAX for absurd sizes.
uint64_t bid_float_count(uint64_t hidden, uint64_t obs_dim, uint64_t layers, bool dueling);
// The architecture a file of `n` floats holds for this hidden width (inference rules of the
// loader), or the "cannot infer architecture" error.
std::expected<BidArch, IoError> infer_bid_arch(uint64_t n, uint64_t hidden);

class BidNet {
public:
    static std::expected<BidNet, IoError> from_floats_with_layers(std::span<const float> floats, uint64_t hidden,
                                                                  uint64_t obs_dim, bool dueling, uint64_t layers);
    static std::expected<BidNet, IoError> load_with_hidden(const std::string& path, uint64_t hidden);
    // hidden 256, then 512, then 1024; the 256 attempt's error when none fits.
    static std::expected<BidNet, IoError> load(const std::string& path);

    // The observation must hold at least obs_dim floats; only those are read.
    std::array<float, BID_ACTIONS> evaluate(std::span<const float> obs);

    size_t obs_dim() const { return obs_dim_; }
    size_t hidden() const { return hidden_; }
    size_t layers() const { return layers_.size(); }
    bool dueling() const { return head_.dueling; }

private:
    BidNet() = default;
    std::vector<DenseLayer> layers_;
    ValueHead head_;
    std::vector<float> a_, b_;
    size_t obs_dim_ = 0, hidden_ = 0;
};

// The widths the bidding observation writers produce.
constexpr std::array<size_t, 5> BID_OBS_WIDTHS = {108, 110, 113, 117, 123};
// True for a width a network bid policy or Env can feed with one of the bidding layouts.
bool bid_obs_width_supported(size_t obs_dim);
// A credibility judge writes at least the 108 base layout into a buffer of obs_dim floats.
inline bool bid_judge_width_ok(size_t obs_dim) { return obs_dim >= 108; }

}  // namespace mirbex
