// Suppliers of plausible complete deals for information-set searches.
#pragma once
#include <cstddef>
#include <vector>

#include "agent/error.h"
#include "engine/rng.h"
#include "engine/state.h"
#include "search/world.h"

namespace mirbex {

class WorldSource {
public:
    virtual ~WorldSource() = default;
    // "uniform", "playgen_local" or "playgen_sidecar" (a wrapper answers its inner source's name).
    virtual const char* name() const = 0;
    virtual void init_deal(const GameState& state, uint8_t observer) = 0;
    virtual void observe(const GameState& before, uint8_t seat, uint8_t action) = 0;
    // Up to n worlds consistent with what the observer knows; fewer, or none, is a valid answer.
    virtual AgentResult<std::vector<World>> worlds(const GameState& state, uint8_t observer, size_t n,
                                                   RandomSource& rng) = 0;
};

}  // namespace mirbex
