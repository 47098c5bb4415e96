/*
 * Picks one card for the seat to move from fixed rules, without any search. The public function
 * asks for the legal cards once, answers the forced cases, then splits in two. In a trick under
 * way, the current winner decides between giving points, saving them and trying to win. On the
 * lead, the side holding the contract decides. The suit-scanning helpers serve the lead only, and
 * nothing is kept between calls.
 */
#include "rule_player.h"

#include "engine/game.h"
#include "search/rollout.h"

namespace mirbex {

namespace {

inline Card cheapest(CardSet s, unsigned trump) { return lowest_point_card(s, trump); }
inline Card dearest(CardSet s, unsigned trump) { return highest_point_card(s, trump); }

// Longest (or shortest non-empty) plain suit of `hand`, ties to the lower suit; -1 if none.
int plain_suit_by_length(CardSet hand, unsigned trump, bool longest) {
    // Strict comparisons let the first suit found keep a tie: lengths 3, 3 and 2 in suits 0, 1 and
    // 2 give suit 0 as longest and suit 2 as shortest.
    int best = -1;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == trump) continue;
        const unsigned n = cards_in_suit(hand, s);
        if (n == 0) continue;
        if (best < 0) { best = static_cast<int>(s); continue; }
        const unsigned bn = cards_in_suit(hand, best);
        if (longest ? n > bn : n < bn) best = static_cast<int>(s);
    }
    return best;
}

// First plain suit (0..3) where the hand's highest card outranks every outstanding card.
Card first_master(CardSet hand, CardSet outstanding, unsigned trump) {
    for (unsigned s = 0; s < 4; ++s) {
        if (s == trump || !(hand & suit_mask(s))) continue;
        const Card top = highest_in_suit(hand, s);
        const Card out = highest_in_suit(outstanding, s);
        // With no outstanding card in the suit, the top card is master whatever its rank.
        // Comparing rank indexes fits plain suits only, as trumps rank in another order, hence the
        // skip above.
        if (out == NO_CHOICE || rank_of(top) > rank_of(out)) return top;
    }
    return NO_CHOICE;
}

}  // namespace

Card rule_player_action(const GameState& g) {
    const Seat p = seat_index(g.player);
    const unsigned trump = suit_index(g.contract.trump);
    const CardSet L = legal_plays(g);
    if (L == 0) return NO_CHOICE;
    if (popcount(L) == 1) return lowest_card(L);
    const CardSet hand = g.hands[p];

    if (g.trick_len != 0) {
        const Card lead = card_index(g.trick[seat_index(g.trick_lead)]);
        const Suit s = suit_of(lead);
        const CardSet F = L & suit_mask(s);
        const TrickLeader w = current_trick_leader(g.trick, g.trick_lead, g.trick_len, trump);
        // The partner has played only once two cards are down; a one-card trick holds just an
        // opponent's lead.
        const bool partner_wins = g.trick_len >= 2 && w.seat == partner(p);
        const bool last = g.trick_len == 3;
        if (!F) {
            if (partner_wins) {
                bool safe = last;
                if (!safe) {
                    // Two cards are down here, so only the next seat is still to play. It cannot
                    // take the trick from the partner if it has shown void in both the led suit
                    // and trump: with suit 1 led and trump 3, bits 2 and 8 must both be set.
                    const uint8_t shown = g.voids[next_seat(p)];
                    safe = (shown & (1u << s)) && (s == trump || (shown & (1u << trump)));
                }
                return safe ? dearest(L, trump) : cheapest(L, trump);
            }
            const CardSet trumps = L & suit_mask(trump);
            return trumps ? weakest_trump(trumps, trump) : cheapest(L, trump);
        }
        if (s == trump) return weakest_trump(F, trump);
        const bool trumped = w.best_trump >= 0;
        // Once a trump lies on a plain-suit trick, a card of the led suit cannot change who wins
        // it, so points are given even before the last seat.
        if (partner_wins) return (last || trumped) ? dearest(F, trump) : cheapest(F, trump);
        if (trumped) return cheapest(F, trump);
        const Card up = lowest_above(F, s, w.best_led_rank);
        return up != NO_CHOICE ? up : cheapest(F, trump);
    }

    const CardSet outstanding = ~(g.played | hand);
    const bool has_plain = hand & ~suit_mask(trump);
    if (team_of(p) != g.contract.team) {
        const Card m = first_master(hand, outstanding, trump);
        if (m != NO_CHOICE) return m;
        if (!has_plain) return weakest_trump(L, trump);
        // has_plain ensures the helper finds a suit; for a hand of trumps alone it would return
        // -1, which is no suit index.
        return cheapest(hand & suit_mask(plain_suit_by_length(hand, trump, true)), trump);
    }
    const CardSet out_trumps = outstanding & suit_mask(trump);
    if ((hand & suit_mask(trump)) && out_trumps) {
        const Card top = strongest_trump(hand, trump);
        const Card rival = strongest_trump(out_trumps, trump);
        // Trump is led only when the top one beats every trump outside, measured by strength
        // because rank index does not order trumps.
        if (TRUMP_STRENGTH[rank_of(top)] > TRUMP_STRENGTH[rank_of(rival)]) return top;
    }
    const Card m = first_master(hand, outstanding, trump);
    if (m != NO_CHOICE) return m;
    if (!has_plain) return cheapest(L, trump);
    // With no trump outside, no opponent can ruff, so a dear card goes out from the longest suit;
    // otherwise a cheap one from the shortest.
    if (!out_trumps) return dearest(hand & suit_mask(plain_suit_by_length(hand, trump, true)), trump);
    return cheapest(hand & suit_mask(plain_suit_by_length(hand, trump, false)), trump);
}

}  // namespace mirbex
