/*
 * Chooses bids and cards by fixed rules, reading the given state and keeping nothing between
 * calls. maxi_bid turns the four suit profiles into bid classes, then opens, doubles, overcalls or
 * raises partner, with its suit bids passing through bid_if_legal. maxi_play_action settles leads
 * only; later seats of a trick go to heuristic_play_action. Its rules run in order and the first
 * that applies wins, so moving one changes which hands reach those below it.
 */
#include "bid/maxi.h"

#include <algorithm>

#include "engine/game.h"
#include "search/rollout.h"

namespace mirbex {

SuitProfile suit_profile(CardSet hand, unsigned s) {
    s = suit_index(s);
    SuitProfile p;
    p.len = suit_len(hand, s);
    p.points = suit_value(hand, s);
    p.has_jack = holds(hand, s, RJ);
    p.has_nine = holds(hand, s, R9);
    p.has_ace = holds(hand, s, RA);
    p.has_ten = holds(hand, s, R10);
    p.has_king = holds(hand, s, RK);
    p.has_queen = holds(hand, s, RQ);
    p.has_belote = p.has_king && p.has_queen;
    return p;
}

// p must be the profile of this same hand and suit, since it is not recomputed. Jack-nine suits
// are rated by losers in the side suits, the rest by length and honours; passes only decides some
// borderline 8s.
unsigned classify_suit(CardSet hand, unsigned s, const SuitProfile& p, unsigned passes) {
    s = suit_index(s);
    const unsigned aces = side_aces(hand, s);
    if (p.has_jack && p.has_nine) {
        unsigned losers = 0;
        // A void loses nothing, a lone card loses unless it is the ace, and from three cards a
        // missing ten costs one more. Bare A, K 7 and Q 8 7 give 0 + 1 + 2 = 3, which with J 9
        // alone as trumps still makes 11 through the side ace.
        for (unsigned o = 0; o < 4; ++o) {
            if (o == s) continue;
            const unsigned n = suit_len(hand, o);
            const bool ace = holds(hand, o, RA);
            if (n == 0) continue;
            if (n == 1) {
                losers += ace ? 0 : 1;
                continue;
            }
            losers += ace ? 0 : 1;
            if (n >= 3 && !holds(hand, o, R10)) losers += 1;
        }
        if (losers <= 1) return 13;
        if (losers == 2) return 12;
        if (losers == 3) return (p.len >= 4 || aces >= 1) ? 11 : p.len >= 3 ? 9 : 0;
        if (p.len >= 4) {
            if (p.has_ace || p.has_ten) return 10;
            return (aces >= 1 && p.len >= 5) ? 10 : 9;
        }
        return (p.len >= 3 || aces >= 1) ? 9 : 0;
    }
    if (p.len >= 4) {
        if ((p.has_jack || p.has_nine) && (p.has_ace || p.has_ten)) return 10;
        if (aces >= 1 && p.len >= 5) return 10;
    }
    if (p.len <= 2) return 0;
    if (!p.has_jack) {
        if (p.has_nine && p.has_ace) return (passes >= 2 || aces >= 1) ? 8 : 0;
        if (p.has_ace && p.has_ten && p.len >= 4 && (p.has_king || p.has_queen))
            return (aces >= 2 || passes >= 3) ? 8 : 0;
        return 0;
    }
    // The jack is held without the nine. J Q K is enough for 8, while J Q 7 gives 0.
    if (!p.has_ace && !p.has_ten) return p.has_belote ? 8 : 0;
    return (passes >= 2 || aces >= 1) ? 8 : 0;
}

namespace {

struct ClassChoice {
    unsigned cls = 0;
    Suit suit = 4;
    uint16_t points = 0;
};

// Greatest class over the suits of two or more cards (skipping `skip`), ties to the
// greater suit value, then the lower suit.
ClassChoice best_class(CardSet hand, const SuitProfile (&prof)[4], unsigned passes, unsigned skip) {
    ClassChoice best;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == skip || prof[s].len < 2) continue;
        const unsigned c = classify_suit(hand, s, prof[s], passes);
        if (c == 0) continue;
        if (c > best.cls || (c == best.cls && prof[s].points > best.points))
            best = {c, static_cast<Suit>(s), prof[s].points};
    }
    return best;
}

