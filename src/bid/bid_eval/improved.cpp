/*
 * Three related bidders that open, answer partner, overcall or coinche from suit values. Each
 * passes once the contract is coinched, then tests a coinche against the opponents' bid before it
 * considers a bid of its own. Partner's bid is met with a raise first and an own suit second; an
 * opponents' bid is met with the best other suit. Values become levels through the band functions,
 * and bid_if_legal has the last word, so a level that is not above the standing bid turns into a
 * pass.
 */
#include "bid/bid_eval/improved.h"

namespace mirbex {

namespace {

// 16-bit wrapping sum, as the support value is a signed 16-bit quantity.
inline int16_t add16(int16_t a, int b) {
    // The sum is formed in unsigned arithmetic, where wrapping is defined, and only then read as
    // signed.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}

// Own-suit response: best other suit, value above 15 and biddable.
Action respond_own_suit(unsigned level, unsigned p, CardSet hand, uint64_t legal) {
    // Partner's suit is skipped, as the caller has already tried to raise it. The bar is higher
    // than for an opening: 16 is the lowest value that bids, and it gives level 9, so over a
    // standing 9 it still passes.
    const BestSuit own = best_of(suit_values(hand), p);
    if (own.value <= 15 || !is_biddable(hand, own.suit)) return PASS;
    return bid_if_legal(own_suit_band(own.value), own.suit, level, legal);
}

bool is_opener_team(const GameState& g) {
    // The seat after the dealer counts as first, so its team holds the first and third seats. With
    // dealer 3 these are seats 0 and 2.
    const unsigned first = (g.dealer + 1) & 3;
    return g.player == first || g.player == partner(first);
}

// Coinche rules against the opponents' suit: jack and 9; four trumps with a side ace;
// optionally a void with `void_aces` aces in all (0 = off).
bool coinche_rules(CardSet hand, unsigned opp_suit, uint32_t void_aces) {
    const SuitEval e = evaluate_suit(hand, opp_suit);
    if (e.has_jack && e.has_nine) return true;
    // side_aces leaves out the ace of the opponents' suit, so four trumps headed by that ace do
    // not qualify without another one.
    if (e.trump_len >= 4 && side_aces(hand, opp_suit) >= 1) return true;
    return void_aces != 0 && e.trump_len == 0 && count_aces(hand) >= void_aces;
}

}  // namespace

Action improved_respond(unsigned level, unsigned p, CardSet hand, uint64_t legal) {
    p = suit_index(p);
    // Both bands used below end at level 12, so nothing could be bid above it.
    if (level > 12) return PASS;
    const uint16_t v = suit_value(hand, p);
    // A raise that falls short does not end the answer. Over partner's level 8, a value of 12 maps
    // to 8 and fails, so the own suit is tried; a value of 13 maps to 9 and raises.
    if (v >= 10) {
        const Action a = bid_if_legal(opening_band(v), p, level, legal);
        if (a != PASS) return a;
    }
    return respond_own_suit(level, p, hand, legal);
}

Action improved_overcall(unsigned level, unsigned opp, CardSet hand, uint64_t legal) {
    opp = suit_index(opp);
    // overcall_band never exceeds 12, so a standing 12 cannot be beaten. Below that the band must
    // be strictly higher: 13 to 16 points give 9, enough over 8 but not over 9.
    if (level >= 12) return PASS;
    const BestSuit best = best_of(suit_values(hand), opp);
    if (best.value <= 12 || !is_biddable(hand, best.suit)) return PASS;
    return bid_if_legal(overcall_band(best.value), best.suit, level, legal);
}

Action improved_bid(const GameState& g) {
    if (g.bid_coinche != 0) return PASS;
    const Seat p = seat_index(g.player);
    const CardSet hand = g.hands[p];
    const uint64_t legal = bidder_legal_set(g);
    if (g.bid_level != 0) {
        const Seat bidder = seat_index(g.bidder);
        const Suit bs = suit_index(g.bid_suit);
        // The zero switches the void rule off for this bidder; jack with nine, or four trumps with
        // a side ace, remain.
        if (team_of(p) != team_of(bidder) && is_legal(legal, COINCHE) && coinche_rules(hand, bs, 0))
            return COINCHE;
        if (bidder == partner(p)) return improved_respond(g.bid_level, bs, hand, legal);
        return improved_overcall(g.bid_level, bs, hand, legal);
    }
    const BestSuit best = best_of(suit_values(hand));
    // Only the best suit is considered. If it is not biddable the hand passes, even when a lower
    // valued suit would be.
    if (!is_biddable(hand, best.suit)) return PASS;
    return bid_if_legal(opening_band(best.value), best.suit, 0, legal);
}

Action improved_v2_configurable_bid(const GameState& g, const ImprovedV2Config& cfg) {
    if (g.bid_coinche != 0) return PASS;
    const Seat p = seat_index(g.player);
    const CardSet hand = g.hands[p];
    const uint64_t legal = bidder_legal_set(g);
    if (g.bid_level != 0) {
        const Seat bidder = seat_index(g.bidder);
        const Suit ps = suit_index(g.bid_suit);
        if (team_of(p) != team_of(bidder) && is_legal(legal, COINCHE) &&
            coinche_rules(hand, ps, cfg.void_coinche_aces))
            return COINCHE;
        if (bidder != partner(p)) return improved_overcall(g.bid_level, ps, hand, legal);
        if (!cfg.v2_respond) return improved_respond(g.bid_level, ps, hand, legal);
        // From here the raise is valued with the configured bonuses; the own-suit fallback uses
        // the plain suit values.
        if (g.bid_level > 12) return PASS;
        const unsigned n = suit_len(hand, ps);
        int16_t support = static_cast<int16_t>(suit_value(hand, ps));
        if (holds(hand, ps, RJ)) support = add16(support, cfg.respond_jack_bonus);
        // A nine alone in the suit earns no bonus; it needs a second trump beside it.
        if (holds(hand, ps, R9) && n >= 2) support = add16(support, cfg.respond_nine_bonus);
        // The product is taken unsigned and cut to 16 bits, which keeps negative bonuses right: -3
        // with two side aces gives 65533 * 2 = 131066, whose low 16 bits read as -6.
        support = add16(support, static_cast<int16_t>(static_cast<uint16_t>(cfg.respond_side_ace_bonus) *
                                                      side_aces(hand, ps)));
        if (n >= 3) support = add16(support, cfg.respond_length_bonus);
        // A void in partner's suit can still score through side cards. Three side aces and one
        // singleton make 10, and the default -3 brings that to 7, below the raise limit.
        if (n == 0) support = add16(support, cfg.respond_void_bonus);
        if (support >= 10) {
            const Action a = bid_if_legal(opening_band(support), ps, g.bid_level, legal);
            if (a != PASS) return a;
        }
        return respond_own_suit(g.bid_level, ps, hand, legal);
    }
    const BestSuit best = best_of(suit_values(hand));
    uint16_t m = best.value;
    // After three passes the raw value is tested, before any opener bonus, and the suit must hold
    // its jack or nine.
    if (cfg.fourth_seat_min != 0 && g.passes == 3) {
        if (m < cfg.fourth_seat_min) return PASS;
        if (!holds(hand, best.suit, RJ) && !holds(hand, best.suit, R9)) return PASS;
    }
    if (!is_biddable(hand, best.suit)) return PASS;
    // The bonus can move a hand across a band edge: 9 would pass, but 9 + 1 = 10 opens at level 8.
    if (cfg.opener_team_bonus != 0 && is_opener_team(g)) m += cfg.opener_team_bonus;
    return bid_if_legal(opening_band(m), best.suit, 0, legal);
}

Action improved_v3_bid(const GameState& g) {
    if (g.bid_coinche != 0) return PASS;
    const Seat p = seat_index(g.player);
    const CardSet hand = g.hands[p];
    const uint64_t legal = bidder_legal_set(g);
    // The choice table only decides which suit to name, weighting jack and nine more heavily. The
    // level is then taken from the ordinary suit value, since the bands are scaled to that one.
    const std::array<uint16_t, 4> choice = {choice_value(hand, 0), choice_value(hand, 1),
                                            choice_value(hand, 2), choice_value(hand, 3)};
    if (g.bid_level != 0) {
        const Seat bidder = seat_index(g.bidder);
        const Suit bs = suit_index(g.bid_suit);
        if (team_of(p) != team_of(bidder) && is_legal(legal, COINCHE) && coinche_rules(hand, bs, 3))
            return COINCHE;
        if (bidder == partner(p)) return improved_respond(g.bid_level, bs, hand, legal);
        if (g.bid_level > 11) return PASS;
        const Suit s = best_of(choice, bs).suit;
        const uint16_t v = suit_value(hand, s);
        if (v <= 12 || !is_biddable(hand, s)) return PASS;
        return bid_if_legal(overcall_band(v), s, g.bid_level, legal);
    }
    const Suit s = best_of(choice).suit;
    uint16_t v = suit_value(hand, s);
    if (!is_biddable(hand, s)) return PASS;
    // The minimum of 15 applies to the value before the opener point is added on the next line.
    if (g.passes == 3 && !(v >= 15 && (holds(hand, s, RJ) || holds(hand, s, R9)))) return PASS;
    if (is_opener_team(g)) v += 1;
    return bid_if_legal(opening_band(v), s, 0, legal);
}

}  // namespace mirbex
