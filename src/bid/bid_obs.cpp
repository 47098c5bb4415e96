/*
 * Writes the auction as seen by one seat into a flat float buffer. All layouts share a base of 108
 * floats: hand at 0, twelve history slots of six floats at 32, seat position at 104. Wider layouts
 * append to it: scores from 108, queen-king flags from 113, suit values from 117.
 * write_bid_observation_dim picks the parts by width, and the canonical writer then reorders the
 * suits in the finished buffer.
 */
#include "bid/bid_obs.h"

#include <algorithm>
#include <cmath>

#include "bid/bid_eval/eval_helpers.h"
#include "engine/failure.h"
#include "engine/strfmt.h"

namespace mirbex {

namespace {
void need(std::span<float> buf, size_t n) {
    if (buf.size() < n) fail(strfmt("bidding observation buffer has {} floats, needs {}", buf.size(), n));
}
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void write_scores_110(float* o, int32_t mine, int32_t theirs) {
    o[108] = clampf(static_cast<float>(mine) / 2000.0f, 0.0f, 1.0f);
    o[109] = clampf(static_cast<float>(theirs) / 2000.0f, 0.0f, 1.0f);
}

// Needs 113 floats. At equal scores z is 0 and o[110] is 0.5; a lead pushes it towards 1. At 1000
// each, the last two floats are 0.5 and 0.
void write_score_aware(float* o, int32_t mine_i, int32_t theirs_i) {
    const float mine = static_cast<float>(mine_i);
    const float theirs = static_cast<float>(theirs_i);
    write_scores_110(o, mine_i, theirs_i);
    const float left = (2000.0f - theirs) + (2000.0f - mine);
    // The floor of 1 matters once the scores together pass 4000: a negative base with a fractional
    // exponent would give NaN.
    const float denom = std::pow(std::max(left, 1.0f), 0.8f) + 340.0f;
    const float z = (-1.7f * (mine - theirs)) / denom;
    o[110] = 1.0f / (1.0f + std::exp(z));
    o[111] = clampf((2000.0f - std::max(mine, theirs)) / 2000.0f, 0.0f, 1.0f);
    o[112] = clampf((mine - theirs) / 2000.0f, -1.0f, 1.0f);
}

void write_queen_king(float* o, CardSet hand) {
    for (unsigned s = 0; s < 4; ++s) {
        const uint8_t b = suit_byte(hand, s);
        o[113 + s] = (b & (1u << RQ)) && (b & (1u << RK)) ? 1.0f : 0.0f;
    }
}

void write_suit_values(float* o, const GameState& g, unsigned p) {
    const CardSet hand = g.hands[p];
    int excluded = -1;
    // A suit bid by the other team is kept out of the two best values, but its own float at 117 +
    // s is still written.
    if (g.bid_level != 0 && team_of(g.bidder) != team_of(p)) excluded = suit_index(g.bid_suit);
    float b1 = 0.0f, b2 = 0.0f;
    for (unsigned s = 0; s < 4; ++s) {
        const float v = static_cast<float>(evaluate_suit(hand, s).points);
        o[117 + s] = std::min(1.0f, v / 35.0f);
        if (static_cast<int>(s) == excluded) continue;
        // Keeps the two greatest values in one pass. For 20, 12, 20 the second 20 is not above b1
        // but is above b2, so both end at 20.
        if (v > b1) {
            b2 = b1;
            b1 = v;
        } else if (v > b2) {
            b2 = v;
        }
    }
    o[121] = clampf(b1 / 35.0f, 0.0f, 1.0f);
    o[122] = clampf(b2 / 35.0f, 0.0f, 1.0f);
}

// Moves floats base + s to base + inv[s] for s = 0..3, each block `width` floats long.
void permute_blocks(float* o, size_t base, size_t width, const SuitPerm& inv) {
    // Holds four blocks of up to 8 floats. The copy is needed because moving blocks in place would
    // overwrite suits not yet moved.
    float tmp[32];
    for (unsigned s = 0; s < 4; ++s)
        for (size_t k = 0; k < width; ++k) tmp[inv[s] * width + k] = o[base + s * width + k];
    std::copy(tmp, tmp + 4 * width, o + base);
}
}  // namespace

void write_bid_observation_for(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history,
                               unsigned seat) {
    need(buf, BID_OBS_BASE);
    const Seat p = seat_index(seat);
    float* o = buf.data();
    // Clears the base only; whatever the buffer holds from 108 on stays.
    std::fill(o, o + BID_OBS_BASE, 0.0f);
    for (Card c : cards_of(g.hands[p])) o[c] = 1.0f;
    encode_bid_history(o, BID_OBS_BASE, 32, history, p, g.dealer);
    // Counts seats from the dealer: the dealer sets 104 and the next seat 105, also across the
    // wrap, as seat 0 with dealer 3 gives -3 & 3 = 1.
    o[104 + ((p - g.dealer) & 3)] = 1.0f;
}

void write_bid_observation(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history) {
    write_bid_observation_for(buf, g, history, g.player);
}

void write_bid_observation_score_aware_v2(std::span<float> buf, const GameState& g,
                                          const std::vector<BidEntry>& history, int32_t mine, int32_t theirs) {
    need(buf, 113);
    write_bid_observation(buf, g, history);
    write_score_aware(buf.data(), mine, theirs);
}

void write_bid_observation_dim(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history,
                               int32_t mine, int32_t theirs, size_t dim) {
    // Widths below 108 still need 108 floats, because the default case writes the whole base.
    need(buf, std::max(dim, BID_OBS_BASE));
    float* o = buf.data();
    switch (dim) {
        case 110:
            write_bid_observation(buf, g, history);
            write_scores_110(o, mine, theirs);
            break;
        case 113: write_bid_observation_score_aware_v2(buf, g, history, mine, theirs); break;
        case 117:
        case 123:
            write_bid_observation_score_aware_v2(buf, g, history, mine, theirs);
            write_queen_king(o, g.hands[seat_index(g.player)]);
            if (dim == 123) write_suit_values(o, g, g.player);
            break;
        // A width without its own case gets the base alone, and its floats from 108 on are left as
        // they were.
        default: write_bid_observation(buf, g, history); break;
    }
}

SuitPerm write_bid_observation_canonical(std::span<float> buf, const GameState& g,
                                         const std::vector<BidEntry>& history, int32_t mine, int32_t theirs,
                                         size_t dim) {
    // Checked first, since the moves below assume a complete base.
    if (dim < BID_OBS_BASE) fail(strfmt("canonical bidding observation of width {} (at least 108)", dim));
    write_bid_observation_dim(buf, g, history, mine, theirs, dim);
    const SuitPerm perm = canonical_bid_perm(g.hands[seat_index(g.player)], history);
    // permute_blocks wants the new place of each suit, hence the inverse. With inv[2] = 0, the
    // hand floats 16 to 23 move to 0 to 7.
    const SuitPerm inv = invert_perm(perm);
    float* o = buf.data();
    permute_blocks(o, 0, 8, inv);
    // In each history slot only the four floats at offset 2 are indexed by suit; the other two
    // stay put.
    for (size_t slot = 0; slot < 12; ++slot) permute_blocks(o, 32 + 6 * slot + 2, 1, inv);
    if (dim >= 117) permute_blocks(o, 113, 1, inv);
    // Only 117 to 120 belong to suits. The two best values at 121 and 122 do not depend on suit
    // order, nor do the position and score floats.
    if (dim == 123) permute_blocks(o, 117, 1, inv);
    // The caller needs the permutation to relate the reordered suits to the real ones.
    return perm;
}

}  // namespace mirbex
