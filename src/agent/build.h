// Building a bot from its spec: one bid policy and one card player, loaded and seeded.
#pragma once
#include <cstdint>
#include <memory>

#include "agent/player.h"
#include "agent/spec.h"

namespace mirbex {

// Every seeded part of a bot gets this seed: the four seats of one seed differ.
constexpr uint64_t agent_seed(uint64_t seed, uint8_t seat) {
    return seed ^ ((static_cast<uint64_t>(seat) + 1) * 0x9E3779B97F4A7C15ull);
}

AgentResult<std::unique_ptr<BidPolicy>> build_bid(const AgentSpec& spec, uint8_t seat, uint64_t seed);
AgentResult<std::unique_ptr<CardPlayer>> build_card_player(const AgentSpec& spec, uint8_t seat, uint64_t seed);

// The composed player of an agent; `seat` is already known to be 0..3.
AgentResult<std::unique_ptr<Player>> build_agent(const AgentSpec& spec, uint8_t seat, uint64_t seed);

}  // namespace mirbex
