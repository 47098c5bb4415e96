// Information-set MCTS: deal the hidden cards again and again into worlds
// consistent with what the player to act knows, search each world with MCTS and
// add up the root visit counts. The naive variant deals every world greedily.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/game.h"
#include "engine/rng.h"
#include "search/mcts.h"

namespace mirbex {

struct IsMctsConfig {
    uint32_t time_ms = 0;       // budget per decision for a full hand
    uint32_t iterations = 50;   // MCTS iterations per world for a full hand
    float exploration = UCB_EXPLORATION;
    uint8_t bid_kind = 3;       // rule bidder of the IS-MCTS card players; the searches ignore it
};

// Settings scaled by the cards left in the searcher's hand (at least 1 each).
inline uint32_t ismcts_world_iterations(unsigned cards, uint32_t iterations) {
    const uint32_t n = static_cast<uint32_t>(cards) * iterations / 8;
    return n == 0 ? 1 : n;
}
inline uint64_t ismcts_budget_ms(unsigned cards, uint32_t time_ms) {
    const uint64_t n = static_cast<uint64_t>(cards) * time_ms / 8;
    return n == 0 ? 1 : n;
}

namespace ismcts_detail {

MctsStats collect(const GameState& state, const std::array<uint32_t, 64>& counts, uint32_t worlds);

// The common frame: `deal()` gives a world or nothing; the deadline is tested
// before every attempt, and a world's search that starts in time runs to its end.
template <class Deal>
MctsStats run(MctsSearch& mcts, const GameState& state, const IsMctsConfig& config, uint32_t& worlds,
              Deal&& deal) {
    const unsigned cards = popcount(state.hands[seat_index(state.player)]);
    const MctsConfig per_world{ismcts_world_iterations(cards, config.iterations), config.exploration};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(ismcts_budget_ms(cards, config.time_ms));
    std::array<uint32_t, 64> counts{};
    worlds = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<GameState> world = deal();
        if (!world) continue;
        mcts.search(*world, per_world);
        for (const Edge& e : mcts.root_edges()) counts[e.action & 63] += mcts.child_visits(e);
        ++worlds;
    }
    return collect(state, counts, worlds);
}

}  // namespace ismcts_detail

class NaiveIsMctsSearch {
public:
    MctsSearch mcts;

    MctsStats search_with_stats(const GameState& state, const IsMctsConfig& config, RandomSource& rng) {
        return search_with(mcts, state, config, rng, worlds_);
    }
    // The same search run with a caller's MCTS searcher.
    static MctsStats search_with(MctsSearch& mcts, const GameState& state, const IsMctsConfig& config,
                                 RandomSource& rng, uint32_t& worlds);

    // Worlds searched by the last search.
    uint32_t last_worlds() const { return worlds_; }

private:
    uint32_t worlds_ = 0;
};

}  // namespace mirbex
