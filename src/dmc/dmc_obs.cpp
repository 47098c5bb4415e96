/*
 * Records a deal's public history and turns it, with the state, into floats for the player to act.
 * EnvTracking is reset at the start of a deal and then given each action before the state changes;
 * write_observation_tr reads it. Both layouts share write_common and the auction block. The
 * canonical one puts trump in slot 0 and so needs no trump one-hot, which makes it four floats
 * shorter.
 */
#include "dmc/dmc_obs.h"

#include <algorithm>

#include "engine/bidding.h"

namespace mirbex {

void EnvTracking::reset(const GameState& g) {
    play_order.clear();
    bid_history.clear();
    for (auto& p : played_by) p = 0;
    dealer = g.dealer;
}

// The state must be the one before the action, because applying it can change both the player and
// the phase read here.
void EnvTracking::record(const GameState& before, Action a) {
    switch (before.phase()) {
        case Phase::Bidding: bid_history.emplace_back(before.player, a); break;
        case Phase::Playing:
            played_by[seat_index(before.player)] |= card_bit(a);
            play_order.push_back(a);
            break;
        default: break;
    }
}

void encode_bid_history(float* buf, size_t len, size_t offset, const std::vector<BidEntry>& history,
                        unsigned observer, unsigned dealer, const SuitMap& suit_pos) {
    if (offset + AUCTION_BLOCK > len) fail("observation buffer too short for the auction block");
    const size_t n = history.size();
    const size_t first = n > 12 ? n - 12 : 0;
    // Slot of the first bidder, counted from the observer. With dealer 0 and observer 3 it is (0 +
    // 1 - 3) & 3 = 2, so seat 1 starts in slot 2 and the observer's first action falls in slot 4.
    const unsigned s0 = (dealer + 1 - observer) & 3;
    for (size_t k = 0; first + k < n; ++k) {
        const size_t slot = s0 + k;
        if (slot >= 12) break;
        float* f = buf + offset + 6 * slot;
        const Action a = history[first + k].second;
        if (a == PASS) {
            f[0] = 0.2f;
        } else if (a <= 36) {
            f[0] = 0.4f;
            // Action 14 has level index 13 >> 2 = 3, so 110 / 250 = 0.44, and suit 13 & 3 = 1. The
            // capot below gets 1.0 on the same scale.
            f[1] = static_cast<float>(LEVELS[(a - 1) >> 2] * 10) / 250.0f;
            f[2 + suit_pos[(a - 1) & 3]] = 1.0f;
        } else if (a <= 40) {
            f[0] = 0.6f;
            f[1] = 1.0f;
            f[2 + suit_pos[a - 37]] = 1.0f;
        } else if (a == COINCHE) {
            f[0] = 0.8f;
        } else if (a == SURCOINCHE) {
            f[0] = 1.0f;
        }
    }
}

namespace {

// Fills the blocks common to both layouts; `pos` maps a card to its block position and `off`
// shifts everything after the trump one-hot (4 in the natural layout, 0 in the canonical one).
template <class Pos>
void write_common(float* o, const GameState& g, const CardSet (&played_by)[4],
                  const std::vector<uint8_t>& play_order, Pos pos, size_t after_trump,
                  const SuitMap& suit_slot) {
    const Seat p = seat_index(g.player);
    const Seat rel[4] = {p, next_seat(p), partner(p), prev_seat(p)};
    const unsigned me = team_of(p);
    for (Card c : cards_of(g.hands[p])) o[pos(c)] = 1.0f;
    // Cards of the current trick are also in played_by once recorded; taking them out there leaves
    // them in the trick planes only.
    CardSet on_trick = 0;
    for (unsigned s = 0; s < 4; ++s)
        if (g.trick[s] != NO_CARD) on_trick |= card_bit(g.trick[s]);
    for (unsigned k = 0; k < 4; ++k) {
        const uint8_t c = g.trick[rel[k]];
        if (c != NO_CARD) o[32 + 32 * k + pos(c)] = 1.0f;
    }
    for (unsigned k = 1; k < 4; ++k)
        for (Card c : cards_of(played_by[rel[k]] & ~on_trick)) o[160 + 32 * (k - 1) + pos(c)] = 1.0f;
    float* t = o + after_trump;
    t[0] = static_cast<float>(g.contract.level * 10) / 250.0f;
    t[1] = me == g.contract.team ? 1.0f : 0.0f;
    t[2] = static_cast<float>(g.contract.coinche) * 0.5f;
    for (unsigned k = 1; k < 4; ++k)
        for (unsigned s = 0; s < 4; ++s)
            if (g.voids[rel[k]] & (1u << s)) t[3 + 4 * (k - 1) + suit_slot[s]] = 1.0f;
    t[15] = static_cast<float>(g.pts[me]) / 252.0f;
    t[16] = static_cast<float>(g.pts[1 - me]) / 252.0f;
    t[17] = static_cast<float>(g.tricks[me]) * 0.125f;
    t[18] = static_cast<float>(g.tricks[1 - me]) * 0.125f;
    // The auction block fills the 72 floats skipped here and is written by the caller at
    // after_trump + 19. Two planes of 32 follow, ending at 260 + 155 = 415 or 256 + 155 = 411.
    float* trick_no = t + 19 + AUCTION_BLOCK;
    float* place = trick_no + 32;
    for (size_t i = 0; i < play_order.size(); ++i) {
        const unsigned c = pos(card_index(play_order[i]));
        // The tenth card played (i = 9) gets trick 3, 0.375, and place 2, 0.5; zero is left for
        // cards not yet played.
        trick_no[c] = static_cast<float>(i / 4 + 1) * 0.125f;
        place[c] = static_cast<float>(i % 4 + 1) * 0.25f;
    }
}

}  // namespace

void write_observation(float* o, const GameState& g, const CardSet (&played_by)[4],
                       const std::vector<uint8_t>& play_order, const std::vector<BidEntry>& bid_history,
                       unsigned dealer) {
    std::fill(o, o + OBS_DIM, 0.0f);
    const unsigned p = seat_index(g.player);
    o[256 + suit_index(g.contract.trump)] = 1.0f;
    write_common(o, g, played_by, play_order, [](Card c) { return unsigned(c); }, 260, IDENTITY_SUITS);
    encode_bid_history(o, OBS_DIM, 279, bid_history, p, dealer);
}

std::vector<float> make_observation(const GameState& g, const CardSet (&played_by)[4],
                                    const std::vector<uint8_t>& play_order,
                                    const std::vector<BidEntry>& bid_history, unsigned dealer) {
    std::vector<float> out(OBS_DIM);
    write_observation(out.data(), g, played_by, play_order, bid_history, dealer);
    return out;
}

std::array<uint8_t, 4> canonical_play_order(unsigned trump, CardSet set) {
    trump = suit_index(trump);
    std::array<uint8_t, 3> plain{};
    unsigned n = 0;
    for (unsigned s = 0; s < 4; ++s)
        if (s != trump) plain[n++] = s;
    // The count outweighs any rank mask: 7 8 9 gives 3 * 256 + 7 = 775, ahead of 10 A at 2 * 256 +
    // 192 = 704. Equal keys mean equal ranks, and the lower suit stays first.
    auto key = [&](unsigned s) { return popcount(suit_byte(set, s)) * 256u + suit_byte(set, s); };
    std::stable_sort(plain.begin(), plain.end(), [&](uint8_t a, uint8_t b) { return key(a) > key(b); });
    return {static_cast<uint8_t>(trump), plain[0], plain[1], plain[2]};
}

SuitMap suit_slots(const std::array<uint8_t, 4>& order) {
    SuitMap slot{};
    for (unsigned k = 0; k < 4; ++k) slot[suit_index(order[k])] = k;
    return slot;
}

void write_observation_tr(float* o, size_t len, const GameState& g, const EnvTracking& tr) {
    if (len < OBS_DIM_CANONICAL) fail("observation buffer shorter than 411 floats");
    std::fill(o, o + OBS_DIM_CANONICAL, 0.0f);
    const unsigned p = seat_index(g.player);
    // Adding the player's recorded plays back to the hand restores the dealt cards, so the suit
    // order stays the same all through the deal.
    const auto order = canonical_play_order(g.contract.trump, g.hands[p] | tr.played_by[p]);
    const SuitMap slot = suit_slots(order);
    write_common(o, g, tr.played_by, tr.play_order, [&](Card c) { return canonical_position(c, slot); }, 256,
                 slot);
    encode_bid_history(o, OBS_DIM_CANONICAL, 275, tr.bid_history, p, tr.dealer, slot);
}

}  // namespace mirbex
