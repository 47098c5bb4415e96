// Belief-weighted information-set MCTS: the searcher's heuristic card-location
// beliefs follow the deal action by action, and worlds are dealt by those weights.
#pragma once
#include <optional>

#include "belief/card_beliefs.h"
#include "search/naive_ismcts.h"

namespace mirbex {

class SmartIsMctsSearch {
public:
    MctsSearch mcts;
    std::optional<CardBeliefs> beliefs;  // absent until init_deal

    // New beliefs of `seat` for the deal, with soft evidence and factor 1.
    void init_deal(const GameState& state, uint8_t seat);
    // One action of any seat, the searcher's own included; `before` is the state before it.
    void record_action(const GameState& before, uint8_t seat, uint8_t action);

    MctsStats search_with_stats(const GameState& state, const IsMctsConfig& config, RandomSource& rng);

    // Worlds searched by the last search.
    uint32_t last_worlds() const { return worlds_; }

private:
    uint32_t worlds_ = 0;
};

// The belief weights with each card's four weights divided by their sum when it is > 0.
CardWeights normalized_card_weights(const CardWeights& w);

}  // namespace mirbex
