// The deal notation: a one-line text of a deal in progress (dealer and hands,
// tricks played, contract or auction), its writer and its strict reader.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"

namespace mirbex {

enum class CfnErrorKind : uint8_t {
    InvalidFormat,
    InvalidDealer,
    InvalidHand,
    InvalidCard,
    InvalidContract,
    InvalidTrick,
    OverlappingCards,
};

struct CfnError {
    CfnErrorKind kind;
    std::string text;  // empty for OverlappingCards

    // The text shown to the user, e.g. "invalid hand: expected 4 hands, got 3".
    std::string display() const;
    bool operator==(const CfnError&) const = default;
};

// A position read from the notation, with the play history rebuilt from it.
struct CfnPosition {
    GameState state;
    std::vector<Card> play_order;  // cards of the play in order, the trick on the table last
    CardSet played_by[4] = {};     // cards played per seat
};

// Writes the state. Fields the rules never produce (seats, suits, teams, coinche or
// phase out of range, missing cards in a recorded trick) are internal failures.
std::string to_cfn(const GameState& g);

std::expected<CfnPosition, CfnError> from_cfn(std::string_view text);

// Reader helpers.
std::expected<uint8_t, CfnError> char_to_rank(char c);    // 7 8 9 J Q K T A -> 0..7
std::expected<Suit, CfnError> char_to_suit(char c);       // s h d c -> 0..3
std::expected<Seat, CfnError> char_to_player(char c);     // N E S W -> 0..3
// Writes the contract or the auction fields and the phase of `g`.
std::expected<void, CfnError> parse_contract_section(std::string_view section, GameState& g);
// Plays `cards` from the start of the play, as written (no legality test).
std::expected<void, CfnError> replay_tricks(GameState& g, std::span<const Card> cards);

}  // namespace mirbex
