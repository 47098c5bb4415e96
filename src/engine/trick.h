// Who wins a trick.
#pragma once
#include "engine/card.h"

namespace mirbex {

// trick: four card bytes indexed by seat. Every seat's card must be present.
inline Seat trick_winner(const uint8_t (&trick)[4], unsigned leader, unsigned trump) {
    leader = seat_index(leader);
    const Card lead = card_index(trick[leader]);
    const Suit led = suit_of(lead);
    int best_trump = -1, best_plain = -1;
    Seat trump_seat = 0, plain_seat = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const Seat s = (leader + i) & 3;
        const Card c = card_index(trick[s]);
        if (suit_of(c) == trump) {
            const int st = TRUMP_STRENGTH[rank_of(c)];
            if (st > best_trump) { best_trump = st; trump_seat = s; }
        } else if (suit_of(c) == led) {
            const int r = rank_of(c);
            if (r > best_plain) { best_plain = r; plain_seat = s; }
        }
    }
    return best_trump >= 0 ? trump_seat : plain_seat;
}

// Seat currently winning a trick under way, over the cards played so far from the leader.
// Also reports the strongest trump strength on the trick (-1 when none).
struct TrickLeader {
    Seat seat;
    int best_trump;  // trump strength of the strongest trump, -1 when none
    int best_trump_rank;  // rank index of that trump
    int best_led_rank;    // highest rank index of the led suit
    Suit led;             // suit of the leader's card
};

// The same for a trick whose bytes are known to be valid (the leader a seat, its `len` cards
// real cards); the searches call it on positions they made themselves.
[[gnu::always_inline]] inline TrickLeader trick_leader_trusted(const uint8_t (&trick)[4], unsigned leader, unsigned len,
                                                               unsigned trump) {
    const Suit led = suit_of(trick[leader]);
    int best_trump = -1, best_trump_rank = -1, best_led = -1;
    unsigned trump_seat = leader, plain_seat = leader;
    for (unsigned i = 0; i < len; ++i) {
        const unsigned s = (leader + i) & 3;
        const unsigned c = trick[s];
        if (suit_of(c) == trump) {
            const int st = TRUMP_STRENGTH[rank_of(c)];
            if (st > best_trump) {
                best_trump = st;
                best_trump_rank = rank_of(c);
                trump_seat = s;
            }
        } else if (suit_of(c) == led && static_cast<int>(rank_of(c)) > best_led) {
            best_led = rank_of(c);
            plain_seat = s;
        }
    }
    return {static_cast<Seat>(best_trump >= 0 ? trump_seat : plain_seat), best_trump, best_trump_rank, best_led, led};
}

inline TrickLeader current_trick_leader(const uint8_t (&trick)[4], unsigned leader, unsigned len,
                                        unsigned trump) {
    leader = seat_index(leader);
    card_index(trick[leader]);
    if (len > 4) len = 4;
    for (unsigned i = 1; i < len; ++i) card_index(trick[(leader + i) & 3]);
    return trick_leader_trusted(trick, leader, len, trump);
}

}  // namespace mirbex
