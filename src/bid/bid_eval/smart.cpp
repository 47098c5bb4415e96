/*
 * Bids from jack and nine holdings rather than from point bands. Over a standing bid it tries a
 * coinche, then either a single raise of partner or an overcall one level up. With no bid yet it
 * opens in the best suit holding a jack or nine, and falls back on two aces.
 */
#include "bid/bid_eval/smart.h"

namespace mirbex {

Action smart_bid(const GameState& g) {
    if (g.bid_coinche != 0) return PASS;
    const Seat p = seat_index(g.player);
    const CardSet hand = g.hands[p];
    const uint64_t legal = bidder_legal_set(g);
    if (g.bid_level != 0) {
        const Seat bidder = seat_index(g.bidder);
        const Suit bs = suit_index(g.bid_suit);
        if (team_of(p) != team_of(bidder) && is_legal(legal, COINCHE)) {
            const SuitEval e = evaluate_suit(hand, bs);
            if (e.trump_len >= 4 || (e.has_jack && e.has_nine)) return COINCHE;
            // At level 12 and above three trumps are enough, given an ace in another suit.
            if (g.bid_level >= 12 && e.trump_len >= 3 && side_aces(hand, bs) >= 1) return COINCHE;
        }
        if (bidder == partner(p)) {
            // Partner is raised only from 8 to 9; at any other level the answer is a pass.
            if (g.bid_level == 8 && (holds(hand, bs, RJ) || holds(hand, bs, R9)))
                return bid_if_legal(9, bs, g.bid_level, legal);
            return PASS;
        }
        if (g.bid_level > 9) return PASS;
        const unsigned level = g.bid_level + 1u;
        // Suits are tried in index order and the first legal one is bid, not the strongest.
        for (unsigned s = 0; s < 4; ++s) {
            if (s == bs || !holds(hand, s, RJ) || !holds(hand, s, R9)) continue;
            if (suit_value(hand, s) < 14) continue;
            const Action a = bid_if_legal(level, s, g.bid_level, legal);
            if (a != PASS) return a;
        }
        return PASS;
    }
    const auto v = suit_values(hand);
    int cand = -1;
    for (unsigned s = 0; s < 4; ++s) {
        if (!holds(hand, s, RJ) && !holds(hand, s, R9)) continue;
        // The strict comparison keeps the lower suit on equal values.
        if (cand < 0 || v[s] > v[cand]) cand = static_cast<int>(s);
    }
    if (cand >= 0) {
        const unsigned a = side_aces(hand, cand), n = suit_len(hand, cand);
        const bool jack = holds(hand, cand, RJ), nine = holds(hand, cand, R9);
        unsigned level = 0;
        // Jack and nine open at 10 with two side aces or four cards, at 9 with one side ace, else
        // at 8. One of the two needs three cards for 8.
        if (jack && nine) level = (a >= 2 || n >= 4) ? 10 : a == 1 ? 9 : 8;
        else if (n >= 3) level = 8;
        if (level != 0) {
            const Action bid = bid_if_legal(level, cand, 0, legal);
            if (bid != PASS) return bid;
        }
    }
    // Reached when there is no candidate, or its level stayed 0 or was not legal. This suit need
    // not hold a jack or nine.
    if (count_aces(hand) >= 2) return bid_if_legal(8, best_of(v).suit, 0, legal);
    return PASS;
}

}  // namespace mirbex
