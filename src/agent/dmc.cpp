#include "agent/dmc.h"

#include <algorithm>
#include <limits>

#include "engine/game.h"
#include "engine/strfmt.h"
#include "rule_player.h"
#include "search/rollout.h"

namespace mirbex {

namespace {

// Cards the player to act may play; none outside the play.
CardSet playable(const GameState& g) { return g.phase() == Phase::Playing ? legal_plays(g) : 0; }

Decision card_decision(uint8_t action, const char* source, Candidates candidates = {}) {
    Decision d;
    d.action = action;
    d.source = source;
    d.candidates = std::move(candidates);
    return d;
}

// The card rules answer NO_CHOICE when nothing is legal; the decision then reports card 0.
uint8_t or_zero(Card c) { return c < NUM_CARDS ? c : 0; }

}  // namespace

// ------------------------------------------------------------------ DmcPlayer

AgentResult<std::unique_ptr<DmcPlayer>> DmcPlayer::create(const DmcWeights& weights, bool residual,
                                                          std::string_view model_path) {
    if (!dmc_player_width_ok(weights.obs_dim)) {
        std::string text = strfmt("card-play network input width {} cannot be fed (the dmc player writes 411 "
                                  "canonical or at least 415 floats)",
                                  weights.obs_dim);
        if (!model_path.empty()) text = strfmt("{}: {}", model_path, text);
        return std::unexpected(AgentError::model(std::move(text)));
    }
    return std::unique_ptr<DmcPlayer>(new DmcPlayer(dmc_net_from_weights(weights), residual));
}

DmcPlayer::DmcPlayer(DmcNet net, bool residual)
    : net_(std::move(net)), obs_(net_.obs_dim(), 0.0f), canonical_(net_.obs_dim() == OBS_DIM_CANONICAL) {
    net_.residual = residual;
}

uint8_t DmcPlayer::choose(const GameState& g, const EnvTracking& tr, Candidates* out) {
    const CardSet legal = playable(g);
    std::array<uint8_t, 4> order = {0, 1, 2, 3};
    if (canonical_) {
        const Seat p = seat_index(g.player);
        order = canonical_play_order(suit_index(g.contract.trump), g.hands[p] | tr.played_by[p]);
    }
    auto card_at = [&](unsigned pos) -> uint8_t { return canonical_ ? make_card(order[pos / 8], pos % 8) : pos; };
    if (legal == 0) return card_at(0);

    CardSet positions = legal;
    if (canonical_) {
        write_observation_tr(obs_.data(), obs_.size(), g, tr);
        positions = 0;
        for (unsigned k = 0; k < 4; ++k) positions |= static_cast<CardSet>(suit_byte(legal, order[k])) << (8 * k);
    } else {
        // The width check at creation guarantees room for the natural layout.
        write_observation(obs_.data(), g, tr.played_by, tr.play_order, tr.bid_history, tr.dealer);
    }
    const std::array<float, DMC_OUTPUTS> q = net_.evaluate(obs_);

    // The first legal position stands when no value beats -inf (all NaN or -inf), so the
    // choice is always a legal card.
    unsigned best = lowest_card(positions);
    float best_q = -std::numeric_limits<float>::infinity();
    if (out) out->reserve(std::popcount(positions));
    for (unsigned pos : cards_of(positions)) {
        if (out) out->emplace_back(card_at(pos), q[pos]);
        if (q[pos] > best_q) best = pos, best_q = q[pos];
    }
    return card_at(best);
}

std::pair<uint8_t, Candidates> DmcPlayer::evaluate(const GameState& g, const EnvTracking& tr) {
    Candidates c;
    const uint8_t a = choose(g, tr, &c);
    return {a, std::move(c)};
}

uint8_t DmcPlayer::best_action(const GameState& g, const EnvTracking& tr) { return choose(g, tr, nullptr); }

AgentResult<Decision> DmcPlayer::decide(const GameState& g, const MatchContext& ctx) {
    auto [a, c] = evaluate(g, ctx.tracking);
    return card_decision(a, "dmc", std::move(c));
}

// ------------------------------------------------------------------ rule and heuristic

AgentResult<Decision> RulePlayer::decide(const GameState& g, const MatchContext&) {
    return card_decision(playable(g) ? or_zero(rule_player_action(g)) : 0, "rule");
}

AgentResult<Decision> HeuristicPlayer::decide(const GameState& g, const MatchContext&) {
    return card_decision(playable(g) ? or_zero(heuristic_play_action(g)) : 0, "heuristic");
}

}  // namespace mirbex
