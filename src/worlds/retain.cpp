/*
 * Filters sampled worlds in place against the state's hands and belote facts, so callers may get
 * fewer worlds, or none.
 */
#include "worlds/retain.h"

#include <algorithm>

#include "engine/game.h"

namespace mirbex {

void retain_valid(std::vector<World>& worlds, const GameState& state, uint8_t observer) {
    const Seat me = seat_index(observer);
    const BeloteFacts facts = belote_facts(state);
    const auto bad = [&](const World& w) {
        if (w.hands[me] != state.hands[me]) return true;
        for (unsigned s = 0; s < 4; ++s) {
            if (popcount(w.hands[s]) != popcount(state.hands[s])) return true;
            // All required cards must be present: with must_have 0b11, a hand holding only 0b01
            // fails.
            if ((w.hands[s] & facts.must_have[s]) != facts.must_have[s]) return true;
            if (w.hands[s] & facts.cannot_have[s]) return true;
        }
        return false;
    };
    worlds.erase(std::remove_if(worlds.begin(), worlds.end(), bad), worlds.end());
}

}  // namespace mirbex
