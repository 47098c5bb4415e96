/*
 * Picks an action for the seat to move by averaging solver results over many possible deals of the
 * hidden cards. init_deal and record_action keep the per-deal history, from which compute_weights
 * gets card probabilities and credibility replays a sampled deal. run_search first tries shortcut;
 * otherwise it loops, taking worlds from the source's buffer or from the determinizers, weighting
 * them, solving them as a batch and adding them to IsDdSums. finish then turns the sums into one
 * mean per legal card and applies the choice rule. init_deal has to come first in a deal, and each
 * action must be recorded with the state from before it, because the replay needs the start state
 * and the ordered lists.
 */
#include "search/is_dd.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "belief/belief_obs.h"
#include "bid/bid_obs.h"
#include "engine/failure.h"
#include "engine/game.h"
#include "engine/scoring.h"
#include "search/determinize.h"
#include "search/pool.h"

namespace mirbex {

namespace {

using Clock = std::chrono::steady_clock;

// Empties the world buffer however the decision ends, so that no world outlives it.
struct BufferReset {
    std::vector<World>& buffer;
    ~BufferReset() { buffer.clear(); }
};

// The result is ORed with state.played by the callers, so a card present in both sets does no
// harm.
CardSet table_cards(const GameState& g) {
    CardSet t = 0;
    for (uint8_t c : g.trick)
        if (c != NO_CARD) t |= card_bit(c);
    return t;
}

float judged_factor(unsigned better) { return better == 0 ? 1.0f : better <= 2 ? 0.7f : 0.35f; }

// Clamped at 0 once the deadline is reached, so callers can compare the result with a mean call
// time without handling negative spans.
double micros_until(Clock::time_point now, Clock::time_point deadline) {
    if (now >= deadline) return 0.0;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
}

}  // namespace

// ---------------------------------------------------------------- worlds and values

bool world_fits(const World& w, const GameState& state, unsigned searcher) {
    const Seat me = seat_index(searcher);
    // `seen` starts with the played cards and takes in each hand in turn, so one AND per seat
    // finds every overlap.
    CardSet seen = state.played;
    for (unsigned s = 0; s < 4; ++s) {
        if (w.hands[s] & seen) return false;  // overlaps another hand or a played card
        if (popcount(w.hands[s]) != popcount(state.hands[s])) return false;
        seen |= w.hands[s];
    }
    // Overlaps are already ruled out here, so a full 32-bit mask means that each card sits in
    // exactly one place.
    return seen == 0xFFFFFFFFu && w.hands[me] == state.hands[me];
}

// `out` gets its full size up front and each task writes just its own index, so the pool can
// finish the worlds in any order without locking.
std::vector<SolveScores> solve_worlds(std::span<const GameState> worlds, bool parallel, TtBuffer& table) {
    std::vector<SolveScores> out(worlds.size());
    if (!parallel) {
        for (size_t i = 0; i < worlds.size(); ++i) out[i] = solve_with_scores(worlds[i], &table);
        return out;
    }
    pool_for(
        worlds.size(), [] { return new_tt_buffer(); },
        [&](TtBuffer& piece_table, size_t i) { out[i] = solve_with_scores(worlds[i], &piece_table); });
    return out;
}

// For DealScore the result is the NS score minus the EW score, so a larger number is better for NS
// whichever side holds the contract.
double solved_card_value(const GameState& g, const CardSet (&played)[4], int16_t p, PlayObjective objective) {
    if (objective == PlayObjective::CardPoints) return static_cast<double>(p);
    const int ns = p;
    // The two sides share 162 points, so p = 100 leaves 62 for EW. A capot breaks that sum: 252
    // for NS leaves EW 0, and p = 0 gives EW 252 provided g.tricks[0] is 0. If g.tricks[0] is not
    // 0, EW gets the plain 162.
    const int ew = p == 252 ? 0 : (p == 0 && g.tricks[0] == 0) ? 252 : 162 - p;
    const unsigned trump = suit_index(g.contract.trump);
    const CardSet qk = bit(make_card(trump, RQ)) | bit(make_card(trump, RK));
    // Belote needs the trump queen and king in one seat. Remaining and played cards are joined
    // because either card may already have been played.
    uint16_t belote[2] = {0, 0};
    for (unsigned s = 0; s < 4; ++s)
        if (((g.hands[s] | played[s]) & qk) == qk) belote[team_of(s)] = 20;
    const uint16_t pts[2] = {static_cast<uint16_t>(ns), static_cast<uint16_t>(ew)};
    const bool capot = pts[checked(g.contract.team, 2, "contract team out of range")] == 252;
    const DealScore d = deal_score_from_card_points(g.contract, pts, belote, capot);
    return static_cast<double>(static_cast<int16_t>(d.ns - d.ew));
}

uint8_t choose_for_side(unsigned searcher, uint8_t first, std::span<const std::pair<uint8_t, float>> candidates,
                        std::span<const float> points) {
    const bool ns = (searcher & 1) == 0;
    // Starting from the worst infinity for the side lets the first finite candidate win. The
    // strict comparisons keep the earlier one on a full tie, and a NaN value compares false and is
    // passed over.
    const float start = ns ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    float bv = start, bp = start;
    uint8_t best = first;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const float v = candidates[i].second, p = points[i];
        // candidates[i] and points[i] describe the same card. Example for EW: with (-20, 60
        // points) followed by (-20, 50 points), the second is taken.
        const bool better = ns ? (v > bv || (v == bv && p > bp)) : (v < bv || (v == bv && p < bp));
        if (better) {
            best = candidates[i].first;
            bv = v;
            bp = p;
        }
    }
    return best;
}

