// The card-location network: two dense hidden layers over a belief observation, and a
// card-major head of 32 x C logits (C = 3: next, partner, previous; C = 4: observer first).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/state.h"
#include "nn_kernels.h"
#include "search/world.h"

namespace mirbex {

using BeliefLogits = std::array<float, 128>;

struct BeliefArch {
    uint64_t obs_dim = 0;
    uint64_t num_classes = 0;
};

uint64_t belief_float_count(uint64_t hidden, uint64_t obs_dim, uint64_t num_classes);  // sticks at COUNT_MAX
std::expected<BeliefArch, IoError> infer_belief_arch(uint64_t n, uint64_t hidden);

class BeliefNet {
public:
    static std::expected<BeliefNet, IoError> from_floats(std::span<const float> floats, uint64_t hidden,
                                                         uint64_t obs_dim, uint64_t num_classes);
    static std::expected<BeliefNet, IoError> load_with_hidden(const std::string& path, uint64_t hidden);

    // Logit of card c, class k at c * C + k; entries from 32 * C on are 0.
    BeliefLogits evaluate(std::span<const float> obs);

    size_t obs_dim() const { return obs_dim_; }
    size_t hidden() const { return hidden_; }
    size_t num_classes() const { return num_classes_; }

private:
    BeliefNet() = default;
    DenseLayer layers_[2];
    PlainHead head_;
    std::vector<float> a_, b_;
    size_t obs_dim_ = 0, hidden_ = 0, num_classes_ = 3;
};

// Softmax per hidden card over the three other seats; known cards (played, on the trick, in
// the observer's hand) get 0 everywhere. Any class count other than 3 is read as 4.
CardWeights belief_to_weights(const BeliefLogits& logits, size_t num_classes, const GameState& g, unsigned observer);

// Input widths each caller can feed: bidding-phase sampling writes the 108-float auction
// observation; an IS-DD search writes 304, 380 or else the 330 layout.
inline bool belief_sampling_width_ok(size_t d) { return d <= 108; }
inline bool belief_search_width_ok(size_t d) { return d == 304 || d == 380 || d <= 330; }
// Why a network of input width d is refused by every user of the search's belief machinery.
std::string belief_search_width_error(size_t d);

}  // namespace mirbex
