// Scoring a deal.
#pragma once
#include <cstdint>

#include "engine/state.h"

namespace mirbex {

// The scoring table: card points and belote points per team [NS, EW]; `capot` says
// whether the declaring team took all eight tricks.
DealScore deal_score_from_card_points(const Contract& c, const uint16_t (&pts)[2],
                                      const uint16_t (&belote)[2], bool capot);

// Score of a finished deal; (0, 0) when everybody passed.
DealScore deal_score(const GameState& g);

}  // namespace mirbex
