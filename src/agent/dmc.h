// Card players that decide without search over worlds: the card-play value network, the
// double-dummy oracle, the rule procedure and the fast heuristic.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/models.h"
#include "agent/player.h"
#include "dmc/dmc_net.h"
#include "dmc/dmc_obs.h"
#include "search/solver.h"

namespace mirbex {

using Candidates = std::vector<std::pair<uint8_t, float>>;

// Plays the legal card of highest value under a card-play value network. A 411-wide net reads
// the canonical observation; any net of at least 415 inputs reads the natural one (the inputs
// past the 415th stay 0).
class DmcPlayer final : public CardPlayer {
public:
    // Model error for a net whose input width the player cannot feed (neither 411 nor at least
    // 415); its text starts with "{model_path}: " when a path is given.
    static AgentResult<std::unique_ptr<DmcPlayer>> create(const DmcWeights& weights, bool residual,
                                                          std::string_view model_path = {});

    // The value-network choice for the player to act, with every legal card and its value in
    // ascending position order (canonical positions for a canonical net).
    std::pair<uint8_t, Candidates> evaluate(const GameState& state, const EnvTracking& tracking);
    // The same choice without the candidate list (rollouts).
    uint8_t best_action(const GameState& state, const EnvTracking& tracking);

    bool canonical() const { return canonical_; }
    size_t obs_dim() const { return net_.obs_dim(); }

    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

private:
    DmcPlayer(DmcNet net, bool residual);
    uint8_t choose(const GameState& state, const EnvTracking& tracking, Candidates* out);

    DmcNet net_;
    std::vector<float> obs_;
    bool canonical_;
};

// Solves the true deal double-dummy; equally valued cards are told apart by a fixed rule.
class OraclePlayer final : public CardPlayer {
public:
    enum class Tiebreak : uint8_t { Order, Lowest, Highest, Cheapest, Dearest, Random, RandomCheap };
    static constexpr uint64_t RANDOM_START = 0x2545F4914F6CDD1D;

    explicit OraclePlayer(Tiebreak mode = Tiebreak::Order) : mode_(mode) {}
    // "" or "order", "lowest", "highest", "cheapest", "dearest", "random", "random_cheap";
    // any other name gives the error text.
    static std::expected<OraclePlayer, std::string> with_tiebreak(std::string_view name);

    Tiebreak tiebreak() const { return mode_; }
    uint64_t random_state() const { return x_; }

    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

private:
    std::unique_ptr<TtBuffer> table_;  // made at the first decision, kept across deals
    uint64_t x_ = RANDOM_START;
    Tiebreak mode_;
};

// Rules of thumb over the mover's hand and the table.
class RulePlayer final : public CardPlayer {
public:
    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;
};

// The fast perfect-information heuristic of the rollouts.
class HeuristicPlayer final : public CardPlayer {
public:
    void init_deal(const GameState&) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;
};

}  // namespace mirbex
