// Suit permutations of the canonical encodings: byte k of a permutation is the natural suit
// placed at canonical position k; its inverse maps a natural suit to its position.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "dmc/dmc_obs.h"
#include "engine/card.h"

namespace mirbex {

using SuitPerm = std::array<uint8_t, 4>;
constexpr SuitPerm IDENTITY_PERM = {0, 1, 2, 3};

// Natural suit -> canonical position. Refuses a permutation that is not one.
SuitPerm invert_perm(const SuitPerm& perm);

// The bidding observation's canonical suit order for the hand of the player to act: by
// holding (count * 256 + rank mask), then the highest level bid in the suit over the last 12
// auction entries, then how early it was first bid; ties keep natural order.
SuitPerm canonical_bid_perm(CardSet hand, const std::vector<BidEntry>& history);

// Auction actions between numberings; pass, coinche and surcoinche are unchanged.
// Actions above 42 are refused.
Action bid_action_to_canonical(Action natural, const SuitPerm& perm);
Action bid_action_from_canonical(Action canonical, const SuitPerm& perm);

// Cards between natural indices and canonical positions for a suit order
// [suit at slot 0, ..., suit at slot 3] (as `canonical_play_order` returns).
unsigned card_to_canonical(unsigned card, const std::array<uint8_t, 4>& order);
unsigned card_from_canonical(unsigned pos, const std::array<uint8_t, 4>& order);

}  // namespace mirbex
