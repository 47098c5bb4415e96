/*
 * Turns an AgentSpec into a playable bot. build_agent mixes the seat into the seed, has build_bid
 * and build_card_player choose an implementation by the strategy and method strings, and joins the
 * two in a ComposedPlayer. A failure at any step ends the build and travels up as an AgentError:
 * missing settings and unknown names are Config errors, while model loads that fail pass through
 * model_result and become Model errors. The bid half is built first, so its error is the one
 * reported when both halves are wrong.
 */
#include "agent/build.h"

#include "agent/bid.h"
#include "agent/bid_rollout.h"
#include "agent/dmc.h"
#include "agent/isdd.h"
#include "agent/ismcts.h"
#include "agent/models.h"
#include "agent/playgen_cache.h"
#include "bid/bid_eval/eval_helpers.h"
#include "engine/strfmt.h"

namespace mirbex {

namespace {

constexpr float SQRT2 = 1.4142135f;

// Lifts a loader's plain string error into an AgentError of kind Model. The result is taken by
// value so that both the loaded object and the error text can be moved out.
template <class T>
AgentResult<T> model_result(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(AgentError::model(std::move(r.error())));
    return std::move(*r);
}

// Gives build_bid_worlds its source by name. Any kind other than the two listed reads as
// "uniform".
const char* world_source_name(WorldSourceKind k) {
    switch (k) {
        case WorldSourceKind::Sidecar: return "sidecar";
        case WorldSourceKind::Playgen: return "playgen";
        default: return "uniform";
    }
}

// Needs two networks: bid weights from bid.model and card-play weights to play the deals out. The
// settings are checked and the models loaded one by one, so the first missing piece decides the
// error.
AgentResult<std::unique_ptr<BidPolicy>> build_rollout(const AgentSpec& spec, uint8_t seat, uint64_t seed) {
    const BidSpec& b = spec.bid;
    if (!b.model) return std::unexpected(AgentError::config("bid strategy 'rollout' requires a model path"));
    auto bid_w = model_result(bid_weights(*b.model, b.hidden));
    if (!bid_w) return std::unexpected(bid_w.error());
    // bid.play_model wins and the [play] model is the stand-by. With play_model unset and
    // spec.model "a.bin", the rollouts play with a.bin.
    const std::optional<std::string>& play_file = b.play_model ? b.play_model : spec.model;
    if (!play_file)
        return std::unexpected(AgentError::config(
            "bid strategy 'rollout' needs a play model: set bid.play_model, or a [play] model it can borrow"));
    auto dmc_w = model_result(dmc_weights(*play_file));
    if (!dmc_w) return std::unexpected(dmc_w.error());
    // Stays null unless the world source is Playgen; it is passed to build_bid_worlds either way.
    std::shared_ptr<const PlaygenModel> model;
    if (spec.worlds.source == WorldSourceKind::Playgen) {
        if (!spec.worlds.model)
            return std::unexpected(AgentError::config("worlds.source = \"playgen\" requires worlds.model"));
        auto m = model_result(playgen_model(*spec.worlds.model));
        if (!m) return std::unexpected(m.error());
        model = *m;
    }
    const auto env_url = playgen_url_from_env();
    auto worlds = build_bid_worlds(world_source_name(spec.worlds.source), spec.worlds.url, model, spec.worlds.timeout,
                                   spec.worlds.temperature, env_url);
    if (!worlds) return std::unexpected(worlds.error());
    RolloutSettings s;
    s.sims = b.sims;
    s.time_ms = b.time_ms;
    s.candidates = b.candidates;
    s.probe = b.candidate_mode == CandidateMode::Probe;
    s.win_rate = b.objective == BidObjective::Winrate;
    s.parallel = b.parallel;
    // The fallback travels as a setting of the policy here, whereas build_isdd puts it into a
    // wrapper around the source.
    s.fallback_uniform = spec.worlds.fallback == WorldFallback::Uniform;
    // An unset play_residual takes the [play] setting, even when bid.play_model names a different
    // network.
    auto policy = RolloutBidPolicy::create(*bid_w, *dmc_w, b.play_residual.value_or(spec.residual), b.score_aware,
                                           b.canonical, b.penalty, std::move(*worlds), s, seat, seed);
    if (!policy) return std::unexpected(policy.error());
    return std::unique_ptr<BidPolicy>(std::move(*policy));
}

// Shared by "dmc" and the two dmc_then_ methods, which is why the error text names spec.method.
// The path is handed to create for its width error text.
AgentResult<std::unique_ptr<DmcPlayer>> build_dmc(const AgentSpec& spec) {
    if (!spec.model) return std::unexpected(AgentError::config(strfmt("play method '{}' requires a model", spec.method)));
    auto w = model_result(dmc_weights(*spec.model));
    if (!w) return std::unexpected(w.error());
    return DmcPlayer::create(**w, spec.residual, *spec.model);
}

}  // namespace

// Rule names are looked up first, so a name known to bid_function_from_name would win over "nn",
// "playgen" and "rollout". Rule policies use neither seat nor seed, and "nn" takes the seed alone.
AgentResult<std::unique_ptr<BidPolicy>> build_bid(const AgentSpec& spec, uint8_t seat, uint64_t seed) {
    const BidSpec& b = spec.bid;
    if (auto kind = bid_function_from_name(b.strategy)) return std::unique_ptr<BidPolicy>(new RuleBidPolicy(*kind));
    if (b.strategy == "nn") {
        if (!b.model) return std::unexpected(AgentError::config("bid strategy 'nn' requires a model path"));
        auto w = model_result(bid_weights(*b.model, b.hidden));
        if (!w) return std::unexpected(w.error());
        auto p = BidNetPolicy::create(**w, b.score_aware, b.canonical, seed, b.penalty, b.temperature, *b.model);
        if (!p) return std::unexpected(p.error());
        return std::unique_ptr<BidPolicy>(std::move(*p));
    }
    if (b.strategy == "playgen") {
        if (!b.model) return std::unexpected(AgentError::config("bid strategy 'playgen' requires a model path"));
        // This generator comes from bid.model; worlds.model plays no part in this strategy.
        auto m = model_result(playgen_model(*b.model));
        if (!m) return std::unexpected(m.error());
        return std::unique_ptr<BidPolicy>(new PlaygenBidPolicy(b.temperature, *m, seat, seed));
    }
    if (b.strategy == "rollout") return build_rollout(spec, seat, seed);
    return std::unexpected(AgentError::config(strfmt("unknown bid strategy '{}'", b.strategy)));
}

AgentResult<std::unique_ptr<CardPlayer>> build_card_player(const AgentSpec& spec, uint8_t seat, uint64_t seed) {
    const std::string& m = spec.method;
    if (m == "isdd" || m == "is_dd" || m == "smart_is_dd") {
        auto p = build_isdd(spec, seat, seed);
        if (!p) return std::unexpected(p.error());
        return std::unique_ptr<CardPlayer>(std::move(*p));
    }
    if (m == "dmc") {
        auto p = build_dmc(spec);
        if (!p) return std::unexpected(p.error());
        return std::unique_ptr<CardPlayer>(std::move(*p));
    }
    // Both names build the same hybrid. The network player is built first, so a missing play model
    // is reported before any world source is set up. With switch_at 3, it plays while 0, 1 or 2
    // tricks are complete and the search takes over from there.
    if (m == "dmc_then_dd" || m == "dmc_then_isdd") {
        auto early = build_dmc(spec);
        if (!early) return std::unexpected(early.error());
        auto p = build_isdd(spec, seat, seed);
        if (!p) return std::unexpected(p.error());
        (*p)->set_early(std::move(*early), spec.switch_at);
        return std::unique_ptr<CardPlayer>(std::move(*p));
    }
    if (m == "rule") return std::unique_ptr<CardPlayer>(new RulePlayer());
    if (m == "heuristic") return std::unique_ptr<CardPlayer>(new HeuristicPlayer());
    if (m == "oracle_dd") {
        auto p = OraclePlayer::with_tiebreak(spec.tiebreak);
        // with_tiebreak fails with plain text. A bad name is a mistake in the spec, so it becomes
        // a Config error, not a Model one.
        if (!p) return std::unexpected(AgentError::config(p.error()));
        return std::unique_ptr<CardPlayer>(new OraclePlayer(std::move(*p)));
    }
    if (m == "oracle") return std::unique_ptr<CardPlayer>(new OracleMctsPlayer(MctsConfig{spec.oracle_iters, SQRT2}));
    // spec.time_ms goes in as it stands, zero included, whereas isdd_config skips a zero.
    const IsMctsConfig ismcts{spec.time_ms, 50, SQRT2, 3};
    if (m == "ismcts" || m == "naive_ismcts") return std::unique_ptr<CardPlayer>(new NaiveIsMctsPlayer(ismcts, seed));
    if (m == "smart_ismcts") return std::unique_ptr<CardPlayer>(new SmartIsMctsPlayer(ismcts, seat, seed));
    return std::unexpected(AgentError::config(strfmt("unknown play method '{}'", m)));
}

AgentResult<std::unique_ptr<Player>> build_agent(const AgentSpec& spec, uint8_t seat, uint64_t seed) {
    // Both halves get this mixed seed, not the caller's. With seed 0, seat 0 gets
    // 0x9E3779B97F4A7C15 and seat 1 gets twice that modulo 2^64, 0x3C6EF372FE94F82A.
    const uint64_t s = agent_seed(seed, seat);
    auto bid = build_bid(spec, seat, s);
    if (!bid) return std::unexpected(bid.error());
    auto card = build_card_player(spec, seat, s);
    if (!card) return std::unexpected(card.error());
    return std::unique_ptr<Player>(new ComposedPlayer(spec.label(), std::move(*bid), std::move(*card), seat));
}

}  // namespace mirbex
