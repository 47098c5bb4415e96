// The Env class: one deal, its generator, its history, its optional models and searchers.
#pragma once
#include <memory>

#include <optional>

#include "bid/bid_net.h"
#include "bind/bind.h"
#include "dmc/dmc_net.h"
#include "search/mcts.h"
#include "search/smart_ismcts.h"
#include "dmc/dmc_obs.h"
#include "engine/game.h"
#include "engine/rng.h"

namespace pymod {

struct Env {
    mirbex::Rng rng;
    mirbex::GameState state;
    mirbex::EnvTracking hist;  // played_by, play_order, bid_history (and the dealer)
    int32_t match_scores[2] = {0, 0};
    bool smart_ready = false;
    std::optional<mirbex::BidNet> bid_net;
    bool bid_canonical = false;
    std::optional<mirbex::DmcNet> dmc_net;
    std::unique_ptr<std::array<mirbex::SmartIsMctsSearch, 4>> smart_searchers;
    std::unique_ptr<mirbex::MctsSearch> naive_search;

    Env(mirbex::Rng r, const mirbex::GameState& g) : rng(std::move(r)), state(g) {
        hist.play_order.reserve(32);
        hist.reset(state);
    }
    // A new deal in place, keeping the generator, the models and the match scores.
    void new_deal(const mirbex::GameState& g) {
        state = g;
        hist.reset(state);
        smart_ready = false;
    }
    std::vector<float> observation() const {
        return mirbex::make_observation(state, hist.played_by, hist.play_order, hist.bid_history, state.dealer);
    }
};

// Env.step: records the action, applies it, and returns (observation, reward, done, legal).
// `also_record` (may be empty) sees the state before the action once the action is known
// to apply, before anything of the Env changes.
PyObject* step_env(Env& e, uint8_t action, void (*also_record)(Env&, const mirbex::GameState&, uint8_t) = nullptr);
PyObject* legal_list(const mirbex::GameState& g);

struct EnvObject {
    bind::Object base;
    Env* env;
};

extern PyTypeObject* env_type;
PyTypeObject* make_env_type();
// Wraps a new Env in a Python object.
PyObject* wrap_env(std::unique_ptr<Env> env);

}  // namespace pymod
