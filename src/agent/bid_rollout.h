// Rollout bidding: the bid network's ranking cut to a shortlist, each shortlisted bid played
// out on the same whole deals by the bid and card-play networks, the best average chosen.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bid.h"
#include "agent/dmc.h"
#include "agent/models.h"
#include "agent/player.h"
#include "engine/rng.h"
#include "playgen/tokens.h"
#include "search/world.h"
#include "worlds/sidecar.h"

namespace mirbex {

// The source of whole deals of rollout bidding.
struct BidWorlds {
    enum class Kind : uint8_t { Uniform, Sidecar, Playgen };
    Kind kind = Kind::Uniform;
    std::unique_ptr<SidecarWorldSource> sidecar;  // Sidecar only
    std::unique_ptr<PlaygenSampler> playgen;      // Playgen only

    static BidWorlds uniform() { return {}; }
    static BidWorlds from_sidecar(std::unique_ptr<SidecarWorldSource> s);
    // A fresh sampler for the model (a version-3 model is refused here).
    static BidWorlds from_playgen(std::shared_ptr<const PlaygenModel> model);
};

// `source` is "uniform", "playgen" or "sidecar". The sidecar's endpoint text is `url` when
// given (an empty one is an error, not replaced), else `env_url`; its endpoints are
// health-checked.
AgentResult<BidWorlds> build_bid_worlds(std::string_view source, const std::optional<std::string>& url,
                                        std::shared_ptr<const PlaygenModel> model, std::chrono::milliseconds timeout,
                                        float temperature, const std::optional<std::string>& env_url);

struct RolloutSettings {
    uint32_t sims = 20;         // deals per decision; 0 = no rollout
    uint32_t time_ms = 0;       // sequential budget; 0 = none
    uint64_t candidates = 5;    // shortlist cap; 0 = none
    bool probe = true;          // candidate mode probe (else top)
    bool win_rate = false;      // objective win rate (else margin)
    bool parallel = false;
    bool fallback_uniform = false;  // [worlds] fallback = uniform
};

// The networks that play the rollouts.
struct SimNets {
    std::unique_ptr<BidNetPolicy> bid;
    std::unique_ptr<DmcPlayer> dmc;
};
// Model errors for widths the players cannot feed.
AgentResult<SimNets> make_sim_nets(const BidWeights& bid, const DmcWeights& dmc, bool play_residual,
                                   bool score_aware, bool canonical, float penalty, uint64_t seed);

// The candidate bids: `ranked` is the network's list, best first; `legal` the legal bids.
std::vector<uint8_t> shortlist(const std::vector<uint8_t>& ranked, uint64_t legal, bool probe, uint64_t cap);

// Up to n whole deals consistent with what `observer` knows (own hand, cards played, shown
// voids, belote facts); a draw that fails 100 times adds nothing.
std::vector<World> uniform_deals(const GameState& state, uint8_t observer, size_t n, Rng& rng);

// The deals in which the observer holds its own hand and the four hands are 8 cards each
// covering the deck, in order.
std::vector<World> keep_full_deals(std::vector<World> deals, const GameState& state, uint8_t observer);

// Plays the deal out from `state` with bid `a` first; the margin for `team`.
AgentResult<int32_t> rollout(SimNets& nets, const World& deal, const GameState& state, const MatchContext& ctx,
                             uint8_t a, unsigned team);

struct RolloutTotals {
    std::vector<int64_t> margins;  // per shortlisted bid
    std::vector<uint32_t> wins;
    uint32_t count = 0;  // deals played out
};

class RolloutBidPolicy final : public BidPolicy {
public:
    using Clock = std::chrono::steady_clock;

    static AgentResult<std::unique_ptr<RolloutBidPolicy>> create(std::shared_ptr<const BidWeights> bid_weights,
                                                                 std::shared_ptr<const DmcWeights> dmc_weights,
                                                                 bool play_residual, bool score_aware, bool canonical,
                                                                 float penalty, BidWorlds worlds,
                                                                 RolloutSettings settings, uint8_t seat,
                                                                 uint64_t seed);

    void init_deal(const GameState& state) override;
    void observe(const GameState& before, uint8_t seat, uint8_t action) override;
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;

    // Gathers, filters and tops up the deals of one decision for the player to act.
    AgentResult<std::vector<World>> gather_deals(const GameState& state);

    AgentResult<RolloutTotals> run_sequential(const std::vector<World>& deals, const GameState& state,
                                              const MatchContext& ctx, const std::vector<uint8_t>& bids,
                                              unsigned team, Clock::time_point start);
    AgentResult<RolloutTotals> run_parallel(const std::vector<World>& deals, const GameState& state,
                                            const MatchContext& ctx, const std::vector<uint8_t>& bids,
                                            unsigned team) const;

    const RolloutSettings& settings() const { return settings_; }
    const BidWorlds& worlds() const { return worlds_; }

private:
    RolloutBidPolicy() = default;
    SimNets fresh_sim_nets() const;

    BidWorlds worlds_;
    std::unique_ptr<BidNetPolicy> ranker_;
    SimNets sim_nets_;
    Rng rng_ = Rng::from_seed(0);
    RolloutSettings settings_;
    std::shared_ptr<const BidWeights> bid_weights_;
    std::shared_ptr<const DmcWeights> dmc_weights_;
    uint64_t seed_ = 0;
    float penalty_ = 0.0f;
    bool play_residual_ = false, score_aware_ = false, canonical_ = false;
    uint8_t seat_ = 0;
};

}  // namespace mirbex
