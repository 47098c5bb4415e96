// Dealing, stepping, belote facts and the text forms of a deal.
#pragma once
#include <string>

#include "engine/bidding.h"
#include "engine/play.h"
#include "engine/rng.h"
#include "engine/scoring.h"
#include "engine/state.h"

namespace mirbex {

struct BeloteFacts {
    CardSet must_have[4] = {};
    CardSet cannot_have[4] = {};
    bool empty() const {
        for (int s = 0; s < 4; ++s)
            if (must_have[s] | cannot_have[s]) return false;
        return true;
    }
};

GameState deal_random(uint8_t dealer, Rng& rng);

// One action of g.player: a bid while Bidding, a card while Playing.
inline void step(GameState& g, Action a) {
    switch (g.phase()) {
        case Phase::Bidding: apply_bid(g, a); break;
        case Phase::Playing: apply_play(g, a); break;
        default: fail("Cannot step a terminal state");
    }
}

// Legal actions of the phase as a 64-bit mask (bids, cards, or nothing when Done).
inline uint64_t legal_actions_mask(const GameState& g) {
    switch (g.phase()) {
        case Phase::Bidding: return legal_bids(g);
        case Phase::Playing: return legal_plays(g);
        default: return 0;
    }
}

BeloteFacts belote_facts(const GameState& g);

// Fewest points, ties to the lowest index; 32 for an empty set.
Card lowest_point_card(CardSet set, unsigned trump);
// Most points, ties to the highest index; 32 for an empty set.
Card highest_point_card(CardSet set, unsigned trump);

std::string card_str(Card c);  // e.g. "10H"
std::string cardset_str(CardSet set);
const char* phase_name(uint8_t phase);
std::string state_str(const GameState& g);

}  // namespace mirbex