// Sums are kept undivided so that batches can be added one after another; finish divides by the
// weight. Example: p = 100 at weight 1 and p = 60 at weight 0.35 sum to 121 over 1.35, a mean of
// about 89.6.
void IsDdSums::accumulate(std::span<const GameState> batch, std::span<const double> weights,
                          std::span<const SolveScores> results, PlayObjective objective, const CardSet (&played)[4]) {
    if (weights.size() != batch.size() || results.size() != batch.size()) fail("IS-DD batch of mismatched sizes");
    for (size_t i = 0; i < batch.size(); ++i) {
        const double w = weights[i];
        const SolveScores& r = results[i];
        // The reported count is capped at the array size so that the loop cannot read past the
        // scores.
        const size_t n = std::min<size_t>(r.count, r.scores.size());
        for (size_t k = 0; k < n; ++k) {
            const Card c = card_index(r.scores[k].card);
            const int16_t p = r.scores[k].score;
            value[c] += w * solved_card_value(batch[i], played, p, objective);
            points[c] += w * static_cast<double>(p);
            weight[c] += w;
        }
    }
}

IsDdReport IsDdSums::finish(const GameState& state, unsigned searcher, PlayObjective objective, uint32_t solved,
                            const std::array<uint32_t, 4>& origins) const {
    IsDdReport rep;
    const CardSet legal = state.phase() == Phase::Playing ? legal_plays(state) : 0;
    // 64 lies outside the 32 cards and stands for "no card to play"; it is the action returned
    // when the phase is not Playing.
    const uint8_t first = legal ? lowest_card(legal) : 64;
    // Neutral values for a card without usable weight: 0 for a score difference, 81 as half of the
    // 162 card points.
    const float none_value = objective == PlayObjective::DealScore ? 0.0f : 81.0f;
    std::vector<float> pts;
    for (Card c : cards_of(legal)) {
        float mp = 81.0f, mv = none_value;
        // The threshold avoids dividing by zero or by a vanishing weight, which can arise when
        // credibility drives the weights of all worlds towards 0.
        if (weight[c] > 1e-9) {
            mp = static_cast<float>(points[c] / weight[c]);
            mv = static_cast<float>(value[c] / weight[c]);
        }
        rep.candidates.emplace_back(c, mv);
        pts.push_back(mp);
    }
    rep.action = solved == 0 ? first : choose_for_side(searcher, first, rep.candidates, pts);
    rep.solved = solved;
    rep.worlds = origins;
    return rep;
}

