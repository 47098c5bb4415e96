// The interfaces every bot is assembled from, the decision record and the composed player.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/error.h"
#include "dmc/dmc_obs.h"
#include "engine/state.h"

namespace mirbex {

// The numeric values follow the slot order of Decision::worlds, so the two have to change
// together.
enum class WorldOrigin : uint8_t { Injected = 0, Playgen = 1, Belief = 2, Uniform = 3 };

struct Decision {
    uint8_t action = 0;
    // Not owned: the text must outlive the decision, which string literals do.
    const char* source = "";
    std::vector<std::pair<uint8_t, float>> candidates;
    uint32_t determinizations = 0;
    double elapsed_ms = 0.0;
    std::array<uint32_t, 4> worlds{};  // injected, playgen, belief, uniform
};

// Fills in only the action, source and candidates. The determinization count, elapsed time and
// world counts stay zero unless the caller sets them on the returned record.
inline Decision make_decision(uint8_t action, const char* source,
                              std::vector<std::pair<uint8_t, float>> candidates = {}) {
    Decision d;
    d.action = action;
    d.source = source;
    d.candidates = std::move(candidates);
    return d;
}

struct MatchContext {
    EnvTracking tracking;
    int32_t match_scores[2] = {0, 0};
};

// One instance serves a seat over many deals: init_deal() starts each one, observe() reports an
// action with the state before it, and decide() returns a choice or an error.
class CardPlayer {
public:
    virtual ~CardPlayer() = default;
    virtual void init_deal(const GameState& state) = 0;
    virtual void observe(const GameState& before, uint8_t seat, uint8_t action) = 0;
    virtual AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) = 0;
    // Ignored by default, so a player without a clock need not override it.
    virtual void set_time_budget(uint32_t ms) { (void)ms; }
};

class BidPolicy {
public:
    virtual ~BidPolicy() = default;
    virtual void init_deal(const GameState& state) = 0;
    virtual void observe(const GameState& before, uint8_t seat, uint8_t action) = 0;
    virtual AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) = 0;
};

class Player {
public:
    virtual ~Player() = default;
    virtual const std::string& label() const = 0;
    virtual uint8_t seat() const = 0;
    virtual void init_deal(const GameState& state) = 0;
    virtual void observe(const GameState& before, uint8_t seat, uint8_t action) = 0;
    virtual AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) = 0;
    // Runs the full decide() and drops everything but the action, so it costs the same and
    // advances the same internal state; an error is passed on unchanged.
    virtual AgentResult<uint8_t> action(const GameState& state, const MatchContext& ctx) {
        auto d = decide(state, ctx);
        if (!d) return std::unexpected(std::move(d.error()));
        return d->action;
    }
    virtual void set_time_budget(uint32_t ms) = 0;
};

// One bid policy and one card player; bids go to the policy while the auction runs.
class ComposedPlayer final : public Player {
public:
    // Takes ownership of both parts, which must be non-null because the calls below forward to
    // them without a check.
    ComposedPlayer(std::string label, std::unique_ptr<BidPolicy> bid, std::unique_ptr<CardPlayer> card, uint8_t seat)
        : label_(std::move(label)), bid_(std::move(bid)), card_(std::move(card)), seat_(seat) {}

    const std::string& label() const override { return label_; }
    uint8_t seat() const override { return seat_; }
    void init_deal(const GameState& state) override {
        bid_->init_deal(state);
        card_->init_deal(state);
    }
    // Both parts see every event in both phases, so the card player knows the auction by the time
    // play starts.
    void observe(const GameState& before, uint8_t seat, uint8_t action) override {
        bid_->observe(before, seat, action);
        card_->observe(before, seat, action);
    }
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override {
        // Only the choice is split by phase, so a card player's own bidding code is not reached
        // through this class.
        return state.phase() == Phase::Bidding ? bid_->decide(state, ctx) : card_->decide(state, ctx);
    }
    // The budget reaches card play only; BidPolicy has no such setting.
    void set_time_budget(uint32_t ms) override { card_->set_time_budget(ms); }

private:
    std::string label_;
    std::unique_ptr<BidPolicy> bid_;
    std::unique_ptr<CardPlayer> card_;
    uint8_t seat_;
};

}  // namespace mirbex
