// Suit values, level bands and the small helpers shared by the rule bidders,
// the simple point-count bidder, and the one-byte selector of a rule bidder.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/card.h"
#include "engine/state.h"

namespace mirbex {

constexpr std::array<uint16_t, 8> SUIT_VALUE_TABLE = {0, 0, 6, 8, 1, 1, 3, 4};
constexpr std::array<uint16_t, 8> CHOICE_TABLE = {0, 0, 8, 10, 1, 1, 3, 4};

struct SuitEval {
    uint8_t trump_len = 0;
    uint16_t points = 0;
    bool has_jack = false;
    bool has_nine = false;
};

// Suit value of `trump` for `hand` with a given rank table.
uint16_t suit_value_with(CardSet hand, unsigned trump, const std::array<uint16_t, 8>& table);

SuitEval evaluate_suit(CardSet hand, unsigned trump);

inline uint16_t suit_value(CardSet hand, unsigned s) { return suit_value_with(hand, s, SUIT_VALUE_TABLE); }
inline uint16_t choice_value(CardSet hand, unsigned s) { return suit_value_with(hand, s, CHOICE_TABLE); }

inline bool holds(CardSet hand, unsigned s, Rank r) { return hand & bit(make_card(s, r)); }
inline unsigned suit_len(CardSet hand, unsigned s) { return popcount(suit_byte(hand, s)); }

// Aces held in all four suits, and outside suit `s`.
inline unsigned count_aces(CardSet hand) { return popcount(hand & 0x80808080u); }
inline unsigned side_aces(CardSet hand, unsigned s) {
    return popcount(hand & 0x80808080u & ~suit_mask(s));
}

// A suit worth naming: its 9, jack, 10 or ace, or at least three cards.
inline bool is_biddable(CardSet hand, unsigned s) {
    const uint8_t b = suit_byte(hand, s);
    return (b & ((1u << R9) | (1u << RJ) | (1u << R10) | (1u << RA))) || popcount(b) >= 3;
}

struct BestSuit {
    Suit suit;
    uint16_t value;
};

// The greatest of four values, ties to the lower suit; `skip` (0..3) is left out,
// any other value leaves out nothing.
inline BestSuit best_of(const std::array<uint16_t, 4>& v, unsigned skip = 4) {
    BestSuit b{4, 0};
    for (unsigned s = 0; s < 4; ++s) {
        if (s == skip) continue;
        if (b.suit == 4 || v[s] > b.value) b = {static_cast<Suit>(s), v[s]};
    }
    return b;
}

inline std::array<uint16_t, 4> suit_values(CardSet hand) {
    return {suit_value(hand, 0), suit_value(hand, 1), suit_value(hand, 2), suit_value(hand, 3)};
}

// Level bands: the contract level (value / 10) for a hand value, 0 = pass.
constexpr unsigned heuristic_band(int v) {
    return v <= 9 ? 0 : v <= 13 ? 8 : v <= 16 ? 9 : v <= 19 ? 10 : v <= 22 ? 11 : v <= 25 ? 12 : 13;
}
constexpr unsigned opening_band(int v) {
    return v <= 9 ? 0 : v <= 12 ? 8 : v <= 16 ? 9 : v <= 19 ? 10 : v <= 24 ? 11 : 12;
}
constexpr unsigned own_suit_band(int v) {
    return v <= 15 ? 0 : v == 16 ? 9 : v <= 19 ? 10 : v <= 24 ? 11 : 12;
}
constexpr unsigned overcall_band(int v) {
    return v <= 12 ? 0 : v <= 16 ? 9 : v <= 19 ? 10 : v <= 24 ? 11 : 12;
}

// Membership in a legal-action mask; never shifts by 64 or more.
constexpr bool is_legal(uint64_t legal, unsigned a) { return a < 64 && ((legal >> a) & 1); }

// The bid of `level` in `suit` when it is above `above` and legal, else pass.
// Levels outside 80..160 are never bid.
inline Action bid_if_legal(unsigned level, unsigned suit, unsigned above, uint64_t legal) {
    if (level < 8 || level > 16 || level <= above || suit > 3) return PASS;
    const Action a = bid_action(level, suit);
    return is_legal(legal, a) ? a : PASS;
}

// The legal set a bidder tests against: the legal actions of the state's phase.
// Outside the auction that is the legal card set (or nothing once Done), so an
// off-phase call still returns an auction action 0..42 and reads nothing unchecked.
uint64_t bidder_legal_set(const GameState& g);

// Simple point-count bidder; never coinches.
Action heuristic_bid(const GameState& g);

// The six rule bidders, selectable by one byte.
enum class BidFunction : uint8_t {
    Heuristic = 0,
    Smart = 1,
    Improved = 2,
    ImprovedV2 = 3,
    ImprovedV3 = 4,
    Maxi = 5,
};
constexpr unsigned NUM_BID_FUNCTIONS = 6;
constexpr std::array<std::string_view, NUM_BID_FUNCTIONS> BID_FUNCTION_NAMES = {
    "heuristic", "smart", "improved", "improved_v2", "improved_v3", "maxi"};

// Checked conversion of a kind byte.
inline BidFunction bid_function_of(unsigned kind) {
    return static_cast<BidFunction>(checked(kind, NUM_BID_FUNCTIONS, "bid function kind out of range"));
}
inline std::string_view bid_function_name(BidFunction k) {
    return BID_FUNCTION_NAMES[checked(static_cast<unsigned>(k), NUM_BID_FUNCTIONS,
                                      "bid function kind out of range")];
}
std::optional<BidFunction> bid_function_from_name(std::string_view name);

// The action of the rule bidder `kind` for the player to act.
Action bid_with(BidFunction kind, const GameState& g);

}  // namespace mirbex