// ---------------------------------------------------------------- the search state

IsDdSearch::IsDdSearch() : tt(new_tt_buffer()) {}

// The networks, the solver table and the source averages carry over from deal to deal. belief_net
// must be set before this call, since the tracking is created here and record_action does not
// create it later.
void IsDdSearch::init_deal(const GameState& state, Seat seat, const IsDdConfig& config) {
    beliefs = CardBeliefs::make(state, seat_index(seat));
    beliefs->soft = config.soft_beliefs;
    beliefs->factor = config.dominance_factor;
    if (belief_net) {
        belief_tracking.emplace();
        belief_tracking->reset(state);
    } else {
        belief_tracking.reset();
    }
    bids.clear();
    plays.clear();
    world_buffer.clear();
    for (auto& p : played) p = 0;
    start_state = state;
}

// `before` must be the state prior to the action, because its phase decides whether the byte is
// filed as a bid or as a card.
void IsDdSearch::record_action(const GameState& before, Seat seat, Action action) {
    const Seat who = seat_index(seat);
    if (beliefs) beliefs->record_action(before, who, action);
    if (belief_tracking) belief_tracking->record(before, action);
    switch (before.phase()) {
        case Phase::Bidding: bids.emplace_back(who, action); break;
        case Phase::Playing:
            // `played` and `plays` must grow together: credibility rebuilds the starting hands
            // from the first and replays the order from the second.
            played[who] |= card_bit(action);
            plays.emplace_back(who, action);
            break;
        default: break;
    }
}

// Returns none when there is neither a usable network nor beliefs; run_search then deals with
// determinize_greedy alone.
std::optional<CardWeights> IsDdSearch::compute_weights(const GameState& state, unsigned observer,
                                                       bool use_belief_net) {
    const Seat me = seat_index(observer);
    if (beliefs) beliefs->apply_belote_facts(state);
    const CardSet hidden = ~(state.hands[me] | state.played | table_cards(state));

    if (use_belief_net && belief_net && belief_tracking) {
        const size_t d = belief_net->obs_dim();
        // Zero-padded to the widest layout, so any width the network reports reads inside it.
        std::vector<float> obs(std::max<size_t>(d, BELIEF_OBS_380), 0.0f);
        float flags[BELIEF_EXTRA];
        belief_impossible_flags(flags, state, me, beliefs ? &beliefs->weights : nullptr);
        if (d == BELIEF_OBS_304)
            write_belief_observation_v2(obs, state, *belief_tracking, me, flags);
        else if (d == BELIEF_OBS_380)
            write_belief_observation_380(obs, state, *belief_tracking, me, flags);
        else
            write_belief_observation(obs, state, *belief_tracking, me);
        const BeliefLogits logits = belief_net->evaluate(std::span<const float>(obs.data(), obs.size()));
        CardWeights w = belief_to_weights(logits, belief_net->num_classes(), state, me);
        // The beliefs act as a veto on the network: a seat they rule out gets 0 and the rest is
        // rescaled to sum to 1. Example: 0.5, 0.3, 0.2 with the first seat excluded becomes 0,
        // 0.6, 0.4. If every seat drops to 0, the card keeps zeros and no division takes place.
        if (beliefs) {
            for (Card c : cards_of(hidden)) {
                float sum = 0.0f;
                for (unsigned s = 0; s < 4; ++s) {
                    if (beliefs->weights[s][c] == 0.0f) w[s][c] = 0.0f;
                    sum += w[s][c];
                }
                if (sum > 0.0f)
                    for (unsigned s = 0; s < 4; ++s) w[s][c] /= sum;
            }
        }
        return w;
    }
    if (!beliefs) return std::nullopt;
    // Works on a copy, so the stored beliefs keep their own scale for later updates.
    CardWeights w = beliefs->weights;
    for (unsigned c = 0; c < 32; ++c) {
        float sum = 0.0f;
        for (unsigned s = 0; s < 4; ++s) sum += w[s][c];
        if (sum > 0.0f)
            for (unsigned s = 0; s < 4; ++s) w[s][c] /= sum;
    }
    return w;
}

