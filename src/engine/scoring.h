// Scoring a deal.
#pragma once
#include <array>
#include <cstdint>

#include "engine/state.h"

namespace mirbex {

// The scoring table over signed totals, [NS, EW] in and out. Signed so that callers may
// read the table at totals no deal reaches (negative EW totals) without wrapping.
std::array<int, 2> deal_score_signed(const Contract& c, const std::array<int, 2>& pts,
                                     const std::array<int, 2>& belote, bool capot);

// The scoring table: card points and belote points per team [NS, EW]; `capot` says
// whether the declaring team took all eight tricks.
DealScore deal_score_from_card_points(const Contract& c, const uint16_t (&pts)[2],
                                      const uint16_t (&belote)[2], bool capot);

// Score of a finished deal; (0, 0) when everybody passed.
DealScore deal_score(const GameState& g);

}  // namespace mirbex
