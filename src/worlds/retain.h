// The final consistency filter applied to worlds that come from a sampler.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/state.h"
#include "search/world.h"

namespace mirbex {

// Removes in place, keeping the order, every world that does not give the observer its own hand,
// does not give each seat as many cards as it holds in state, or breaks the belote facts.
// An observer above 3 is an internal failure.
void retain_valid(std::vector<World>& worlds, const GameState& state, uint8_t observer);

}  // namespace mirbex
