// Bidding observations of 108, 110, 113, 117 and 123 floats for the player to act, and the
// canonical variant whose suit-indexed blocks are reordered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dmc/dmc_obs.h"
#include "engine/state.h"
#include "suit_perm.h"

namespace mirbex {

constexpr size_t BID_OBS_BASE = 108;

// Floats 0..107 (zeroed first) for `seat`: its hand, the auction block with the state's
// dealer, and the one-hot of (seat - dealer) & 3. The bid observation uses seat = player.
void write_bid_observation_for(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history,
                               unsigned seat);
void write_bid_observation(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history);
// The 113 layout: the base, then the score-aware floats 108..112.
void write_bid_observation_score_aware_v2(std::span<float> buf, const GameState& g,
                                          const std::vector<BidEntry>& history, int32_t mine, int32_t theirs);
// Layout of width dim for 110, 113, 117, 123; any other dim writes the 108 base only and leaves
// the rest of the buffer as it was. The buffer holds at least max(dim, 108) floats.
void write_bid_observation_dim(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history,
                               int32_t mine, int32_t theirs, size_t dim);
// The dim layout with its suit blocks in canonical order; returns the permutation
// (byte k = natural suit at position k). dim must be at least 108.
SuitPerm write_bid_observation_canonical(std::span<float> buf, const GameState& g,
                                         const std::vector<BidEntry>& history, int32_t mine, int32_t theirs,
                                         size_t dim);

}  // namespace mirbex
