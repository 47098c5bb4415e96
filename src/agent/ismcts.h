// Card players around the tree searches: belief-weighted and naive IS-MCTS (which
// also bid, with a rule bidder, when asked during the auction) and MCTS on the
// true deal with every hand visible.
#pragma once
#include <cstdint>

#include "agent/player.h"
#include "engine/rng.h"
#include "search/mcts.h"
#include "search/naive_ismcts.h"
#include "search/smart_ismcts.h"

namespace mirbex {

// Carries knowledge through a deal: init_deal() and observe() feed the same search_ that decide()
// later queries, so skipped or reordered events would leave the search with a history that does
// not match the state.
class SmartIsMctsPlayer final : public CardPlayer {
public:
    SmartIsMctsPlayer(const IsMctsConfig& config, uint8_t seat, uint64_t seed)
        : rng_(Rng::from_seed(seed)), config_(config), seat_(seat) {}

    void init_deal(const GameState& state) override { search_.init_deal(state, seat_); }
    // The state passed on is the one before the action, so the search can judge the action against
    // the position it was chosen in.
    void observe(const GameState& before, uint8_t seat, uint8_t action) override {
        search_.record_action(before, seat, action);
    }
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

    const SmartIsMctsSearch& search() const { return search_; }

private:
    Rng rng_;
    SmartIsMctsSearch search_;
    IsMctsConfig config_;
    uint8_t seat_;
};

// Both event hooks are empty, so a decision does not depend on being told the history; the state
// given to decide() has to carry all that matters.
class NaiveIsMctsPlayer final : public CardPlayer {
public:
    NaiveIsMctsPlayer(const IsMctsConfig& config, uint64_t seed) : rng_(Rng::from_seed(seed)), config_(config) {}

    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

    // Zero until a card search has run.
    uint32_t last_worlds() const { return worlds_; }

private:
    Rng rng_;
    IsMctsConfig config_;
    MctsSearch mcts_;
    uint32_t worlds_ = 0;
};

// Unlike the other two players it takes no seed and owns no generator.
class OracleMctsPlayer final : public CardPlayer {
public:
    explicit OracleMctsPlayer(const MctsConfig& config) : config_(config) {}

    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

private:
    MctsConfig config_;
    MctsSearch mcts_;
};

}  // namespace mirbex
