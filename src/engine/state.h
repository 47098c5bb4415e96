// The whole state of one deal: a flat 84-byte value whose memory image is the
// external state snapshot (little-endian, no header).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/card.h"

namespace mirbex {

enum class Phase : uint8_t { Bidding = 0, Playing = 1, Done = 2 };

struct Contract {
    uint8_t trump = 0;
    uint8_t level = 0;  // value / 10; 25 = capot; 0 = none
    uint8_t team = 0;
    uint8_t coinche = 0;
};

struct DealScore {
    int16_t ns = 0;
    int16_t ew = 0;
    // Index 0 is NS and any other index is EW, the same order as the [NS, EW] arrays of the
    // scoring table.
    int16_t operator[](unsigned t) const { return t == 0 ? ns : ew; }
};

// Member order and widths are the snapshot format, so inserting, moving or resizing a field
// changes the external image. Apart from contract, the members have no initialisers: a plain local
// declaration leaves them unset, which is why initial() starts from g{}.
struct GameState {
    CardSet hands[4];
    uint8_t trick[4];
    uint8_t trick_lead;
    uint8_t trick_len;
    Contract contract;
    // A byte stops at 255, so scoring widens these to 16 bits and then to int before adding
    // contract values.
    uint8_t pts[2];
    uint8_t tricks[2];
    uint8_t bid_level;
    uint8_t bid_suit;
    uint8_t bidder;
    uint8_t passes;
    uint8_t bid_coinche;
    uint8_t player;
    uint8_t phase_byte;
    uint8_t dealer;
    // These two bytes fill offsets 38 and 39, so that played starts at 40, a multiple of four,
    // without hidden padding.
    uint8_t reserved;
    uint8_t unused;
    CardSet played;
    uint8_t voids[4];
    uint8_t belote[2];
    uint8_t belote_holder[2];
    uint32_t trick_history[8];

    // The phase is kept as a raw byte to fix its place in the image; the accessors are plain casts
    // with no range check.
    Phase phase() const { return static_cast<Phase>(phase_byte); }
    void set_phase(Phase p) { phase_byte = static_cast<uint8_t>(p); }
    unsigned completed_tricks() const { return tricks[0] + tricks[1]; }

    // The state around given hands before the first bid.
    static GameState initial(const CardSet (&hands)[4], uint8_t dealer);
};

// 16 hands + 4 trick + 2 lead and length + 4 contract + 14 single bytes + 4 played + 8 voids and
// belote + 32 history = 84.
static_assert(sizeof(GameState) == 84);
// Copying the state as raw bytes is only well defined while this holds.
static_assert(std::is_trivially_copyable_v<GameState>);
static_assert(offsetof(GameState, hands) == 0);
static_assert(offsetof(GameState, trick) == 16);
static_assert(offsetof(GameState, trick_lead) == 20);
static_assert(offsetof(GameState, trick_len) == 21);
static_assert(offsetof(GameState, contract) == 22);
static_assert(offsetof(GameState, pts) == 26);
static_assert(offsetof(GameState, tricks) == 28);
static_assert(offsetof(GameState, bid_level) == 30);
static_assert(offsetof(GameState, bid_suit) == 31);
static_assert(offsetof(GameState, bidder) == 32);
static_assert(offsetof(GameState, passes) == 33);
static_assert(offsetof(GameState, bid_coinche) == 34);
static_assert(offsetof(GameState, player) == 35);
static_assert(offsetof(GameState, phase_byte) == 36);
static_assert(offsetof(GameState, dealer) == 37);
static_assert(offsetof(GameState, reserved) == 38);
static_assert(offsetof(GameState, unused) == 39);
static_assert(offsetof(GameState, played) == 40);
static_assert(offsetof(GameState, voids) == 44);
static_assert(offsetof(GameState, belote) == 48);
static_assert(offsetof(GameState, belote_holder) == 50);
static_assert(offsetof(GameState, trick_history) == 52);
static_assert(std::endian::native == std::endian::little, "the state image is little-endian");

inline GameState GameState::initial(const CardSet (&h)[4], uint8_t dealer) {
    // Zeroes every field, the filler bytes included, so equal starting deals have equal images. It
    // also sets contract.level to 0, which means no contract.
    GameState g{};
    for (int s = 0; s < 4; ++s) {
        g.hands[s] = h[s];
        g.trick[s] = NO_CARD;
    }
    for (auto& t : g.trick_history) t = 0xFFFFFFFFu;
    g.player = next_seat(dealer);
    g.dealer = dealer;
    g.set_phase(Phase::Bidding);
    return g;
}

}  // namespace mirbex
