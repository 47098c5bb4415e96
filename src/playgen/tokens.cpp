/*
 * Turns a game, as one seat sees it, into transformer tokens and samples deals from the model that
 * fit what was seen. Recorded actions queue tokens in pending; sync_cache moves them to history
 * and runs them into the key/value cache, from which bid_policy and world generation start.
 * Meanwhile voids and ceilings collect what each played card rules out for its player. World
 * generation copies the cache and these limits n times and plays each copy out card by card, so
 * the cards a seat plays make up its hand. init_deal comes first, and record_action needs the
 * state from before the action.
 */
#include "playgen/tokens.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/game.h"
#include "engine/strfmt.h"
#include "engine/trick.h"

namespace mirbex {

const char* const PLAYGEN_V3_REFUSAL =
    "playgen v3 (MIRBPG03) ne peut pas encore servir de source de mondes : le score de partie n'est pas "
    "transporté jusqu'à l'inférence. Un v3 s'entraîne et s'évalue (fit_model --v3, score_model), il ne "
    "s'échantillonne pas.";

// Calls 1..36 pack level and suit as (a - 1) / 4 and (a - 1) % 4: a = 10 gives TOK_BID + 2 and
// suit_map[1]. The pass is taken out first because a - 1 has no meaning for it. An action outside
// the known ranges ends in fail.
Tok bid_token(Action a, uint8_t rel, const std::array<uint8_t, 4>& suit_map) {
    if (a == PASS) return {TOK_PASS, NO_FIELD, rel, SEG_AUCTION};
    if (a <= 36) return {static_cast<uint8_t>(TOK_BID + (a - 1) / 4), suit_map[(a - 1) % 4], rel, SEG_AUCTION};
    if (a <= 40) return {TOK_CAPOT, suit_map[a - 37], rel, SEG_AUCTION};
    if (a == COINCHE) return {TOK_COINCHE, NO_FIELD, rel, SEG_AUCTION};
    if (a == SURCOINCHE) return {TOK_SURCOINCHE, NO_FIELD, rel, SEG_AUCTION};
    fail(strfmt("auction action {} has no playgen token", a));
}

// Returns two masks that `player` gains by playing `card`: suits it cannot hold, and trump ranks
// it cannot hold. It reasons backwards from the rules that legal_for_hand applies forwards, so the
// two must change together. `trick` and `n` must describe the trick before this card.
std::pair<uint8_t, uint8_t> deduce_play_constraints(const uint8_t (&trick)[4], unsigned lead, unsigned n,
                                                    unsigned trump, unsigned player, unsigned card) {
    if (n == 0) return {0, 0};
    lead = seat_index(lead);
    trump = suit_index(trump);
    player = seat_index(player);
    card = card_index(card);
    const TrickLeader w = current_trick_leader(trick, lead, n, trump);
    const Suit led = suit_of(trick[lead]);
    const bool has_trump = w.best_trump >= 0;
    const uint8_t higher = has_trump ? STRONGER_TRUMPS[w.best_trump_rank] : 0;
    const bool card_is_trump = suit_of(card) == trump;
    if (suit_of(card) == led) {
        // Playing a trump below the best one on a trump lead shows that the player has none
        // stronger.
        if (led == trump && has_trump && w.best_trump > TRUMP_STRENGTH[rank_of(card)]) return {0, higher};
        return {0, 0};
    }
    const uint8_t v = static_cast<uint8_t>(1u << led);
    // With the partner winning there is no duty to trump, so the card proves only the void in the
    // led suit. Two cards must be down before the partner can have played.
    if (n >= 2 && w.seat == partner(player)) return {v, 0};
    if (!card_is_trump) {
        // A discard on a trick without trump shows that the player has no trump either: led suit 0
        // and trump 1 give the mask 1 | 2 = 3.
        if (!has_trump) return {static_cast<uint8_t>(v | (1u << trump)), 0};
        // Lower trumps stay possible here, since a hand that cannot beat the best trump may
        // discard.
        return {v, higher};
    }
    if (!has_trump || TRUMP_STRENGTH[rank_of(card)] > w.best_trump) return {v, 0};
    return {v, higher};
}

// ---------------------------------------------------------------- GenState

std::pair<bool, uint8_t> GenState::best_trump_rank() const {
    // Reads trick_len seats from the leader on, wrapping with & 3. When no trump lies in the trick
    // the flag is false and the rank 0 means nothing, so callers must test the flag first.
    const unsigned trump = suit_index(contract.trump);
    const unsigned lead = seat_index(trick_lead);
    int best = -1;
    uint8_t rank = 0;
    for (unsigned i = 0; i < trick_len && i < 4; ++i) {
        const Card c = card_index(trick[(lead + i) & 3]);
        if (suit_of(c) != trump) continue;
        const int st = TRUMP_STRENGTH[rank_of(c)];
        if (st > best) best = st, rank = rank_of(c);
    }
    return {best >= 0, rank};
}

// The cases run from the strictest duty to the loosest, and each return relies on the earlier ones
// having failed. An empty trick allows the whole hand.
CardSet GenState::legal_for_hand(CardSet hand) const {
    const unsigned lead = seat_index(trick_lead);
    if (trick_len == 0 || trick[lead] == NO_CARD) return hand;
    const unsigned trump = suit_index(contract.trump);
    const unsigned p = seat_index(player);
    const Suit led = suit_of(card_index(trick[lead]));
    const CardSet trumps = hand & suit_mask(trump);
    const auto [found, best_rank] = best_trump_rank();
    // With no trump in the trick every trump counts as stronger.
    const CardSet stronger = found ? trumps_stronger_than(trumps, best_rank, trump) : trumps;
    if (led == trump) {
        if (!trumps) return hand;
        return stronger ? stronger : trumps;
    }
    const CardSet follow = hand & suit_mask(led);
    if (follow) return follow;
    if (trick_len >= 2) {
        const TrickLeader w = current_trick_leader(trick, lead, trick_len, trump);
        if (w.seat == partner(p)) {
            // A winning partner frees the player from trumping, but a hand of nothing but trumps
            // still has to go over the best trump when it can.
            if (trumps && trumps == hand && w.best_trump >= 0) return stronger ? stronger : trumps;
            return hand;
        }
    }
    if (!trumps) return hand;
    // A hand that cannot go over is free to play anything, not just a lower trump.
    if (found) return stronger ? stronger : hand;
    return trumps;
}

// Cards that `seat` may still hold by every limit known. The observer's initial hand is excluded
// whole, including what it has already played. Ceilings are rank bits and apply to the trump suit
// alone.
CardSet GenState::hidden_candidates(unsigned seat, CardSet observer_initial) const {
    seat = seat_index(seat);
    const unsigned trump = suit_index(contract.trump);
    CardSet out = 0;
    for (unsigned c = 0; c < 32; ++c) {
        const CardSet b = bit(c);
        if ((used | observer_initial | cannot_have[seat]) & b) continue;
        if (voids[seat] & (1u << suit_of(c))) continue;
        if (suit_of(c) == trump && (ceilings[seat] & (1u << rank_of(c)))) continue;
        out |= b;
    }
    return out;
}

void GenState::play(Card card) {
    const unsigned p = seat_index(player);
    card = card_index(card);
    const unsigned trump = suit_index(contract.trump);
    // Must run before the card enters the trick, because the deduction compares it with the cards
    // already there.
    const auto [v, x] = deduce_play_constraints(trick, trick_lead, trick_len, trump, p, card);
    voids[p] |= v;
    ceilings[p] |= x;
    trick[p] = card;
    trick_len += 1;
    used |= bit(card);
    // The caller has to check that the seat has a slot left.
    slots[p] -= 1;
    played_count += 1;
    if (trick_len == 4) {
        // The winner is read before the trick is wiped, then both leads the next one and acts
        // next.
        const Seat w = trick_winner(trick, trick_lead, trump);
        for (auto& t : trick) t = NO_CARD;
        trick_lead = w;
        trick_len = 0;
        player = w;
    } else {
        player = next_seat(p);
    }
}

// Draws one card of `mask` with probability proportional to exp(logit / temperature). Subtracting
// the largest logit makes the top weight 1, so the exponentials cannot overflow. Each call that
// gets past the empty check takes one number from the generator, even for a single card.
Card sample_masked(const std::array<float, 32>& logits, CardSet mask, float temperature, RandomSource& rng) {
    if (mask == 0) fail("sampling from an empty card mask");
    float m = -std::numeric_limits<float>::infinity();
    for (Card c : cards_of(mask))
        if (logits[c] > m) m = logits[c];
    // The floor avoids dividing by zero and amounts to taking the best card: a logit gap of 1
    // becomes exp(-1000), which is 0 in a float.
    const float t = temperature > 0.001f ? temperature : 0.001f;
    float p[32] = {};
    for (Card c : cards_of(mask)) p[c] = std::exp((logits[c] - m) / t);
    float z = 0.0f;
    for (unsigned i = 0; i < 32; ++i) z += p[i];
    const uint32_t u = rng.next_u32();
    // The top 24 bits fit a float exactly and give a fraction in [0, 1): u = 0x80000000 gives 0.5,
    // so r starts at half of z.
    float r = z * (static_cast<float>(u >> 8) * (1.0f / 16777216.0f));
    for (unsigned i = 0; i < 32; ++i) {
        if (p[i] > 0.0f) {
            r -= p[i];
            if (r <= 0.0f) return static_cast<Card>(i);
        }
    }
    // Rounding in the subtractions can leave r just above zero after the last card; the highest
    // card of the mask is then taken.
    return static_cast<Card>(31 - std::countl_zero(mask));
}

// ---------------------------------------------------------------- sampler

PlaygenSampler::PlaygenSampler(std::shared_ptr<const PlaygenModel> m) : model(std::move(m)) {
    if (!model) fail("playgen sampler without a model");
    if (model->is_v3) fail(PLAYGEN_V3_REFUSAL);
    cache = KvCache::make(*model);
}

// Clears everything about the previous deal; history and cache must restart together, as the cache
// holds the start of history.
void PlaygenSampler::init_deal(const GameState& state, unsigned observer) {
    seat = seat_index(observer);
    dealer = seat_index(state.dealer);
    hand = state.hands[seat];
    bids.clear();
    pending.clear();
    history.clear();
    for (unsigned s = 0; s < 4; ++s) voids[s] = ceilings[s] = 0;
    bid_count = 0;
    overflow = false;
    prefix_done = false;
    suit_map = {0, 1, 2, 3};
    cache = KvCache::make(*model);
    // A model with a bid head is queried before trump is known, so its prefix goes out at once
    // with natural suits. Without one, the prefix waits for the first card played.
    if (model->has_bid_head) {
        prefix_done = true;
        pending.push_back(start_token());
        pending.push_back(position_token(seat, dealer));
        for (Card c : cards_of(hand)) pending.push_back(card_token(rank_of(c), suit_of(c), 0, SEG_DEAL));
    }
}

void PlaygenSampler::record_action(const GameState& state, unsigned actor, Action action) {
    actor = seat_index(actor);
    const uint8_t r = relative_seat(actor, seat);
    switch (state.phase()) {
        case Phase::Bidding:
            if (model->has_bid_head) {
                const Tok t = bid_token(action, r);
                if (bid_count < MAX_MODEL_BIDS) {
                    bid_count += 1;
                    pending.push_back(prompt_token(r, SEG_AUCTION));
                    pending.push_back(t);
                } else {
                    // From here on the tokens no longer tell the whole auction, so bid_policy and
                    // play_gen_spec return nothing for the rest of the deal.
                    overflow = true;
                }
            } else {
                (void)bid_token(action, r);  // refuse bytes without a token now, not at the first card
                bids.emplace_back(static_cast<uint8_t>(actor), action);
            }
            return;
        case Phase::Playing: {
            const Card card = card_index(action);
            const unsigned trump = suit_index(state.contract.trump);
            if (!prefix_done) {
                suit_map = {0, 1, 2, 3};
                // Trump takes number 0 and suit 0 takes trump's old number: trump 2 gives {2, 1,
                // 0, 3}.
                std::swap(suit_map[0], suit_map[trump]);
                prefix_done = true;
                pending.push_back(start_token());
                pending.push_back(position_token(seat, dealer));
                std::vector<uint8_t> renumbered;
                for (Card c : cards_of(hand)) renumbered.push_back(rank_of(c) + 8 * suit_map[suit_of(c)]);
                // Sorted after renumbering, so the hand is listed in the model's suit order rather
                // than the natural one.
                std::sort(renumbered.begin(), renumbered.end());
                for (uint8_t c : renumbered) pending.push_back(card_token(rank_of(c), suit_of(c), 0, SEG_DEAL));
                // Only the latest MAX_MODEL_BIDS calls are kept; a longer auction loses its oldest
                // ones.
                const size_t first = bids.size() > MAX_MODEL_BIDS ? bids.size() - MAX_MODEL_BIDS : 0;
                for (size_t i = first; i < bids.size(); ++i)
                    pending.push_back(bid_token(bids[i].second, relative_seat(bids[i].first, seat), suit_map));
                bids.clear();
            }
            pending.push_back(prompt_token(r, SEG_PLAY));
            pending.push_back(card_token(rank_of(card), suit_map[suit_of(card)], r, SEG_PLAY));
            // Works in natural suits throughout; only tokens and logits use suit_map.
            const auto [v, c] =
                deduce_play_constraints(state.trick, state.trick_lead, state.trick_len, trump, actor, card);
            voids[actor] |= v;
            ceilings[actor] |= c;
            return;
        }
        default:
            return;
    }
}

// Runs only the new tokens through the model. history takes them all even when the context is
// full, so it can grow longer than the cache.
void PlaygenSampler::sync_cache() {
    if (pending.empty()) return;
    const size_t first = history.size();
    history.insert(history.end(), pending.begin(), pending.end());
    pending.clear();
    for (size_t i = first; i < history.size(); ++i) {
        if (cache.len >= model->context) break;
        (void)model->forward_token(cache, history[i], cache.len);
    }
}

std::optional<std::array<float, NUM_BID_ACTIONS>> PlaygenSampler::bid_policy(unsigned bidder, Phase phase) {
    if (overflow || !model->has_bid_head || phase != Phase::Bidding) return std::nullopt;
    sync_cache();
    const uint64_t p = cache.len;
    if (p >= model->context) return std::nullopt;
    const std::vector<float> h =
        model->forward_token(cache, prompt_token(relative_seat(seat_index(bidder), seat), SEG_AUCTION), p);
    // Takes the prompt back out, since record_action queues its own prompt along with the call;
    // otherwise it would stand in the cache twice.
    cache.truncate(*model, p);
    return model->bid_logits(h);
}

std::optional<PlayGenSpec> PlaygenSampler::play_gen_spec(const GameState& state) const {
    if (!prefix_done || overflow) return std::nullopt;
    PlayGenSpec s;
    s.played = state.played;
    for (unsigned i = 0; i < 4; ++i)
        if (state.trick[i] != NO_CARD) s.played |= card_bit(state.trick[i]);
    s.played_count = static_cast<uint8_t>(popcount(s.played));
    s.remaining = 32 - s.played_count;
    // Each card still to come costs a prompt and a card token: with 20 cards left and a context of
    // 124, at most 84 tokens may precede them. Pending tokens count because sync_cache runs before
    // generation.
    if (history.size() + pending.size() + 2 * s.remaining > model->context) return std::nullopt;
    const BeloteFacts facts = belote_facts(state);
    for (unsigned i = 0; i < 4; ++i) {
        s.cannot_have[i] = facts.cannot_have[i];
        s.trick[i] = state.trick[i];
        s.hand_sizes[i] = static_cast<uint8_t>(popcount(state.hands[i]));
        s.voids[i] = voids[i] | state.voids[i];
        s.ceilings[i] = ceilings[i];
    }
    s.contract = state.contract;
    s.trick_lead = state.trick_lead;
    s.trick_len = state.trick_len;
    s.player = state.player;
    s.suit_map = suit_map;
    s.initial_hand = hand;
    s.observer_hand = state.hands[seat];
    s.observer = seat;
    return s;
}

// ---------------------------------------------------------------- world generation

std::vector<World> PlaygenSampler::generate_worlds_batch(const GameState& state, size_t n, RandomSource& rng,
                                                         float temperature) {
    // May return fewer than n worlds: copies that reach a dead end or miss a hand size are
    // dropped. Without a usable spec the result is empty.
    std::vector<World> out;
    if (n == 0) return out;
    const auto spec = play_gen_spec(state);
    if (!spec) return out;
    sync_cache();
    const PlaygenModel& m = *model;
    const size_t d = m.d_model;
    const unsigned obs = seat_index(spec->observer);
    std::array<uint8_t, 4> token_to_natural{};
    // The inverse of suit_map, to turn a sampled card back into its natural suit.
    for (unsigned u = 0; u < 4; ++u) token_to_natural[suit_index(spec->suit_map[u])] = u;

    KvCacheBatch batch = KvCacheBatch::from_prefix(m, cache, n);
    GenState start;
    for (unsigned i = 0; i < 4; ++i) {
        start.cannot_have[i] = spec->cannot_have[i];
        start.trick[i] = spec->trick[i];
        start.slots[i] = spec->hand_sizes[i];
        start.voids[i] = spec->voids[i];
        start.ceilings[i] = spec->ceilings[i];
    }
    start.contract = spec->contract;
    start.used = spec->played;
    // In the play an empty trick is led by the seat to act; during the auction the state's
    // leader is still 0, and the first generated card must start the trick all the same.
    start.trick_lead = spec->trick_len == 0 ? spec->player : spec->trick_lead;
    start.trick_len = spec->trick_len;
    start.player = spec->player;
    start.played_count = spec->played_count;
    std::vector<GenState> gs(n, start);
    std::vector<World> worlds(n);
    std::vector<CardSet> own(n, spec->observer_hand);
    std::vector<uint8_t> active(n, 1);
    std::vector<Tok> toks(n);

    for (uint64_t step = 0; step < spec->remaining; ++step) {
        for (size_t s = 0; s < n; ++s)
            toks[s] = active[s] ? prompt_token(relative_seat(seat_index(gs[s].player), obs), SEG_PLAY)
                                : prompt_token(0, SEG_PLAY);
        const std::vector<float> hidden = m.forward_tokens_batch(batch, toks, active);
        for (size_t s = 0; s < n; ++s) {
            if (!active[s]) continue;
            GenState& g = gs[s];
            const unsigned p = seat_index(g.player);
            // The observer plays by the rules from its known cards; another seat draws from all it
            // could hold, and g.play then narrows its limits.
            const CardSet cand = p == obs ? g.legal_for_hand(own[s]) : g.hidden_candidates(p, spec->initial_hand);
            // The earlier draws left this seat no possible card, so the copy is abandoned while
            // the others go on.
            if (cand == 0 || g.slots[p] == 0) {
                active[s] = 0;
                continue;
            }
            const auto lg = m.logits(std::span<const float>(hidden.data() + s * d, d));
            CardSet mask = 0;
            // Moves each suit's eight bits to the place the model's numbering gives it: with
            // suit_map[2] = 0, suit 2 lands in bits 0..7.
            for (unsigned u = 0; u < 4; ++u) mask |= static_cast<CardSet>(suit_byte(cand, u)) << (8 * spec->suit_map[u]);
            const Card tc = sample_masked(lg, mask, temperature, rng);
            const Card c = make_card(token_to_natural[suit_of(tc)], rank_of(tc));
            // Replaces the prompt in this row, so that the second pass of the step appends the
            // chosen card before the next prompt.
            toks[s] = card_token(rank_of(tc), suit_of(tc), relative_seat(p, obs), SEG_PLAY);
            worlds[s].hands[p] |= bit(c);
            if (p == obs) own[s] &= ~bit(c);
            g.play(c);
        }
        (void)m.forward_tokens_batch(batch, toks, active);
    }
    for (size_t s = 0; s < n; ++s) {
        if (!active[s]) continue;
        worlds[s].hands[obs] = spec->observer_hand;
        bool ok = true;
        for (unsigned i = 0; i < 4; ++i)
            if (popcount(worlds[s].hands[i]) != popcount(state.hands[i])) ok = false;
        if (ok) out.push_back(worlds[s]);
    }
    return out;
}

}  // namespace mirbex