// Raise value in partner's suit ps from the hand's n cards of it and a side aces.
int partner_raise_value(CardSet hand, unsigned level, unsigned ps, const SuitProfile& pp, unsigned a) {
    // The result is ten times the levels to add. At level 8, J 9 7 in partner's suit with one side
    // ace gives 20 + 10 + 10 + 10 = 50, five levels up to 13.
    const unsigned n = pp.len;
    int v = 0;
    if (level == 8) {
        if (pp.has_jack) v = 20;
        if (n >= 2) v += (pp.has_nine ? 10 : 0) + 10 * static_cast<int>(a);
        if (n >= 3) v += 10;
        if (n >= 4 && a >= 1 && !pp.has_jack && !pp.has_nine) v = std::max(v, pp.has_belote ? 30 : 20);
        // A bare jack keeps 20 - 10 = 10, one level; a void ends at -10, which the caller treats
        // as no raise.
        if (n <= 1) v -= 10;
    } else if (level == 9) {
        if (n == 0) return 0;
        if (pp.has_jack) v = 20;
        if (n >= 2) v += (pp.has_nine ? 10 : 0) + 10 * static_cast<int>(a);
        if (n >= 3) v += 10;
        if (n == 1) v -= 10;
        if (n >= 4 && !pp.has_jack && !pp.has_nine && !pp.has_belote) v = 10;
    } else if (level >= 10) {
        // Trump length no longer counts. With the jack or nine, an ace backed by its ten counts
        // twice: A 10 in one suit and a bare ace in another give 10 * (2 + 1) = 30.
        unsigned extra = 0;
        if (pp.has_jack || pp.has_nine)
            for (unsigned o = 0; o < 4; ++o)
                if (o != ps && holds(hand, o, RA) && holds(hand, o, R10)) ++extra;
        v = 10 * static_cast<int>(a + extra);
    }
    return v;
}

}  // namespace

Action maxi_bid(const GameState& g) {
    if (g.bid_coinche != 0) return PASS;
    const Seat p = seat_index(g.player);
    const CardSet hand = g.hands[p];
    const uint64_t legal = bidder_legal_set(g);
    SuitProfile prof[4];
    for (unsigned s = 0; s < 4; ++s) prof[s] = suit_profile(hand, s);

    if (g.bid_level == 0) {
        const ClassChoice best = best_class(hand, prof, g.passes, 4);
        if (best.cls == 0) return PASS;
        unsigned cls = best.cls;
        const SuitProfile& bp = prof[best.suit];
        // Belote adds one level, except to a nine without the jack; the cap before adding keeps
        // the result at 13 or less.
        if (bp.has_belote && (bp.has_jack || !bp.has_nine)) cls = std::min(cls, 12u) + 1;
        return bid_if_legal(cls, best.suit, 0, legal);
    }

    const Seat bidder = seat_index(g.bidder);
    const Suit bs = suit_index(g.bid_suit);
    const unsigned level = g.bid_level;
    if (team_of(p) != team_of(bidder)) {
        if (is_legal(legal, COINCHE)) {
            const SuitProfile& op = prof[bs];
            if (op.has_jack && op.has_nine) return COINCHE;
            if (op.len >= 4 && side_aces(hand, bs) >= 1) return COINCHE;
            if (op.len == 0 && count_aces(hand) >= 3) return COINCHE;
        }
        const ClassChoice best = best_class(hand, prof, g.passes, 4);
        if (best.cls == 0) return PASS;
        // A class equal to the standing level is enough to go one above it: class 9 in the best
        // suit bids 10 over a 9.
        if (level + 1 <= 13 && best.cls >= level) {
            const Action a = bid_if_legal(level + 1, best.suit, level, legal);
            if (a != PASS) return a;
        }
        // Belote stretches the class by two, so class 8 can still try 10 over a 9; the cap of 11
        // keeps it at 13.
        if (prof[best.suit].has_belote) return bid_if_legal(std::min(best.cls, 11u) + 2, best.suit, level, legal);
        return PASS;
    }

    if (bidder == partner(p)) {
        const unsigned a = side_aces(hand, bs);
        const int v = partner_raise_value(hand, level, bs, prof[bs], a);
        // The test for v > 0 also keeps a negative value out of the unsigned cast. A positive
        // raise is final: the hand's own suits are not tried after it.
        if (v > 0) return bid_if_legal(std::min(13u, level + static_cast<unsigned>(v) / 10), bs, level, legal);
        const ClassChoice own = best_class(hand, prof, g.passes, bs);
        if (own.cls == 0 || own.cls <= level) return PASS;
        return bid_if_legal(own.cls, own.suit, level, legal);
    }
    return PASS;
}

Card lead_smallest_side_suit(unsigned trump, CardSet cards) {
    trump = suit_index(trump);
    int best = -1;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == trump) continue;
        const unsigned n = cards_in_suit(cards, s);
        // The strict comparison leaves ties with the lower suit. best stays -1 when there are no
        // side cards.
        if (n != 0 && (best < 0 || n < cards_in_suit(cards, best))) best = static_cast<int>(s);
    }
    if (best < 0) return lowest_point_card(cards, trump);
    return lowest_point_card(cards & suit_mask(best), trump);
}

