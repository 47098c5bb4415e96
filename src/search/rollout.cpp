/*
 * Finishes deals without search, either by uniformly random actions or by a fixed card choice that
 * looks into every hand. The card choice splits into following to a trick and leading to one:
 * following asks who holds the trick and whether an opponent still to play can take it, leading
 * looks for a card neither opponent can beat. Nothing is kept between calls, so the same state
 * gives the same heuristic card.
 */
#include "search/rollout.h"

namespace mirbex {

namespace {

// The k-th set bit of `mask`, counted from the lowest.
inline unsigned nth_set_bit(uint64_t mask, unsigned k) {
    while (k--) mask &= mask - 1;
    // Each round above cleared the lowest set bit: mask 0b101100 with k = 1 becomes 0b101000,
    // giving 3. k must be below the number of set bits, or the result is 64.
    return std::countr_zero(mask);
}

// The led suit of the trick under way, from a checked leader and card.
inline Suit led_suit(const GameState& g) {
    return suit_of(card_index(g.trick[seat_index(g.trick_lead)]));
}

inline bool trump_on_trick(const GameState& g, unsigned trump) {
    for (unsigned s = 0; s < 4; ++s)
        if (g.trick[s] != NO_CARD && suit_of(card_index(g.trick[s])) == trump) return true;
    return false;
}

}  // namespace

std::array<float, 2> rollout_random(GameState g, Rng& rng) {
    // An auction has at most 40 bids plus passes and doubles, a play 32 cards; a state
    // that would run longer is broken.
    for (unsigned steps = 0; g.phase() != Phase::Done; ++steps) {
        if (steps >= 256) fail("rollout did not reach the end of the deal");
        const uint64_t legal = legal_actions_mask(g);
        const uint32_t k = rng.below(static_cast<uint32_t>(popcount(legal)));
        step(g, static_cast<Action>(nth_set_bit(legal, k)));
    }
    const DealScore d = deal_score(g);
    return {static_cast<float>(d.ns), static_cast<float>(d.ew)};
}

bool is_safe_lead(const GameState& g, unsigned seat, unsigned card) {
    seat = seat_index(seat);
    card = card_index(card);
    const unsigned trump = suit_index(g.contract.trump);
    const unsigned s = suit_of(card);
    // Both opponents play after a lead, so both hands are tested; the partner's hand does not
    // matter.
    for (const unsigned opp : {next_seat(seat), prev_seat(seat)}) {
        const CardSet h = g.hands[opp];
        if (s == trump) {
            const Card best = strongest_trump(h, trump);
            if (best != NO_CHOICE && TRUMP_STRENGTH[rank_of(best)] > TRUMP_STRENGTH[rank_of(card)]) return false;
        } else if (h & suit_mask(s)) {
            // An opponent holding the suit has to follow it, so only a higher card of that suit
            // counts, even if trumps are held too.
            if (rank_of(highest_in_suit(h, s)) > rank_of(card)) return false;
        } else if (h & suit_mask(trump)) {
            return false;
        }
    }
    return true;
}

bool opponents_after_can_beat(const GameState& g) {
    const unsigned n = g.trick_len;
    if (n >= 4) return false;
    const Seat p = seat_index(g.player);
    const uint8_t pc = g.trick[partner(p)];
    // With fewer than two cards on the trick the partner has not played yet, and the answer is
    // false.
    if (pc == NO_CARD) return false;
    const Card c = card_index(pc);
    const unsigned trump = suit_index(g.contract.trump);
    const Suit led = led_suit(g);
    const bool c_trump = suit_of(c) == trump;
    // A card that is neither trump nor of the led suit cannot be winning, so there is nothing to
    // protect.
    if (!c_trump && suit_of(c) != led) return false;
    const bool trumped = trump_on_trick(g, trump);
    // Visits the seats that play after p. With two cards down that is only p + 1; with three down
    // p plays last and the loop body never runs.
    for (unsigned u = 1; u + n <= 3; ++u) {
        const Seat s = (p + u) & 3;
        if (s == partner(p)) continue;
        const CardSet h = g.hands[s];
        if (c_trump) {
            const Card best = strongest_trump(h, trump);
            if (best != NO_CHOICE && TRUMP_STRENGTH[rank_of(best)] > TRUMP_STRENGTH[rank_of(c)]) return true;
        } else {
            const bool follows = h & suit_mask(led);
            if (!follows && (h & suit_mask(trump))) return true;
            // Once the trick is trumped, following suit can no longer win it, however high the
            // card.
            if (follows && !trumped && rank_of(highest_in_suit(h, led)) > rank_of(c)) return true;
        }
    }
    return false;
}

Card heuristic_play_action(const GameState& g) {
    const Seat p = seat_index(g.player);
    const unsigned t = suit_index(g.contract.trump);
    const CardSet L = legal_plays(g);
    if (popcount(L) == 1) return lowest_card(L);
    if (g.trick_len != 0) {
        const Suit s = led_suit(g);
        const CardSet F = L & suit_mask(s);
        const TrickLeader w = current_trick_leader(g.trick, g.trick_lead, g.trick_len, t);
        if (F && s == t) return weakest_trump(L, t);
        if (F) {
            // A side suit was led and a trump already lies on the trick, so a following card
            // cannot win and the fewest points are given away.
            if (w.best_trump >= 0) return lowest_point_card(F, t);
            if (g.trick_len == 1) {
                const Card up = lowest_above(F, s, rank_of(card_index(g.trick[seat_index(g.trick_lead)])));
                return up != NO_CHOICE ? up : lowest_point_card(F, t);
            }
            // The partner holds the trick: add the most points if it will stay there, the fewest
            // if an opponent behind can still take it.
            if (w.seat == partner(p))
                return opponents_after_can_beat(g) ? lowest_point_card(F, t) : highest_point_card(F, t);
            // An opponent holds the trick, so it is taken as cheaply as possible in rank. If the
            // best led rank is 4 and F holds ranks 2, 5 and 7, the 5 is played.
            const Card up = lowest_above(F, s, w.best_led_rank);
            return up != NO_CHOICE ? up : lowest_point_card(F, t);
        }
        if (g.trick_len >= 2 && w.seat == partner(p))
            return opponents_after_can_beat(g) ? lowest_point_card(L, t) : highest_point_card(L, t);
        if (L & suit_mask(t)) return weakest_trump(L, t);
        return lowest_point_card(L, t);
    }
    const CardSet H = L;
    const bool declaring = team_of(p) == g.contract.team;
    // The declaring side draws trumps only while an opponent still has one, and only with a trump
    // that neither opponent can beat.
    if (declaring && (H & suit_mask(t)) &&
        ((g.hands[next_seat(p)] | g.hands[prev_seat(p)]) & suit_mask(t))) {
        const Card c = strongest_trump(H, t);
        if (is_safe_lead(g, p, c)) return c;
    }
    for (unsigned s = 0; s < 4; ++s) {
        if (s == t || !(H & suit_mask(s))) continue;
        const Card c = highest_in_suit(H, s);
        if (is_safe_lead(g, p, c)) return c;
    }
    if (!declaring) {
        for (unsigned s = 0; s < 4; ++s) {
            if (s == t) continue;
            for (int r = 7; r >= 0; --r) {
                const Card c = make_card(s, r);
                if ((H & bit(c)) && is_safe_lead(g, p, c)) return c;
            }
        }
    }
    int shortest = -1;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == t || !(H & suit_mask(s))) continue;
        // The test for -1 must come first, since cards_in_suit takes an unsigned suit. Equal
        // lengths keep the earlier suit: side suits of 3, 1 and 1 cards give the second.
        if (shortest < 0 || cards_in_suit(H, s) < cards_in_suit(H, shortest)) shortest = static_cast<int>(s);
    }
    if (shortest >= 0) return lowest_point_card(H & suit_mask(shortest), t);
    // Reached only when the hand holds nothing but trumps.
    return lowest_point_card(H, t);
}

}  // namespace mirbex
