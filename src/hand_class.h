// Hand classes: 8-card hands up to a permutation of the suits (or of the side
// suits around a trump), ranked into dense ids and back, plus a readable code.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/card.h"

namespace mirbex {

constexpr uint32_t NUM_HAND_CLASSES = 472579;
constexpr uint32_t NUM_HAND_CLASSES_TRUMP = 1820803;

inline constexpr const char* CLASS_ID_OUT_OF_RANGE = "class_id hors bornes";
inline constexpr const char* TRUMP_OUT_OF_RANGE = "couleur d'atout hors bornes (0-3)";

namespace hand_class_detail {

// N[d][x][k]: non-increasing sequences of d suit masks, the first at most x, k cards in all.
using SeqTable = std::array<std::array<std::array<uint32_t, 9>, 256>, 5>;

constexpr SeqTable make_seq_table() {
    SeqTable n{};
    for (unsigned x = 0; x < 256; ++x) n[0][x][0] = 1;
    for (unsigned d = 1; d <= 4; ++d)
        for (unsigned x = 0; x < 256; ++x) {
            const unsigned pc = popcount(x);
            for (unsigned k = 0; k <= 8; ++k) {
                uint32_t v = x > 0 ? n[d][x - 1][k] : 0;  // first mask below x
                if (pc <= k) v += n[d - 1][x][k - pc];     // first mask exactly x
                n[d][x][k] = v;
            }
        }
    return n;
}

inline constexpr SeqTable SEQ = make_seq_table();

// P[t]: trump classes whose trump mask is below t.
constexpr std::array<uint32_t, 256> make_trump_prefix() {
    std::array<uint32_t, 256> p{};
    for (unsigned t = 0; t + 1 < 256; ++t) p[t + 1] = p[t] + SEQ[3][255][8 - popcount(t)];
    return p;
}

inline constexpr std::array<uint32_t, 256> TRUMP_PREFIX = make_trump_prefix();

static_assert(SEQ[4][255][8] == NUM_HAND_CLASSES);
static_assert(TRUMP_PREFIX[255] + SEQ[3][255][0] == NUM_HAND_CLASSES_TRUMP);

}  // namespace hand_class_detail

// Sequence count N(d, x, k) and trump prefix P[t], exposed for checks.
inline uint32_t hand_seq_count(unsigned d, unsigned x, unsigned k) {
    return hand_class_detail::SEQ[checked(d, 5, "sequence depth out of range")]
                                 [checked(x, 256, "suit mask out of range")]
                                 [checked(k, 9, "card count out of range")];
}
inline uint32_t hand_trump_prefix(unsigned t) {
    return hand_class_detail::TRUMP_PREFIX[checked(t, 256, "suit mask out of range")];
}

// Summary of a side suit: ace, ten, length.
struct SideSuit {
    bool ace = false;
    bool ten = false;
    uint8_t length = 0;
    std::string display() const;  // "-", or "AT"/"A"/"T"/"x" followed by the length
    bool operator==(const SideSuit&) const = default;
};

enum class HandCodeLevel : uint8_t { Length, Trump, Shape, Tops, Full };

// The hand must hold exactly 8 cards (callers convert and check the card list first);
// anything else is an internal failure.
uint32_t hand_class_id(CardSet hand);
std::expected<CardSet, std::string> hand_from_class_id(uint32_t class_id);

// trump must be below 4 (see check_trump); the representative has its trump in spades.
uint32_t hand_class_id_trump(CardSet hand, Suit trump);
std::expected<CardSet, std::string> hand_from_class_id_trump(uint32_t class_id);

// Argument checks with their user-facing texts.
std::expected<Suit, std::string> check_trump(unsigned trump);
std::expected<HandCodeLevel, std::string> parse_hand_code_level(std::string_view level);
// The text between double quotes with escapes, as the level error shows it.
std::string quoted_text(std::string_view s);

std::string hand_code(CardSet hand, Suit trump, HandCodeLevel level = HandCodeLevel::Full);

// Signed run of top trumps: J, 9, A, 10, ... held from the top, or minus the number of
// missing trumps above the highest one held when the jack is missing (-8 with no trump).
int matadors(CardSet hand, Suit trump);

}  // namespace mirbex
