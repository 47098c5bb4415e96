/*
 * Encodes a game as seen by one observer into the fixed float layouts read by the belief network.
 * Seats are numbered relative to the observer, so the same situation looks alike from any chair.
 * The writers clear their range first and then set what applies, which makes 0 the value for
 * absent or unknown. The 380 layout joins two writers with disjoint ranges, 0 to 303 and 304 to
 * 379. Offsets are part of what a network was trained on, so moving a block makes existing weights
 * read the wrong inputs.
 */
#include "belief/belief_obs.h"

#include <algorithm>

#include "bid/bid_obs.h"
#include "engine/failure.h"
#include "engine/strfmt.h"
#include "engine/trick.h"

namespace mirbex {

namespace {
void need(std::span<float> buf, size_t n) {
    if (buf.size() < n) fail(strfmt("belief observation buffer has {} floats, needs {}", buf.size(), n));
}

// Trick-number and place values of every played card, by card index, at trick_no[0..32) and
// place[0..32).
void write_play_timing(float* trick_no, float* place, const GameState& g, const EnvTracking& tr) {
    // The card at index 6 is third in the second trick: trick number 2 * 0.125 = 0.25, place 3 *
    // 0.25 = 0.75.
    const size_t n = tr.play_order.size();
    for (size_t i = 0; i < n; ++i) {
        const Card c = card_index(tr.play_order[i]);
        trick_no[c] = static_cast<float>(i / 4 + 1) * 0.125f;
        place[c] = static_cast<float>(i % 4 + 1) * 0.25f;
    }
    const float current = static_cast<float>(n / 4 + 1) * 0.125f;
    const Seat lead = seat_index(g.trick_lead);
    // Walking from the leader makes k the order of play, whereas g.trick itself is indexed by
    // seat.
    for (unsigned k = 0; k < 4; ++k) {
        const uint8_t c = g.trick[(lead + k) & 3];
        if (c == NO_CARD) continue;
        trick_no[card_index(c)] = current;
        place[c] = static_cast<float>(k + 1) * 0.25f;
    }
}

// Cards a seat has played, its card on the current trick included.
CardSet played_with_trick(const GameState& g, const EnvTracking& tr, unsigned s) {
    CardSet set = tr.played_by[s];
    if (g.trick[s] != NO_CARD) set |= card_bit(g.trick[s]);
    return set;
}

// Trump one-hot, level, my team / other team flags, coinche; left 0 during the auction.
void write_contract(float* o, const GameState& g, unsigned o_seat) {
    if (g.phase() == Phase::Bidding) return;
    o[suit_index(g.contract.trump)] = 1.0f;
    // A level of 8 gives 80 / 250 = 0.32.
    o[4] = static_cast<float>(g.contract.level * 10) / 250.0f;
    const unsigned me = team_of(o_seat);
    o[5] = g.contract.team == me ? 1.0f : 0.0f;
    o[6] = g.contract.team == 1 - me ? 1.0f : 0.0f;
    o[7] = static_cast<float>(g.contract.coinche) * 0.5f;
}
}  // namespace

// Blocks by first index: own hand 0, cards played per relative seat 32, play timing 160, auction
// 224, contract 296, voids 304, points and tricks 316, position after the dealer 320, led suit
// 324, progress 328.
void write_belief_observation(std::span<float> buf, const GameState& g, const EnvTracking& tr, unsigned observer) {
    need(buf, BELIEF_OBS_330);
    float* o = buf.data();
    std::fill(o, o + BELIEF_OBS_330, 0.0f);
    const Seat me = seat_index(observer);
    const Seat rel[4] = {me, next_seat(me), partner(me), prev_seat(me)};
    const unsigned team = team_of(me);
    for (Card c : cards_of(g.hands[me])) o[c] = 1.0f;
    for (unsigned k = 0; k < 4; ++k)
        for (Card c : cards_of(played_with_trick(g, tr, rel[k]))) o[32 + 32 * k + c] = 1.0f;
    write_play_timing(o + 160, o + 192, g, tr);
    encode_bid_history(o, BELIEF_OBS_330, 224, tr.bid_history, me, tr.dealer);
    write_contract(o + 296, g, me);
    // Starts at 1 because the observer's own voids are not encoded. Partner (k = 2) void in suit 3
    // sets o[304 + 4 + 3] = o[311].
    for (unsigned k = 1; k < 4; ++k)
        for (unsigned s = 0; s < 4; ++s)
            if (g.voids[rel[k]] & (1u << s)) o[304 + 4 * (k - 1) + s] = 1.0f;
    o[316] = static_cast<float>(g.pts[team]) / 252.0f;
    o[317] = static_cast<float>(g.pts[1 - team]) / 252.0f;
    o[318] = static_cast<float>(g.tricks[team]) * 0.125f;
    o[319] = static_cast<float>(g.tricks[1 - team]) * 0.125f;
    // The mask wraps the difference into 0..3: seat 0 with dealer 3 gives 1, the seat after the
    // dealer.
    o[320 + ((me - g.dealer) & 3)] = 1.0f;
    const uint8_t led = g.trick[seat_index(g.trick_lead)];
    if (led != NO_CARD) o[324 + suit_of(card_index(led))] = 1.0f;
    o[328] = static_cast<float>(tr.play_order.size() / 4) * 0.125f;
    unsigned on_trick = 0;
    for (unsigned s = 0; s < 4; ++s) on_trick += g.trick[s] != NO_CARD;
    o[329] = static_cast<float>(on_trick) * 0.25f;
}

void write_belief_observation_v2(std::span<float> buf, const GameState& g, const EnvTracking& tr, unsigned observer,
                                 std::span<const float> extra) {
    need(buf, BELIEF_OBS_304);
    if (extra.size() < BELIEF_EXTRA) fail("belief observation needs 96 caller floats");
    float* o = buf.data();
    std::fill(o, o + BELIEF_OBS_304, 0.0f);
    const Seat me = seat_index(observer);
    for (Card c : cards_of(g.hands[me])) o[c] = 1.0f;
    for (unsigned s = 0; s < 4; ++s) {
        // One plane holds all four seats' played cards, so the value names the player: observer
        // 0.25, next 0.5, partner 0.75, previous 1.0. An unplayed card stays 0.
        const float who = static_cast<float>(((s - me) & 3) + 1) * 0.25f;
        for (Card c : cards_of(played_with_trick(g, tr, s))) o[32 + c] = who;
    }
    write_play_timing(o + 64, o + 96, g, tr);
    encode_bid_history(o, BELIEF_OBS_304, 128, tr.bid_history, me, tr.dealer);
    write_contract(o + 200, g, me);
    std::copy(extra.begin(), extra.begin() + BELIEF_EXTRA, o + 208);
}

void write_belief_replay(std::span<float> buf, const GameState& g, const EnvTracking& tr, unsigned observer) {
    need(buf, BELIEF_OBS_380);
    float* o = buf.data();
    // Leaves floats 0 to 303 alone, so the 304 layout already in the buffer survives.
    std::fill(o + 304, o + BELIEF_OBS_380, 0.0f);
    const Seat me = seat_index(observer);
    const unsigned trump = suit_index(g.contract.trump);
    const size_t done = tr.play_order.size() / 4;
    // Eight tricks of four winner flags fill 336 to 367; a ninth would run into the block at 368.
    if (done > 8) fail("play order longer than a deal");
    uint8_t fails[4][4] = {};
    for (size_t t = 0; t < done; ++t) {
        const uint8_t* cards = tr.play_order.data() + 4 * t;
        // The play order stores cards without seats, so the leader is the seat whose played set
        // contains the trick's first card. The other three follow in turn order.
        const Card first = card_index(cards[0]);
        Seat leader = 0;
        for (unsigned s = 0; s < 4; ++s)
            if (tr.played_by[s] & bit(first)) {
                leader = s;
                break;
            }
        uint8_t trick[4];
        const Suit led = suit_of(first);
        for (unsigned k = 0; k < 4; ++k) {
            const Card c = card_index(cards[k]);
            const Seat s = (leader + k) & 3;
            trick[s] = c;
            // Adding 1 keeps suit 0 (0.2) distinct from a card not yet played (0).
            o[304 + c] = static_cast<float>(led + 1) / 5.0f;
            // Counts how often a seat failed to follow each led suit. Repeats add up, so two
            // failures are written below as 0.25.
            if (k > 0 && suit_of(c) != led && fails[s][led] < 255) ++fails[s][led];
        }
        const Seat w = trick_winner(trick, leader, trump);
        // Trick index 2 won by the observer's partner sets o[336 + 8 + 2] = o[346].
        o[336 + 4 * t + ((w - me) & 3)] = 1.0f;
    }
    // The unfinished trick contributes its led suit but no winner or failure to follow, as those
    // come from completed tricks.
    const uint8_t lead_card = g.trick[seat_index(g.trick_lead)];
    if (lead_card != NO_CARD) {
        const float v = static_cast<float>(suit_of(card_index(lead_card)) + 1) / 5.0f;
        for (unsigned s = 0; s < 4; ++s)
            if (g.trick[s] != NO_CARD) o[304 + card_index(g.trick[s])] = v;
    }
    const Seat rel[3] = {next_seat(me), partner(me), prev_seat(me)};
    for (unsigned k = 0; k < 3; ++k)
        for (unsigned s = 0; s < 4; ++s) o[368 + 4 * k + s] = static_cast<float>(fails[rel[k]][s]) * 0.125f;
}

void write_belief_observation_380(std::span<float> buf, const GameState& g, const EnvTracking& tr,
                                  unsigned observer, std::span<const float> extra) {
    need(buf, BELIEF_OBS_380);
    write_belief_observation_v2(buf, g, tr, observer, extra);
    write_belief_replay(buf, g, tr, observer);
}

void write_belief_observation_auction(std::span<float> buf, const GameState& g, const std::vector<BidEntry>& history,
                                      unsigned observer) {
    write_bid_observation_for(buf, g, history, observer);
}

// The result has the shape the 304 and 380 writers take as `extra`. With null beliefs even the
// known cards stay unflagged. Card 5 ruled out for partner sets out[32 + 5] = out[37].
void belief_impossible_flags(std::span<float> out, const GameState& g, unsigned observer, const CardWeights* beliefs) {
    if (out.size() < BELIEF_EXTRA) fail("impossible-card flags need 96 floats");
    std::fill(out.begin(), out.begin() + BELIEF_EXTRA, 0.0f);
    if (!beliefs) return;
    const Seat me = seat_index(observer);
    CardSet known = g.hands[me] | g.played;
    for (unsigned s = 0; s < 4; ++s)
        if (g.trick[s] != NO_CARD) known |= card_bit(g.trick[s]);
    for (unsigned k = 0; k < 3; ++k) {
        const Seat s = (me + 1 + k) & 3;
        // The test is for exactly 0, so a card with a tiny positive weight still counts as
        // possible.
        for (unsigned c = 0; c < 32; ++c)
            if ((known & bit(c)) || (*beliefs)[s][c] == 0.0f) out[32 * k + c] = 1.0f;
    }
}

}  // namespace mirbex
