/*
 * Deals random hands, draws conclusions about the trump king and queen from the play so far, picks
 * cards by points and renders cards and states as text. belote_facts reads the belote counters and
 * trick history that apply_play keeps, so the two must agree on their meaning.
 */
#include "engine/game.h"

#include <array>
#include "engine/strfmt.h"

namespace mirbex {

// Each seat takes eight shuffled cards in a row: position 17 goes to seat 17 / 8 = 2.
GameState deal_random(uint8_t dealer, Rng& rng) {
    std::array<uint8_t, 32> cards;
    for (unsigned i = 0; i < 32; ++i) cards[i] = i;
    rng.shuffle(std::span<uint8_t>(cards));
    CardSet hands[4] = {};
    for (unsigned i = 0; i < 32; ++i) hands[i / 8] |= bit(cards[i]);
    return GameState::initial(hands, dealer);
}

BeloteFacts belote_facts(const GameState& g) {
    BeloteFacts f;
    if (g.phase() == Phase::Bidding) return f;
    const unsigned trump = suit_index(g.contract.trump);
    const Card q = make_card(trump, RQ), k = make_card(trump, RK);
    const bool q_played = g.played & bit(q), k_played = g.played & bit(k);
    if (!q_played && !k_played) return f;
    const Card r = q_played ? k : q;
    for (unsigned t = 0; t < 2; ++t) {
        // A count of 1 means the holder has played one of the pair and still has the other, so the
        // missing card is settled for all four seats.
        if (g.belote[t] != 1) continue;
        const Seat h = seat_index(g.belote_holder[t]);
        f.must_have[h] |= bit(r);
        for (unsigned s = 0; s < 4; ++s)
            if (s != h) f.cannot_have[s] |= bit(r);
    }
    if (q_played != k_played) {
        const Card played = q_played ? q : k;
        int by = -1;
        for (unsigned s = 0; s < 4 && by < 0; ++s)
            if (g.trick[s] == played) by = s;
        for (unsigned i = 0; i < 8 && by < 0; ++i)
            for (unsigned s = 0; s < 4; ++s)
                if (((g.trick_history[i] >> (8 * s)) & 0xFF) == played) { by = s; break; }
        // apply_play raises the count when the other card is still in hand. A count of 0 therefore
        // proves that whoever played the first one did not hold the second.
        if (by >= 0 && g.belote[team_of(by)] == 0) f.cannot_have[by] |= bit(r);
    }
    return f;
}

Card lowest_point_card(CardSet set, unsigned trump) {
    Card best = 32;
    int best_pts = 1000;
    for (Card c : cards_of(set)) {
        const int p = card_points(c, trump);
        // Strict < keeps the first of equal cards, while highest_point_card keeps the last with
        // >=.
        if (p < best_pts) { best_pts = p; best = c; }
    }
    return best;
}

Card highest_point_card(CardSet set, unsigned trump) {
    Card best = 32;
    int best_pts = -1;
    for (Card c : cards_of(set)) {
        const int p = card_points(c, trump);
        if (p >= best_pts) { best_pts = p; best = c; }
    }
    return best;
}

std::string card_str(Card c) {
    // Values from 32 up are no cards; 40 prints as "?40" without a lookup in the name tables.
    if (c >= 32) return "?" + std::to_string(c);
    return std::string(RANK_NAMES[rank_of(c)]) + SUIT_LETTERS[suit_of(c)];
}

std::string cardset_str(CardSet set) {
    std::string s;
    for (Card c : cards_of(set)) {
        if (!s.empty()) s += ' ';
        s += card_str(c);
    }
    return s;
}

const char* phase_name(uint8_t phase) {
    switch (phase) {
        case 0: return "Bidding";
        case 1: return "Playing";
        case 2: return "Done";
        default: return "Invalid";
    }
}

std::string state_str(const GameState& g) {
    std::string s = strfmt("GameState {{ phase={}, player={}, dealer={}, ", phase_name(g.phase_byte),
                                g.player, g.dealer);
    if (g.phase() != Phase::Bidding)
        s += strfmt("contract={{trump={}, val={}, team={}, coinche={}}}, ", g.contract.trump,
                         g.contract.level * 10, g.contract.team, g.contract.coinche);
    for (unsigned p = 0; p < 4; ++p) s += strfmt("P{}: [{}] ", p, cardset_str(g.hands[p]));
    s += strfmt("pts=[{},{}] tricks=[{},{}] }}", g.pts[0], g.pts[1], g.tricks[0], g.tricks[1]);
    return s;
}

}  // namespace mirbex