Card lead_neutral(unsigned trump, CardSet cards) {
    trump = suit_index(trump);
    for (unsigned s = 0; s < 4; ++s) {
        if (s == trump) continue;
        if ((cards & bit(make_card(s, RA))) && (cards & bit(make_card(s, RQ))) && !(cards & bit(make_card(s, RK))))
            return make_card(s, RQ);
    }
    int best = -1;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == trump) continue;
        const unsigned n = cards_in_suit(cards, s);
        if (n != 0 && (best < 0 || n > cards_in_suit(cards, best))) best = static_cast<int>(s);
    }
    if (best < 0) return lowest_point_card(cards, trump);
    return lowest_point_card(cards & suit_mask(best), trump);
}

Card maxi_play_action(const GameState& g) {
    const Seat p = seat_index(g.player);
    const unsigned T = suit_index(g.contract.trump);
    const CardSet L = legal_plays(g);
    const unsigned lvl = g.contract.level;
    if (popcount(L) == 1) return lowest_card(L);
    // Below this the player leads with no suit to follow, so cards may be taken from hand as well
    // as from L.
    if (g.trick_len != 0) return heuristic_play_action(g);

    const CardSet hand = g.hands[p];
    const CardSet trumps = hand & suit_mask(T);
    const unsigned t = popcount(trumps);
    if (team_of(p) == g.contract.team) {
        if (trumps) {
            const Card king = make_card(T, RK), queen = make_card(T, RQ);
            if ((hand & bit(king)) && (hand & bit(queen))) return t % 2 == 0 ? king : queen;
            // Past the king-queen pair, trumps are drawn only while an opponent really holds one;
            // partner's trumps do not count.
            if ((g.hands[next_seat(p)] | g.hands[prev_seat(p)]) & suit_mask(T)) {
                if (lvl > 10) {
                    const Card c = strongest_trump(hand, T);
                    return is_safe_lead(g, p, c) ? c : weakest_trump(hand, T);
                }
                const Card jack = make_card(T, RJ);
                if (hand & bit(jack)) return t >= 2 ? weakest_trump(hand, T) : jack;
                // Without the jack only the 7, 8 or queen is spent; a hand with just 9, 10, king
                // or ace in trumps turns to a side suit.
                const CardSet low = hand & (bit(make_card(T, R7)) | bit(make_card(T, R8)) | bit(queen));
                if (low) return weakest_trump(low, T);
                return lead_smallest_side_suit(T, L);
            }
        }
        if (lvl > 11) {
            for (unsigned s = 0; s < 4; ++s) {
                if (s == T || !(hand & suit_mask(s))) continue;
                const Card c = highest_in_suit(hand, s);
                if (is_safe_lead(g, p, c)) return c;
            }
        }
        return lead_neutral(T, L);
    }

    // Leading a lone side card empties that suit, so a small trump holding can ruff it later; bare
    // tens and aces are kept back.
    if (t == 1 || t == 2) {
        for (unsigned s = 0; s < 4; ++s) {
            if (s == T || cards_in_suit(hand, s) != 1) continue;
            const Card c = highest_in_suit(hand, s);
            if (rank_of(c) != R10 && rank_of(c) != RA) return c;
        }
    }
    const CardSet side = hand & ~suit_mask(T);
    // With side cards present this block returns, so later rules see at most two trumps or a hand
    // of trumps alone.
    if (t >= 3 && side) {
        int best = -1;
        for (unsigned s = 0; s < 4; ++s) {
            if (s == T) continue;
            const unsigned n = cards_in_suit(hand, s);
            if (n == 0) continue;
            if (best < 0) { best = static_cast<int>(s); continue; }
            const unsigned bn = cards_in_suit(hand, best);
            if (n > bn || (n == bn && holds(hand, s, RA) && !holds(hand, best, RA))) best = static_cast<int>(s);
        }
        const Card ace = make_card(best, RA);
        return (hand & bit(ace)) ? ace : highest_in_suit(hand, best);
    }
    // Other lone side cards were led above, so this trump lead happens only when each side card
    // left is a bare ace or ten, or there are none.
    if (t == 1 && lvl <= 10) {
        bool short_everywhere = true;
        for (unsigned s = 0; s < 4; ++s)
            if (s != T && cards_in_suit(hand, s) > 1) short_everywhere = false;
        if (short_everywhere) return lowest_card(trumps);
    }
    for (unsigned s = 0; s < 4; ++s) {
        if (s == T || !(hand & suit_mask(s))) continue;
        const Card c = highest_in_suit(hand, s);
        if (is_safe_lead(g, p, c)) return c;
    }
    return lead_smallest_side_suit(T, L);
}

}  // namespace mirbex
