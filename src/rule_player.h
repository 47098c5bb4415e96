// The rule card player: rules of thumb over the full deal (every hand visible,
// but it only reads the mover's hand, the trick, the cards played and shown voids).
#pragma once
#include "engine/state.h"

namespace mirbex {

// Card for the player to act during the play; 32 (a card the rules reject) when
// the player has no legal card.
Card rule_player_action(const GameState& g);

}  // namespace mirbex
