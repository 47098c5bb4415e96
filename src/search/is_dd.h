// Information-set double-dummy search: gather many worlds consistent with what the player
// to act knows (from a world source, then from the determinizers), weight them, solve each
// one double-dummy and aggregate the values per legal card.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "agent/error.h"
#include "agent/player.h"
#include "agent/spec.h"
#include "belief/belief_net.h"
#include "belief/card_beliefs.h"
#include "bid/bid_net.h"
#include "dmc/dmc_net.h"
#include "dmc/dmc_obs.h"
#include "engine/rng.h"
#include "engine/state.h"
#include "search/solver.h"
#include "search/world.h"
#include "worlds.h"

namespace mirbex {

struct IsDdConfig {
    std::optional<DetsSchedule> dets_schedule;  // worlds by cards in hand (entry 8 = full hand)
    std::optional<uint32_t> time_ms;            // present = time mode
    std::optional<uint32_t> max_worlds;
    std::optional<uint32_t> min_worlds;
    size_t batch = 128;  // least worlds asked of the source per call, in time mode
    uint32_t determinizations = 20;
    float dominance_factor = 1.0f;
    float belief_frac = 1.0f;
    float cred_alpha = 0.0f;
    uint8_t soft_beliefs = 0;
    bool use_belief_net = false;
    bool early_termination = true;
    PlayObjective objective = PlayObjective::DealScore;
    bool parallel = true;
};

struct IsDdReport {
    std::vector<std::pair<uint8_t, float>> candidates;
    std::array<uint32_t, 4> worlds{};  // by WorldOrigin: injected, playgen, belief, uniform
    uint32_t solved = 0;
    uint8_t action = 0;
};

// True when the world deals exactly the cards not yet played, without overlap, with every
// seat holding as many cards as in `state` and the searcher its own hand. Anything else
// would hand the solver an impossible position.
bool world_fits(const World& w, const GameState& state, unsigned searcher);

// Solves each world with its own result in world order. On the pool every split piece
// uses a fresh table; sequentially the given table serves every world.
std::vector<SolveScores> solve_worlds(std::span<const GameState> worlds, bool parallel, TtBuffer& table);

// The value of one solved card of world g (NS final card points p) under the objective;
// `played` holds the cards each seat has played so far (for belote).
double solved_card_value(const GameState& g, const CardSet (&played)[4], int16_t p, PlayObjective objective);

// The weighted sums of one decision, indexed by card.
struct IsDdSums {
    std::array<double, 32> weight{}, points{}, value{};

    void accumulate(std::span<const GameState> batch, std::span<const double> weights,
                    std::span<const SolveScores> results, PlayObjective objective, const CardSet (&played)[4]);
    // Candidates per legal card ascending and the choice for the side to move.
    IsDdReport finish(const GameState& state, unsigned searcher, PlayObjective objective, uint32_t solved,
                      const std::array<uint32_t, 4>& origins) const;
};

// The choice rule over (card, value, points) candidates, in order: NS wants the highest
// value, EW the lowest; equal values go to more points for NS, fewer for EW; the earlier
// candidate stays otherwise. `first` is kept when no candidate is taken.
uint8_t choose_for_side(unsigned searcher, uint8_t first, std::span<const std::pair<uint8_t, float>> candidates,
                        std::span<const float> points);

class IsDdSearch {
public:
    std::vector<BidEntry> bids;   // (seat, bid) of this deal, in order
    std::vector<BidEntry> plays;  // (seat, card) of this deal, in order
    std::vector<World> world_buffer;
    TtBuffer tt;
    std::optional<BeliefNet> belief_net;
    std::optional<EnvTracking> belief_tracking;
    std::optional<BidNet> bid_judge;
    std::optional<DmcNet> play_judge;
    std::optional<CardBeliefs> beliefs;
    CardSet played[4] = {};
    double source_time_avg = 0.0;   // microseconds per source call; 0 = none measured
    double source_yield_avg = 1.0;  // worlds delivered per world requested
    std::optional<GameState> start_state;

    // Worlds per pass; 0 means the pool's thread count (parallel) or 1. Tests set it.
    size_t batch_override = 0;
    // Attempts of each gathering pass of the last decision, for inspection.
    std::vector<uint32_t> last_passes;

    IsDdSearch();

    // Renews the per-deal state: lists, buffer, played cards, start state, beliefs and the
    // belief tracking when a belief network is present.
    void init_deal(const GameState& state, Seat seat, const IsDdConfig& config);

    AgentResult<IsDdReport> run_search(const GameState& state, const IsDdConfig& config, RandomSource& rng,
                                       WorldSource* source);

    std::optional<CardWeights> compute_weights(const GameState& state, unsigned observer, bool use_belief_net);

    void record_action(const GameState& before, Seat seat, Action action);

    // The credibility of a world (a full GameState of the decision) under the judges:
    // 1.0 unless cred_alpha > 0, a start state and a judge exist.
    double credibility(const GameState& world, unsigned searcher, float cred_alpha);

private:
    std::optional<IsDdReport> shortcut(const GameState& state, const IsDdConfig& config);

    std::vector<GameState> batch_;
    std::vector<uint8_t> origins_;
    std::vector<double> weights_;
    std::vector<float> bid_obs_;
};

}  // namespace mirbex