// Replays the deal as if the world's hands were the real ones and lowers the weight for each
// action of another seat that the judges would not have ranked first.
double IsDdSearch::credibility(const GameState& world, unsigned searcher, float cred_alpha) {
    // Written as a negated comparison so that a NaN alpha also gives the neutral weight.
    if (!(cred_alpha > 0.0f)) return 1.0;
    if (!start_state || (!bid_judge && !play_judge)) return 1.0;
    CardSet initial[4];
    for (unsigned s = 0; s < 4; ++s) {
        // Cards still in hand plus cards played give the starting hand, for instance 5 + 3 = 8.
        // Any other total means the recorded plays do not match this world, so it is left
        // unjudged.
        initial[s] = world.hands[s] | played[s];
        if (popcount(initial[s]) != 8) return 1.0;
    }
    GameState r = *start_state;
    for (unsigned s = 0; s < 4; ++s) r.hands[s] = initial[s];
    EnvTracking tr;
    tr.reset(r);
    std::vector<BidEntry> prior;
    float p = 1.0f;

    for (const auto& [seat, bid] : bids) {
        // A history that does not fit the start state is not replayed past the point where
        // it stops fitting.
        if (r.phase() != Phase::Bidding) break;
        const Action b = checked(bid, BID_ACTIONS, "bid action out of range");
        // The searcher's own bids are not judged, as its hand is the same in each world, but they
        // are still replayed to keep the state in step.
        if (bid_judge && seat != searcher) {
            const size_t d = bid_judge->obs_dim();
            // At least 117 entries, so the four extra flags written at 113 to 116 fit for either
            // score-aware width.
            bid_obs_.assign(std::max<size_t>(d, 117), 0.0f);
            std::span<float> buf(bid_obs_);
            if (d == 113 || d == 117) {
                write_bid_observation_score_aware_v2(buf, r, prior, 0, 0);
                if (d == 117) {
                    const CardSet h = r.hands[seat_index(r.player)];
                    // One flag per suit, set when the bidder holds both its king and queen.
                    for (unsigned s = 0; s < 4; ++s) {
                        const uint8_t byte = suit_byte(h, s);
                        bid_obs_[113 + s] = (byte & (1u << RQ)) && (byte & (1u << RK)) ? 1.0f : 0.0f;
                    }
                }
            } else {
                write_bid_observation(buf, r, prior);  // 110: entries 108, 109 stay 0
            }
            const auto q = bid_judge->evaluate(buf);
            unsigned better = 0;
            // The bound on `a` keeps the index inside the bid outputs even if the legal mask has
            // higher bits set.
            for (uint8_t a : BitIter64{legal_bids(r)})
                if (a != b && a < BID_ACTIONS && q[a] > q[b]) ++better;
            p *= judged_factor(better);
        }
        // Both histories are extended before step, while r.player is still the bidder.
        prior.emplace_back(seat, b);
        tr.bid_history.emplace_back(r.player, b);
        step(r, b);
    }

    if (play_judge) {
        std::vector<float> obs;
        for (const auto& [seat, card_byte] : plays) {
            if (r.phase() != Phase::Playing) break;
            const Card card = card_index(card_byte);
            const Seat mover = seat_index(r.player);
            if (seat != searcher) {
                obs.assign(std::max<size_t>(play_judge->obs_dim(), OBS_DIM_CANONICAL), 0.0f);
                write_observation_tr(obs.data(), obs.size(), r, tr);
                // The card order is built from trump and the seat's whole starting hand, played
                // cards included. The outputs of the play judge are indexed by positions in that
                // order, so every card must go through `slot` before its value is read.
                const auto order = canonical_play_order(suit_index(r.contract.trump), r.hands[mover] | tr.played_by[mover]);
                const SuitMap slot = suit_slots(order);
                const auto q = play_judge->evaluate(obs);
                const float made = q[canonical_position(card, slot)];
                unsigned better = 0;
                for (Card c : cards_of(legal_plays(r)))
                    if (c != card && q[canonical_position(c, slot)] > made) ++better;
                p *= judged_factor(better);
            }
            // The tracking must hold this card before the next observation is written, and `mover`
            // was read before step changes the player.
            tr.played_by[mover] |= bit(card);
            tr.play_order.push_back(card);
            step(r, card);
        }
    }
    // Alpha sets how strongly the judgement counts. Example: p = 0.49 stays 0.49 at alpha 1 and
    // becomes 0.7 at alpha 0.5.
    return static_cast<double>(std::pow(p, cred_alpha));
}

