// Seats, suits, cards, card sets and actions.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

#include "engine/failure.h"

namespace mirbex {

using CardSet = uint32_t;
using Card = uint8_t;
using Seat = uint8_t;
using Suit = uint8_t;
using Action = uint8_t;

constexpr uint8_t NO_CARD = 0xFF;
constexpr unsigned NUM_CARDS = 32;

// Rank index 0..7 = 7, 8, 9, J, Q, K, 10, A (also the plain-suit strength).
enum Rank : uint8_t { R7 = 0, R8, R9, RJ, RQ, RK, R10, RA };

constexpr std::array<uint8_t, 8> TRUMP_STRENGTH = {0, 1, 6, 7, 2, 3, 4, 5};
constexpr std::array<uint8_t, 8> TRUMP_POINTS = {0, 0, 14, 20, 3, 4, 10, 11};
constexpr std::array<uint8_t, 8> PLAIN_POINTS = {0, 0, 0, 2, 3, 4, 10, 11};
// Rank masks of the trumps that beat a given best trump rank.
constexpr std::array<uint8_t, 8> STRONGER_TRUMPS = {0xFE, 0xFC, 0x08, 0x00, 0xEC, 0xCC, 0x8C, 0x0C};
// Contract value / 10 by level index (index 9 = capot).
constexpr std::array<uint8_t, 10> LEVELS = {8, 9, 10, 11, 12, 13, 14, 15, 16, 25};
constexpr uint8_t CAPOT_LEVEL = 25;

constexpr std::array<const char*, 8> RANK_NAMES = {"7", "8", "9", "J", "Q", "K", "10", "A"};
constexpr std::array<char, 4> SUIT_LETTERS = {'S', 'H', 'D', 'C'};

constexpr Seat next_seat(unsigned s) { return (s + 1) & 3; }
constexpr Seat prev_seat(unsigned s) { return (s + 3) & 3; }
constexpr Seat partner(unsigned s) { return s ^ 2; }
constexpr uint8_t team_of(unsigned s) { return s & 1; }

constexpr Suit suit_of(unsigned c) { return c >> 3; }
constexpr uint8_t rank_of(unsigned c) { return c & 7; }
constexpr Card make_card(unsigned suit, unsigned rank) { return suit * 8 + rank; }

constexpr CardSet bit(unsigned c) { return 1u << c; }
constexpr CardSet suit_mask(unsigned s) { return 0xFFu << (8 * s); }
constexpr uint8_t suit_byte(CardSet set, unsigned s) { return (set >> (8 * s)) & 0xFF; }
// Bit count in a few arithmetic steps: the baseline x86-64 build has no popcnt
// instruction, and std::popcount would call the library routine instead.
constexpr int popcount(CardSet set) {
    set = set - ((set >> 1) & 0x55555555u);
    set = (set & 0x33333333u) + ((set >> 2) & 0x33333333u);
    return static_cast<int>((((set + (set >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}
constexpr int popcount(uint64_t m) {
    return popcount(static_cast<CardSet>(m)) + popcount(static_cast<CardSet>(m >> 32));
}
constexpr int popcount(uint8_t b) { return popcount(static_cast<CardSet>(b)); }
constexpr Card lowest_card(CardSet set) { return std::countr_zero(set); }

// Checked conversions for bytes that may come from outside.
inline Card card_index(unsigned c) { return checked(c, 32, "card index out of range"); }
inline Seat seat_index(unsigned s) { return checked(s, 4, "seat out of range"); }
inline Suit suit_index(unsigned s) { return checked(s, 4, "suit out of range"); }
inline CardSet card_bit(unsigned c) { return bit(card_index(c)); }

constexpr uint8_t card_points(unsigned c, unsigned trump) {
    return suit_of(c) == trump ? TRUMP_POINTS[rank_of(c)] : PLAIN_POINTS[rank_of(c)];
}

// Walks a card set from the lowest card up.
struct CardIter {
    CardSet set;
    struct It {
        CardSet s;
        Card operator*() const { return lowest_card(s); }
        It& operator++() { s &= s - 1; return *this; }
        bool operator!=(const It& o) const { return s != o.s; }
    };
    It begin() const { return {set}; }
    It end() const { return {0}; }
};
inline CardIter cards_of(CardSet s) { return {s}; }

// Same walk over a 64-bit action mask.
struct BitIter64 {
    uint64_t set;
    struct It {
        uint64_t s;
        uint8_t operator*() const { return std::countr_zero(s); }
        It& operator++() { s &= s - 1; return *this; }
        bool operator!=(const It& o) const { return s != o.s; }
    };
    It begin() const { return {set}; }
    It end() const { return {0}; }
};

// Auction actions.
constexpr Action PASS = 0;
constexpr Action COINCHE = 41;
constexpr Action SURCOINCHE = 42;
constexpr Action bid_action(unsigned level, unsigned suit) { return (level - 8) * 4 + 1 + suit; }
constexpr Action capot_action(unsigned suit) { return 37 + suit; }

}  // namespace mirbex
