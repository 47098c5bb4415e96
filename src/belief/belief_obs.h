// Belief observations of one observer (not necessarily the player to act): 330 floats, 304
// floats with 96 caller floats, 380 floats (304 + a replay of the completed tricks), and the
// 108-float auction observation.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "dmc/dmc_obs.h"
#include "engine/state.h"
#include "search/world.h"

namespace mirbex {

constexpr size_t BELIEF_OBS_330 = 330;
constexpr size_t BELIEF_OBS_304 = 304;
constexpr size_t BELIEF_OBS_380 = 380;
constexpr size_t BELIEF_OBS_AUCTION = 108;
constexpr size_t BELIEF_EXTRA = 96;

// Each writer zeroes and writes the first N floats of a buffer of at least N floats.
void write_belief_observation(std::span<float> buf, const GameState& g, const EnvTracking& tr, unsigned observer);
void write_belief_observation_v2(std::span<float> buf, const GameState& g, const EnvTracking& tr, unsigned observer,
                                 std::span<const float> extra);
void write_belief_observation_380(std::span<float> buf, const GameState& g, const EnvTracking& tr,
                                  unsigned observer, std::span<const float> extra);
// Floats 304..379 of the 380 layout, from a replay of the completed tricks.
void write_belief_replay(std::span<float> buf, const GameState& g, const EnvTracking& tr, unsigned observer);
// The 108-float auction observation: the bid observation's base layout written for the observer.
void write_belief_observation_auction(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history,
                                      unsigned observer);

// The 96 caller floats of an IS-DD search: for next, partner and previous, 1.0 for each card
// the observer knows (own hand, played, on the trick) or whose belief weight for that seat is
// exactly 0; all 0 when `beliefs` is null.
void belief_impossible_flags(std::span<float> out, const GameState& g, unsigned observer, const CardWeights* beliefs);

}  // namespace mirbex
