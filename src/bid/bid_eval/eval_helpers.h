// Suit values shared by the rule bidders and the bidding observations.
#pragma once
#include <array>
#include <cstdint>

#include "engine/card.h"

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

}  // namespace mirbex
