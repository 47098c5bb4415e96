// Finishing a deal without search: uniformly random play-outs and the fast
// perfect-information heuristic card choice.
#pragma once
#include <array>

#include "engine/game.h"

namespace mirbex {

// Returned by the card choosers when there is no card to choose (an empty set);
// the rules reject it.
constexpr Card NO_CHOICE = 32;

// Trump ranks from weakest to strongest.
constexpr std::array<uint8_t, 8> TRUMP_RANKS_ASCENDING = {R7, R8, RQ, RK, R10, RA, R9, RJ};

// Weakest / strongest trump (by trump strength) among the trumps of `set`; NO_CHOICE if none.
inline Card weakest_trump(CardSet set, unsigned trump) {
    const uint8_t b = suit_byte(set, trump);
    for (uint8_t r : TRUMP_RANKS_ASCENDING)
        if (b & (1u << r)) return make_card(trump, r);
    return NO_CHOICE;
}
inline Card strongest_trump(CardSet set, unsigned trump) {
    const uint8_t b = suit_byte(set, trump);
    for (unsigned i = 8; i-- > 0;)
        if (b & (1u << TRUMP_RANKS_ASCENDING[i])) return make_card(trump, TRUMP_RANKS_ASCENDING[i]);
    return NO_CHOICE;
}
inline unsigned cards_in_suit(CardSet set, unsigned s) { return popcount(suit_byte(set, s)); }

// Highest / lowest-ranked card of suit `s` in `set` (plain order); NO_CHOICE if none.
inline Card highest_in_suit(CardSet set, unsigned s) {
    const uint8_t b = suit_byte(set, s);
    return b ? make_card(s, 31 - std::countl_zero(static_cast<uint32_t>(b))) : NO_CHOICE;
}
// Lowest-ranked card of suit `s` in `set` ranking above rank `r` (-1 = any); NO_CHOICE if none.
inline Card lowest_above(CardSet set, unsigned s, int r) {
    const uint32_t b = suit_byte(set, s) & (0xFFu << (r + 1)) & 0xFFu;
    return b ? make_card(s, std::countr_zero(b)) : NO_CHOICE;
}

// Plays `g` to its end with uniformly random legal actions and returns the deal
// score [NS, EW]. A Done state is scored at once; a player to act with no legal
// action fails with "cannot sample empty range".
std::array<float, 2> rollout_random(GameState g, Rng& rng);

// Deterministic card choice for the player to act, reading every hand.
Card heuristic_play_action(const GameState& g);

// Whether neither opponent of `seat` can beat `card` led by that seat, from their hands.
bool is_safe_lead(const GameState& g, unsigned seat, unsigned card);

// Whether an opponent still to play in the current trick can beat the partner's card.
bool opponents_after_can_beat(const GameState& g);

}  // namespace mirbex
