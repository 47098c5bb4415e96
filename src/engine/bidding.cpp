/*
 * Moves the auction on by one action. A bid replaces the standing one and clears any coinche; a
 * surcoinche, or three passes after a bid or coinche, fixes the contract and starts play, while
 * four opening passes end the deal.
 */
#include "engine/bidding.h"

#include "engine/play.h"

namespace mirbex {

void apply_bid(GameState& g, Action a) {
    if (a > SURCOINCHE) fail("invalid auction action");
    if (a >= 1 && a <= 40) {
        g.bid_level = bid_level_of(a);
        g.bid_suit = bid_suit_of(a);
        g.bidder = g.player;
        g.bid_coinche = 0;
        g.passes = 0;
        g.player = next_seat(g.player);
    } else if (a == COINCHE) {
        g.bid_coinche = 1;
        g.passes = 0;
        g.player = next_seat(g.player);
    } else if (a == SURCOINCHE) {
        g.bid_coinche = 2;
        g.contract = {g.bid_suit, g.bid_level, team_of(g.bidder), 2};
        start_play(g);
    } else {
        g.passes += 1;
        if (g.bid_level != 0) {
            // Each bid or coinche restarts the count, so three means the other seats have all
            // declined.
            if (g.passes >= 3) {
                g.contract = {g.bid_suit, g.bid_level, team_of(g.bidder), g.bid_coinche};
                start_play(g);
            } else {
                g.player = next_seat(g.player);
            }
        } else if (g.passes >= 4) {
            g.set_phase(Phase::Done);
        } else {
            g.player = next_seat(g.player);
        }
    }
}

}  // namespace mirbex
