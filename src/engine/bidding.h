// The auction: legal bids and applying one auction action.
#pragma once
#include <cstdint>

#include "engine/state.h"

namespace mirbex {

constexpr uint64_t ALL_BIDS_MASK = (1ull << 43) - 1;

inline uint64_t legal_bids(const GameState& g) {
    if (g.bid_level == 0) return (1ull << 41) - 1;  // pass and every bid 1..40
    uint64_t m = 1;  // pass
    const bool same_team = team_of(g.player) == team_of(g.bidder);
    if (g.bid_coinche == 0 && !same_team) m |= 1ull << COINCHE;
    if (g.bid_coinche == 1 && same_team) m |= 1ull << SURCOINCHE;
    if (g.bid_coinche == 0) {
        for (unsigned i = 0; i < 9; ++i)
            if (LEVELS[i] > g.bid_level) m |= 0xFull << (1 + 4 * i);
        if (g.bid_level != CAPOT_LEVEL) m |= 0xFull << 37;
    }
    return m;
}

// Applies one auction action of g.player; no legality test. Actions above 42 are refused.
void apply_bid(GameState& g, Action a);

// Bid value / 10 of a bid action 1..40.
inline uint8_t bid_level_of(Action a) { return a <= 36 ? LEVELS[(a - 1) >> 2] : CAPOT_LEVEL; }
inline Suit bid_suit_of(Action a) { return a <= 36 ? (a - 1) & 3 : a - 37; }

}  // namespace mirbex
