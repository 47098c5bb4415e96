/*
 * Turns a game state into a bid by fixed rules, by a value network or by the play generator's bid
 * head. Both network paths mask the outputs to the legal bids, then take the highest value or, at
 * a positive temperature, draw from a softmax. The value network reads the auction from the match
 * context and keeps no memory of the deal. The generator's sampler has to be started for the deal
 * and shown the actions in order; without usable logits the rule bidder answers instead.
 */
#include "agent/bid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bid/bid_obs.h"
#include "engine/bidding.h"
#include "engine/strfmt.h"
#include "suit_perm.h"

namespace mirbex {

namespace {
// Floor for the softmax divisor: a temperature in (0, 0.001] samples at 0.001, while zero or below
// means a greedy choice and no division.
constexpr float MIN_TEMPERATURE = 0.001f;
}  // namespace

// Flipping all bits of a negative reverses its order, since a larger magnitude must rank lower;
// setting the top bit of a positive lifts it above the negatives. So -1.0 gives 0x407FFFFF, -0
// gives 0x7FFFFFFF, +0 gives 0x80000000 and 1.0 gives 0xBF800000.
uint32_t total_order_key(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

void sort_candidates_desc(std::vector<std::pair<uint8_t, float>>& c) {
    std::stable_sort(c.begin(), c.end(),
                     [](const auto& a, const auto& b) { return total_order_key(a.second) > total_order_key(b.second); });
}

// ------------------------------------------------------------------ RuleBidPolicy

AgentResult<Decision> RuleBidPolicy::decide(const GameState& g, const MatchContext&) {
    // The match context is ignored and nothing is kept from init_deal or observe, so only the kind
    // and the state reach the rule function.
    return make_decision(bid_with(kind_, g), "bid_rule");
}

// ------------------------------------------------------------------ BidNetPolicy

float bid_penalty_term(uint8_t a, float penalty) {
    // The negated test also turns a NaN penalty into no penalty.
    if (a == PASS || !(penalty > 0.0f)) return 0.0f;
    // Integer division groups four actions to a level: 1..4 cost nothing, 5..8 cost an eighth of
    // the penalty, and 33..36 cost the full penalty.
    if (a <= 36) return (static_cast<float>((a - 1) / 4) * 0.125f) * penalty;
    if (a <= 40) return penalty * 2.5f;
    if (a <= 42) return penalty * 0.5f;
    return 0.0f;
}

float bid_score_term(uint8_t a, int32_t mine, int32_t theirs) {
    // 64 bits: the difference of two extreme 32-bit scores does not fit in 32.
    const int64_t d = static_cast<int64_t>(mine) - theirs;
    const bool suit_bid = a >= 1 && a <= 36;
    const float level = static_cast<float>((a - 1) / 4);  // meaningful for suit bids only
    const bool capot = a >= 37 && a <= 40;
    if (std::max(mine, theirs) < 1600) return 0.0f;
    // Well ahead near the end, high suit bids are marked down: action 21 has level 5 and gets
    // -0.02, action 36 has level 8 and gets -0.08.
    if (mine >= 1700 && d >= 300) {
        if (suit_bid && a >= 21) return ((10.0f * level - 40.0f) / 40.0f) * -0.08f;
        if (capot) return -0.15f;
        return 0.0f;
    }
    // Far behind, the sign turns: passing and low bids lose value, while action 17 gains 0.016 and
    // action 36 gains 0.08.
    if (theirs >= 1700 && d <= -400) {
        if (a == PASS) return -0.1f;
        if (suit_bid && a <= 12) return -0.04f;
        if (suit_bid && a >= 17) return ((10.0f * level - 30.0f) / 50.0f) * 0.08f;
        return 0.0f;
    }
    if (std::llabs(d) > 200) return 0.0f;
    if (suit_bid && a >= 21) return ((10.0f * level - 40.0f) / 40.0f) * -0.04f;
    if (capot) return -0.08f;
    return 0.0f;
}

AgentResult<std::unique_ptr<BidNetPolicy>> BidNetPolicy::create(const BidWeights& weights, bool score_aware,
                                                                 bool canonical, uint64_t seed, float penalty,
                                                                 float temperature, std::string_view model_path) {
    // The observation writers fill at least the 108 base floats; a narrower net has no layout.
    if (weights.obs_dim < BID_OBS_BASE) {
        std::string text = strfmt("bid network input width {} cannot be fed (the bid observation has at least {} "
                                  "floats)",
                                  weights.obs_dim, BID_OBS_BASE);
        if (!model_path.empty()) text = strfmt("{}: {}", model_path, text);
        return std::unexpected(AgentError::model(std::move(text)));
    }
    return std::unique_ptr<BidNetPolicy>(
        new BidNetPolicy(bid_net_from_weights(weights), score_aware, canonical, seed, penalty, temperature));
}

// obs_ takes its size from net_, so net_ must stay declared before it in the class; members are
// built in declaration order.
BidNetPolicy::BidNetPolicy(BidNet net, bool score_aware, bool canonical, uint64_t seed, float penalty,
                           float temperature)
    : net_(std::move(net)),
      rng_(Rng::from_seed(seed)),
      obs_(net_.obs_dim(), 0.0f),
      penalty_(penalty),
      temperature_(temperature),
      score_aware_(score_aware),
      canonical_(canonical) {}

AgentResult<Decision> BidNetPolicy::decide(const GameState& g, const MatchContext& ctx) { return decide_bid(g, ctx); }

Decision BidNetPolicy::decide_bid(const GameState& g, const MatchContext& ctx) {
    const unsigned team = team_of(seat_index(g.player));
    const int32_t mine = ctx.match_scores[team];
    const int32_t theirs = ctx.match_scores[1 - team];
    const size_t dim = net_.obs_dim();
    SuitPerm perm = IDENTITY_PERM;
    if (canonical_)
        perm = write_bid_observation_canonical(obs_, g, ctx.tracking.bid_history, mine, theirs, dim);
    else
        write_bid_observation_dim(obs_, g, ctx.tracking.bid_history, mine, theirs, dim);
    // Bid policies are asked during the auction; elsewhere there is nothing to score.
    const uint64_t legal = g.phase() == Phase::Bidding ? legal_bids(g) : 0;
    const std::array<float, BID_ACTIONS> values = net_.evaluate(obs_);

    // With canonical suits the network's outputs are in permuted order, so the legal mask is moved
    // into that order too. The loop below reads values by network index and maps the index back to
    // the real action for the candidate list.
    uint64_t indices = legal;
    if (canonical_) {
        indices = 0;
        for (uint8_t a : BitIter64{legal}) indices |= 1ull << bid_action_to_canonical(a, perm);
    }
    // The hand-made score term is limited to nets with fewer than 109 inputs, whatever
    // score_aware_ says.
    const bool aware = score_aware_ && dim < 109;
    const bool sampling = temperature_ > 0.0f;

    Candidates cands;
    cands.reserve(popcount(indices));
    for (uint8_t i : BitIter64{indices}) {
        const uint8_t a = canonical_ ? bid_action_from_canonical(i, perm) : i;
        float score = values[i];
        // Sampling uses the raw network values; the penalty and score terms shape the greedy
        // choice alone.
        if (!sampling) {
            score = score - bid_penalty_term(a, penalty_);
            if (aware) score = score + bid_score_term(a, mine, theirs);
        }
        cands.emplace_back(a, score);
    }

    Decision d = make_decision(PASS, "bid_nn");
    if (cands.empty()) return d;
    size_t chosen = 0;
    if (sampling) {
        // Subtracting the maximum makes the best weight exp(0) = 1, so large scores cannot
        // overflow. Scores 2 and 1 at temperature 0.5 weigh 1 and 0.135; a draw of 0.9 gives r =
        // 1.022, which passes the first and stops at the second.
        float m = -std::numeric_limits<float>::infinity();
        for (const auto& c : cands)
            if (!std::isnan(c.second)) m = std::max(m, c.second);
        const float t = temperature_ > MIN_TEMPERATURE ? temperature_ : MIN_TEMPERATURE;
        std::vector<float> w(cands.size());
        float z = 0.0f;
        for (size_t k = 0; k < cands.size(); ++k) {
            w[k] = std::exp((cands[k].second - m) / t);
            z += w[k];
        }
        float r = z * draw_unit_f32(rng_);
        // Rounding can leave r just above zero after the last subtraction; the last candidate then
        // stands.
        chosen = cands.size() - 1;
        for (size_t k = 0; k < cands.size(); ++k) {
            r -= w[k];
            if (r <= 0.0f) {
                chosen = k;
                break;
            }
        }
    } else {
        // A tie goes to the later candidate, but the stable sort below keeps the earlier one in
        // front, so the action need not be the first of the returned candidates.
        for (size_t k = 1; k < cands.size(); ++k)
            if (total_order_key(cands[k].second) >= total_order_key(cands[chosen].second)) chosen = k;
    }
    // chosen indexes the unsorted list, so the action must be read before sorting.
    d.action = cands[chosen].first;
    sort_candidates_desc(cands);
    d.candidates = std::move(cands);
    return d;
}

// ------------------------------------------------------------------ PlaygenBidPolicy

PlaygenBidPolicy::PlaygenBidPolicy(float temperature, std::shared_ptr<const PlaygenModel> model, uint8_t seat,
                                   uint64_t seed)
    : rng_(Rng::from_seed(seed)), model_(std::move(model)), temperature_(temperature), seat_(seat) {}

void PlaygenBidPolicy::init_deal(const GameState& g) {
    sampler_.reset();
    sampler_.emplace(model_);
    sampler_->init_deal(g, seat_);
}

// Actions seen before init_deal are dropped, as there is no sampler to hold them.
void PlaygenBidPolicy::observe(const GameState& before, uint8_t seat, uint8_t action) {
    if (sampler_) sampler_->record_action(before, seat, action);
}

AgentResult<Decision> PlaygenBidPolicy::decide(const GameState& g, const MatchContext&) {
    const uint64_t legal = g.phase() == Phase::Bidding ? legal_bids(g) : 0;
    std::optional<std::array<float, NUM_BID_ACTIONS>> logits;
    if (sampler_) logits = sampler_->bid_policy(g.player, g.phase());
    // Past this line legal is not zero, which the bit scan for the highest legal bid and the
    // greedy loop rely on.
    if (!logits || legal == 0) return make_decision(bid_with(FALLBACK, g), "playgen_bid_fallback");

    const auto& l = *logits;
    uint8_t chosen = 0;
    if (temperature_ > 0.0f) {
        float m = -std::numeric_limits<float>::infinity();
        for (uint8_t i : BitIter64{legal}) m = std::max(m, l[i]);
        const float t = std::max(temperature_, MIN_TEMPERATURE);
        std::array<float, NUM_BID_ACTIONS> p{};
        float z = 0.0f;
        for (uint8_t i : BitIter64{legal}) {
            p[i] = std::exp((l[i] - m) / t);
            z += p[i];
        }
        float r = z * draw_unit_f32(rng_);
        chosen = static_cast<uint8_t>(63 - std::countl_zero(legal));  // highest legal
        for (unsigned i = 0; i < NUM_BID_ACTIONS; ++i) {
            // Illegal bids have weight zero. Without this skip a draw of exactly 0 would make r <=
            // 0 at index 0 and could return an illegal bid.
            if (!(p[i] > 0.0f)) continue;
            r -= p[i];
            if (r <= 0.0f) {
                chosen = static_cast<uint8_t>(i);
                break;
            }
        }
    } else {
        bool any = false;
        // The first legal bid is taken unconditionally because the initial 0 may not be legal;
        // after that a tie keeps the lower action, unlike in BidNetPolicy.
        for (uint8_t i : BitIter64{legal})
            if (!any || l[i] > l[chosen]) chosen = i, any = true;
    }
    return make_decision(chosen, "playgen_bid");
}

}  // namespace mirbex
