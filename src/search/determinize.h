// Dealing the cards an observer cannot see to the other seats, consistently with
// the voids shown and the belote facts.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "engine/game.h"
#include "engine/rng.h"
#include "engine/state.h"
#include "search/world.h"

namespace mirbex {

// Cards that neither the observer holds nor anybody has played.
inline CardSet unknown_cards(const GameState& g, unsigned observer) {
    return ~(g.hands[seat_index(observer)] | g.played);
}

// The belote-derived constraints on a deal of the hidden cards.
struct ForcedCards {
    BeloteFacts facts;
    std::array<CardSet, 4> forced{};  // unknown cards each seat must hold; none for the observer
    CardSet free = 0;                 // unknown cards not forced anywhere
    std::array<uint8_t, 4> slots{};   // places left per seat after its forced cards; 0 for the observer

    static ForcedCards make(const GameState& g, unsigned observer, CardSet unknown);
};

// Each free card goes to an eligible seat drawn in proportion to the places left.
// None when some card cannot be placed; no retry.
std::optional<GameState> determinize_greedy(const GameState& g, unsigned observer, RandomSource& rng);

// Most constrained cards first, each to a seat drawn in proportion to places x
// weight; up to 50 attempts. A weight that is not > 0 (NaN included) excludes the
// seat. The caller's weights are not changed.
std::optional<GameState> determinize_weighted(const GameState& g, unsigned observer, const CardWeights& weights,
                                              RandomSource& rng);

}  // namespace mirbex
