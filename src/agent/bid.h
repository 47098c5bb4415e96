// Bid policies: a rule bidder, the bid value network (greedy or softmax) and the play
// generator's bid head with a rule-bidder fallback.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/models.h"
#include "agent/player.h"
#include "bid/bid_eval/eval_helpers.h"
#include "bid/bid_net.h"
#include "engine/rng.h"
#include "playgen/tokens.h"

namespace mirbex {

using Candidates = std::vector<std::pair<uint8_t, float>>;

class RuleBidPolicy final : public BidPolicy {
public:
    explicit RuleBidPolicy(BidFunction kind) : kind_(kind) {}
    // Kind byte 0..5; any other value is a broken invariant.
    explicit RuleBidPolicy(uint8_t kind) : kind_(bid_function_of(kind)) {}

    BidFunction kind() const { return kind_; }
    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

private:
    BidFunction kind_;
};

// The penalty and match-score terms added to a network value at temperature <= 0.
float bid_penalty_term(uint8_t action, float penalty);
float bid_score_term(uint8_t action, int32_t mine, int32_t theirs);

class BidNetPolicy final : public BidPolicy {
public:
    // Model error for a net narrower than the 108-float base observation (its text starts with
    // "{model_path}: " when a path is given).
    static AgentResult<std::unique_ptr<BidNetPolicy>> create(const BidWeights& weights, bool score_aware,
                                                             bool canonical, uint64_t seed, float penalty,
                                                             float temperature, std::string_view model_path = {});

    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    // Never fails.
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;
    Decision decide_bid(const GameState& state, const MatchContext& ctx);

    size_t obs_dim() const { return net_.obs_dim(); }

private:
    BidNetPolicy(BidNet net, bool score_aware, bool canonical, uint64_t seed, float penalty, float temperature);

    BidNet net_;
    Rng rng_;
    std::vector<float> obs_;
    float penalty_;
    float temperature_;
    bool score_aware_;
    bool canonical_;
};

class PlaygenBidPolicy final : public BidPolicy {
public:
    static constexpr BidFunction FALLBACK = BidFunction::ImprovedV2;

    PlaygenBidPolicy(float temperature, std::shared_ptr<const PlaygenModel> model, uint8_t seat, uint64_t seed);

    // Starts a new sampler for the deal (a version-3 model is refused here).
    void init_deal(const GameState& state) override;
    void observe(const GameState& before, uint8_t seat, uint8_t action) override;
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

private:
    Rng rng_;
    std::shared_ptr<const PlaygenModel> model_;
    std::optional<PlaygenSampler> sampler_;
    float temperature_;
    uint8_t seat_;
};

// IEEE-754 total order as an unsigned key (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
uint32_t total_order_key(float x);
// Sorts by score, highest first in the total order; equal scores keep their order.
void sort_candidates_desc(std::vector<std::pair<uint8_t, float>>& c);

}  // namespace mirbex
