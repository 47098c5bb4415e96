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
};

inline TrickLeader current_trick_leader(const uint8_t (&trick)[4], unsigned leader, unsigned len,
                                        unsigned trump) {
    leader = seat_index(leader);
    const Suit led = suit_of(card_index(trick[leader]));
    TrickLeader r{static_cast<Seat>(leader), -1, -1, -1};
    Seat plain_seat = leader;
    for (unsigned i = 0; i < len && i < 4; ++i) {
        const Seat s = (leader + i) & 3;
        const Card c = card_index(trick[s]);
        if (suit_of(c) == trump) {
            const int st = TRUMP_STRENGTH[rank_of(c)];
            if (st > r.best_trump) { r.best_trump = st; r.best_trump_rank = rank_of(c); r.seat = s; }
        } else if (suit_of(c) == led) {
            if (rank_of(c) > r.best_led_rank) { r.best_led_rank = rank_of(c); plain_seat = s; }
        }
    }
    if (r.best_trump < 0) r.seat = plain_seat;
    return r;
}

}  // namespace mirbex
