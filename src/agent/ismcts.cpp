/*
 * Picks an action for each player and wraps it in a Decision with a source tag. The
 * belief-weighted and naive players branch on the phase, so a bid consumes no random numbers and
 * builds no tree, while the oracle player searches in every phase.
 */
#include "agent/ismcts.h"

#include "bid/bid_eval/eval_helpers.h"

namespace mirbex {

AgentResult<Decision> SmartIsMctsPlayer::decide(const GameState& state, const MatchContext&) {
    const uint8_t a = state.phase() == Phase::Bidding
                          ? bid_with(bid_function_of(config_.bid_kind), state)
                          : search_.search_with_stats(state, config_, rng_).best_action;
    return make_decision(a, "smart_ismcts");
}

AgentResult<Decision> NaiveIsMctsPlayer::decide(const GameState& state, const MatchContext&) {
    // A bid leaves worlds_ as it was, so last_worlds() then still returns the earlier value.
    const uint8_t a = state.phase() == Phase::Bidding
                          ? bid_with(bid_function_of(config_.bid_kind), state)
                          : NaiveIsMctsSearch::search_with(mcts_, state, config_, rng_, worlds_).best_action;
    return make_decision(a, "naive_ismcts");
}

AgentResult<Decision> OracleMctsPlayer::decide(const GameState& state, const MatchContext&) {
    return make_decision(mcts_.search_with_stats(state, config_).best_action, "oracle_mcts");
}

}  // namespace mirbex
