/*
 * Runs the shared world loop with worlds drawn from card beliefs. init_deal has to come first in a
 * deal and record_action must then see each action; without beliefs, recording does nothing and
 * the search deals greedily.
 */
#include "search/smart_ismcts.h"

#include "search/determinize.h"

namespace mirbex {

CardWeights normalized_card_weights(const CardWeights& w) {
    CardWeights out = w;
    for (unsigned c = 0; c < 32; ++c) {
        const float sum = w[0][c] + w[1][c] + w[2][c] + w[3][c];
        // Weights 1, 1, 2, 0 become 0.25, 0.25, 0.5, 0. A card whose weights sum to zero keeps
        // them, which avoids a division by zero.
        if (sum > 0.0f)
            for (unsigned s = 0; s < 4; ++s) out[s][c] = w[s][c] / sum;
    }
    return out;
}

void SmartIsMctsSearch::init_deal(const GameState& state, uint8_t seat) {
    CardBeliefs b = CardBeliefs::make(state, seat_index(seat));
    b.soft = 1;
    b.factor = 1.0f;
    beliefs = b;
}

void SmartIsMctsSearch::record_action(const GameState& before, uint8_t seat, uint8_t action) {
    if (beliefs) beliefs->record_action(before, seat, action);
}

MctsStats SmartIsMctsSearch::search_with_stats(const GameState& state, const IsMctsConfig& config,
                                               RandomSource& rng) {
    const unsigned searcher = seat_index(state.player);
    if (!beliefs)
        return ismcts_detail::run(mcts, state, config, worlds_,
                                  [&] { return determinize_greedy(state, searcher, rng); });
    const CardWeights weights = normalized_card_weights(beliefs->weights);
    return ismcts_detail::run(mcts, state, config, worlds_, [&] {
        std::optional<GameState> w = determinize_weighted(state, searcher, weights, rng);
        // The greedy deal steps in when the weighted one finds no world, so an attempt is lost
        // only if both fail.
        return w ? w : determinize_greedy(state, searcher, rng);
    });
}

}  // namespace mirbex
