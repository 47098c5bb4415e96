/*
 * Runs and builds the card player that searches over sampled worlds. build_isdd turns a spec into
 * settings, a wrapped world source and optional networks, and hands them to IsDdPlayer. During a
 * deal, init_deal comes first, observe follows each action, and decide either passes to the early
 * player or runs the search. The search, the world source and the early player are all told of
 * every deal and action, which keeps their histories in step.
 */
#include "agent/isdd.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/playgen_cache.h"
#include "belief/belief_net.h"
#include "bid/bid_net.h"
#include "dmc/dmc_net.h"
#include "engine/strfmt.h"
#include "playgen/tokens.h"
#include "worlds/sidecar.h"
#include "worlds/sources.h"

namespace mirbex {

// Later methods dereference source_ unchecked, so a null one is refused here. The test reads the
// member because the parameter has already been moved from.
IsDdPlayer::IsDdPlayer(IsDdConfig config, std::unique_ptr<WorldSource> source, Rng rng, IsDdSearch search,
                       uint8_t seat)
    : config_(std::move(config)),
      source_(std::move(source)),
      rng_(std::move(rng)),
      search_(std::move(search)),
      seat_(seat_index(seat)) {
    if (!source_) fail("IS-DD player without a world source");
}

// A null player also clears the switch point, so the two are either both set or both absent.
void IsDdPlayer::set_early(std::unique_ptr<CardPlayer> early, uint8_t switch_at) {
    early_ = std::move(early);
    if (early_)
        switch_at_ = switch_at;
    else
        switch_at_.reset();
}

void IsDdPlayer::init_deal(const GameState& state) {
    search_.init_deal(state, seat_, config_);
    source_->init_deal(state, seat_);
    if (early_) early_->init_deal(state);
}

// All parts are fed whichever one is deciding. The search and its source therefore know the early
// tricks when they take over, and the early player keeps receiving actions after the switch.
void IsDdPlayer::observe(const GameState& before, uint8_t seat, uint8_t action) {
    search_.record_action(before, seat, action);
    source_->observe(before, seat, action);
    if (early_) early_->observe(before, seat, action);
}

AgentResult<Decision> IsDdPlayer::decide(const GameState& state, const MatchContext& ctx) {
    // With switch_at 3, the early player decides while 0, 1 or 2 tricks are complete; with 0 it
    // decides nothing. Its decision is returned unchanged, without the timing below.
    if (switch_at_ && early_ && state.completed_tricks() < *switch_at_) return early_->decide(state, ctx);
    const auto t0 = std::chrono::steady_clock::now();
    auto rep = search_.run_search(state, config_, rng_, source_.get());
    if (!rep) return std::unexpected(std::move(rep.error()));
    const auto t1 = std::chrono::steady_clock::now();
    const int64_t ns = t1 > t0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() : 0;
    Decision d;
    d.action = rep->action;
    d.source = "isdd";
    d.candidates = std::move(rep->candidates);
    d.determinizations = rep->solved;
    // Whole seconds and the remainder are converted apart: 1500000000 ns gives 1 + 0.5 seconds,
    // hence 1500 ms.
    d.elapsed_ms = (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000.0;
    d.worlds = rep->worlds;
    return d;
}

// Replaces an existing time limit but does not add one, so a search set up without a limit stays
// untimed. The early player is told in either case.
void IsDdPlayer::set_time_budget(uint32_t ms) {
    if (config_.time_ms) config_.time_ms = ms;
    if (early_) early_->set_time_budget(ms);
}

IsDdConfig isdd_config(const AgentSpec& spec) {
    IsDdConfig c;
    c.dets_schedule = spec.dets_schedule;
    // A zero in the spec means no value was given, and the default of IsDdConfig stays.
    if (spec.time_ms != 0) c.time_ms = spec.time_ms;
    c.max_worlds = spec.max_worlds;
    c.min_worlds = spec.min_worlds;
    c.batch = spec.worlds.batch;
    c.determinizations = spec.determinizations;
    c.dominance_factor = spec.dominance_factor;
    c.belief_frac = spec.belief_frac;
    c.cred_alpha = spec.cred_alpha;
    // Fixed here; no spec setting feeds it.
    c.soft_beliefs = 0;
    // Naming a belief model is enough to set this. build_isdd then loads that file or fails, so
    // its player does not get the flag without the network.
    c.use_belief_net = spec.belief_model.has_value();
    c.early_termination = spec.early_termination.value_or(true);
    c.objective = spec.objective;
    c.parallel = spec.parallel;
    return c;
}

namespace {

}  // namespace

// An unset variable and one that is not valid UTF-8 both give nullopt. An empty one comes back as
// an empty string, so make_source tests for that separately.
std::optional<std::string> playgen_url_from_env() {
    const char* v = std::getenv(PLAYGEN_URL_ENV);
    if (!v || !spec_text::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

namespace {

AgentError missing_url() {
    return AgentError::config(
        strfmt("world source 'sidecar' needs a URL: set worlds.url or ${}, or choose worlds.source = \"uniform\" to "
               "sample without a model",
               PLAYGEN_URL_ENV));
}

// Creates the bare source; build_isdd adds the fallback wrapper afterwards. A failure here
// therefore ends the build even when the fallback is Uniform.
AgentResult<std::unique_ptr<WorldSource>> make_source(const AgentSpec& spec) {
    const WorldsSpec& w = spec.worlds;
    switch (w.source) {
        case WorldSourceKind::Sidecar: {
            std::string endpoints;
            // A url in the spec takes precedence over the environment. One that is set but empty
            // is an error and does not fall through to the variable.
            if (w.url) {
                if (w.url->empty()) return std::unexpected(missing_url());
                endpoints = *w.url;
            } else {
                const auto env = playgen_url_from_env();
                if (!env || env->empty()) return std::unexpected(missing_url());
                endpoints = *env;
            }
            auto sidecar = std::make_unique<SidecarWorldSource>(endpoints, w.timeout, w.temperature);
            // Checked while building, so an endpoint that fails shows up before the first deal.
            if (auto ok = sidecar->health_check(); !ok) return std::unexpected(std::move(ok.error()));
            return std::unique_ptr<WorldSource>(std::move(sidecar));
        }
        case WorldSourceKind::Playgen: {
            if (!w.model)
                return std::unexpected(
                    AgentError::config("worlds.source = \"playgen\" requires worlds.model (a playgen .bin)"));
            auto model = playgen_model(*w.model);
            if (!model) return std::unexpected(AgentError::model(std::move(model.error())));
            // A version-3 model is refused by the sampler itself.
            return std::unique_ptr<WorldSource>(
                std::make_unique<LocalPlaygenSource>(PlaygenSampler(std::move(*model)), w.temperature));
        }
        case WorldSourceKind::Uniform: return std::unique_ptr<WorldSource>(std::make_unique<UniformWorldSource>());
    }
    // Reached only by a value outside the three kinds, since each case returns.
    fail("unknown world source kind");
}

// Puts the path in front, because one spec can name a belief model and two judges, and the text
// must tell which failed.
AgentError model_error(const std::string& path, const std::string& text) {
    return AgentError::model(strfmt("{}: {}", path, text));
}

}  // namespace

// Sets up the world source before loading any network, so a source error hides a bad model path.
// Each network's width is checked before it is moved into the search, which feeds it observations
// of a set layout.
AgentResult<std::unique_ptr<IsDdPlayer>> build_isdd(const AgentSpec& spec, uint8_t seat, uint64_t seed) {
    const Seat me = seat_index(seat);
    const IsDdConfig config = isdd_config(spec);
    Rng rng = Rng::from_seed(seed);
    IsDdSearch search;

    auto inner = make_source(spec);
    if (!inner) return std::unexpected(std::move(inner.error()));
    auto source =
        std::make_unique<PolicyWorldSource>(std::move(*inner), spec.worlds.fallback == WorldFallback::Uniform);

    if (spec.belief_model) {
        const std::string& path = *spec.belief_model;
        auto net = BeliefNet::load_with_hidden(path, 512);
        if (!net) return std::unexpected(model_error(path, net.error().text));
        // The search writes 304, 380 or the 330 layout; any other width would read past it.
        if (!belief_search_width_ok(net->obs_dim()))
            return std::unexpected(model_error(path, belief_search_width_error(net->obs_dim())));
        search.belief_net = std::move(*net);
    }

    // At zero or below, neither judge is loaded, even if the spec names files for them. Above zero
    // each judge is still optional.
    if (spec.cred_alpha > 0.0f) {
        // Borrows the bidding model when no judge is named. With neither set, the search simply
        // goes without a bid judge.
        const std::optional<std::string>& bid_file = spec.cred_bid_model ? spec.cred_bid_model : spec.bid.model;
        if (bid_file) {
            auto net = BidNet::load(*bid_file);
            if (!net) return std::unexpected(model_error(*bid_file, net.error().text));
            if (!bid_judge_width_ok(net->obs_dim()))
                return std::unexpected(model_error(
                    *bid_file, strfmt("bid-credibility judge input width {} is below the 108-float bidding observation",
                                      net->obs_dim())));
            search.bid_judge = std::move(*net);
        }
        // Unlike the bid judge, this one borrows nothing: spec.model is not tried when the path is
        // absent.
        if (spec.cred_play_model) {
            const std::string& path = *spec.cred_play_model;
            auto net = DmcNet::load_with_hidden(path, 1024);
            if (!net) return std::unexpected(model_error(path, net.error().text));
            // Stricter than DmcPlayer, which also takes natural-layout nets: a 415-wide model can
            // play but cannot judge.
            if (!dmc_judge_width_ok(net->obs_dim()))
                return std::unexpected(model_error(path, "play-credibility judge must be a canonical (411-dim) DMC model"));
            search.play_judge = std::move(*net);
        }
    }

    return std::make_unique<IsDdPlayer>(config, std::move(source), std::move(rng), std::move(search), me);
}

}  // namespace mirbex
