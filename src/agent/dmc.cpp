/*
 * Picks a card directly from the game state, in four ways. DmcPlayer writes an observation into
 * its own buffer, runs the network once and takes the legal position of highest value; evaluate,
 * best_action and decide all go through choose. OraclePlayer solves the actual deal and applies
 * its tiebreak to the cards that share the best score. The rule and heuristic players guard a
 * single procedure call against states with nothing to play. Each decide wraps its card in a
 * Decision tagged with the player's kind.
 */
#include "agent/dmc.h"

#include <algorithm>
#include <limits>

#include "engine/game.h"
#include "engine/strfmt.h"
#include "hand_class.h"
#include "rule_player.h"
#include "search/rollout.h"

namespace mirbex {

namespace {

// Cards the player to act may play; none outside the play.
CardSet playable(const GameState& g) { return g.phase() == Phase::Playing ? legal_plays(g) : 0; }

// The card rules answer NO_CHOICE when nothing is legal; the decision then reports card 0.
uint8_t or_zero(Card c) { return c < NUM_CARDS ? c : 0; }

}  // namespace

// ------------------------------------------------------------------ DmcPlayer

AgentResult<std::unique_ptr<DmcPlayer>> DmcPlayer::create(const DmcWeights& weights, bool residual,
                                                          std::string_view model_path) {
    // The width has to be settled before construction, because choose writes observations into a
    // buffer of exactly this size without checking again. A width of 412, for example, is refused:
    // it fits neither layout.
    if (!dmc_player_width_ok(weights.obs_dim)) {
        std::string text = strfmt("card-play network input width {} cannot be fed (the dmc player writes 411 "
                                  "canonical or at least 415 floats)",
                                  weights.obs_dim);
        if (!model_path.empty()) text = strfmt("{}: {}", model_path, text);
        return std::unexpected(AgentError::model(std::move(text)));
    }
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<DmcPlayer>(new DmcPlayer(dmc_net_from_weights(weights), residual));
}

// obs_ and canonical_ read the width from net_, so net_ must stay declared before them. The zero
// fill matters for wide nets: inputs the natural layout does not write keep this 0.
DmcPlayer::DmcPlayer(DmcNet net, bool residual)
    : net_(std::move(net)), obs_(net_.obs_dim(), 0.0f), canonical_(net_.obs_dim() == OBS_DIM_CANONICAL) {
    net_.residual = residual;
}

// Works in network positions, suit slot times 8 plus rank index, and translates back to cards at
// the end. For a canonical net the slots are reordered suits; otherwise a position is the card
// number itself. obs_ is scratch space for every call, so one player cannot serve two threads at
// once.
uint8_t DmcPlayer::choose(const GameState& g, const EnvTracking& tr, Candidates* out) {
    const CardSet legal = playable(g);
    std::array<uint8_t, 4> order = {0, 1, 2, 3};
    if (canonical_) {
        const Seat p = seat_index(g.player);
        // Hand plus cards already played gives the seat's starting hand, so the suit order does
        // not shift as cards leave the hand.
        order = canonical_play_order(suit_index(g.contract.trump), g.hands[p] | tr.played_by[p]);
    }
    // With order {2, 0, 1, 3}, position 10 is slot 1, index 2, which is the card of index 2 in
    // suit 0.
    auto card_at = [&](unsigned pos) -> uint8_t { return canonical_ ? make_card(order[pos / 8], pos % 8) : pos; };
    // Returns before the network runs and leaves the candidate list empty.
    if (legal == 0) return card_at(0);

    CardSet positions = legal;
    if (canonical_) {
        write_observation_tr(obs_.data(), obs_.size(), g, tr);
        positions = 0;
        // Moves the legal cards of suit order[k] into byte k, so the mask lines up with the
        // network outputs. If order[0] is 2 and suit 2 has indices 0 and 2 legal, bits 0 and 2 are
        // set here.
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
    if (out) out->reserve(popcount(positions));
    for (unsigned pos : cards_of(positions)) {
        if (out) out->emplace_back(card_at(pos), q[pos]);
        // The comparison is strict, so the earlier position keeps a tie, and a NaN, which compares
        // false, is passed over.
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
    return make_decision(a, "dmc", std::move(c));
}

// ------------------------------------------------------------------ OraclePlayer

std::expected<OraclePlayer, std::string> OraclePlayer::with_tiebreak(std::string_view name) {
    using T = Tiebreak;
    if (name.empty() || name == "order") return OraclePlayer(T::Order);
    if (name == "lowest") return OraclePlayer(T::Lowest);
    if (name == "highest") return OraclePlayer(T::Highest);
    if (name == "cheapest") return OraclePlayer(T::Cheapest);
    if (name == "dearest") return OraclePlayer(T::Dearest);
    if (name == "random") return OraclePlayer(T::Random);
    if (name == "random_cheap") return OraclePlayer(T::RandomCheap);
    return std::unexpected(strfmt(
        "unknown oracle tiebreak {} (order|lowest|highest|cheapest|dearest|random|random_cheap)", quoted_text(name)));
}

// The scores are seen from the side of seats 0 and 2, so an odd seat wants the lowest. The
// candidates carry them unflipped: with scores 90 and 120, seat 1 plays the 90.
AgentResult<Decision> OraclePlayer::decide(const GameState& g, const MatchContext&) {
    if (!table_) table_ = std::make_unique<TtBuffer>(new_tt_buffer());
    const SolveScores r = solve_with_scores(g, table_.get());
    const size_t n = std::min<size_t>(r.count, r.scores.size());
    Candidates cands;
    cands.reserve(n);
    for (size_t i = 0; i < n; ++i) cands.emplace_back(r.scores[i].card, static_cast<float>(r.scores[i].score));

    uint8_t action = r.best_card;
    // In Order mode, or without scores, the solver's own best card stands. Past this test at least
    // one card matches w, so nb is at least 1 and draw cannot divide by zero.
    if (mode_ != Tiebreak::Order && n > 0) {
        const bool ns = (g.player & 1) == 0;
        int16_t w = r.scores[0].score;
        for (size_t i = 1; i < n; ++i) w = ns ? std::max(w, r.scores[i].score) : std::min(w, r.scores[i].score);
        const unsigned trump = suit_index(g.contract.trump);
        std::array<uint8_t, 8> best{};
        size_t nb = 0;
        for (size_t i = 0; i < n; ++i)
            if (r.scores[i].score == w) best[nb++] = r.scores[i].card;
        auto pts = [&](uint8_t c) { return card_points(card_index(c), trump); };
        // A xorshift step on x_, which persists between decisions and starts at RANDOM_START, not
        // at the bot's seed. It advances even when there is a single card to draw from.
        auto draw = [&](size_t count) {
            x_ ^= x_ << 13;
            x_ ^= x_ >> 7;
            x_ ^= x_ << 17;
            return static_cast<size_t>(x_ % count);
        };
        switch (mode_) {
            // Lowest and Highest compare card numbers, not points.
            case Tiebreak::Lowest: action = *std::min_element(best.begin(), best.begin() + nb); break;
            case Tiebreak::Highest: action = *std::max_element(best.begin(), best.begin() + nb); break;
            case Tiebreak::Cheapest:
            case Tiebreak::Dearest: {
                // Cards of equal points go to the lower card number in both modes, so the pick
                // does not depend on the order of the solver's list.
                const bool cheap = mode_ == Tiebreak::Cheapest;
                action = best[0];
                for (size_t i = 1; i < nb; ++i) {
                    const uint8_t c = best[i];
                    const bool better = cheap ? (pts(c) < pts(action) || (pts(c) == pts(action) && c < action))
                                              : (pts(c) > pts(action) || (pts(c) == pts(action) && c < action));
                    if (better) action = c;
                }
                break;
            }
            case Tiebreak::Random: action = best[draw(nb)]; break;
            // Finds the lowest point value first, then draws among the cards that have it. Tied
            // cards worth 10, 0 and 0 leave a draw between the last two.
            case Tiebreak::RandomCheap: {
                uint8_t least = 255;
                for (size_t i = 0; i < nb; ++i) least = std::min<uint8_t>(least, pts(best[i]));
                std::array<uint8_t, 8> cheap{};
                size_t nc = 0;
                for (size_t i = 0; i < nb; ++i)
                    if (pts(best[i]) == least) cheap[nc++] = best[i];
                action = cheap[draw(nc)];
                break;
            }
            // Excluded by the test above; listed so that the switch covers every mode.
            case Tiebreak::Order: break;
        }
    }
    return make_decision(action, "oracle", std::move(cands));
}

// ------------------------------------------------------------------ rule and heuristic

AgentResult<Decision> RulePlayer::decide(const GameState& g, const MatchContext&) {
    // The playable test keeps the procedure from being called outside the play phase or with no
    // legal card.
    return make_decision(playable(g) ? or_zero(rule_player_action(g)) : 0, "rule");
}

// Has the same guard as RulePlayer. Neither passes on any candidates.
AgentResult<Decision> HeuristicPlayer::decide(const GameState& g, const MatchContext&) {
    return make_decision(playable(g) ? or_zero(heuristic_play_action(g)) : 0, "heuristic");
}

}  // namespace mirbex
