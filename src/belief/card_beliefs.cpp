/*
 * Maintains a weight for each seat and card, where 0 rules the card out and larger means likelier.
 * An initial table comes from the observer's hand, the played cards and known voids; each later
 * action then refines it. Hard facts, drawn from the rules of play, set weights outright, while
 * hints from bidding and card choice scale them and are skipped when `soft` is off. Actions must
 * be recorded in order, each with the state from just before it, because the deductions depend on
 * what the player saw on the table.
 */
#include "belief/card_beliefs.h"

#include <algorithm>

#include "engine/game.h"

namespace mirbex {

CardBeliefs CardBeliefs::make(const GameState& state, Seat observer) {
    CardBeliefs b;
    b.seat = seat_index(observer);
    for (Card c = 0; c < 32; ++c) {
        if (state.played & bit(c)) continue;
        if (state.hands[b.seat] & bit(c)) {
            b.weights[b.seat][c] = 1.0f;
            continue;
        }
        // An unseen card starts at equal weight for each other seat not known to be void in its
        // suit.
        for (Seat s = 0; s < 4; ++s)
            if (s != b.seat && !(state.voids[s] & (1u << suit_of(c)))) b.weights[s][c] = 1.0f;
    }
    // Runs last so that these facts override the weights derived from voids.
    b.apply_belote_facts(state);
    return b;
}

void CardBeliefs::apply_belote_facts(const GameState& state) {
    const BeloteFacts f = belote_facts(state);
    if (f.empty()) return;
    for (Seat s = 0; s < 4; ++s)
        for (Card c : cards_of(f.cannot_have[s])) weights[s][c] = 0.0f;
    // Comes after the zeroing, so a card in both sets ends up possible. A weight already above 0
    // is kept, which preserves earlier hints: 3.0 stays 3.0, while 0 becomes 1.
    for (Seat s = 0; s < 4; ++s)
        for (Card c : cards_of(f.must_have[s]))
            if (!(weights[s][c] > 0.0f)) weights[s][c] = 1.0f;
}

// Rules out the trumps stronger than `rank` for one seat; the card of that rank and weaker ones
// keep their weight.
void CardBeliefs::apply_trump_ceiling(Seat who, Suit trump, uint8_t rank) {
    const Seat s = seat_index(who);
    const uint8_t stronger = STRONGER_TRUMPS[checked(rank, 8, "rank out of range")];
    const Suit t = suit_index(trump);
    for (unsigned r = 0; r < 8; ++r)
        if ((stronger >> r) & 1) weights[s][make_card(t, r)] = 0.0f;
}

// Returns nothing when the trick holds no trump. Strength comes from the table because trumps do
// not rank like plain suits: in belote the jack and nine beat the ace.
std::optional<uint8_t> CardBeliefs::best_trump_rank_on_trick(const GameState& state, Suit trump) {
    trump = suit_index(trump);
    const unsigned len = checked(state.trick_len, 5, "trick length out of range");
    const unsigned lead = len ? seat_index(state.trick_lead) : 0;
    std::optional<uint8_t> best;
    for (unsigned k = 0; k < len; ++k) {
        const uint8_t byte = state.trick[(lead + k) & 3];
        if (byte == NO_CARD) continue;
        const Card c = card_index(byte);
        if (suit_of(c) != trump) continue;
        if (!best || TRUMP_STRENGTH[rank_of(c)] > TRUMP_STRENGTH[*best]) best = rank_of(c);
    }
    return best;
}

void CardBeliefs::apply_suit_factor(Seat who, Suit suit) {
    const Seat s = seat_index(who);
    const Suit t = suit_index(suit);
    for (unsigned r = 0; r < 8; ++r) scale(s, make_card(t, r), 1.4f);
}

void CardBeliefs::record_action(const GameState& before, Seat who, Action action) {
    who = seat_index(who);
    // Applies to the observer's own actions too, before the early returns below.
    apply_belote_facts(before);
    switch (before.phase()) {
        case Phase::Bidding:
            // Checked ahead of the next line, so a bad action fails even when its hints would be
            // skipped.
            if (action > SURCOINCHE) fail("invalid auction action");
            if (who == seat || !soft) return;
            bid_hint(before, who, action);
            return;
        case Phase::Playing: play_facts_and_hints(before, who, card_index(action)); return;
        default: return;  // the deal is over
    }
}

void CardBeliefs::bid_hint(const GameState& before, Seat who, Action a) {
    if (a == PASS) {
        for (unsigned s = 0; s < 4; ++s) {
            scale(who, make_card(s, R9), 0.7f);
            scale(who, make_card(s, RJ), 0.6f);
        }
    } else if (a <= 36) {
        // Actions 1 to 36 pack a level and a suit: action 6 is suit 5 & 3 = 1 at LEVELS[5 >> 2] =
        // LEVELS[1]. A level of 10 gives f = 2, hence factors 4.25 for the nine, 6.75 for the jack
        // and 2.75 for the ace.
        const Suit s = (a - 1) & 3;
        const int level = LEVELS[(a - 1) >> 2];
        const float f = static_cast<float>(std::max(level - 8, 0));
        scale(who, make_card(s, R9), f * 0.625f + 3.0f);
        scale(who, make_card(s, RJ), f * 0.875f + 5.0f);
        scale(who, make_card(s, RA), f * 0.375f + 2.0f);
    } else if (a <= 40) {
        // Actions 37 to 40 carry a suit but no level, so the factors are fixed; 39 is suit 2.
        const Suit s = a - 37;
        scale(who, make_card(s, RJ), 15.0f);
        scale(who, make_card(s, R9), 10.0f);
        scale(who, make_card(s, RA), 8.0f);
        for (unsigned o = 0; o < 4; ++o)
            if (o != s) scale(who, make_card(o, RA), 4.0f);
    } else if (a == COINCHE) {
        // The action names no suit, so it is taken from the standing bid.
        const Suit b = suit_index(before.bid_suit);
        scale(who, make_card(b, R9), 2.5f);
        scale(who, make_card(b, RJ), 3.0f);
        for (unsigned o = 0; o < 4; ++o)
            if (o != b) scale(who, make_card(o, RA), 2.0f);
    } else {  // surcoinche
        const Suit b = suit_index(before.bid_suit);
        for (unsigned r = 0; r < 8; ++r) scale(who, make_card(b, r), 2.0f);
        // These come on top of the 2.0 above, so the nine and jack are scaled by 3.0 in all.
        scale(who, make_card(b, R9), 1.5f);
        scale(who, make_card(b, RJ), 1.5f);
    }
}

void CardBeliefs::play_facts_and_hints(const GameState& before, Seat who, Card c) {
    // Nobody can hold a card once it is played. This precedes the observer's return so that the
    // observer's own row is cleared as well.
    for (auto& row : weights) row[c] = 0.0f;
    if (who == seat) return;

    const Suit trump = suit_index(before.contract.trump);
    const Suit cs = suit_of(c);
    const uint8_t cr = rank_of(c);

    if (before.trick_len == 0) {  // a lead: no hard fact, only the lead hints
        if (!soft) return;
        if (cs == trump) {
            for (unsigned r = 0; r < 8; ++r) scale(who, make_card(trump, r), 1.8f);
        } else if (cr == RA) {
            scale(who, make_card(cs, RK), 1.8f);
            scale(who, make_card(cs, R10), 2.5f);
            for_others(who, [&](Seat o) {
                scale(o, make_card(cs, RK), 0.8f);
                scale(o, make_card(cs, R10), 0.7f);
            });
        } else if (cr == R10) {
            scale(who, make_card(cs, RA), 2.0f);
        } else if (cr == RK) {
            scale(who, make_card(cs, RA), 1.8f);
        } else if (cr == R7 || cr == R8) {
            // The reverse of an ace lead: the leader becomes less likely to hold the top cards and
            // the others more likely.
            scale(who, make_card(cs, RA), 0.65f);
            scale(who, make_card(cs, R10), 0.7f);
            for_others(who, [&](Seat o) {
                scale(o, make_card(cs, RA), 1.3f);
                scale(o, make_card(cs, R10), 1.2f);
            });
        }
        return;
    }

    const unsigned lead_seat = seat_index(before.trick_lead);
    const Suit led = suit_of(card_index(before.trick[lead_seat]));
    const std::optional<uint8_t> best = best_trump_rank_on_trick(before, trump);
    // Judged without the new card, since the duty to trump depends on who was winning when the
    // player chose.
    const bool partner_winning =
        current_trick_leader(before.trick, lead_seat, before.trick_len, trump).seat == partner(who);
    const auto weaker_than_best = [&] {
        return best && TRUMP_STRENGTH[cr] < TRUMP_STRENGTH[*best];
    };

    // Hard facts, whatever the soft flag says.
    if (cs == led) {
        // Partner's lead does not matter here, because a trump lead must be beaten if possible.
        // Playing the ten under the ace rules out the nine and jack.
        if (led == trump && weaker_than_best()) apply_trump_ceiling(who, trump, *best);
    } else {
        // A player must follow suit when able, so playing another suit proves a void.
        for (unsigned r = 0; r < 8; ++r) weights[who][make_card(led, r)] = 0.0f;
        if (!partner_winning) {
            if (cs == trump) {
                if (weaker_than_best()) apply_trump_ceiling(who, trump, *best);
            } else if (best) {
                // Someone has already trumped, so a discard rules out just the trumps that would
                // beat the best one; lower ones stay possible.
                apply_trump_ceiling(who, trump, *best);
            } else {
                // No trump on the trick and an opponent winning: the player had to trump if able,
                // so a discard means none are left.
                for (unsigned r = 0; r < 8; ++r) weights[who][make_card(trump, r)] = 0.0f;
            }
        }
    }

    if (!soft) return;
    if (cs == led) {
        // Following low while an opponent wins: the higher cards of the suit are likelier
        // elsewhere.
        if (led == trump || !(factor < 1.0f) || partner_winning || cr == RA) return;
        // A factor of 0.5 gives the others 1.15. A factor of 1 or more has already returned above,
        // which switches this hint off.
        const float others = ((1.0f - factor) * 0.3f) + 1.0f;
        for (unsigned r = cr + 1; r < 8; ++r) {
            const Card h = make_card(led, r);
            // If the player cannot hold the card anyway, playing low says nothing new about it, so
            // the others are not raised either.
            if (!(weights[who][h] > 0.0f)) continue;
            scale(who, h, factor);
            for_others(who, [&](Seat o) { scale(o, h, others); });
        }
    } else if (cs == trump) {
        // A small ruff moves the top trumps towards other seats, and spending the nine or jack
        // suggests more trumps behind it. Ruffing with the ten, king or ace gives no hint.
        if (cr == R7 || cr == R8 || cr == RQ) {
            for_others(who, [&](Seat o) {
                scale(o, make_card(trump, R9), 1.3f);
                scale(o, make_card(trump, RJ), 1.4f);
            });
        } else if (cr == R9 || cr == RJ) {
            apply_suit_factor(who, trump);
        }
    } else {
        // Also reached when partner was winning, where a discard proves nothing about trumps but
        // still hints that the player is short of high cards in the suit thrown.
        scale(who, make_card(cs, RA), 0.75f);
        scale(who, make_card(cs, R10), 0.8f);
        for_others(who, [&](Seat o) {
            scale(o, make_card(cs, RA), 1.2f);
            scale(o, make_card(cs, R10), 1.15f);
        });
    }
}

}  // namespace mirbex
