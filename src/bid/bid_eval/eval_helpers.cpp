#include "bid/bid_eval/eval_helpers.h"

namespace mirbex {

uint16_t suit_value_with(CardSet hand, unsigned trump, const std::array<uint16_t, 8>& table) {
    trump = suit_index(trump);
    const uint8_t t = suit_byte(hand, trump);
    uint16_t v = 0;
    for (unsigned r = 0; r < 8; ++r)
        if (t & (1u << r)) v += table[r];
    const unsigned n = std::popcount(t);
    if (n >= 3) v += 2 * n - 4;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == trump) continue;
        const uint8_t b = suit_byte(hand, s);
        if (b & (1u << RA)) v += 3;
        const int len = std::popcount(b);
        if (len == 1) v += 1;
        if (len == 0) v += 3;
    }
    return v;
}

SuitEval evaluate_suit(CardSet hand, unsigned trump) {
    SuitEval e;
    trump = suit_index(trump);
    const uint8_t t = suit_byte(hand, trump);
    e.trump_len = std::popcount(t);
    e.points = suit_value_with(hand, trump, SUIT_VALUE_TABLE);
    e.has_jack = t & (1u << RJ);
    e.has_nine = t & (1u << R9);
    return e;
}

}  // namespace mirbex
