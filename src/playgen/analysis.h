// What a play-generator model believes about a deal in progress: card-location
// marginals, its bid distribution, sampled worlds and whole deals. Follows a deal the
// way an agent does (init_deal, observe every action, then query); the Python class
// only converts arguments and results.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/rng.h"
#include "engine/state.h"
#include "playgen/tokens.h"
#include "search/world.h"

namespace mirbex {

struct PlaygenAnalyst {
    Rng rng;
    PlaygenSampler sampler;

    // A version-3 model stops with the sampler's refusal.
    PlaygenAnalyst(std::shared_ptr<const PlaygenModel> model, uint64_t seed);

    // Rebuilds the analyst at a point of a recorded deal: `start` is the freshly dealt
    // position, `actions` every action since, in order. Stepping past the end of the deal
    // is an internal failure.
    static PlaygenAnalyst replay(std::shared_ptr<const PlaygenModel> model, const GameState& start,
                                 std::span<const Action> actions, unsigned observer, uint64_t seed);

    void init_deal(const GameState& state, unsigned observer);
    // `state` is the position before `action`.
    void observe(const GameState& state, Action action);

    // weights[seat][card] over up to n_worlds generated worlds (batches of 16); nothing
    // when no world could be generated.
    std::optional<CardWeights> marginals(const GameState& state, uint64_t n_worlds, float temperature);
    // Masked-softmax bid probabilities of the player to bid, or nothing.
    std::optional<std::array<float, NUM_BID_ACTIONS>> bid_policy(const GameState& state, float temperature);
    // Every seat's remaining cards, the observer's being its real hand.
    std::vector<World> play_worlds(const GameState& state, uint64_t n_worlds, float temperature);
    // Whole 8-card deals consistent with the auction so far.
    std::vector<World> auction_deals(const GameState& state, uint64_t n_worlds, float temperature);
};

}  // namespace mirbex