// ---------------------------------------------------------------- run_search

std::optional<IsDdReport> IsDdSearch::shortcut(const GameState& state, const IsDdConfig& config) {
    // A forced action is returned at once with a neutral value and `solved` left at 0, as no world
    // can change it.
    const uint64_t legal = legal_actions_mask(state);
    if (popcount(legal) == 1) {
        IsDdReport rep;
        rep.action = static_cast<uint8_t>(std::countr_zero(legal));
        rep.candidates.emplace_back(rep.action, config.objective == PlayObjective::DealScore ? 0.0f : 81.0f);
        return rep;
    }
    // A finished deal leaves nothing hidden: its world is the state itself.
    if (!beliefs || state.phase() == Phase::Bidding) return std::nullopt;

    const Seat me = seat_index(state.player);
    GameState world = state;
    const CardSet known = state.hands[me] | state.played | table_cards(state);
    // With cards still hidden, the deal is certain only if each one has exactly one other seat
    // with positive belief. A second candidate, or none, gives up the shortcut and leaves the
    // decision to sampling.
    if (known != 0xFFFFFFFFu) {
        CardSet hands[4] = {};
        hands[me] = state.hands[me];
        for (Card c : cards_of(~known)) {
            int holder = -1;
            for (unsigned s = 0; s < 4; ++s) {
                if (s == me || !(beliefs->weights[s][c] > 0.0f)) continue;
                if (holder >= 0) return std::nullopt;
                holder = static_cast<int>(s);
            }
            if (holder < 0) return std::nullopt;
            hands[holder] |= bit(c);
        }
        // Single holders can still add up to wrong hand sizes, which would give the solver an
        // impossible position.
        for (unsigned s = 0; s < 4; ++s) {
            if (popcount(hands[s]) != popcount(state.hands[s])) return std::nullopt;
            world.hands[s] = hands[s];
        }
    }
    // One solve is exact here because the world is fully known, so no weighting or averaging is
    // needed.
    const SolveScores r = solve_with_scores(world, &tt);
    IsDdReport rep;
    std::vector<float> pts;
    const size_t n = std::min<size_t>(r.count, r.scores.size());
    for (size_t k = 0; k < n; ++k) {
        const int16_t p = r.scores[k].score;
        rep.candidates.emplace_back(card_index(r.scores[k].card),
                                    static_cast<float>(solved_card_value(world, played, p, config.objective)));
        pts.push_back(static_cast<float>(p));
    }
    const CardSet legal_cards = state.phase() == Phase::Playing ? legal_plays(state) : 0;
    rep.action = choose_for_side(me, legal_cards ? lowest_card(legal_cards) : 64, rep.candidates, pts);
    rep.solved = 1;
    return rep;
}

