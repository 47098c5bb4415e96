/*
 * Scores a hand suit by suit and turns the score into a bid. suit_value_with is the one scorer:
 * evaluate_suit calls it directly and heuristic_bid reaches it through suit_values. bid_with hands
 * the state to the bidder a BidFunction selects, and bid_function_from_name finds that selector by
 * exact name. Nothing here keeps state between calls.
 */
#include "bid/bid_eval/eval_helpers.h"

#include "bid/bid_eval/improved.h"
#include "bid/bid_eval/smart.h"
#include "bid/maxi.h"
#include "engine/game.h"

namespace mirbex {

uint16_t suit_value_with(CardSet hand, unsigned trump, const std::array<uint16_t, 8>& table) {
    trump = suit_index(trump);
    const uint8_t t = suit_byte(hand, trump);
    uint16_t v = 0;
    for (unsigned r = 0; r < 8; ++r)
        if (t & (1u << r)) v += table[r];
    const unsigned n = popcount(t);
    // Length pays from three trumps up: 3 cards add 2, 4 add 4, 5 add 6.
    if (n >= 3) v += 2 * n - 4;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == trump) continue;
        const uint8_t b = suit_byte(hand, s);
        // Ace and length points add up, so a bare side ace is worth 3 + 1 = 4 and a void 3.
        if (b & (1u << RA)) v += 3;
        const int len = popcount(b);
        if (len == 1) v += 1;
        if (len == 0) v += 3;
    }
    return v;
}

SuitEval evaluate_suit(CardSet hand, unsigned trump) {
    SuitEval e;
    trump = suit_index(trump);
    const uint8_t t = suit_byte(hand, trump);
    e.trump_len = popcount(t);
    e.points = suit_value_with(hand, trump, SUIT_VALUE_TABLE);
    e.has_jack = t & (1u << RJ);
    e.has_nine = t & (1u << R9);
    return e;
}

uint64_t bidder_legal_set(const GameState& g) { return legal_actions_mask(g); }

Action heuristic_bid(const GameState& g) {
    const Seat p = seat_index(g.player);
    const CardSet hand = g.hands[p];
    auto v = suit_values(hand);
    // The 3 extra points must go in before best_of picks the suit. A value of 11 in partner's suit
    // counts as 14 and asks for level 9 instead of 8.
    if (g.bid_level != 0 && seat_index(g.bidder) == partner(p)) v[suit_index(g.bid_suit)] += 3;
    const BestSuit best = best_of(v);
    const unsigned level = heuristic_band(best.value);
    if (level == 0) return PASS;
    return bid_if_legal(level, best.suit, g.bid_level, bidder_legal_set(g));
}

std::optional<BidFunction> bid_function_from_name(std::string_view name) {
    // The index of the matching name becomes the enum value, so the name table must stay in enum
    // order.
    for (unsigned k = 0; k < NUM_BID_FUNCTIONS; ++k)
        if (BID_FUNCTION_NAMES[k] == name) return static_cast<BidFunction>(k);
    return std::nullopt;
}

Action bid_with(BidFunction kind, const GameState& g) {
    switch (kind) {
        case BidFunction::Heuristic: return heuristic_bid(g);
        case BidFunction::Smart: return smart_bid(g);
        case BidFunction::Improved: return improved_bid(g);
        case BidFunction::ImprovedV2: return improved_v2_configurable_bid(g, ImprovedV2Config{});
        case BidFunction::ImprovedV3: return improved_v3_bid(g);
        case BidFunction::Maxi: return maxi_bid(g);
    }
    fail("bid function kind out of range");
}

}  // namespace mirbex
