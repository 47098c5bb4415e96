// The play: legal cards and playing one card.
#pragma once
#include "engine/state.h"
#include "engine/trick.h"

namespace mirbex {

// The table holds one suit's ranks as bits, and the shift moves them to the trump's byte of the
// card set: trump 2 shifts by 16.
inline CardSet trumps_stronger_than(CardSet trumps, unsigned best_rank, unsigned trump) {
    return trumps & (static_cast<CardSet>(STRONGER_TRUMPS[best_rank]) << (8 * trump));
}

// legal_plays for a position whose bytes are known to be valid (player a seat, trump a suit,
// the trick's cards real cards); the searches call it on positions they made themselves.
[[gnu::always_inline]] inline CardSet legal_plays_trusted(const GameState& g, unsigned trump) {
    const Seat p = g.player;
    const CardSet h = g.hands[p];
    if (g.trick_len == 0) return h;
    const CardSet trumps = h & suit_mask(trump);
    const TrickLeader w = trick_leader_trusted(g.trick, g.trick_lead, g.trick_len, trump);
    const Suit led = w.led;
    // Trump led: beat the best trump if possible, else play any trump, else any card.
    if (led == trump) {
        if (!trumps) return h;
        const CardSet stronger = trumps_stronger_than(trumps, w.best_trump_rank, trump);
        return stronger ? stronger : trumps;
    }
    const CardSet follow = h & suit_mask(led);
    if (follow) return follow;
    if (!trumps) return h;
    // Void in the led suit: a winning partner frees the whole hand, so this comes before the duty
    // to trump.
    if (w.seat == partner(p)) return h;
    if (w.best_trump < 0) return trumps;
    const CardSet stronger = trumps_stronger_than(trumps, w.best_trump_rank, trump);
    // Unlike when trump is led, a player who cannot beat the best trump may play any card here.
    return stronger ? stronger : h;
}

// Cards g.player may play. Meaningful while Playing.
inline CardSet legal_plays(const GameState& g) {
    seat_index(g.player);
    const unsigned trump = suit_index(g.contract.trump);
    if (g.trick_len == 0) return g.hands[g.player];
    current_trick_leader(g.trick, g.trick_lead, g.trick_len, trump);  // checks the trick's bytes
    return legal_plays_trusted(g, trump);
}

inline void start_play(GameState& g) {
    g.set_phase(Phase::Playing);
    g.trick_lead = g.player = next_seat(g.dealer);
    g.trick_len = 0;
    for (auto& t : g.trick) t = NO_CARD;
}

// Plays `card` for g.player; no legality test.
inline void apply_play(GameState& g, Card card) {
    const Seat p = seat_index(g.player);
    const CardSet b = card_bit(card);
    const unsigned trump = suit_index(g.contract.trump);
    g.hands[p] &= ~b;
    g.played |= b;
    g.trick[p] = card;
    g.trick_len += 1;
    // The lead itself sets the suit, so only later cards can show a void.
    if (g.trick_len > 1) {
        const Suit led = suit_of(card_index(g.trick[seat_index(g.trick_lead)]));
        if (suit_of(card) != led) g.voids[p] |= 1u << led;
    }
    if (suit_of(card) == trump && (rank_of(card) == RQ || rank_of(card) == RK)) {
        const unsigned t = team_of(p);
        const Card other = make_card(trump, rank_of(card) == RQ ? RK : RQ);
        // Playing the queen with the king still held sets 1 and names the holder; the king from
        // that same seat later makes it 2.
        if (g.belote[t] == 0 && (g.hands[p] & bit(other))) {
            g.belote[t] = 1;
            g.belote_holder[t] = p;
        } else if (g.belote[t] == 1 && g.belote_holder[t] == p) {
            g.belote[t] = 2;
        }
    }
    if (g.trick_len == 4) {
        const unsigned idx = checked(g.completed_tricks(), 8, "more than eight tricks");
        // Seat s goes to byte s, which to_cfn and belote_facts read back with a shift of 8 * s.
        g.trick_history[idx] = g.trick[0] | (g.trick[1] << 8) | (g.trick[2] << 16) |
                               (static_cast<uint32_t>(g.trick[3]) << 24);
        const Seat w = trick_winner(g.trick, g.trick_lead, trump);
        unsigned pts = 0;
        for (unsigned s = 0; s < 4; ++s) pts += card_points(g.trick[s], trump);
        const unsigned wt = team_of(w);
        g.pts[wt] += pts;
        g.tricks[wt] += 1;
        if (idx == 7) {
            // The trick was counted just above, so 8 means the winner's team took them all: 100 in
            // place of the usual 10 for the last trick.
            g.pts[wt] += g.tricks[wt] == 8 ? 100 : 10;
            // trick and trick_len keep the last trick here, so readers must test for Done before
            // treating it as an open one.
            g.set_phase(Phase::Done);
        } else {
            g.trick_lead = g.player = w;
            g.trick_len = 0;
            for (auto& t : g.trick) t = NO_CARD;
        }
    } else {
        g.player = next_seat(p);
    }
}

}  // namespace mirbex