AgentResult<IsDdReport> IsDdSearch::run_search(const GameState& state, const IsDdConfig& config, RandomSource& rng,
                                               WorldSource* source) {
    // Declared first so that the buffer is also emptied on the early returns, including the one
    // for a source error.
    BufferReset reset_buffer{world_buffer};
    last_passes.clear();
    const Seat me = seat_index(state.player);

    if (config.early_termination)
        if (auto rep = shortcut(state, config)) return std::move(*rep);

    IsDdSums sums;
    std::array<uint32_t, 4> origins{};
    uint32_t total = 0;
    // Worlds can only be solved during the play; any other phase goes straight to the choice.
    if (state.phase() != Phase::Playing) return sums.finish(state, me, config.objective, 0, origins);

    const unsigned in_hand = static_cast<unsigned>(popcount(state.hands[me]));
    uint64_t n_target = config.determinizations;
    // The schedule replaces the fixed count. The index is clamped to its last entry, 8, and an
    // entry of 0 still yields one attempt.
    if (config.dets_schedule) n_target = std::max<uint32_t>((*config.dets_schedule)[std::min(in_hand, 8u)], 1);
    const bool time_mode = config.time_ms.has_value();
    Clock::time_point deadline{};
    if (time_mode) {
        // The time allowance shrinks with the hand: 800 ms with 4 cards left becomes 400 ms. The
        // minimum of 1 ms covers products that round down to 0.
        const uint64_t ms = std::max<uint64_t>(1, static_cast<uint64_t>(*config.time_ms) * in_hand / 8);
        deadline = Clock::now() + std::chrono::milliseconds(ms);
    }
    size_t b = batch_override;
    if (b == 0) b = config.parallel ? std::max<size_t>(1, pool_threads()) : 1;

    // `done` counts attempts and ends count mode; `total` counts worlds actually solved and is
    // compared with the minimum and maximum.
    uint64_t done = 0;
    uint32_t empty = 0, calls = 0;
    // `dry` means the source delivered nothing, so the determinizers take over. `closed` means no
    // new worlds are wanted, so the buffer is used up and the loop ends.
    bool dry = false, closed = false, weights_done = false;
    std::optional<CardWeights> weights;

    for (;;) {
        const bool below_min = config.min_worlds && total < *config.min_worlds;
        size_t need;
        if (!time_mode) {
            if (done >= n_target) break;
            need = static_cast<size_t>(std::min<uint64_t>(n_target - done, b));
        } else {
            const bool past = Clock::now() >= deadline;
            // Past the deadline the loop goes on just to reach min_worlds, and gives up after 64
            // empty passes in a row so that an undealable position cannot hold it forever.
            if (past && !(below_min && empty < 64)) break;
            if (config.max_worlds && total >= *config.max_worlds) break;
            need = b;
        }

        if (source && !dry && !closed && world_buffer.size() < need) {
            // Skips a source call whose mean duration exceeds the time left. At least one call is
            // made in this decision first, and a search still below its minimum ignores the limit.
            if (!below_min && time_mode && calls >= 1 && source_time_avg > 0.0 &&
                source_time_avg > micros_until(Clock::now(), deadline))
                closed = true;
            double want = time_mode ? static_cast<double>(std::max(config.batch, need))
                                    : static_cast<double>(n_target - done);
            if (!closed && config.max_worlds) {
                // Buffered worlds count towards the maximum, as they are going to be tried too.
                const uint64_t have = static_cast<uint64_t>(total) + world_buffer.size();
                if (have >= *config.max_worlds)
                    closed = true;
                else
                    want = std::min(want, static_cast<double>(*config.max_worlds - have));
            }
            if (!closed) {
                // Asks for more than is wanted to make up for short deliveries: 100 wanted at a
                // mean yield of 0.8 requests 125. The floor of 5/9 limits the excess to about 1.8
                // times, and the outer max prevents asking for fewer than wanted when the yield is
                // above 1.
                const double request_d = std::max(std::ceil(want / std::max(source_yield_avg, 5.0 / 9.0)), want);
                const size_t request = static_cast<size_t>(request_d);
                const auto t0 = Clock::now();
                auto got = source->worlds(state, me, request, rng);
                const auto t1 = Clock::now();
                if (!got) return std::unexpected(std::move(got.error()));
                const double t =
                    t1 > t0 ? static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count())
                            : 0.0;
                const size_t n = got->size();
                // Running means that keep three quarters of the old value. A time of 0 means
                // nothing measured yet, so the first measurement is taken whole.
                source_yield_avg = 0.75 * source_yield_avg + 0.25 * (static_cast<double>(n) / request_d);
                source_time_avg = source_time_avg == 0.0 ? t : 0.75 * source_time_avg + 0.25 * t;
                ++calls;
                if (n == 0)
                    dry = true;
                else
                    world_buffer.insert(world_buffer.end(), got->begin(), got->end());
            }
        }

        if (closed) {
            need = std::min(need, world_buffer.size());
            if (need == 0) break;
        }

        batch_.clear();
        origins_.clear();
        for (size_t a = 0; a < need; ++a) {
            if (!world_buffer.empty()) {
                const World w = world_buffer.back();
                world_buffer.pop_back();
                // A world that does not fit the position is dropped, never solved.
                if (!world_fits(w, state, me)) continue;
                GameState g = state;
                for (unsigned s = 0; s < 4; ++s) g.hands[s] = w.hands[s];
                batch_.push_back(g);
                origins_.push_back(static_cast<uint8_t>(WorldOrigin::Injected));
                continue;
            }
            // Computed at the first attempt that needs it and reused for the rest of the decision,
            // since the state does not change; a decision fed by the source alone skips this cost.
            if (!weights_done) {
                weights = compute_weights(state, me, config.use_belief_net);
                weights_done = true;
            }
            std::optional<GameState> g;
            WorldOrigin origin = WorldOrigin::Uniform;
            if (weights) {
                const float u = draw_unit_f32(rng);
                // belief_frac is the share of attempts dealt by weight; the others fall through to
                // the greedy deal.
                if (config.belief_frac > u) {
                    g = determinize_weighted(state, me, *weights, rng);
                    origin = WorldOrigin::Belief;
                }
            }
            // Also reached when the weighted deal failed, which is why the origin is set back to
            // Uniform.
            if (!g) {
                g = determinize_greedy(state, me, rng);
                origin = WorldOrigin::Uniform;
            }
            if (!g) continue;
            batch_.push_back(*g);
            origins_.push_back(static_cast<uint8_t>(origin));
        }
        // Counts attempts, including those that gave no world, so count mode ends even when no
        // deal can be made.
        done += need;
        last_passes.push_back(static_cast<uint32_t>(need));

        if (batch_.empty()) {
            ++empty;
            continue;
        }
        // Weights, origins and results run parallel to batch_, which is why a failed attempt adds
        // to neither batch_ nor origins_.
        weights_.assign(batch_.size(), 1.0);
        if (config.cred_alpha > 0.0f)
            for (size_t i = 0; i < batch_.size(); ++i) weights_[i] = credibility(batch_[i], me, config.cred_alpha);
        const auto results = solve_worlds(batch_, config.parallel, tt);
        sums.accumulate(batch_, weights_, results, config.objective, played);
        for (uint8_t o : origins_) ++origins[o];
        total += static_cast<uint32_t>(batch_.size());
        // A pass that solved something restarts the count, so the limit of 64 applies to
        // consecutive empty passes.
        empty = 0;
    }

    world_buffer.clear();
    return sums.finish(state, me, config.objective, total, origins);
}

}  // namespace mirbex
