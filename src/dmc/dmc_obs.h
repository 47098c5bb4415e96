// Card-play observations (415 natural, 411 canonical), the deal's public history
// and the 12-slot auction block shared with the bidding and belief observations.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/state.h"

namespace mirbex {

using BidEntry = std::pair<uint8_t, uint8_t>;  // (seat, action)

struct EnvTracking {
    std::vector<uint8_t> play_order;
    std::vector<BidEntry> bid_history;
    CardSet played_by[4] = {};
    uint8_t dealer = 0;

    // Start a deal: empty lists, dealer from the state.
    void reset(const GameState& g);
    // Record one action, given the state before it.
    void record(const GameState& before, Action a);
};

constexpr size_t OBS_DIM = 415;
constexpr size_t OBS_DIM_CANONICAL = 411;
constexpr size_t AUCTION_BLOCK = 72;

using SuitMap = std::array<uint8_t, 4>;  // natural suit -> position
constexpr SuitMap IDENTITY_SUITS = {0, 1, 2, 3};

// Writes the auction block at buf[offset..offset+72) for observer p; only the slots it fills.
void encode_bid_history(float* buf, size_t len, size_t offset, const std::vector<BidEntry>& history,
                        unsigned observer, unsigned dealer, const SuitMap& suit_pos = IDENTITY_SUITS);

// The 415 floats for g.player into out[0..415) (zeroed first).
void write_observation(float* out, const GameState& g, const CardSet (&played_by)[4],
                       const std::vector<uint8_t>& play_order, const std::vector<BidEntry>& bid_history,
                       unsigned dealer);
std::vector<float> make_observation(const GameState& g, const CardSet (&played_by)[4],
                                    const std::vector<uint8_t>& play_order,
                                    const std::vector<BidEntry>& bid_history, unsigned dealer);

// [trump, s1, s2, s3]: the three plain suits by (count * 256 + rank mask) descending, stable.
std::array<uint8_t, 4> canonical_play_order(unsigned trump, CardSet set);
// Inverse of an order: natural suit -> canonical slot.
SuitMap suit_slots(const std::array<uint8_t, 4>& order);
inline unsigned canonical_position(Card c, const SuitMap& slot) { return 8 * slot[suit_of(c)] + rank_of(c); }

// The canonical 411 floats for g.player into out[0..411) (zeroed first); `len` is the buffer size.
void write_observation_tr(float* out, size_t len, const GameState& g, const EnvTracking& tr);

}  // namespace mirbex
