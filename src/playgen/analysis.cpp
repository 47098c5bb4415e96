/*
 * Answers questions about a deal by drawing on a sampler that has been told of every action so
 * far. The deal must be started first and each action recorded against the position before it is
 * applied. Queries then read the sampler's record, and the world-generating ones advance the one
 * shared random stream, so a result depends on the seed and on the queries made before it.
 */
#include "playgen/analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/bidding.h"
#include "engine/game.h"

namespace mirbex {

namespace {
constexpr uint64_t MARGINAL_BATCH = 16;
// Zero and negative temperatures become 0.001 too, so dividing by the result neither divides by
// zero nor reverses the ranking.
float raised_temperature(float t) { return t <= 0.001f ? 0.001f : t; }
}  // namespace

PlaygenAnalyst::PlaygenAnalyst(std::shared_ptr<const PlaygenModel> model, uint64_t seed)
    : rng(Rng::from_seed(seed)), sampler(std::move(model)) {}

PlaygenAnalyst PlaygenAnalyst::replay(std::shared_ptr<const PlaygenModel> model, const GameState& start,
                                      std::span<const Action> actions, unsigned observer, uint64_t seed) {
    PlaygenAnalyst a(std::move(model), seed);
    GameState pos = start;
    a.sampler.init_deal(pos, observer);
    for (Action act : actions) {
        // Recording comes before the step because the step may change whose turn it is.
        a.sampler.record_action(pos, pos.player, act);
        step(pos, act);
    }
    return a;
}

void PlaygenAnalyst::init_deal(const GameState& state, unsigned observer) { sampler.init_deal(state, observer); }

void PlaygenAnalyst::observe(const GameState& state, Action action) {
    sampler.record_action(state, state.player, action);
}

std::optional<CardWeights> PlaygenAnalyst::marginals(const GameState& state, uint64_t n_worlds,
                                                     float temperature) {
    uint32_t counts[4][32] = {};
    uint64_t total = 0;
    while (total < n_worlds) {
        // The last batch is the remainder: 40 worlds are requested as 16, 16 and 8.
        const uint64_t k = std::min(n_worlds - total, MARGINAL_BATCH);
        const auto worlds = sampler.generate_worlds_batch(state, k, rng, temperature);
        if (worlds.empty()) break;
        for (const World& w : worlds)
            for (unsigned s = 0; s < 4; ++s)
                for (Card c : cards_of(w.hands[s])) counts[s][c] += 1;
        // Counts the worlds delivered, not requested, so a short batch still gives correct
        // fractions.
        total += worlds.size();
    }
    if (total == 0) return std::nullopt;
    CardWeights out{};
    for (unsigned s = 0; s < 4; ++s)
        for (unsigned c = 0; c < 32; ++c) out[s][c] = static_cast<float>(counts[s][c]) / static_cast<float>(total);
    return out;
}

std::optional<std::array<float, NUM_BID_ACTIONS>> PlaygenAnalyst::bid_policy(const GameState& state,
                                                                             float temperature) {
    const float t = raised_temperature(temperature);
    const auto logits = sampler.bid_policy(state.player, state.phase());
    if (!logits) return std::nullopt;
    const uint64_t legal = legal_bids(state) & ALL_BIDS_MASK;
    float m = -std::numeric_limits<float>::infinity();
    // Subtracting the largest legal logit makes the top exponent 0, so no exponential overflows.
    for (uint8_t k : BitIter64{legal})
        if (!std::isnan((*logits)[k]) && (*logits)[k] > m) m = (*logits)[k];
    std::array<float, NUM_BID_ACTIONS> p{};
    float sum = 0.0f;
    for (uint8_t k : BitIter64{legal}) {
        p[k] = std::exp(((*logits)[k] - m) / t);
        sum += p[k];
    }
    // Without a legal bid the sum is 0 and the array stays all zeros.
    if (sum > 0.0f)
        for (float& x : p) x /= sum;
    return p;
}

std::vector<World> PlaygenAnalyst::play_worlds(const GameState& state, uint64_t n_worlds, float temperature) {
    return sampler.generate_worlds_batch(state, n_worlds, rng, temperature);
}

std::vector<World> PlaygenAnalyst::auction_deals(const GameState& state, uint64_t n_worlds, float temperature) {
    return sampler.sample_auction_deals(state, n_worlds, raised_temperature(temperature), rng);
}

}  // namespace mirbex
