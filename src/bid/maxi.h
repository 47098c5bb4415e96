// The maxi strategy: a bidder from suit classes and losers, and a perfect-information
// card play that draws trumps for the declarer and attacks from singletons in defence.
#pragma once
#include <cstdint>

#include "bid/bid_eval/eval_helpers.h"
#include "engine/state.h"

namespace mirbex {

struct SuitProfile {
    uint32_t len = 0;
    uint16_t points = 0;
    bool has_jack = false;
    bool has_nine = false;
    bool has_ace = false;
    bool has_ten = false;
    bool has_king = false;
    bool has_queen = false;
    bool has_belote = false;
};

SuitProfile suit_profile(CardSet hand, unsigned s);

// Bid class of suit `s`: 0 (no bid) or a level 8..13.
unsigned classify_suit(CardSet hand, unsigned s, const SuitProfile& p, unsigned passes);

Action maxi_bid(const GameState& g);

// Card for the player to act during the play.
Card maxi_play_action(const GameState& g);

// Fewest-points card of the shortest non-trump suit of `cards`.
Card lead_smallest_side_suit(unsigned trump, CardSet cards);
// Queen from ace-queen without king, else the fewest-points card of the longest non-trump suit.
Card lead_neutral(unsigned trump, CardSet cards);

}  // namespace mirbex
